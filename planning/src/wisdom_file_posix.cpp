#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "file_descriptor.h"
#include "quorvane/Planning.h"
#include "wisdom_file.h"

namespace Quorvane::Detail {

using Planning::WisdomFileError;

namespace {

// strerror_r in either of its forms (std::strerror may share one buffer between threads, and
// libstdc++'s error_category::message calls it): GNU's returns the text, XSI's fills the buffer.
[[maybe_unused]] const char* StrerrorText(const char* gnuResult, const char*) noexcept {
    return gnuResult;
}
[[maybe_unused]] const char* StrerrorText(int xsiResult, const char* buffer) noexcept {
    return xsiResult == 0 ? buffer : "unknown error";
}

std::string ErrnoText(int error) {
    char buffer[256] = {};
    return StrerrorText(strerror_r(error, buffer, sizeof buffer), buffer);
}

}  // namespace

std::string ReadWisdomFile(const std::string& path, bool* missing) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0) {
        const int error = errno;
        if (missing != nullptr && error == ENOENT) {
            *missing = true;
            return {};
        }
        throw WisdomFileError(path, "cannot open wisdom file '" + path + "': " + ErrnoText(error));
    }
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw WisdomFileError(path, "cannot read wisdom file '" + path + "': " + ErrnoText(errno));
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > kMaxWisdomBytes) {
            throw WisdomFileError(path, "wisdom file '" + path + "' is larger than " + std::to_string(kMaxWisdomBytes) +
                                            " bytes: not FFTW wisdom");
        }
    }
    return text;
}

namespace {

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Removes the temporary file unless it has been renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    void Keep() noexcept { path_.clear(); }

private:
    std::string path_;
};

void WriteAll(const std::string& path, int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t put = ::write(fd, text.data() + written, text.size() - written);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw WisdomFileError(path, "cannot write wisdom file '" + path + "': " + ErrnoText(errno));
        }
        written += static_cast<std::size_t>(put);
    }
}

// The file an export to a path replaces: the path itself, or, where it is a symbolic link, what
// the chain of links names at its end, which need not exist yet.
struct ExportTarget {
    std::string path;
    bool exists = false;
    struct stat info {};  // lstat of `path` when it exists
};

// As the kernel allows (MAXSYMLINKS): a longer chain is taken for a loop.
constexpr int kMaxLinks = 40;

ExportTarget ResolveLinks(const std::string& path) {
    ExportTarget target;
    target.path = path;
    for (int links = 0;; ++links) {
        if (::lstat(target.path.c_str(), &target.info) != 0) {
            const int error = errno;
            if (error == ENOENT) {
                return target;  // a new file, or the end of a dangling link
            }
            throw WisdomFileError(path, "cannot write wisdom file '" + path + "': cannot look up '" + target.path +
                                            "': " + ErrnoText(error));
        }
        if (!S_ISLNK(target.info.st_mode)) {
            target.exists = true;
            return target;
        }
        if (links == kMaxLinks) {
            throw WisdomFileError(path, "cannot write wisdom file '" + path + "': more than " +
                                            std::to_string(kMaxLinks) + " symbolic links in a row from it");
        }
        char link[PATH_MAX];
        const ssize_t length = ::readlink(target.path.c_str(), link, sizeof link);
        if (length < 0 || static_cast<std::size_t>(length) == sizeof link) {
            const int error = length < 0 ? errno : ENAMETOOLONG;
            throw WisdomFileError(path, "cannot write wisdom file '" + path + "': cannot read the symbolic link '" +
                                            target.path + "': " + ErrnoText(error));
        }
        const std::string named(link, static_cast<std::size_t>(length));
        if (!named.empty() && named.front() == '/') {
            target.path = named;
        } else {
            const std::string directory = DirectoryOf(target.path);
            target.path = (directory == "/" ? "" : directory) + "/" + named;
        }
    }
}

// What a file that is not a regular one is, for the message that refuses it.
const char* KindOf(mode_t mode) noexcept {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "a file of another kind";
}

// Creates a new, empty file beside `target` with a name no other export uses at the same time,
// mode 0644 less the umask. Returns its descriptor and sets `name`.
int CreateTemporaryBeside(const std::string& path, const std::string& target, std::string& name) {
    static std::atomic<unsigned> exports{0};
    for (;;) {
        name = target + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(exports++);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            return fd;
        }
        if (errno != EEXIST) {
            throw WisdomFileError(path, "cannot write wisdom file '" + path + "': cannot create a file in '" +
                                            DirectoryOf(target) + "': " + ErrnoText(errno));
        }
        // Left over from a process with this id that ended before its rename: try the next name.
    }
}

// Gives the new file the replaced file's mode, and its owner and group where this process may
// set them (root may; a process that may not becomes the owner, as of any file it writes).
void CopyOwnerAndMode(const std::string& path, int fd, const struct stat& replaced) {
    struct stat created {};
    if (::fstat(fd, &created) == 0 && (created.st_uid != replaced.st_uid || created.st_gid != replaced.st_gid)) {
        if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
            // Not permitted: the file stays this process's own.
        }
    }
    // After fchown, which may clear the set-user-ID and set-group-ID bits.
    if (::fchmod(fd, replaced.st_mode & 07777) != 0) {
        throw WisdomFileError(path,
                              "cannot write wisdom file '" + path + "': cannot set its mode: " + ErrnoText(errno));
    }
}

}  // namespace

void ReplaceWisdomFile(const std::string& path, const std::string& text) {
    // The new file goes beside the file it replaces, so that the rename stays within one file
    // system and replaces what a symbolic link names rather than the link.
    const ExportTarget target = ResolveLinks(path);
    const std::string replaced =
        target.path == path ? "'" + path + "'" : "'" + path + "' (a symbolic link to '" + target.path + "')";
    // Renaming over a device node, FIFO or socket would put a regular file in its place (as root,
    // export_wisdom("/dev/null") would replace the system's /dev/null); over a directory it fails
    // later with a vaguer message. Such a target is refused before anything is created.
    if (target.exists && !S_ISREG(target.info.st_mode)) {
        throw WisdomFileError(path, "cannot write wisdom file " + replaced + ": it is " + KindOf(target.info.st_mode) +
                                        ", not a regular file; nothing was written");
    }
    std::string temporaryName;
    FileDescriptor file(CreateTemporaryBeside(path, target.path, temporaryName));
    TemporaryFile temporary(temporaryName);
    if (target.exists) {
        CopyOwnerAndMode(path, file.Get(), target.info);
    }
    WriteAll(path, file.Get(), text);
    if (::fsync(file.Get()) != 0) {
        throw WisdomFileError(path, "cannot write wisdom file " + replaced + ": " + ErrnoText(errno));
    }
    if (file.Close() != 0) {
        throw WisdomFileError(path, "cannot write wisdom file " + replaced + ": " + ErrnoText(errno));
    }
    if (::rename(temporaryName.c_str(), target.path.c_str()) != 0) {
        throw WisdomFileError(path, "cannot replace wisdom file " + replaced + ": " + ErrnoText(errno));
    }
    temporary.Keep();
    // Make the rename itself durable; the file is complete either way.
    const FileDescriptor directory(::open(DirectoryOf(target.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.Get() >= 0) {
        ::fsync(directory.Get());
    }
}

}  // namespace Quorvane::Detail
