#include "wisdom_cache.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "quorvane/Planning.h"
#include "quorvane/RealSpectrum.h"

namespace Spectrum {

namespace {

bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Creates every missing directory of `directory` with mode 0700; throws with the reason.
void MakeDirectories(const std::string& directory) {
    for (std::size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
        const std::string prefix = directory.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            throw std::runtime_error("cannot create directory '" + prefix + "': " + std::strerror(errno));
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    struct stat info {};
    if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw std::runtime_error("'" + directory + "' is not a directory");
    }
}

// Imports `path` and notes what FFTW then holds, so that Save() can tell whether planning added to it.
void ImportAndNote(const std::string& path, std::string& imported) {
    Quorvane::Planning::ImportWisdom(path);
    imported = Quorvane::Planning::WisdomText();
}

}  // namespace

std::string DefaultWisdomCachePath(const char* xdgCacheHome, const char* home) {
    if (xdgCacheHome != nullptr && xdgCacheHome[0] == '/') {
        return std::string(xdgCacheHome) + "/quorvane/wisdom";
    }
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.cache/quorvane/wisdom";
    }
    return "";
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

    const char* home = std::getenv("HOME");
    std::string homeFromPasswd;
    if (home == nullptr || home[0] != '/') {
        if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
            homeFromPasswd = entry->pw_dir;
            home = homeFromPasswd.c_str();
        }
    }
    path_ = DefaultWisdomCachePath(std::getenv("XDG_CACHE_HOME"), home);
    if (path_.empty()) {
        Warn("no home directory for the wisdom cache; planning without it");
        return;
    }
    try {
        MakeDirectories(path_.substr(0, path_.rfind('/')));
    } catch (const std::exception& e) {
        Warn(std::string("wisdom cache unusable: ") + e.what() + "; planning without it");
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
    // Keep what other runs saved since this one started: the file written below holds both.
    if (Exists(path_)) {
        try {
            Quorvane::Planning::ImportWisdom(path_);
        } catch (const Quorvane::Planning::WisdomFileError&) {
            // A corrupt file is replaced below.
        }
    }
    try {
        Quorvane::Planning::ExportWisdom(path_);
    } catch (const Quorvane::Planning::WisdomFileError& e) {
        if (userFile_) {
            throw WisdomError(e.what());
        }
        Warn(std::string(e.what()) + "; the plans made in this run are not kept");
    }
}

void MeasureDetached(const PlanningOptions& options, std::int32_t n, int window) noexcept {
    if (options.wisdom == PlanningOptions::Wisdom::None) {
        return;
    }
    const pid_t child = ::fork();
    if (child != 0) {
        if (child > 0) {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }
        return;  // a failed fork leaves the measuring to the next run
    }
    // The child: leave the caller's session, and let a grandchild nobody waits for do the work.
    ::setsid();
    if (::fork() != 0) {
        ::_exit(0);
    }
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (null > 2) {
            ::close(null);
        }
    }
    try {
        std::ostream nowhere(nullptr);  // its warnings go nowhere: the run that asked is over
        PlanningOptions measuring = options;
        measuring.mode = PlanningOptions::Mode::Measure;
        WisdomSession session(measuring, nowhere);
        const Quorvane::RealSpectrum engine(n, static_cast<Quorvane::Window>(window), Quorvane::PlanningMode::Measure);
        session.Save();
    } catch (...) {
        // Nothing to report to: the next run measures again.
    }
    ::_exit(0);
}

void WisdomSession::Warn(const std::string& message) {
    if (!warned_) {
        warnings_ << "quorvane-spectrum: warning: " << message << '\n';
        warned_ = true;
    }
}

}  // namespace Spectrum
