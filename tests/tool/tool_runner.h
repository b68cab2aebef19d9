// Running quorvane-spectrum as a child process with an argument vector (no shell, so any file
// name passes through unchanged), and writing the audio files the tests feed it.
#ifndef QUORVANE_TESTS_TOOL_RUNNER_H
#define QUORVANE_TESTS_TOOL_RUNNER_H

#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ToolTest {

struct Run {
    int status;       // the exit status, or -1 when a signal ended the tool
    std::string out;  // standard output
    std::string err;  // standard error
    long maxRssKb;    // the child's peak resident memory
};

struct RunOptions {
    std::string stdinPath;                   // empty: /dev/null
    const std::string* stdinData = nullptr;  // written through a pipe, when set
    std::string cwd;                         // empty: the test's own
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A pipe whose write end every process started meanwhile inherits (it is not close-on-exec):
// once this process lets go of its own write end, reading the pipe to its end waits for the last
// process that still holds it.
class DescendantWatch {
public:
    DescendantWatch() {
        if (pipe(fds_) != 0) {
            ADD_FAILURE() << "pipe failed";
        }
    }
    ~DescendantWatch() {
        for (const int fd : fds_) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    DescendantWatch(const DescendantWatch&) = delete;
    DescendantWatch& operator=(const DescendantWatch&) = delete;

    // Waits until every process started since the watch was made has ended or let go of the
    // pipe; false after `seconds`, which stands for "never".
    bool WaitUntilAllEnded(int seconds = 60) {
        if (fds_[1] >= 0) {
            close(fds_[1]);
            fds_[1] = -1;
        }
        pollfd end{fds_[0], POLLIN, 0};
        char byte = 0;
        return poll(&end, 1, seconds * 1000) == 1 && read(fds_[0], &byte, 1) == 0;
    }

private:
    int fds_[2] = {-1, -1};
};

// Whether a detached measurement holds its claim in the cache `file` + ".measuring" (an OFD lock
// on one of its bytes; see quorvane/PlanCache.h): false when there is no such file.
inline bool MeasurementClaimed(const std::string& measuringFile) {
    const int fd = open(measuringFile.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct flock all {};
    all.l_type = F_WRLCK;
    all.l_whence = SEEK_SET;  // l_start 0, l_len 0: the whole file
    const bool held = fcntl(fd, F_OFD_GETLK, &all) == 0 && all.l_type != F_UNLCK;
    close(fd);
    return held;
}

// The detached measurements that the tool's runs leave in any cache under `dir`: each holds its
// claim (a lock in a "*.measuring" file beside its cache) from before the run that started it
// ends until it has saved, so waiting for every claim to be let go waits for all of them.
class MeasurementWatch {
public:
    explicit MeasurementWatch(std::string dir) : dir_(std::move(dir)) {}

    // Waits until no claim is held under the directory; false after a minute, which stands for
    // "never".
    bool WaitUntilAllEnded() const {
        for (int i = 0; i < 6000; ++i) {
            if (!AnyClaimed()) {
                return true;
            }
            usleep(10000);
        }
        return false;
    }

private:
    bool AnyClaimed() const {
        static thread_local bool found;
        found = false;
        nftw(
            dir_.c_str(),
            [](const char* path, const struct stat*, int type, FTW*) {
                const std::string name(path);
                const std::string suffix = ".measuring";
                if (type == FTW_F && name.size() > suffix.size() &&
                    name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 && MeasurementClaimed(name)) {
                    found = true;
                    return 1;
                }
                return 0;
            },
            16, FTW_PHYS);
        return found;
    }

    std::string dir_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh directory, removed with its contents afterwards.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/quorvane-spectrum-test-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        dir_ = pattern;
    }
    ~TempDir() {
        // A detached measurement that a run left writes into its cache here until it ends.
        MeasurementWatch(dir_).WaitUntilAllEnded();
        const pid_t pid = fork();
        if (pid == 0) {
            execlp("rm", "rm", "-rf", "--", dir_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        waitpid(pid, nullptr, 0);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    const std::string& Dir() const { return dir_; }

private:
    std::string dir_;
};

// Runs the tool with argv[1..] = args. Its wisdom cache goes to a directory of its own.
inline Run RunTool(const TempDir& dir, const std::vector<std::string>& args, const RunOptions& options = {}) {
    std::signal(SIGPIPE, SIG_IGN);  // the tool may stop reading a pipe early
    const std::string outPath = dir.Path(".stdout"), errPath = dir.Path(".stderr"), cache = dir.Path(".cache");
    int pipeFds[2] = {-1, -1};
    if (options.stdinData != nullptr && pipe(pipeFds) != 0) {
        ADD_FAILURE() << "pipe failed";
    }
    const pid_t pid = fork();
    if (pid == 0) {
        int in = -1;
        if (options.stdinData != nullptr) {
            in = pipeFds[0];
            close(pipeFds[1]);
        } else {
            in = open(options.stdinPath.empty() ? "/dev/null" : options.stdinPath.c_str(), O_RDONLY);
        }
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
            _exit(126);
        }
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
            _exit(126);
        }
        setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        std::vector<char*> argv;
        std::string tool = QUORVANE_SPECTRUM_TOOL;
        argv.push_back(tool.data());
        std::vector<std::string> copies(args);
        for (std::string& arg : copies) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    std::thread writer;
    if (options.stdinData != nullptr) {
        close(pipeFds[0]);
        writer = std::thread([fd = pipeFds[1], data = options.stdinData] {
            std::size_t done = 0;
            while (done < data->size()) {
                const ssize_t n = write(fd, data->data() + done, data->size() - done);
                if (n <= 0) {
                    break;  // the tool closed its end
                }
                done += static_cast<std::size_t>(n);
            }
            close(fd);
        });
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    if (writer.joinable()) {
        writer.join();
    }
    return Run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(outPath), ReadFile(errPath), usage.ru_maxrss};
}

// Starts the tool with argv[1..] = args, standard input on `stdinFd`, standard output and error
// into files in `dir` (.stdout, .stderr), its wisdom cache in `dir`/.cache, its files no larger than `maxFileBytes`
// (larger writes end it with SIGXFSZ), and returns its pid without waiting.
inline pid_t StartTool(const std::string& dir, const std::vector<std::string>& args, int stdinFd,
                       rlim_t maxFileBytes = RLIM_INFINITY) {
    const std::string outPath = dir + "/.stdout", errPath = dir + "/.stderr", cache = dir + "/.cache";
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(stdinFd, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
            _exit(126);
        }
        const rlimit limit{maxFileBytes, maxFileBytes};
        setrlimit(RLIMIT_FSIZE, &limit);
        // The signals that end a run as a user's terminal sends them, whatever this test inherited:
        // a shell's background job (scripts/memcheck.sh) ignores SIGINT, which the tool would keep.
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            std::signal(signal, SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        std::vector<std::string> copies(args);
        std::string tool = QUORVANE_SPECTRUM_TOOL;
        std::vector<char*> argv{tool.data()};
        for (std::string& arg : copies) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// An LD_PRELOAD value for `shim`, after the AddressSanitizer runtime where this process has it
// loaded (a g++ ASan build), which must come first in the tool as well.
inline std::string PreloadAfterSanitizer(const std::string& shim) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const std::size_t path = line.find('/');
        if (path != std::string::npos && line.find("/libasan.so", path) != std::string::npos) {
            return line.substr(path) + ":" + shim;
        }
    }
    return shim;
}

// Waits for `pid`; kills it after `seconds`, which stands for a hang. The wait status.
inline int WaitOrKill(pid_t pid, int seconds) {
    int status = 0;
    for (int i = 0; i < seconds * 100; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return status;
        }
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "the tool did not end within " << seconds << " s";
    return status;
}

// Writes interleaved frames of full-scale-1.0 values with libsndfile.
inline void WriteFrames(const std::string& path, int format, int channels, int sampleRate,
                        const std::vector<double>& data) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const auto frames = static_cast<sf_count_t>(data.size() / static_cast<std::size_t>(channels));
    EXPECT_EQ(sf_writef_double(file, data.data(), frames), frames);
    sf_close(file);
}

// A cosine of `amplitude` at `hz`, `frames` samples at `rate`.
inline std::vector<double> Tone(double hz, double amplitude, int frames, int rate) {
    std::vector<double> data(static_cast<std::size_t>(frames));
    for (std::size_t j = 0; j < data.size(); ++j) {
        data[j] = amplitude * std::cos(2.0 * M_PI * hz * static_cast<double>(j) / rate);
    }
    return data;
}

}  // namespace ToolTest

#endif
