#include "audio_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Spectrum {

namespace {

// Values per read from libsndfile: a chunk of interleaved frames is at most this many doubles
// (512 KiB), whatever the channel count.
constexpr std::int64_t kChunkValues = 1 << 16;

// Past this frame index no file can reach (and int64 arithmetic stays far from overflowing).
constexpr double kMaxFrame = 4611686018427387904.0;  // 2^62

// libsndfile's reason for the last failure, with ": " in front, or nothing when it has none (its
// text for "no error" would only confuse).
std::string Reason(SNDFILE* file) {
    if (sf_error(file) == SF_ERR_NO_ERROR) {
        return "";
    }
    return std::string(": ") + sf_strerror(file);
}

// Whether sf_seek lands on exactly the frame asked for, so that the samples read after it are the
// ones a sequential read gives. libsndfile 1.2.0 decodes wrong samples after a forward seek in Ogg
// Vorbis, and seeking in the other lossy codecs (Opus, the MPEG layers) is not known to be exact:
// those are read and discarded instead.
bool SeeksExactly(int format) noexcept {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III:
            return false;
        default:
            break;
    }
    const int container = format & SF_FORMAT_TYPEMASK;
    return container != SF_FORMAT_OGG && container != SF_FORMAT_MPEG;
}

// Bytes per sample of a raw encoding.
std::int64_t RawSampleBytes(int format) noexcept {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            return 1;
        case SF_FORMAT_PCM_16:
            return 2;
        case SF_FORMAT_PCM_24:
            return 3;
        case SF_FORMAT_DOUBLE:
            return 8;
        default:  // PCM_32, FLOAT
            return 4;
    }
}

}  // namespace

struct AudioInput::Memory {
    const unsigned char* data;
    sf_count_t size;
    sf_count_t position;

    static sf_count_t Length(void* self) { return static_cast<Memory*>(self)->size; }
    static sf_count_t Seek(sf_count_t offset, int whence, void* self) {
        auto* m = static_cast<Memory*>(self);
        sf_count_t base = 0;
        if (whence == SEEK_CUR) {
            base = m->position;
        } else if (whence == SEEK_END) {
            base = m->size;
        }
        // Offsets come from the file's own header: keep the sum from overflowing.
        if ((offset > 0 && base > m->size - offset) || base + offset < 0) {
            return -1;
        }
        m->position = base + offset;
        return m->position;
    }
    static sf_count_t ReadBytes(void* destination, sf_count_t count, void* self) {
        auto* m = static_cast<Memory*>(self);
        const sf_count_t available = std::max<sf_count_t>(0, m->size - m->position);
        const sf_count_t taken = std::min(std::max<sf_count_t>(0, count), available);
        if (taken > 0) {
            std::memcpy(destination, m->data + m->position, static_cast<std::size_t>(taken));
            m->position += taken;
        }
        return taken;
    }
    static sf_count_t WriteBytes(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t Tell(void* self) { return static_cast<Memory*>(self)->position; }
};

// A pipe, FIFO, socket or character device, read through libsndfile's virtual I/O as it arrives:
// nothing is read before libsndfile asks for it, so a stream is read only as far as the analysis
// needs, and nothing of it is copied anywhere. The first kHeadBytes stay in memory, so that
// libsndfile may seek back within a header; forward seeks read and discard. The length is
// unknown: reported as the largest, so that a header's own sizes hold (reading ends at EOF).
struct AudioInput::Stream {
    static constexpr std::size_t kHeadBytes = std::size_t{1} << 20;

    int fd;
    std::vector<unsigned char> head;  // the stream's first bytes, up to kHeadBytes
    sf_count_t received = 0;          // bytes taken from fd so far
    sf_count_t position = 0;          // where libsndfile is; at most received, or ahead of it (a seek)
    int error = 0;                    // errno of a failed read; the read then ends as at EOF
    // While libsndfile reads the header. It takes the stream for a seekable file and, in a WAV
    // header, seeks past the data chunk to look for chunks after it: a read that far ahead (more
    // than kHeadBytes) then finds the end, which ends its search, instead of reading the audio
    // away; a skip over a smaller chunk is read through.
    bool opening = true;

