#include "wisdom_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

#include "quorvane/PlanCache.h"
#include "quorvane/Planning.h"
#include "quorvane/RealSpectrum.h"

namespace Spectrum {

namespace {

bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Imports `path` and notes what FFTW then holds, so that Save() can tell whether planning added to it.
void ImportAndNote(const std::string& path, std::string& imported) {
    Quorvane::Planning::LoadCache(path);
    imported = Quorvane::Planning::WisdomText();
}

// The file the detached measurement writes its warnings to, beside the cache.
std::string MeasurementLogPath(const std::string& cache) {
    return cache + ".log";
}

// Closes every descriptor but standard input, output, error and `keep`.
void CloseInheritedDescriptors(int keep) noexcept {
    std::vector<int> inherited;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(fds)) {
            const int fd = std::atoi(entry->d_name);
            if (entry->d_name[0] != '.' && fd > 2 && fd != keep && fd != ::dirfd(fds)) {
                inherited.push_back(fd);
            }
        }
        ::closedir(fds);
    } else {
        for (int fd = 3; fd < static_cast<int>(::sysconf(_SC_OPEN_MAX)) && fd < 65536; ++fd) {
            if (fd != keep) {
                inherited.push_back(fd);
            }
        }
    }
    for (const int fd : inherited) {
        ::close(fd);
    }
}

}  // namespace

std::string DefaultWisdomCachePath(const char* xdgCacheHome, const char* home) {
    return Quorvane::Planning::CachePathFor(xdgCacheHome, home);
}

WisdomSession::WisdomSession(const PlanningOptions& options, std::ostream& warnings)
    : userFile_(options.wisdom == PlanningOptions::Wisdom::File), warnings_(warnings) {
    Quorvane::Planning::SetTimeLimit(options.timeLimitSeconds);

    switch (options.wisdom) {
        case PlanningOptions::Wisdom::None:
            return;
        case PlanningOptions::Wisdom::File:
            path_ = options.wisdomFile;
            if (Exists(path_)) {
                try {
                    ImportAndNote(path_, imported_);
                } catch (const Quorvane::Planning::WisdomFileError& e) {
                    throw WisdomError(e.what());
                }
            }
            return;
        case PlanningOptions::Wisdom::DefaultCache:
            break;
    }

    path_ = Quorvane::Planning::DefaultCachePath();
    if (path_.empty()) {
        Warn("no home directory for the wisdom cache; planning without it");
        return;
    }
    try {
        Quorvane::Planning::PrepareCacheDirectory(path_);
    } catch (const std::exception& e) {
        Warn(std::string("wisdom cache unusable: ") + e.what() + "; planning without it");
        path_.clear();
        return;
    }
    if (IsDirectory(path_)) {
        Warn("wisdom cache '" + path_ + "' is a directory; planning without it");
        path_.clear();
        return;
    }
    if (Exists(path_)) {
        try {
            ImportAndNote(path_, imported_);
        } catch (const Quorvane::Planning::WisdomFileError& e) {
            Warn(std::string(e.what()) + "; planning without it, and replacing it at the end");
        }
    }
}

void WisdomSession::Save() {
    if (path_.empty()) {
        return;
    }
    // Plans made from the file's wisdom add nothing to it: the file stays as it is (it may hold more
    // by now, from runs saved meanwhile), and a run that only reuses plans writes nothing.
    if (!imported_.empty() && Quorvane::Planning::WisdomText() == imported_) {
        return;
    }
    // Keep what other runs saved since this one started, under the cache's lock: none is lost.
    try {
        Quorvane::Planning::MergeIntoCache(path_);
    } catch (const Quorvane::Planning::WisdomFileError& e) {
        if (userFile_) {
            throw WisdomError(e.what());
        }
        Warn(std::string(e.what()) + "; the plans made in this run are not kept");
    }
}

std::string WisdomSession::CachePath(const PlanningOptions& options) {
    switch (options.wisdom) {
        case PlanningOptions::Wisdom::None:
            return "";
        case PlanningOptions::Wisdom::File:
            return options.wisdomFile;
        case PlanningOptions::Wisdom::DefaultCache:
            break;
    }
    return Quorvane::Planning::DefaultCachePath();
}

void MeasureDetached(const PlanningOptions& options, std::int32_t n, int window) noexcept {
    const std::string cache = WisdomSession::CachePath(options);
    const std::size_t slash = cache.rfind('/');
    if (cache.empty() || IsDirectory(cache) ||
        !IsDirectory(slash == std::string::npos ? "." : cache.substr(0, slash + 1))) {
        return;  // no cache to measure for
    }
    // One measurer per N and cache: a run that finds N claimed leaves it to the process measuring it.
    std::unique_ptr<Quorvane::Planning::MeasurementClaim> claim;
    try {
        claim = Quorvane::Planning::MeasurementClaim::TryTake(cache, n, window);
    } catch (...) {
    }
    if (!claim) {
        return;
    }
    const pid_t child = ::fork();
    if (child != 0) {
        if (child > 0) {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }
        return;  // a failed fork leaves the measuring to the next run; the claim goes with this process's copy
    }
    // The child: leave the caller's session, and let a grandchild nobody waits for do the work.
    ::setsid();
    if (::fork() != 0) {
        ::_exit(0);
    }
    // The grandchild holds nothing of the run's but the claim: no pipe the run's caller reads to
    // its end waits for it. It runs at the lowest priority, and writes its warnings beside the cache.
    CloseInheritedDescriptors(claim->Descriptor());
    ::setpriority(PRIO_PROCESS, 0, 19);
#ifdef SCHED_IDLE
    const sched_param idle{};
    ::sched_setscheduler(0, SCHED_IDLE, &idle);
#endif
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const std::string logPath = MeasurementLogPath(cache);
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(log >= 0 ? log : null, 2);
    }
    try {
        std::ostream nowhere(nullptr);
        PlanningOptions measuring = options;
        measuring.mode = PlanningOptions::Mode::Measure;
        WisdomSession session(measuring, nowhere);
        const Quorvane::RealSpectrum engine(n, static_cast<Quorvane::Window>(window), Quorvane::PlanningMode::Measure);
        session.Save();
        if (!session.Warning().empty()) {
            const std::string line =
                "quorvane-spectrum: measuring N = " + std::to_string(n) + ": " + session.Warning() + "\n";
            (void)!::write(2, line.data(), line.size());
        }
    } catch (const std::exception& e) {
        const std::string line = "quorvane-spectrum: measuring N = " + std::to_string(n) + ": " + e.what() + "\n";
        (void)!::write(2, line.data(), line.size());
    } catch (...) {
    }
    ::_exit(0);
}

void WisdomSession::Warn(const std::string& message) {
    if (!warned_) {
        warnings_ << "quorvane-spectrum: warning: " << message << '\n';
        warning_ = message;
        warned_ = true;
    }
}

}  // namespace Spectrum
