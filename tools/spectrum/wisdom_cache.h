// How quorvane-spectrum plans: FFTW wisdom kept between runs and a planning time limit.
//
// By default the wisdom lives in a per-user cache file, $XDG_CACHE_HOME/quorvane/wisdom (an
// absolute XDG_CACHE_HOME only, as the XDG rules say), else ~/.cache/quorvane/wisdom: the
// library's plan cache (quorvane/PlanCache.h), whose directory and the one above it are created
// with mode 0700 (never one above a missing home). A cache that cannot be used (no home
// directory, a directory that cannot be created, a path that is a directory, an unreadable or
// corrupt file, a disk that refuses the write) gives one warning on stderr and the run goes on
// without it; a corrupt cache file is replaced by a good one at the end of the run. A file named with --wisdom is the
// user's: it may be missing (it is created), but one that cannot be read or written is an error.
//
// Saving merges under the cache's lock (Quorvane::Planning::MergeIntoCache): runs at once neither
// corrupt the file nor lose each other's plans. A run whose plans all came from the file's wisdom
// (FFTW holds the same wisdom after planning as after the import) leaves the file as it is.
#ifndef QUORVANE_SPECTRUM_WISDOM_CACHE_H
#define QUORVANE_SPECTRUM_WISDOM_CACHE_H

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

namespace Spectrum {

// About a second: each FFTW_MEASURE plan stops measuring then and keeps the best plan found,
// which keeps a first run of any N within about 1.5 s; later runs reuse the cached plan.
constexpr double kDefaultPlanTimeLimitSeconds = 1.0;

struct PlanningOptions {
    enum class Wisdom { DefaultCache, File, None };
    Wisdom wisdom = Wisdom::DefaultCache;
    std::string wisdomFile;                                  // for Wisdom::File
    double timeLimitSeconds = kDefaultPlanTimeLimitSeconds;  // negative: no limit
    // --planning; see MeasureDetached() and docs/tool.md for what EstimateThenMeasure does here.
    enum class Mode { Measure, Estimate, EstimateThenMeasure };
    Mode mode = Mode::EstimateThenMeasure;
};

// A --wisdom file that cannot be read or written.
class WisdomError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The default cache file for these environment values (either may be null); "" when there is
// no home directory to put it in.
std::string DefaultWisdomCachePath(const char* xdgCacheHome, const char* home);

// Sets the time limit and imports the wisdom on construction; Save() writes it back after the
// plans are made, unless they added nothing to it.
class WisdomSession {
public:
    WisdomSession(const PlanningOptions& options, std::ostream& warnings);

    WisdomSession(const WisdomSession&) = delete;
    WisdomSession& operator=(const WisdomSession&) = delete;

    void Save();

    // The warning given, or "".
    const std::string& Warning() const noexcept { return warning_; }

    // The wisdom file that `options` name: the cache, the --wisdom file, or "" for none.
    static std::string CachePath(const PlanningOptions& options);

private:
    void Warn(const std::string& message);

    std::string path_;      // "" when no file is used
    std::string imported_;  // FFTW's wisdom just after the file was imported; "" if it was not
    bool userFile_;
    std::ostream& warnings_;
    bool warned_ = false;
    std::string warning_;
};

// Leaves the measuring of N to the library's detached measurement into the wisdom file that
// `options` name (Quorvane::Planning::MeasureIntoCacheDetached: at most one per N and cache, its
// errors in the file's path + ".log"), without waiting for it. Called at the end of a run whose
// estimate plan served it (one block or a whole file), so that the next run of N starts measured.
// Nothing is done when no wisdom file is used.
void MeasureDetached(const PlanningOptions& options, std::int32_t n) noexcept;

}  // namespace Spectrum

#endif
