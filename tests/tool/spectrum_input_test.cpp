// quorvane-spectrum's input side through its command line: the mean of all channels
// (--channel mix), raw samples described by --raw, --rate and --channels, streams (pipes and
// character devices) read only as far as asked, and progress on standard error (only on a
// terminal, never with --quiet).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tool_runner.h"

namespace {

using ToolTest::RunOptions;
using ToolTest::TempDir;

// The tool run in `dir`, so that the file names below are its own.
ToolTest::Run RunIn(const TempDir& dir, const std::vector<std::string>& args, RunOptions options = {}) {
    options.cwd = dir.Dir();
    return ToolTest::RunTool(dir, args, options);
}

// Same plan in every run, so that two runs on the same samples print the same bytes.
const std::vector<std::string> kSamePlan = {"--planning", "estimate", "--no-wisdom"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// `frames` frames of `channels` cosines (a different frequency in each channel), every value a
// multiple of 2^-7, so that every raw format down to 8 bits holds it exactly.
std::vector<double> Chords(int channels, int frames) {
    std::vector<double> data(static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames));
    for (int j = 0; j < frames; ++j) {
        for (int c = 0; c < channels; ++c) {
            const double x = 0.45 * std::cos(2.0 * M_PI * (500.0 + 700.0 * c) * j / 8000.0 + c);
            data[static_cast<std::size_t>(j * channels + c)] = std::round(x * 128.0) / 128.0;
        }
    }
    return data;
}

TEST(SpectrumInput, MixIsTheMeanOfTheChannels) {
    TempDir dir;
    constexpr int kChannels = 3, kFrames = 4000;
    const std::vector<double> chords = Chords(kChannels, kFrames);
    ToolTest::WriteFrames(dir.Path("three.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, kChannels, 8000, chords);
    // The mean, as the tool must form it: summed in channel order, then divided by the count.
    std::vector<double> mean(kFrames);
    for (int j = 0; j < kFrames; ++j) {
        double sum = 0.0;
        for (int c = 0; c < kChannels; ++c) {
            sum += chords[static_cast<std::size_t>(j * kChannels + c)];
        }
        mean[static_cast<std::size_t>(j)] = sum / kChannels;
    }
    ToolTest::WriteFrames(dir.Path("mean.wav"), SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, 8000, mean);

    // One block and a range (read ahead on a thread of its own). The calculator engine is left out:
    // its plans are measured in each run, so two runs may differ in the last digits.
    const std::vector<std::vector<std::string>> modes = {
        {"--n", "512", "--csv"},
        {"--n", "512", "--offset", "0.01", "--csv", "--window", "hann"},
        {"--n", "256", "--average", "--hop", "300", "--csv"},
    };
    for (const std::vector<std::string>& mode : modes) {
        SCOPED_TRACE(::testing::PrintToString(mode));
        const ToolTest::Run mixed = RunIn(dir, With(With({"three.wav", "--channel", "mix"}, mode), kSamePlan));
        const ToolTest::Run mono = RunIn(dir, With(With({"mean.wav"}, mode), kSamePlan));
        ASSERT_EQ(mixed.status, 0) << mixed.err;
        ASSERT_EQ(mono.status, 0) << mono.err;
        EXPECT_EQ(mixed.out, mono.out);
    }
    const ToolTest::Run peaks = RunIn(dir, {"three.wav", "--channel", "mix", "--n", "512", "--peaks", "3"});
    ASSERT_EQ(peaks.status, 0) << peaks.err;
    EXPECT_EQ(peaks.out.rfind("'three.wav', mean of 3 channels, 512 samples at 8000 Hz", 0), 0u) << peaks.out;
    // A NaN in any channel is named by its channel, as when that channel alone is read.
    std::vector<double> broken = chords;
    broken[static_cast<std::size_t>(100 * kChannels + 2)] = std::nan("");
    ToolTest::WriteFrames(dir.Path("nan.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, kChannels, 8000, broken);
    const ToolTest::Run nan = RunIn(dir, {"nan.wav", "--channel", "mix", "--n", "512"});
    EXPECT_EQ(nan.status, 1);
    EXPECT_NE(nan.err.find("NaN at frame 100 of channel 2"), std::string::npos) << nan.err;
}

struct RawFormat {
    const char* name;
    int bits;
    bool floating;
    bool bigEndian;
    bool unsignedOffset;  // u8: 128 added to the signed code
};

// The bytes of `value` (a multiple of 2^-7 in -1 .. 1) in `format`, written out by hand.
std::string Encode(double value, const RawFormat& format) {
    unsigned char bytes[8] = {};
    const int size = format.bits / 8;
    if (format.floating && size == 4) {
        const auto f = static_cast<float>(value);
        std::memcpy(bytes, &f, 4);
    } else if (format.floating) {
        std::memcpy(bytes, &value, 8);
    } else {
        auto code = static_cast<std::int64_t>(std::ldexp(value, format.bits - 1));
        if (format.unsignedOffset) {
            code += 128;
        }
        for (int b = 0; b < size; ++b) {
            bytes[b] = static_cast<unsigned char>((static_cast<std::uint64_t>(code) >> (8 * b)) & 0xFF);
        }
    }
    std::string out(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    if (format.bigEndian) {
        out.assign(out.rbegin(), out.rend());
    }
    return out;
}

TEST(SpectrumInput, RawSamplesReadAsTheirLayoutSays) {
    TempDir dir;
    constexpr int kChannels = 2, kFrames = 3000;
    const std::vector<double> chords = Chords(kChannels, kFrames);
    ToolTest::WriteFrames(dir.Path("reference.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, kChannels, 8000, chords);
    const RawFormat formats[] = {
        {"s8", 8, false, false, false},     {"u8", 8, false, false, true},      {"s16le", 16, false, false, false},
        {"s16be", 16, false, true, false},  {"s24le", 24, false, false, false}, {"s24be", 24, false, true, false},
        {"s32le", 32, false, false, false}, {"s32be", 32, false, true, false},  {"f32le", 32, true, false, false},
        {"f32be", 32, true, true, false},   {"f64le", 64, true, false, false},  {"f64be", 64, true, true, false},
    };
    // Channel 1 of each, read from the raw file and, once, from the WAV file.
    const std::vector<std::string> analysis = With({"--n", "512", "--channel", "1", "--csv"}, kSamePlan);
    const ToolTest::Run reference = RunIn(dir, With({"reference.wav"}, analysis));
    ASSERT_EQ(reference.status, 0) << reference.err;
    for (const RawFormat& format : formats) {
        SCOPED_TRACE(format.name);
        std::string bytes;
        for (const double value : chords) {
            bytes += Encode(value, format);
        }
        const std::string name = std::string(format.name) + ".raw";
        ToolTest::WriteBytes(dir.Path(name), bytes);
        const std::vector<std::string> layout = {"--raw", format.name, "--rate", "8000", "--channels", "2"};
        const ToolTest::Run run = RunIn(dir, With(With({name}, layout), analysis));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, reference.out);
        RunOptions piped;
        piped.stdinData = &bytes;
        const ToolTest::Run fromPipe = RunIn(dir, With(With({"-"}, layout), analysis), piped);
        ASSERT_EQ(fromPipe.status, 0) << fromPipe.err;
        EXPECT_EQ(fromPipe.out, reference.out);
    }
}

// Raw input that the command line does not describe fully, or contradicts, is a bad command line
// naming the values; raw bytes that end inside a frame are input that cannot be analysed.
TEST(SpectrumInput, RefusesRawInputItCannotKnow) {
    TempDir dir;
    ToolTest::WriteBytes(dir.Path("ten.raw"), std::string(10, '\0'));
    ToolTest::WriteBytes(dir.Path("odd.raw"), std::string(4097, '\0'));
    ToolTest::WriteBytes(dir.Path("eight.raw"), std::string(8, '\0'));
    ToolTest::WriteFrames(dir.Path("tone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000,
                          ToolTest::Tone(1000.0, 0.5, 2048, 8000));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"no rate", {"ten.raw", "--raw", "s16le", "--channels", "1"}, 2, "--raw s16le needs --rate HZ: raw samples"},
        {"no channels", {"ten.raw", "--raw", "f32be", "--rate", "8000"}, 2, "--raw f32be needs --channels C"},
        {"neither", {"ten.raw", "--raw", "u8"}, 2, "--raw u8 needs --rate HZ and --channels C"},
        {"unknown format", {"ten.raw", "--raw", "s16"}, 2, "--raw must be s8, u8, s16le"},
        {"no FILE", {"--raw", "s8", "--rate", "8000", "--channels", "1"}, 2, "--raw s8 needs a FILE ('-'"},
        {"channel past --channels",
         {"ten.raw", "--raw", "s8", "--rate", "8000", "--channels", "2", "--channel", "2"},
         2,
         "--channel 2 does not exist in --channels 2 (channels 0 to 1)"},
        {"no channels at all",
         {"ten.raw", "--raw", "s8", "--rate", "8000", "--channels", "0"},
         2,
         "--channels must be from 1 to 1024, got 0"},
        {"no rate at all", {"ten.raw", "--raw", "s8", "--rate", "0", "--channels", "1"}, 2, "--rate must be from 1"},
        {"--rate for a file with a header", {"tone.wav", "--rate", "8000"}, 2, "--rate does nothing here"},
        {"--channels for a file with a header", {"tone.wav", "--channels", "2"}, 2, "--channels does nothing here"},
        {"--quiet for one block", {"tone.wav", "--quiet"}, 2, "--quiet does nothing here"},
        {"--channel neither a number nor mix",
         {"tone.wav", "--channel", "all"},
         2,
         "--channel needs a whole number, got 'all'"},
        {"a partial frame",
         {"odd.raw", "--raw", "s16le", "--rate", "8000", "--channels", "2"},
         1,
         "'odd.raw' has 4097 bytes, not a whole number of 4-byte frames (2 channels of 2-byte samples)"},
        // 24-bit samples take 3 bytes: 8 bytes are two and a bit, though two whole 4-byte samples.
        {"a partial 24-bit frame",
         {"eight.raw", "--raw", "s24le", "--rate", "8000", "--channels", "1"},
         1,
         "'eight.raw' has 8 bytes, not a whole number of 3-byte frames (1 channel of 3-byte samples)"},
        {"a partial big-endian 24-bit frame",
         {"eight.raw", "--raw", "s24be", "--rate", "8000", "--channels", "2"},
         1,
         "'eight.raw' has 8 bytes, not a whole number of 6-byte frames (2 channels of 3-byte samples)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolTest::Run run = RunIn(dir, c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

// Runs `command` with its standard input, output and error on a new pseudo-terminal (util-linux's
// script) and returns everything the terminal received.
std::string OnATerminal(const std::string& command) {
    const std::string line = "script -qec \"" + command + "\" /dev/null </dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(line.c_str(), "r"), pclose);
    std::string out;
    char buffer[4096];
    for (std::size_t got = 0; pipe && (got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
        out.append(buffer, got);
    }
    return out;
}

TEST(SpectrumInput, ShowsProgressOnlyOnATerminal) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "util-linux's script is not installed";
    }
    TempDir dir;
    ToolTest::WriteFrames(dir.Path("tone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000,
                          ToolTest::Tone(1000.0, 0.5, 20000, 8000));
    // Run in the test's directory, so that the line names the file as given: 'tone.wav'.
    const auto tool = [&](const std::string& file) {
        return "cd '" + dir.Dir() + "' && env XDG_CACHE_HOME='" + dir.Path("cache") + "' '" + QUORVANE_SPECTRUM_TOOL +
               "' '" + file + "' --n 256 ";
    };
    const std::string progress = "% of 'tone.wav' analysed";
    struct Case {
        const char* name;
        std::string args;
        const char* result;  // the first words of the results
        bool shown;
    };
    const std::vector<Case> cases = {
        {"average", "--average --peaks 1", "average of", true},
        {"spectrogram", "--spectrogram '" + dir.Path("s.png") + "'", "spectrogram of", true},
        {"calculator engine", "--average --engine calculator --peaks 1", "average of", true},
        {"quiet", "--average --peaks 1 --quiet", "average of", false},
        {"one block", "--peaks 1", "'", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string terminal = OnATerminal(tool("tone.wav") + c.args);
        const std::size_t last = terminal.rfind(progress);
        EXPECT_EQ(last != std::string::npos, c.shown) << terminal;
        const std::size_t results = terminal.find(c.result, last == std::string::npos ? 0 : last);
        ASSERT_NE(results, std::string::npos) << terminal;
        if (c.shown) {
            // The line is blanked before the results, which start at its beginning.
            const std::string between = terminal.substr(last + progress.size(), results - last - progress.size());
            EXPECT_EQ(between, "\r" + std::string(between.size() < 2 ? 0 : between.size() - 2, ' ') + "\r");
            EXPECT_GE(between.size(), progress.size());
        }
    }
    // A name that would wrap the line (which could then not be rewritten in place) is left out.
    const std::string longName = std::string(60, 'n') + ".wav";
    ASSERT_EQ(std::rename(dir.Path("tone.wav").c_str(), dir.Path(longName).c_str()), 0);
    const std::string terminal = OnATerminal(tool(longName) + "--average");
    EXPECT_NE(terminal.find("\rquorvane-spectrum: 100% analysed\r"), std::string::npos) << terminal;
    ASSERT_EQ(std::rename(dir.Path(longName).c_str(), dir.Path("tone.wav").c_str()), 0);

    // Standard error not a terminal: nothing on it.
    const ToolTest::Run run = RunIn(dir, {"tone.wav", "--n", "256", "--average", "--peaks", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

// The names in `dir` that start with `prefix`.
std::vector<std::string> NamesStartingWith(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(d)) {
            if (std::string(entry->d_name).rfind(prefix, 0) == 0) {
                names.emplace_back(entry->d_name);
            }
        }
        closedir(d);
    }
    return names;
}

// A file longer than the header window a stream keeps in memory (1 MiB), piped, gives what the
// file gives, in every container (a WAV header's search past the data chunk reads none of it).
TEST(SpectrumInput, PipedFilesAreReadWhole) {
    TempDir dir;
    const std::vector<double> tone = ToolTest::Tone(1000.0, 0.5, 48000 * 12, 48000);  // 1.15 MB as 16 bits
    for (const auto& [name, format] : {std::pair{"long.wav", SF_FORMAT_WAV}, std::pair{"long.aiff", SF_FORMAT_AIFF},
                                       std::pair{"long.flac", SF_FORMAT_FLAC}, std::pair{"long.w64", SF_FORMAT_W64}}) {
        SCOPED_TRACE(name);
        ToolTest::WriteFrames(dir.Path(name), format | SF_FORMAT_PCM_16, 1, 48000, tone);
        const std::vector<std::string> analysis = With({"--average", "--peaks", "1"}, kSamePlan);
        const ToolTest::Run file = RunIn(dir, With({name}, analysis));
        ASSERT_EQ(file.status, 0) << file.err;
        const std::string bytes = ToolTest::ReadFile(dir.Path(name));
        RunOptions piped;
        piped.stdinData = &bytes;
        const ToolTest::Run pipe = RunIn(dir, With({"-"}, analysis), piped);
        ASSERT_EQ(pipe.status, 0) << pipe.err;
        EXPECT_NE(pipe.out.find("280 blocks"), std::string::npos) << pipe.out;
        EXPECT_EQ(pipe.out.substr(pipe.out.find(',')), file.out.substr(file.out.find(',')));
    }
}

// A stream that never ends, read with --duration, is read for that long and no further, in
// memory: the tool may write no file (a copy of the stream would end it with SIGXFSZ) and ends,
// from an endless pipe, from a character device named as FILE and from one on standard input.
TEST(SpectrumInput, EndlessStreamsAreReadOnlyForTheDurationAskedWithNoCopy) {
    TempDir dir;
    const std::vector<std::string> analysis =
        With({"--raw", "s16le", "--rate", "48000", "--channels", "1", "--average", "--duration", "10", "--peaks", "1"},
             kSamePlan);
    struct Case {
        const char* name;
        const char* file;
        bool pipe;  // standard input an endless pipe, else /dev/zero
    };
    for (const Case& c : {Case{"endless pipe", "-", true}, Case{"character device", "/dev/zero", false},
                          Case{"character device on standard input", "-", false}}) {
        SCOPED_TRACE(c.name);
        int in = open("/dev/zero", O_RDONLY);
        pid_t writer = -1;
        if (c.pipe) {
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            writer = fork();
            if (writer == 0) {
                close(fds[0]);
                const std::string zeros(1 << 16, '\0');
                while (write(fds[1], zeros.data(), zeros.size()) > 0) {
                }
                _exit(0);
            }
            close(fds[1]);
            close(in);
            in = fds[0];
        }
        const pid_t tool = ToolTest::StartTool(dir.Dir(), With({c.file}, analysis), in, 1 << 20);
        close(in);
        const int status = ToolTest::WaitOrKill(tool, 60);
        if (writer > 0) {
            kill(writer, SIGKILL);
            waitpid(writer, nullptr, 0);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "wait status " << status << ": " << ToolTest::ReadFile(dir.Path(".stderr"));
        EXPECT_NE(ToolTest::ReadFile(dir.Path(".stdout")).find("233 blocks every 2048 frames from 0 s to 9.984 s"),
                  std::string::npos)
            << ToolTest::ReadFile(dir.Path(".stdout"));
    }
}

// A run ended by SIGINT, SIGTERM or SIGHUP while it writes its output, or by an error, leaves no
// temporary file beside it; a signal still ends it as that signal.
TEST(SpectrumInput, NoTemporaryFileOutlivesAnInterruptedOrFailedRun) {
    TempDir dir;
    const std::vector<std::string> stream = {"-",
                                             "--raw",
                                             "s16le",
                                             "--rate",
                                             "8000",
                                             "--channels",
                                             "1",
                                             "--n",
                                             "256",
                                             "--spectrogram-data",
                                             dir.Path("x.npy")};
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        // A stream that stays open: the run analyses what it was given, then waits for more with
        // its temporary file written, however slowly this process runs (valgrind).
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        const std::string given(32768, '\0');
        ASSERT_EQ(write(fds[1], given.data(), given.size()), static_cast<ssize_t>(given.size()));
        const pid_t tool = ToolTest::StartTool(dir.Dir(), stream, fds[0], rlim_t{1} << 30);
        close(fds[0]);
        // Once the temporary file is there, the run is writing it.
        for (int i = 0; i < 3000 && NamesStartingWith(dir.Dir(), "x.npy").empty(); ++i) {
            usleep(10000);
        }
        ASSERT_FALSE(NamesStartingWith(dir.Dir(), "x.npy").empty());
        kill(tool, signal);
        const int status = ToolTest::WaitOrKill(tool, 60);
        close(fds[1]);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "wait status " << status;
        EXPECT_EQ(NamesStartingWith(dir.Dir(), "x.npy"), std::vector<std::string>{});
    }
    // A raw stream found at its end to stop inside a frame.
    const std::string bytes(9001, '\0');
    RunOptions piped;
    piped.stdinData = &bytes;
    const ToolTest::Run run = RunIn(
        dir, {"-", "--raw", "s16le", "--rate", "8000", "--channels", "1", "--n", "256", "--spectrogram-data", "x.npy"},
        piped);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("standard input has 9001 bytes, not a whole number of 2-byte frames"), std::string::npos)
        << run.err;
    EXPECT_EQ(NamesStartingWith(dir.Dir(), "x.npy"), std::vector<std::string>{});
}

// A signal that comes just after the temporary file is made (the run held there, in mkstemp, once
// the file exists) still finds the file to remove.
TEST(SpectrumInput, ASignalAsTheTemporaryFileIsMadeLeavesNoFile) {
    TempDir dir;
    const std::string made = dir.Path("made");
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const std::string given(32768, '\0');
    ASSERT_EQ(write(fds[1], given.data(), given.size()), static_cast<ssize_t>(given.size()));
    setenv("LD_PRELOAD", ToolTest::PreloadAfterSanitizer(QUORVANE_SLOW_MKSTEMP_SHIM).c_str(), 1);
    setenv("QUORVANE_TEST_MKSTEMP_MADE", made.c_str(), 1);
    const pid_t tool = ToolTest::StartTool(dir.Dir(),
                                           {"-", "--raw", "s16le", "--rate", "8000", "--channels", "1", "--n", "256",
                                            "--spectrogram-data", dir.Path("x.npy")},
                                           fds[0]);
    unsetenv("LD_PRELOAD");
    unsetenv("QUORVANE_TEST_MKSTEMP_MADE");
    close(fds[0]);
    for (int i = 0; i < 3000 && access(made.c_str(), F_OK) != 0; ++i) {
        usleep(10000);
    }
    ASSERT_EQ(access(made.c_str(), F_OK), 0) << "the run made no temporary file";
    kill(tool, SIGTERM);
    const int status = ToolTest::WaitOrKill(tool, 60);
    close(fds[1]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status;
    EXPECT_EQ(NamesStartingWith(dir.Dir(), "x.npy"), std::vector<std::string>{});
}

}  // namespace
