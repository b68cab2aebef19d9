#include "block.h"

#include <cmath>

namespace Spectrum {

Block BuiltInSignal(std::int32_t n) {
    constexpr double kPi = 3.14159265358979323846;
    Block block;
    block.sampleRate = 48000.0;
    block.samples.resize(static_cast<std::size_t>(n));
    for (std::size_t j = 0; j < block.samples.size(); ++j) {
        const double t = static_cast<double>(j) / block.sampleRate;
        const double x = 0.5 * std::cos(2.0 * kPi * 3000.0 * t) + 0.25 * std::sin(2.0 * kPi * 1000.0 * t);
        block.samples[j] = static_cast<std::int16_t>(std::lround(x * 32767.0));
    }
    return block;
}

}  // namespace Spectrum