    // Takes up to `count` bytes from the descriptor into `destination` (nullptr: discards them),
    // retrying short reads: libsndfile takes a short read for the end.
    sf_count_t Take(unsigned char* destination, sf_count_t count) {
        unsigned char scratch[1 << 14];
        sf_count_t done = 0;
        while (done < count && error == 0) {
            unsigned char* to = destination != nullptr ? destination + done : scratch;
            const sf_count_t most = destination != nullptr ? count - done : sf_count_t{sizeof scratch};
            const auto wanted = static_cast<std::size_t>(std::min(count - done, most));
            const ssize_t got = ::read(fd, to, wanted);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                error = errno;
                break;
            }
            if (got == 0) {
                break;
            }
            if (head.size() < kHeadBytes && static_cast<sf_count_t>(head.size()) == received) {
                const std::size_t kept = std::min(static_cast<std::size_t>(got), kHeadBytes - head.size());
                head.insert(head.end(), to, to + kept);
            }
            received += got;
            done += got;
        }
        return done;
    }

    static sf_count_t Length(void*) { return SF_COUNT_MAX; }
    static sf_count_t Seek(sf_count_t offset, int whence, void* self) {
        auto* s = static_cast<Stream*>(self);
        if (whence == SEEK_END) {
            return -1;  // the end is not known before it arrives
        }
        const sf_count_t base = whence == SEEK_CUR ? s->position : 0;
        if (offset > SF_COUNT_MAX - base || base + offset < 0) {
            return -1;
        }
        const sf_count_t target = base + offset;
        if (target < s->received && target >= static_cast<sf_count_t>(s->head.size())) {
            return -1;  // gone by, and not kept
        }
        s->position = target;
        return target;
    }
    static sf_count_t ReadBytes(void* destination, sf_count_t count, void* self) {
        auto* s = static_cast<Stream*>(self);
        auto* to = static_cast<unsigned char*>(destination);
        sf_count_t done = 0;
        if (s->position < s->received) {  // within the head kept
            const sf_count_t kept = std::min(count, static_cast<sf_count_t>(s->head.size()) - s->position);
            std::memcpy(to, s->head.data() + s->position, static_cast<std::size_t>(kept));
            s->position += kept;
            done = kept;
        }
        if (done < count && s->position > s->received) {  // a forward seek: read up to it
            if (s->opening && s->position - s->received > static_cast<sf_count_t>(kHeadBytes)) {
                return done;
            }
            s->Take(nullptr, s->position - s->received);
            if (s->received < s->position) {
                return done;
            }
        }
        if (done < count && s->position == s->received) {
            const sf_count_t got = s->Take(to + done, count - done);
            s->position += got;
            done += got;
        }
        return done;
    }
    static sf_count_t WriteBytes(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t Tell(void* self) { return static_cast<Stream*>(self)->position; }
};

AudioInput::AudioInput(AudioInput&&) noexcept = default;
AudioInput::~AudioInput() = default;

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

AudioInput AudioInput::OpenFile(const std::string& path, const std::optional<RawLayout>& raw) {
    AudioInput input;
    const bool standardInput = path == "-";
    input.name_ = standardInput ? "standard input" : "'" + path + "'";
    if (!standardInput) {
        input.fd_ = FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (input.fd_.get() < 0) {
            throw InputError("cannot read " + input.name_ + ": " + std::strerror(errno));
        }
    }
    int fd = standardInput ? STDIN_FILENO : input.fd_.get();
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        throw InputError("cannot read " + input.name_ + ": " + std::strerror(errno));
    }
    if (S_ISDIR(status.st_mode)) {
        throw InputError("cannot read " + input.name_ + " as audio: it is a directory");
    }
    if (S_ISREG(status.st_mode)) {
        input.identity_ = FileIdentity{status.st_dev, status.st_ino};
    }
    if (raw) {
        input.info_.format = SF_FORMAT_RAW | raw->encoding;
        input.info_.samplerate = raw->sampleRate;
        input.info_.channels = raw->channels;
    }
    if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) {
        // A pipe, FIFO, socket or character device: read as it comes, never to its end unasked.
        input.stream_.reset(new Stream{fd, {}});
        SF_VIRTUAL_IO io{&Stream::Length, &Stream::Seek, &Stream::ReadBytes, &Stream::WriteBytes, &Stream::Tell};
        input.file_.reset(sf_open_virtual(&io, SFM_READ, &input.info_, input.stream_.get()));
        input.stream_->opening = false;
        if (!input.file_) {
            throw InputError("cannot read " + input.name_ + (raw ? " as raw audio" : " as audio") + Reason(nullptr));
        }
        input.CheckFormat();
        return input;
    }
    // The descriptor stays ours: libsndfile neither closes it nor standard input.
    input.file_.reset(sf_open_fd(fd, SFM_READ, &input.info_, SF_FALSE));
    if (!input.file_) {
        throw InputError("cannot read " + input.name_ + (raw ? " as raw audio" : " as audio") + Reason(nullptr));
    }
    input.CheckFormat();
    if (raw) {
        input.CheckWholeFrames(fd);
    } else {
        input.NoteDeclaredFrames();
    }
    return input;
}

