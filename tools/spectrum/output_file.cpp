/*
 * Writes a file under a temporary name and renames it into place once its writes have succeeded.
 * The constructor creates the temporary file, Write and WriteAt both go through WriteAll, and the
 * first error met there stays in error_, makes later writes fail at once and makes Commit throw.
 * Only a finished rename sets committed_; without it the destructor removes the temporary file.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Spectrum {

OutputFile::OutputFile(const std::string& path) : path_(path), temporary_(path + ".tmp-XXXXXX") {
    fd_ = ::mkstemp(temporary_.data());
    if (fd_ < 0) {
        throw OutputError("cannot write '" + path_ + "': " + std::strerror(errno));
    }
    // mkstemp makes the file private; give it the permissions an ordinary new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!committed_) {
        ::unlink(temporary_.c_str());
    }
}

bool OutputFile::Write(const void* data, std::size_t length) noexcept {
    return WriteAll(data, length, -1);
}

bool OutputFile::WriteAt(off_t offset, const void* data, std::size_t length) noexcept {
    return WriteAll(data, length, offset);
}

bool OutputFile::WriteAll(const void* data, std::size_t length, off_t offset) noexcept {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (length > 0 && error_ == 0) {
        const ssize_t written = offset < 0 ? ::write(fd_, bytes, length) : ::pwrite(fd_, bytes, length, offset);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A write that takes no bytes sets no errno, so it is recorded as a full disk;
            // counting it as progress would repeat the loop for ever.
            error_ = written < 0 ? errno : ENOSPC;
            break;
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
        if (offset >= 0) {
            offset += written;
        }
    }
    return error_ == 0;
}

void OutputFile::Commit(const char* reason) {
    if (error_ != 0 || reason != nullptr) {
        throw OutputError("cannot write '" + path_ + "': " + (error_ != 0 ? std::strerror(error_) : reason));
    }
    const int fd = fd_;
    // The descriptor is given up before close is checked, so that the destructor does not close it
    // a second time when Commit throws.
    fd_ = -1;
    if (::close(fd) != 0) {
        throw OutputError("cannot write '" + path_ + "': " + std::strerror(errno));
    }
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        throw OutputError("cannot write '" + path_ + "': " + std::strerror(errno));
    }
    committed_ = true;
}

}  // namespace Spectrum
