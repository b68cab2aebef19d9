// Reading one channel of an audio file (or the mean of all its channels) through libsndfile, in
// chunks, so that memory follows the data actually read and never what a header claims.
#ifndef QUORVANE_SPECTRUM_AUDIO_INPUT_H
#define QUORVANE_SPECTRUM_AUDIO_INPUT_H

#include <sndfile.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Spectrum {

// Input that cannot be analysed: a file that is missing, unreadable or not audio, a block that the
// input does not have, a sample that is not a finite number. The message says which.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The channel number that reads, of each frame, the mean of all its channels: summed in channel
// order in double, then divided by the channel count (as Quorvane::ChannelMix::Mean does).
constexpr int kAllChannels = -1;

// What a headerless (raw) file holds, which libsndfile cannot find out: its sample format (one of
// SF_FORMAT_PCM_S8, PCM_U8, PCM_16, PCM_24, PCM_32, FLOAT, DOUBLE, with SF_ENDIAN_LITTLE or
// SF_ENDIAN_BIG), its sample rate and its channel count.
struct RawLayout {
    int encoding = 0;
    int sampleRate = 0;
    int channels = 0;
};

// Where a file lives, to tell whether an output would replace it.
struct FileIdentity {
    dev_t device;
    ino_t inode;
};

// An owned file descriptor, closed on destruction; -1 holds none.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

class AudioInput {
public:
    // path "-" is standard input. A pipe, FIFO, socket or character device is a stream: read as
    // the analysis asks for it (never further), in memory, with no copy of it anywhere. A
    // directory or anything libsndfile cannot decode is an InputError. With `raw`, the input is
    // headerless samples laid out as it says; a length that is not a whole number of frames is an
    // InputError (for a stream, once it has ended).
    static AudioInput OpenFile(const std::string& path, const std::optional<RawLayout>& raw = std::nullopt);
    // Decodes `size` bytes in memory (libsndfile's virtual I/O); the bytes must outlive the input.
    static AudioInput OpenMemory(const unsigned char* data, std::size_t size, const std::string& name);

    AudioInput(AudioInput&&) noexcept;
    AudioInput& operator=(AudioInput&&) = delete;
    AudioInput(const AudioInput&) = delete;
    AudioInput& operator=(const AudioInput&) = delete;
    ~AudioInput();

    int Channels() const noexcept { return info_.channels; }
    int SampleRate() const noexcept { return info_.samplerate; }
    const std::string& Name() const noexcept { return name_; }  // "'path'" or "standard input", for messages
    std::optional<FileIdentity> Identity() const noexcept { return identity_; }
    std::int64_t Position() const noexcept { return position_; }  // frames consumed so far
    // The frames the header (or, raw, the length) claims; libsndfile's guess, not a promise.
    // -1 for a raw stream, whose length nothing tells before it ends.
    std::int64_t ClaimedFrames() const noexcept {
        return stream_ && (info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW ? -1 : info_.frames;
    }
    // Whether the input is read as a stream (a pipe, FIFO, socket or character device).
    bool IsStream() const noexcept { return stream_ != nullptr; }

    // Whether the header's frame count is the file's own (a seekable file whose codec seeks
    // exactly, of a length libsndfile has checked), so that a block past it can be refused at once.
    bool KnowsFrames() const noexcept;

    // Once: a message when the file ends before the frames its header declares (known from the
    // header of a WAV or AIFF file, else once reading has reached the end), naming both counts.
    std::optional<std::string> TakeTruncation();

    // Throws InputError unless 0 <= channel < Channels() or channel is kAllChannels.
    void CheckChannel(int channel) const;

    // Moves on to `frame` (seeking where possible, else reading); false when the input ends first,
    // with Position() then its length in frames.
    bool SkipTo(std::int64_t frame);

    // Appends up to `frames` frames of `channel` (or, for kAllChannels, their mean) to `out` and
    // returns how many it read: fewer only at the end of the input. A NaN or infinite sample is an
    // InputError naming its frame and channel.
    std::int64_t Read(std::int64_t frames, int channel, std::vector<double>& out);

private:
    struct Memory;
    struct Stream;
    struct Closer {
        void operator()(SNDFILE* file) const noexcept { sf_close(file); }
    };
    AudioInput() = default;
    void CheckFormat() const;             // at least one channel and a sample rate of 1 Hz or more
    void NoteDeclaredFrames();            // declaredFrames_ from libsndfile's log of the header
    void CheckWholeFrames(int fd) const;  // a raw file's length is a whole number of frames
    void CheckWholeFrames(std::int64_t bytes) const;
    // Read(), or with out == nullptr reads past the frames unchecked.
    std::int64_t ReadFrames(std::int64_t frames, int channel, std::vector<double>* out);

    // Declared before file_, so that libsndfile is done with them when they go.
    FileDescriptor fd_;
    std::unique_ptr<Memory> memory_;
    std::unique_ptr<Stream> stream_;
    std::unique_ptr<SNDFILE, Closer> file_;
    SF_INFO info_{};
    std::string name_;
    std::optional<FileIdentity> identity_;
    std::int64_t position_ = 0;
    std::int64_t declaredFrames_ = -1;  // more frames than the file holds, when its header declares them
    bool truncationTaken_ = false;
    std::vector<double> chunk_;
};

// "1 frame", "2 frames".
std::string Count(std::int64_t count, const char* singular, const char* plural);

// "%.6g" of value: the numbers in the tool's messages.
std::string FormatShort(double value);

// The fewest digits, six at least, that read back as exactly `value`: the numbers of error
// messages, so that two values that differ never print alike.
std::string FormatExact(double value);

// round(seconds * rate) as a frame index, or an InputError (naming `option`) when it lies beyond any
// file: seconds are finite and not negative once parsed.
std::int64_t SecondsToFrames(double seconds, int sampleRate, const char* option);

// Blocks of n samples of one channel starting every `hop` frames from startFrame while a whole block
// fits before endFrame (negative: the end of the input). Holds about n samples, however long the input.
class BlockStream {
public:
    BlockStream(AudioInput& input, int channel, std::int64_t startFrame, std::int64_t endFrame, std::int32_t n,
                std::int64_t hop);

    // The next block's n samples, valid until the next call, or nullptr when no further whole block
    // is there.
    const double* Next();
    std::int64_t BlockStart() const noexcept { return blockStart_; }  // of the block Next() returned
    std::int64_t Blocks() const noexcept { return blocks_; }          // returned so far

private:
    AudioInput& input_;
    int channel_;
    std::int64_t endFrame_;
    std::int64_t n_;
    std::int64_t hop_;
    std::int64_t nextStart_;
    std::int64_t blockStart_ = -1;
    std::int64_t blocks_ = 0;
    std::vector<double> buffer_;  // samples from frame bufferStart_ on
    std::int64_t bufferStart_;
};

}  // namespace Spectrum

#endif