AudioInput AudioInput::OpenMemory(const unsigned char* data, std::size_t size, const std::string& name) {
    AudioInput input;
    input.name_ = name;
    input.memory_.reset(new Memory{data, static_cast<sf_count_t>(size), 0});
    SF_VIRTUAL_IO io{&Memory::Length, &Memory::Seek, &Memory::ReadBytes, &Memory::WriteBytes, &Memory::Tell};
    input.file_.reset(sf_open_virtual(&io, SFM_READ, &input.info_, input.memory_.get()));
    if (!input.file_) {
        throw InputError("cannot read " + input.name_ + " as audio" + Reason(nullptr));
    }
    input.CheckFormat();
    return input;
}

namespace {

// The number after `key` in libsndfile's log of the header, or -1.
std::int64_t LoggedNumber(const std::string& log, const char* key) {
    const std::size_t at = log.find(key);
    if (at == std::string::npos) {
        return -1;
    }
    return std::strtoll(log.c_str() + at + std::strlen(key), nullptr, 10);
}

}  // namespace

// libsndfile takes the frames of a WAV or AIFF file that ends before its header says from the
// file's length, and logs what the header declared: kept, for Truncation().
void AudioInput::NoteDeclaredFrames() {
    std::string log(1 << 14, '\0');
    sf_command(file_.get(), SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    log.resize(std::strlen(log.c_str()));
    std::int64_t declared = LoggedNumber(log, "Frame count read from 'COMM' chunk (");  // AIFF
    const std::int64_t dataBytes = LoggedNumber(log, "\ndata : ");                      // WAV
    const int sub = info_.format & SF_FORMAT_SUBMASK;
    const bool pcm = (sub >= SF_FORMAT_PCM_S8 && sub <= SF_FORMAT_DOUBLE) || sub == SF_FORMAT_PCM_U8;
    if (declared < 0 && pcm && dataBytes > 0 && log.find("(should be", log.find("\ndata : ")) != std::string::npos) {
        declared = dataBytes / (static_cast<std::int64_t>(info_.channels) * RawSampleBytes(info_.format));
    }
    if (declared > info_.frames) {
        declaredFrames_ = declared;
    }
}

std::optional<std::string> AudioInput::TakeTruncation() {
    if (declaredFrames_ < 0 || truncationTaken_) {
        return std::nullopt;
    }
    truncationTaken_ = true;
    return name_ + " ends early: its header declares " + Count(declaredFrames_, "frame", "frames") + ", and " +
           (declaredFrames_ == info_.frames ? "reading ended after " + Count(position_, "frame", "frames")
                                            : "the file holds " + Count(info_.frames, "frame", "frames")) +
           "; only those are analysed";
}

bool AudioInput::KnowsFrames() const noexcept {
    return !stream_ && info_.seekable && SeeksExactly(info_.format) && info_.frames >= 0 && info_.frames < SF_COUNT_MAX;
}

void AudioInput::CheckFormat() const {
    if (info_.samplerate < 1 || info_.channels < 1) {
        throw InputError(name_ + " claims " + std::to_string(info_.channels) + " channels at " +
                         std::to_string(info_.samplerate) + " Hz; it cannot be analysed");
    }
}

// A raw input that ends inside a frame was almost certainly described wrongly (another sample
// format or channel count): say so rather than drop its last bytes.
void AudioInput::CheckWholeFrames(int fd) const {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return;  // a block device: its length is whole sectors
    }
    CheckWholeFrames(static_cast<std::int64_t>(status.st_size));
}

