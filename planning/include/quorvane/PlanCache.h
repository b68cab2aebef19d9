// Quorvane::Planning's persistent plan cache: one file of FFTW wisdom per user, shared by every
// process that plans with the library, so that an N measured once is measured in no later run.
//
// The file is DefaultCachePath() unless the caller names another. LoadCache() imports it;
// MergeIntoCache() writes back what this process has learned, merged with what the file holds by
// then, under an exclusive lock held from reading the file to replacing it (an flock() on the
// file's path + ".lock"): however many processes merge at once, none loses another's plans, and
// the file is replaced atomically (a reader sees the old file or the whole new one). A claim
// (MeasurementClaim) lets at most one process at a time measure each N for a cache, and
// MeasureIntoCacheDetached() measures an N for the cache in a process that nobody waits for.
//
// Every function here may be called on any thread; they take the library's FFTW lock while they
// import or export wisdom, and MergeIntoCache() waits while another process merges (for as long
// as that process needs to read and write the file: milliseconds). On Windows the merge's lock
// and the claims are LockFileEx locks on the same files, and nothing is measured detached.
#ifndef QUORVANE_PLAN_CACHE_H
#define QUORVANE_PLAN_CACHE_H

#include <cstdint>
#include <memory>
#include <string>

#include "quorvane/Planning.h"
#include "quorvane/export.h"

namespace Quorvane::Planning {

// The per-user cache file for these values of XDG_CACHE_HOME and HOME (either may be null):
// xdgCacheHome + "/quorvane/wisdom" when it is an absolute path (the XDG base directory rules
// ignore a relative one), else home + "/.cache/quorvane/wisdom" when home is absolute, else "".
QUORVANE_API std::string CachePathFor(const char* xdgCacheHome, const char* home);

// CachePathFor() of this process's XDG_CACHE_HOME and HOME, HOME taken from the password
// database when the environment has no absolute one.
QUORVANE_API std::string DefaultCachePath();

// Creates the cache file's directory and the one above it when they are missing (mode 0700:
// ~/.cache and ~/.cache/quorvane, or XDG_CACHE_HOME and its quorvane directory), never a
// directory above those: the directory two levels above the file (the home, or XDG_CACHE_HOME's
// parent) must exist. Throws WisdomFileError naming the directory and the reason.
QUORVANE_API void PrepareCacheDirectory(const std::string& path);

// Imports the cache file's wisdom, as ImportWisdom() does. False, changing nothing, when there is
// no file; throws WisdomFileError when it cannot be read or is not wisdom, or the path is empty.
QUORVANE_API bool LoadCache(const std::string& path);

// Merges this process's wisdom into the cache file: under the exclusive lock, imports what the
// file holds now (a file that is not wisdom is replaced), then replaces the file with all of
// this process's wisdom. Throws WisdomFileError when the lock file or the cache cannot be written
// (the file is then as it was), or the path is empty.
QUORVANE_API void MergeIntoCache(const std::string& path);

// Measures the plan for blocks of n samples (the plan that RealSpectrum and SpectrumAnalyser of n
// make, whatever their window) and merges it into the cache at `path`, in a detached process, so
// that a later process's engines of n start measured. Returns once the process has started
// (a fork() and the exit of an intermediate child: a few milliseconds), never waiting for the
// measurement, which takes from milliseconds to minutes under this process's time limit
// (SetTimeLimit()). The process holds this cache's MeasurementClaim for n until it has merged;
// it is in a session of its own, holds none of this process's descriptors (a pipe read to its
// end ends with this process), runs at nice 19 and SCHED_IDLE, and appends its errors to
// path + ".log" (a line naming n and the cache). Returns false, starting nothing, when another
// process holds the claim, the cache's directory is missing or `path` is a directory, or the
// process could not be started (and always on Windows and in WebAssembly). Throws
// WisdomFileError for an empty path and std::invalid_argument for n < 1.
//
// It fork()s while holding the library's FFTW lock (waiting while another thread plans): in a
// process with other threads, only the calling thread exists in the child, which runs only the
// library's code and _exit()s.
QUORVANE_API bool MeasureIntoCacheDetached(const std::string& path, std::int32_t n);

// A process's claim to measure one N for one cache: while it is held, TryTake() of the same
// cache and N in any process gives null. The claim is an open file description (an OFD lock on
// one byte of path + ".measuring"): a child of fork() shares it, and it is let go when the last
// process holding its descriptor closes it or ends, so that a claim handed to a detached process
// outlives the one that took it. (On Windows, a LockFileEx lock of that byte, held by this
// process's handle; another handle, in this process or another, does not get it.)
class QUORVANE_API MeasurementClaim {
public:
    // The claim for blocks of n samples in the cache at `path`, or null when another process
    // holds it or it cannot be taken (no file can be made beside the cache: measuring is then
    // left to whoever can).
    static std::unique_ptr<MeasurementClaim> TryTake(const std::string& path, std::int32_t n);

    ~MeasurementClaim();
    MeasurementClaim(const MeasurementClaim&) = delete;
    MeasurementClaim& operator=(const MeasurementClaim&) = delete;

    // The descriptor holding the claim: a process that closes its other descriptors keeps this one.
    int Descriptor() const noexcept { return fd_; }

private:
    explicit MeasurementClaim(int fd) noexcept : fd_(fd) {}
    int fd_;
};

}  // namespace Quorvane::Planning

#endif
