// The persistent plan cache: paths by the XDG rules, a merge under an exclusive lock, and claims
// to measure (see quorvane/PlanCache.h).
#include "quorvane/PlanCache.h"

#ifndef _WIN32
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "background_planner.h"
#include "file_descriptor.h"
#include "wisdom_file.h"

namespace Quorvane::Planning {

std::string CachePathFor(const char* xdgCacheHome, const char* home) {
    if (xdgCacheHome != nullptr && xdgCacheHome[0] == '/') {
        return std::string(xdgCacheHome) + "/quorvane/wisdom";
    }
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.cache/quorvane/wisdom";
    }
    return "";
}

namespace {

// An empty path names no file: refused before a lock file is made in the working directory.
void RequireCachePath(const std::string& path) {
    if (path.empty()) {
        throw WisdomFileError(path, "the plan cache's path is empty");
    }
}

void RequireLength(std::int32_t n) {
    if (n < 1) {
        throw std::invalid_argument("MeasureIntoCacheDetached: the block length N must be at least 1, got " +
                                    std::to_string(n));
    }
}

}  // namespace

#ifndef _WIN32

namespace {

using OwnedFd = Detail::FileDescriptor;

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Whether anything is at `path` (ImportWisdom says what is wrong with it, if anything).
bool FileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 || errno != ENOENT;
}

}  // namespace

std::string DefaultCachePath() {
    const char* home = std::getenv("HOME");
    std::string fromPasswd;
    if (home == nullptr || home[0] != '/') {
        if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
            fromPasswd = entry->pw_dir;
            home = fromPasswd.c_str();
        }
    }
    return CachePathFor(std::getenv("XDG_CACHE_HOME"), home);
}

void PrepareCacheDirectory(const std::string& path) {
    const std::string directory = DirectoryOf(path), parent = DirectoryOf(directory);
    const std::string above = DirectoryOf(parent);
    if (IsDirectory(directory)) {
        return;
    }
    if (!IsDirectory(parent) && !IsDirectory(above)) {
        throw WisdomFileError(path, "cannot create directory '" + directory + "': '" + above +
                                        "' does not exist (or is not a directory)");
    }
    for (const std::string& d : {parent, directory}) {
        if (::mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) {
            throw WisdomFileError(path, "cannot create directory '" + d + "': " + std::strerror(errno));
        }
    }
    if (!IsDirectory(directory)) {
        throw WisdomFileError(path, "'" + directory + "' is not a directory");
    }
}

bool LoadCache(const std::string& path) {
    RequireCachePath(path);
    if (!FileExists(path)) {
        return false;
    }
    ImportWisdom(path);  // a merge replaces the file atomically: the read is of one whole file
    return true;
}

void MergeIntoCache(const std::string& path) {
    RequireCachePath(path);
    const std::string lockPath = path + ".lock";
    const OwnedFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.Get() < 0) {
        throw WisdomFileError(path, "cannot write wisdom file '" + path + "': cannot create its lock file '" +
                                        lockPath + "': " + std::strerror(errno));
    }
    while (::flock(lock.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            throw WisdomFileError(path, "cannot lock '" + lockPath + "': " + std::strerror(errno));
        }
    }
    // Under the lock no other merge can replace the file between this read and the write below.
    try {
        if (FileExists(path)) {
            ImportWisdom(path);
        }
    } catch (const WisdomFileError&) {
        // Not wisdom (or unreadable): replaced below by this process's wisdom.
    }
    ExportWisdom(path);
}  // the lock goes with its descriptor