void AudioInput::CheckWholeFrames(std::int64_t bytes) const {
    const std::int64_t frameBytes = static_cast<std::int64_t>(info_.channels) * RawSampleBytes(info_.format);
    if (bytes % frameBytes != 0) {
        throw InputError(name_ + " has " + Count(bytes, "byte", "bytes") + ", not a whole number of " +
                         std::to_string(frameBytes) + "-byte frames (" + std::to_string(info_.channels) +
                         (info_.channels == 1 ? " channel" : " channels") + " of " +
                         std::to_string(frameBytes / info_.channels) + "-byte samples): check --raw and --channels");
    }
}

void AudioInput::CheckChannel(int channel) const {
    const int channels = info_.channels;
    if (channel == kAllChannels) {
        return;
    }
    if (channel < 0 || channel >= channels) {
        throw InputError("channel " + std::to_string(channel) + " does not exist: " + name_ + " has " +
                         (channels == 1
                              ? std::string("1 channel (channel 0)")
                              : std::to_string(channels) + " channels (0 to " + std::to_string(channels - 1) + ")"));
    }
}

bool AudioInput::SkipTo(std::int64_t frame) {
    if (frame <= position_) {
        return frame == position_;
    }
    if (!stream_ && info_.seekable && SeeksExactly(info_.format) && frame <= info_.frames) {
        const sf_count_t reached = sf_seek(file_.get(), frame, SEEK_SET);
        if (reached == frame) {
            position_ = frame;
            return true;
        }
    }
    // Not seekable, not exactly, or past what the header claims: read up to there, and find out.
    const std::int64_t wanted = frame - position_;
    return ReadFrames(wanted, 0, nullptr) == wanted;
}

std::int64_t AudioInput::Read(std::int64_t frames, int channel, std::vector<double>& out) {
    return ReadFrames(frames, channel, &out);
}

