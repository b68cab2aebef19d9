// The persistent plan cache: paths by the XDG rules, a merge under an exclusive lock, and claims
// to measure (see quorvane/PlanCache.h).
#include "quorvane/PlanCache.h"

#ifndef _WIN32
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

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

}  // namespace

#ifndef _WIN32

namespace {

// An owned descriptor.
class OwnedFd {
public:
    explicit OwnedFd(int fd) noexcept : fd_(fd) {}
    ~OwnedFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int Get() const noexcept { return fd_; }
    int Release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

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

std::unique_ptr<MeasurementClaim> MeasurementClaim::TryTake(const std::string& path, std::int32_t n, int window) {
    if (n < 1 || window < 0 || window >= 8) {
        return nullptr;
    }
    const std::string claims = path + ".measuring";
    OwnedFd fd(::open(claims.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (fd.Get() < 0) {
        return nullptr;
    }
    // One byte per N and window: an open file description's lock, shared with children of fork().
    struct flock claim {};
    claim.l_type = F_WRLCK;
    claim.l_whence = SEEK_SET;
    claim.l_start = static_cast<off_t>(n) * 8 + window;
    claim.l_len = 1;
    if (::fcntl(fd.Get(), F_OFD_SETLK, &claim) != 0) {
        return nullptr;
    }
    return std::unique_ptr<MeasurementClaim>(new MeasurementClaim(fd.Release()));
}

#else  // _WIN32: no lock (see the header)

namespace {

bool FileExists(const std::string& path) {
    bool missing = false;
    Detail::ReadWisdomFile(path, &missing);
    return !missing;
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
    try {
        if (FileExists(path)) {
            ImportWisdom(path);
        }
    } catch (const WisdomFileError&) {
    }
    ExportWisdom(path);
}

MeasurementClaim::~MeasurementClaim() = default;

std::unique_ptr<MeasurementClaim> MeasurementClaim::TryTake(const std::string&, std::int32_t, int) {
    return std::unique_ptr<MeasurementClaim>(new MeasurementClaim(-1));
}

#endif

}  // namespace Quorvane::Planning
