/*
 * Plain loops that widen 16-bit samples into interleaved complex input and reduce complex output
 * to magnitudes divided by the length.
 */
#include "spectrum_passes.h"

#include "quorvane/runtime/object.h"

namespace Quorvane::Detail {

namespace {
constexpr double kSampleScale = 1.0 / 32768.0;  // 2^-15: full scale is 1.0
}

void FillPass(double* in, const std::int16_t* samples, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        // Scaling by a power of two is exact: -32768 gives -1.0, 16384 gives 0.5.
        in[2 * i] = static_cast<double>(samples[i]) * kSampleScale;
        in[2 * i + 1] = 0.0;
    }
}

void MagnitudePass(double* spectrum, const double* out, std::size_t count, std::int32_t n) noexcept {
    const double length = static_cast<double>(n);
    for (std::size_t k = 0; k < count; ++k) {
        const double re = out[2 * k];
        const double im = out[2 * k + 1];
        // For re = 3, im = 4, n = 8 this is 5 / 8 = 0.625.
        spectrum[k] = Runtime::Math::Sqrt(re * re + im * im) / length;
    }
}

}  // namespace Quorvane::Detail
