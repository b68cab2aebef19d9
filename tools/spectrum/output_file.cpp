#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace Spectrum {

namespace {

// The temporary files not yet committed, for the handler of SIGINT, SIGTERM and SIGHUP to remove
// before the signal ends the process: each slot's path is written before it is marked in use,
// and the handler reads only slots in use (unlink() may be called from a signal handler).
struct PendingSlot {
    std::atomic<bool> used{false};
    char path[4096];
};
PendingSlot pendingSlots[8];

extern "C" void RemovePendingAndDie(int signal) {
    for (PendingSlot& slot : pendingSlots) {
        if (slot.used.load()) {
            ::unlink(slot.path);
        }
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Handles the signals that end a run from outside, except one that the process was started
// ignoring (nohup's SIGHUP), which stays ignored.
void InstallSignalHandlers() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction current {};
            if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
                struct sigaction action {};
                action.sa_handler = RemovePendingAndDie;
                sigemptyset(&action.sa_mask);
                ::sigaction(signal, &action, nullptr);
            }
        }
    });
}

// The slot now holding `path`, or -1 when all are taken (or the path is too long): the file is
// then removed on every exit but a signal's.
int RegisterPending(const std::string& path) noexcept {
    if (path.size() >= sizeof pendingSlots[0].path) {
        return -1;
    }
    static std::mutex registering;
    const std::lock_guard<std::mutex> lock(registering);
    for (int i = 0; i < static_cast<int>(std::size(pendingSlots)); ++i) {
        PendingSlot& slot = pendingSlots[i];
        if (!slot.used.load()) {
            std::memcpy(slot.path, path.c_str(), path.size() + 1);
            slot.used.store(true);
            return i;
        }
    }
    return -1;
}

void ReleasePending(int slot) noexcept {
    if (slot >= 0) {
        pendingSlots[slot].used.store(false);
    }
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path), temporary_(path + ".tmp-XXXXXX") {
    InstallSignalHandlers();
    // The ending signals wait while the file is made and registered: one that came between the
    // two would end the run with the file left behind, unknown to the handler.
    sigset_t ending;
    sigset_t previous;
    sigemptyset(&ending);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&ending, signal);
    }
    ::pthread_sigmask(SIG_BLOCK, &ending, &previous);
    fd_ = ::mkstemp(temporary_.data());
    const int error = errno;
    if (fd_ >= 0) {
        slot_ = RegisterPending(temporary_);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd_ < 0) {
        throw OutputError("cannot write '" + path_ + "': " + std::strerror(error));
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
    ReleasePending(slot_);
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
    fd_ = -1;
    if (::close(fd) != 0) {
        throw OutputError("cannot write '" + path_ + "': " + std::strerror(errno));
    }
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        throw OutputError("cannot write '" + path_ + "': " + std::strerror(errno));
    }
    committed_ = true;
    ReleasePending(slot_);  // after the rename: a signal before it still finds the file to remove
    slot_ = -1;
}

}  // namespace Spectrum
