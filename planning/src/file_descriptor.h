// An owned file descriptor (on Windows, a C runtime one from _open or _wopen), closed on every
// path out. For the planning sources only; not part of the installed headers.
#ifndef QUORVANE_FILE_DESCRIPTOR_H
#define QUORVANE_FILE_DESCRIPTOR_H

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace Quorvane::Detail {

class FileDescriptor {
public:
    // Takes ownership of fd; a negative fd (a failed open) holds none.
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            CloseNow(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const noexcept { return fd_; }
    // Closes now and reports the result, which for a written file can be the first sign of a
    // write that did not reach the disk.
    int Close() noexcept {
        const int result = CloseNow(fd_);
        fd_ = -1;
        return result;
    }
    // Gives the descriptor to the caller, who closes it from now on.
    int Release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    static int CloseNow(int fd) noexcept {
#ifdef _WIN32
        return ::_close(fd);
#else
        return ::close(fd);
#endif
    }

    int fd_;
};

}  // namespace Quorvane::Detail

#endif