std::int64_t AudioInput::ReadFrames(std::int64_t frames, int channel, std::vector<double>* out) {
    const auto channels = static_cast<std::int64_t>(info_.channels);
    const std::int64_t chunkFrames = std::max<std::int64_t>(1, kChunkValues / channels);
    chunk_.resize(static_cast<std::size_t>(chunkFrames * channels));
    std::int64_t total = 0;
    while (total < frames) {
        const std::int64_t wanted = std::min(chunkFrames, frames - total);
        const sf_count_t got = sf_readf_double(file_.get(), chunk_.data(), wanted);
        if (got < 0 || (got < wanted && sf_error(file_.get()) != SF_ERR_NO_ERROR)) {
            throw InputError("cannot read " + name_ + " after frame " + std::to_string(position_) +
                             Reason(file_.get()));
        }
        double* destination = nullptr;
        if (out != nullptr) {
            out->resize(out->size() + static_cast<std::size_t>(got));
            destination = out->data() + (out->size() - static_cast<std::size_t>(got));
        }
        for (std::int64_t j = 0; out != nullptr && j < got; ++j) {
            const double* frame = chunk_.data() + j * channels;
            const auto check = [&](int c) {
                if (!std::isfinite(frame[c])) {
                    throw InputError(name_ + " has " + (std::isnan(frame[c]) ? "NaN" : "an infinite value") +
                                     " at frame " + std::to_string(position_ + j) + " of channel " + std::to_string(c) +
                                     "; only finite samples can be analysed");
                }
            };
            if (channel != kAllChannels) {
                check(channel);
                destination[j] = frame[channel];
                continue;
            }
            double sum = 0.0;
            for (int c = 0; c < channels; ++c) {
                check(c);
                sum += frame[c];
            }
            if (!std::isfinite(sum)) {
                throw InputError("the channels of frame " + std::to_string(position_ + j) + " of " + name_ +
                                 " add up beyond the range of doubles; their mean cannot be analysed");
            }
            destination[j] = sum / static_cast<double>(channels);
        }
        position_ += got;
        total += got;
        if (got < wanted) {
            if (stream_ && stream_->error != 0) {
                throw InputError("cannot read " + name_ + " after frame " + std::to_string(position_) + ": " +
                                 std::strerror(stream_->error));
            }
            if (stream_ && (info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW) {
                CheckWholeFrames(static_cast<std::int64_t>(stream_->received));  // the stream has ended
            }
            // A file (a stream's header may declare any length) of a codec whose header counts
            // its frames exactly, ending before them: truncated.
            if (!stream_ && !memory_ && SeeksExactly(info_.format) && position_ < info_.frames && declaredFrames_ < 0) {
                declaredFrames_ = info_.frames;
            }
            break;
        }
    }
    return total;
}

std::string Count(std::int64_t count, const char* singular, const char* plural) {
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

std::string FormatShort(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

std::string FormatExact(double value) {
    char text[32];
    for (int digits = 6; digits < 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) {
            return text;
        }
    }
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::int64_t SecondsToFrames(double seconds, int sampleRate, const char* option) {
    const double frame = std::round(seconds * static_cast<double>(sampleRate));
    if (!(frame >= 0.0 && frame < kMaxFrame)) {  // below 2^62: a start plus a duration fits in int64
        throw InputError(std::string(option) + " " + FormatExact(seconds) + " s is frame " + FormatExact(frame) +
                         " at " + std::to_string(sampleRate) + " Hz, past the end of any file");
    }
    return static_cast<std::int64_t>(frame);
}

BlockStream::BlockStream(AudioInput& input, int channel, std::int64_t startFrame, std::int64_t endFrame, std::int32_t n,
                         std::int64_t hop)
    : input_(input),
      channel_(channel),
      endFrame_(endFrame),
      n_(n),
      hop_(hop),
      nextStart_(startFrame),
      bufferStart_(startFrame) {}

const double* BlockStream::Next() {
    const std::int64_t start = nextStart_;
    if (static_cast<double>(start) > kMaxFrame || (endFrame_ >= 0 && start + n_ > endFrame_)) {
        return nullptr;
    }
    const auto bufferEnd = bufferStart_ + static_cast<std::int64_t>(buffer_.size());
    if (start >= bufferEnd) {
        buffer_.clear();
        bufferStart_ = start;
        if (!input_.SkipTo(start)) {
            return nullptr;
        }
    } else if (start - bufferStart_ >= n_) {
        // Drop what no later block needs, once at least a block's worth has gone by, so that
        // each sample is moved at most about once.
        buffer_.erase(buffer_.begin(), buffer_.begin() + (start - bufferStart_));
        bufferStart_ = start;
    }
    const std::int64_t offset = start - bufferStart_;
    const std::int64_t missing = offset + n_ - static_cast<std::int64_t>(buffer_.size());
    if (missing > 0 && input_.Read(missing, channel_, buffer_) < missing) {
        return nullptr;
    }
    blockStart_ = start;
    ++blocks_;
    nextStart_ = start + hop_;
    return buffer_.data() + offset;
}

}  // namespace Spectrum
