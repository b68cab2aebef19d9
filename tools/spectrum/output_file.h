// Files the tool writes (plots, spectrogram data): made beside their target and renamed over it
// only once complete, so that a failure leaves whatever was there before untouched.
#ifndef QUORVANE_SPECTRUM_OUTPUT_FILE_H
#define QUORVANE_SPECTRUM_OUTPUT_FILE_H

#include <sys/types.h>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace Spectrum {

// An output that could not be written; the message names the file and the reason.
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A new file beside `path` (path + ".tmp-XXXXXX", with the permissions an ordinary new file gets),
// renamed over `path` by Commit(); removed by the destructor when never committed, and by the
// handler that the first OutputFile installs for SIGINT, SIGTERM and SIGHUP (which then ends the
// process by the same signal). Writes do not throw: the first error is kept, and Commit() reports it.
class OutputFile {
public:
    explicit OutputFile(const std::string& path);  // throws OutputError when it cannot be created
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Appends `length` bytes; false (the error kept) when they could not all be written.
    bool Write(const void* data, std::size_t length) noexcept;
    // Writes `length` bytes at `offset` without moving the end; false on error.
    bool WriteAt(off_t offset, const void* data, std::size_t length) noexcept;
    // Closes the file and renames it over the target; throws OutputError naming the target and the
    // first error (`reason` when the caller's own writer failed without an errno).
    void Commit(const char* reason = nullptr);

    const std::string& Path() const noexcept { return path_; }

private:
    // Every byte, at the end (offset < 0) or from `offset`, retrying short writes and EINTR.
    bool WriteAll(const void* data, std::size_t length, off_t offset) noexcept;

    std::string path_;
    std::string temporary_;
    int fd_ = -1;
    int error_ = 0;
    bool committed_ = false;
    int slot_ = -1;  // where the signal handler finds temporary_
};

}  // namespace Spectrum

#endif