MeasurementClaim::~MeasurementClaim() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::unique_ptr<MeasurementClaim> MeasurementClaim::TryTake(const std::string& path, std::int32_t n) {
    if (n < 1) {
        return nullptr;
    }
    const std::string claims = path + ".measuring";
    OwnedFd fd(::open(claims.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (fd.Get() < 0) {
        return nullptr;
    }
    // One byte per N: an open file description's lock, shared with children of fork().
    struct flock claim {};
    claim.l_type = F_WRLCK;
    claim.l_whence = SEEK_SET;
    claim.l_start = static_cast<off_t>(n);
    claim.l_len = 1;
    if (::fcntl(fd.Get(), F_OFD_SETLK, &claim) != 0) {
        return nullptr;
    }
    return std::unique_ptr<MeasurementClaim>(new MeasurementClaim(fd.Release()));
}

namespace {

struct DetachedMeasurement {
    std::string path;
    std::int32_t n;
};

// In the detached process: measure n with what the cache already holds (a plan in it takes no
// measuring), then merge. Its standard error is the cache's log.
void MeasureAndMerge(void* context) {
    const auto& job = *static_cast<const DetachedMeasurement*>(context);
    std::string problem;
    try {
        try {
            LoadCache(job.path);
        } catch (const WisdomFileError&) {
            // Not wisdom: the merge below replaces it.
        }
        if (!Detail::MeasureIntoWisdom(job.n, Detail::FftwWorkspace::RealInputTransform(job.n))) {
            problem = "FFTW made no plan";
        } else {
            MergeIntoCache(job.path);
        }
    } catch (const std::exception& e) {
        problem = e.what();
    } catch (...) {
        problem = "unknown error";
    }
    if (!problem.empty()) {
        const std::string line = "quorvane: measuring N = " + std::to_string(job.n) + " for the plan cache '" +
                                 job.path + "': " + problem + "\n";
        (void)!::write(2, line.data(), line.size());
    }
}

}  // namespace

bool MeasureIntoCacheDetached(const std::string& path, std::int32_t n) {
    RequireCachePath(path);
    RequireLength(n);
    if (IsDirectory(path) || !IsDirectory(DirectoryOf(path))) {
        return false;
    }
    // One measurer per N and cache: the claim goes to the detached process (its descriptor is the
    // one it keeps) and this process's copy is closed on return.
    const std::unique_ptr<MeasurementClaim> claim = MeasurementClaim::TryTake(path, n);
    if (!claim) {
        return false;
    }
    DetachedMeasurement job{path, n};
    return Detail::StartDetached(claim->Descriptor(), path + ".log", MeasureAndMerge, &job);
}

#else  // _WIN32: the same locks as byte-range locks of LockFileEx

namespace {

bool FileExists(const std::string& path) {
    bool missing = false;
    Detail::ReadWisdomFile(path, &missing);
    return !missing;
}

// The file beside the cache that its locks are taken on, opened for them (not inherited by
// child processes); -1 with errno when it cannot be.
int OpenLockFile(const std::string& path, const std::string& action) {
    return ::_wopen(Detail::WidePath(path, action).c_str(), _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
}

// Locks one byte at `offset` of the open file `fd`: waiting for it, or failing at once when
// another handle holds it. The lock goes with the handle, when the descriptor is closed.
bool LockByte(int fd, std::uint64_t offset, bool wait) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    return handle != INVALID_HANDLE_VALUE && ::LockFileEx(handle, flags, 0, 1, 0, &at) != 0;
}

}  // namespace

std::string DefaultCachePath() {
    return CachePathFor(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
}

void PrepareCacheDirectory(const std::string&) {}

bool LoadCache(const std::string& path) {
    RequireCachePath(path);
    if (!FileExists(path)) {
        return false;
    }
    ImportWisdom(path);
    return true;
}

void MergeIntoCache(const std::string& path) {
    RequireCachePath(path);
    const std::string lockPath = path + ".lock";
    const std::string cannotWrite = "cannot write wisdom file '" + path + "'";
    const Detail::FileDescriptor lock(OpenLockFile(lockPath, cannotWrite));
    if (lock.Get() < 0) {
        throw WisdomFileError(
            path, cannotWrite + ": cannot create its lock file '" + lockPath + "': " + std::strerror(errno));
    }
    if (!LockByte(lock.Get(), 0, true)) {
        throw WisdomFileError(path,
                              "cannot lock '" + lockPath + "': Windows error " + std::to_string(::GetLastError()));
    }
    // Under the lock no other merge can replace the file between this read and the write below.
    try {
        if (FileExists(path)) {
            ImportWisdom(path);
        }
    } catch (const WisdomFileError&) {
        // Not wisdom (or unreadable): replaced below by this process's wisdom.
    }
    ExportWisdom(path);
}  // the lock goes with its descriptor

MeasurementClaim::~MeasurementClaim() {
    if (fd_ >= 0) {
        ::_close(fd_);
    }
}

std::unique_ptr<MeasurementClaim> MeasurementClaim::TryTake(const std::string& path, std::int32_t n) {
    if (n < 1) {
        return nullptr;
    }
    try {
        Detail::FileDescriptor fd(OpenLockFile(path + ".measuring", "cannot claim a measurement"));
        if (fd.Get() < 0 || !LockByte(fd.Get(), static_cast<std::uint64_t>(n), false)) {
            return nullptr;
        }
        return std::unique_ptr<MeasurementClaim>(new MeasurementClaim(fd.Release()));
    } catch (const WisdomFileError&) {  // not valid UTF-8
        return nullptr;
    }
}

bool MeasureIntoCacheDetached(const std::string& path, std::int32_t n) {
    RequireCachePath(path);
    RequireLength(n);
    return false;  // no fork() here
}

#endif

}  // namespace Quorvane::Planning
