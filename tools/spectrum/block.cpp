/*
 * Builds a Block of n 16-bit samples, either by synthesising two tones or by decoding one channel
 * of a file. Both routes check the request first, round the offset in seconds to a whole frame,
 * and fill the samples last, so a request that fails a check throws InputError and yields no
 * partial block. Decoded values pass through ToSample, while the synthesised ones are scaled where
 * they are computed.
 */
#include "block.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace Spectrum {

namespace {

std::string ChannelError(int channel, int channels) {
    return "channel " + std::to_string(channel) + " does not exist: the input has " + std::to_string(channels) +
           (channels == 1 ? " channel (channel 0)" : " channels (0 to " + std::to_string(channels - 1) + ")");
}

// x * 2^15 rounded to the nearest integer and clipped to the 16-bit range.
std::int16_t ToSample(double x) {
    // Clipping comes before the cast because converting an out-of-range double to int16_t is
    // undefined: x = 1.0 scales to 32768 and becomes 32767, while -1.0 gives exactly -32768.
    const double scaled = std::nearbyint(x * 32768.0);
    return static_cast<std::int16_t>(std::min(32767.0, std::max(-32768.0, scaled)));
}

struct SndfileCloser {
    void operator()(SNDFILE* file) const noexcept { sf_close(file); }
};

}  // namespace

Block BuiltInSignal(std::int32_t n, double offsetSeconds, int channel) {
    constexpr double kPi = 3.14159265358979323846;
    if (channel != 0) {
        throw InputError(ChannelError(channel, 1));
    }
    if (n > kBuiltInMaxLength) {
        throw InputError("the built-in signal gives blocks of at most " + std::to_string(kBuiltInMaxLength) +
                         " samples, not " + std::to_string(n));
    }
    Block block;
    block.sampleRate = 48000.0;
    block.description = "built-in signal: 3000 Hz at amplitude 0.5 and 1000 Hz at amplitude 0.25";
    block.samples.resize(static_cast<std::size_t>(n));
    // The offset snaps to a whole frame, so 0.00001 s (0.48 frames) starts at frame 0. Each t is
    // then derived from its index, which keeps rounding errors from adding up along the block.
    const double start = std::round(offsetSeconds * block.sampleRate);
    for (std::size_t j = 0; j < block.samples.size(); ++j) {
        const double t = (start + static_cast<double>(j)) / block.sampleRate;
        const double x = 0.5 * std::cos(2.0 * kPi * 3000.0 * t) + 0.25 * std::sin(2.0 * kPi * 1000.0 * t);
        // The amplitudes sum to at most 0.75, about 24575 after scaling, so this cast needs no
        // clipping.
        block.samples[j] = static_cast<std::int16_t>(std::lround(x * 32767.0));
    }
    return block;
}

Block ReadAudioFile(const std::string& path, std::int32_t n, double offsetSeconds, int channel) {
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) {
        throw InputError("cannot read '" + path + "' as audio: " + sf_strerror(nullptr));
    }
    if (channel >= info.channels) {
        throw InputError(ChannelError(channel, info.channels));
    }
    const double startFrame = std::round(offsetSeconds * info.samplerate);
    // Compared in double, so that an offset far beyond the file is rejected before it is converted
    // to an integer. With 1000 frames at 44100 Hz, 0.01 s is frame 441 and leaves 559: n = 512
    // fits, n = 1024 throws.
    const double available = static_cast<double>(info.frames) - startFrame;
    if (available < static_cast<double>(n)) {
        throw InputError("'" + path + "' has " + std::to_string(info.frames) + " frames at " +
                         std::to_string(info.samplerate) + " Hz, so no block of " + std::to_string(n) +
                         " samples starts at " + std::to_string(offsetSeconds) + " s (frame " +
                         std::to_string(static_cast<long long>(startFrame)) + ")");
    }
    const auto start = static_cast<sf_count_t>(startFrame);
    if (start > 0 && sf_seek(file.get(), start, SEEK_SET) != start) {
        throw InputError("cannot seek to frame " + std::to_string(start) + " of '" + path +
                         "': " + sf_strerror(file.get()));
    }

    // Read through libsndfile's normalised doubles (full scale 1.0 for every format) and quantise
    // here: libsndfile's own short conversion does not scale floating-point files, which would
    // read as silence. 16-bit files come back exactly.
    const auto channels = static_cast<std::size_t>(info.channels);
    std::vector<double> frames(static_cast<std::size_t>(n) * channels);
    const sf_count_t read = sf_readf_double(file.get(), frames.data(), n);
    if (read != n) {
        throw InputError("'" + path + "' ended after " + std::to_string(read) + " of " + std::to_string(n) +
                         " frames: " + sf_strerror(file.get()));
    }
    Block block;
    block.sampleRate = static_cast<double>(info.samplerate);
    block.description = "'" + path + "', channel " + std::to_string(channel) + " of " + std::to_string(info.channels);
    block.samples.resize(static_cast<std::size_t>(n));
    for (std::size_t j = 0; j < block.samples.size(); ++j) {
        // Frames are interleaved: channel 1 of frame 3 in a stereo file is at 3 * 2 + 1 = 7.
        block.samples[j] = ToSample(frames[j * channels + static_cast<std::size_t>(channel)]);
    }
    return block;
}

}  // namespace Spectrum
