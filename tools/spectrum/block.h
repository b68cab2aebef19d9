// Where a block of samples comes from.
#ifndef QUORVANE_SPECTRUM_BLOCK_H
#define QUORVANE_SPECTRUM_BLOCK_H

#include <cstdint>
#include <vector>

namespace Spectrum {

struct Block {
    std::vector<std::int16_t> samples;
    double sampleRate = 0.0;  // Hz
};

// The built-in test signal: two tones at 48 kHz, 3000 Hz at amplitude 0.5 (exactly on bin 256 of
// 4096) and 1000 Hz at amplitude 0.25 (a third of the way between bins 85 and 86).
Block BuiltInSignal(std::int32_t n);

}  // namespace Spectrum

#endif
