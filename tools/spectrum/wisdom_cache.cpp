#include "wisdom_cache.h"

#include <sys/stat.h>

#include <ostream>

#include "quorvane/PlanCache.h"
#include "quorvane/Planning.h"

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

void MeasureDetached(const PlanningOptions& options, std::int32_t n) noexcept {
    const std::string cache = WisdomSession::CachePath(options);
    if (cache.empty()) {
        return;  // no cache to measure for
    }
    try {
        // Not started (N claimed by another run, no cache directory, no fork): the next run measures.
        Quorvane::Planning::MeasureIntoCacheDetached(cache, n);
    } catch (...) {
    }
}

void WisdomSession::Warn(const std::string& message) {
    if (!warned_) {
        warnings_ << "quorvane-spectrum: warning: " << message << '\n';
        warning_ = message;
        warned_ = true;
    }
}

}  // namespace Spectrum
