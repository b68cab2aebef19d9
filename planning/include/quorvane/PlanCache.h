// Quorvane::Planning's persistent plan cache: one file of FFTW wisdom per user, shared by every
// process that plans with the library, so that an N measured once is measured in no later run.
//
// The file is DefaultCachePath() unless the caller names another. LoadCache() imports it;
// MergeIntoCache() writes back what this process has learned, merged with what the file holds by
// then, under an exclusive lock held from reading the file to replacing it (an flock() on the
// file's path + ".lock"): however many processes merge at once, none loses another's plans, and
// the file is replaced atomically (a reader sees the old file or the whole new one). A claim
// (MeasurementClaim) lets at most one process at a time measure each N for a cache.
//
// Every function here may be called on any thread; they take the library's FFTW lock while they
// import or export wisdom, and MergeIntoCache() waits while another process merges (for as long
// as that process needs to read and write the file: milliseconds). On Windows the merge takes no
// lock and claims always succeed.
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

// A process's claim to measure one N (and window) for one cache: while it is held, TryTake() of
// the same cache, N and window in any process gives null. The claim is an open file description
// (an OFD lock on one byte of path + ".measuring"): a child of fork() shares it, and it is let go
// when the last process holding its descriptor closes it or ends, so that a claim handed to a
// detached process outlives the one that took it.
class QUORVANE_API MeasurementClaim {
public:
    // The claim for blocks of n samples with `window` (a Quorvane::Window's value) in the cache
    // at `path`, or null when another process holds it or it cannot be taken (no file can be
    // made beside the cache: measuring is then left to whoever can).
    static std::unique_ptr<MeasurementClaim> TryTake(const std::string& path, std::int32_t n, int window);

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
