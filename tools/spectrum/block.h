// Where a block of samples comes from: the built-in signal or an audio file.
#ifndef QUORVANE_SPECTRUM_BLOCK_H
#define QUORVANE_SPECTRUM_BLOCK_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace Spectrum {

struct Block {
    std::vector<std::int16_t> samples;
    double sampleRate = 0.0;  // Hz
    std::string description;  // what the samples are, for people
};

// Input that cannot be analysed: a file that is missing, unreadable or not audio, or a block
// that the source does not have. The message says which.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The largest block the built-in signal gives.
constexpr std::int32_t kBuiltInMaxLength = 1 << 24;

// n samples of the built-in signal from offsetSeconds on: two tones at 48 kHz, 3000 Hz at
// amplitude 0.5 (exactly on bin 256 of 4096) and 1000 Hz at amplitude 0.25 (between bins 85 and
// 86). It has one channel.
Block BuiltInSignal(std::int32_t n, double offsetSeconds, int channel);

// n frames of one channel of an audio file from offsetSeconds on, as 16-bit samples: libsndfile
// decodes any format to full scale 1.0, and each value x becomes x * 2^15 rounded and clipped.
Block ReadAudioFile(const std::string& path, std::int32_t n, double offsetSeconds, int channel);

}  // namespace Spectrum

#endif
