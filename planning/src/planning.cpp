#include "quorvane/Planning.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fftw_planner.h"

namespace Quorvane::Planning {

namespace {

// Wisdom files hold a few lines per plan; anything this large is not one.
constexpr std::size_t kMaxWisdomBytes = std::size_t{64} << 20;

const char* const kSystemWisdomPath = "/etc/fftw/wisdom";

std::string ErrnoText(int error) {
    return std::strerror(error);
}

// Closes a file descriptor on every path out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const noexcept { return fd_; }
    // Closes now and reports the result, which for a written file can be the first sign of a
    // write that did not reach the disk.
    int Close() noexcept {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// Reads the whole file. Throws WisdomFileError naming the file; `missing` is set instead of
// throwing when the file does not exist and the caller passed it.
std::string ReadWholeFile(const std::string& path, bool* missing = nullptr) {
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

void ImportText(const std::string& path, const std::string& text) {
    // FFTW reads a C string: a NUL byte would make it read only what comes before.
    if (text.find('\0') != std::string::npos) {
        throw WisdomFileError(path, "wisdom file '" + path + "' is not FFTW wisdom (it contains a NUL byte)");
    }
    int imported = 0;
    {
        const Detail::PlannerLock lock;
        // FFTW restores its table when an import fails part-way, so a failure changes nothing.
        imported = fftw_import_wisdom_from_string(text.c_str());
    }
    if (imported == 0) {
        throw WisdomFileError(path, "wisdom file '" + path + "' is not FFTW wisdom of this FFTW build (" +
                                        std::to_string(text.size()) +
                                        " bytes; empty, truncated, corrupt or from another version)");
    }
}

std::string ExportText() {
    const Detail::PlannerLock lock;
    const std::unique_ptr<char, void (*)(void*)> text(fftw_export_wisdom_to_string(), std::free);
    if (text == nullptr) {
        throw std::bad_alloc();
    }
    return std::string(text.get());
}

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

}  // namespace

WisdomFileError::WisdomFileError(const std::string& path, const std::string& what)
    : std::runtime_error(what), path_(path) {}

WisdomFileError::~WisdomFileError() = default;

void ImportWisdom(const std::string& path) {
    ImportText(path, ReadWholeFile(path));
}

bool ImportSystemWisdom() {
    bool missing = false;
    const std::string text = ReadWholeFile(kSystemWisdomPath, &missing);
    if (missing) {
        return false;
    }
    ImportText(kSystemWisdomPath, text);
    return true;
}

void ExportWisdom(const std::string& path) {
    if (path.empty()) {
        throw WisdomFileError(path, "cannot write wisdom file '': the name is empty");
    }
    const std::string text = ExportText();

    // A new file beside the target, so that the rename stays within one file system.
    std::string temporaryName = path + ".tmp.XXXXXX";
    FileDescriptor file(::mkostemp(&temporaryName[0], O_CLOEXEC));
    if (file.Get() < 0) {
        throw WisdomFileError(path, "cannot write wisdom file '" + path + "': cannot create a file in '" +
                                        DirectoryOf(path) + "': " + ErrnoText(errno));
    }
    TemporaryFile temporary(temporaryName);
    WriteAll(path, file.Get(), text);
    if (::fsync(file.Get()) != 0) {
        throw WisdomFileError(path, "cannot write wisdom file '" + path + "': " + ErrnoText(errno));
    }
    if (file.Close() != 0) {
        throw WisdomFileError(path, "cannot write wisdom file '" + path + "': " + ErrnoText(errno));
    }
    if (::rename(temporaryName.c_str(), path.c_str()) != 0) {
        throw WisdomFileError(path, "cannot replace wisdom file '" + path + "': " + ErrnoText(errno));
    }
    temporary.Keep();
    // Make the rename itself durable; the file is complete either way.
    const FileDescriptor directory(::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.Get() >= 0) {
        ::fsync(directory.Get());
    }
}

void SetTimeLimit(double seconds) {
    if (std::isnan(seconds)) {
        throw std::invalid_argument("Planning::SetTimeLimit: the time limit must be a number of seconds, got NaN");
    }
    const double limit = seconds < 0.0 || std::isinf(seconds) ? FFTW_NO_TIMELIMIT : seconds;
    const Detail::PlannerLock lock;
    fftw_set_timelimit(limit);
}

void ClearTimeLimit() noexcept {
    const Detail::PlannerLock lock;
    fftw_set_timelimit(FFTW_NO_TIMELIMIT);
}

Lock::Lock() {
    Detail::LockPlanner();
}

Lock::~Lock() {
    Detail::UnlockPlanner();
}

}  // namespace Quorvane::Planning
