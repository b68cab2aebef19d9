// The fill and magnitude passes, written as plain loops for the compiler to vectorise. Each
// passes_<isa>.cpp includes this file once, compiled for its instruction set, into the namespace
// QUORVANE_PASSES_ISA; spectrum_dispatch.cpp picks one at run time.
//
// Every variant gives the same bits: the conversions, products, sums, square roots and divisions
// are each correctly rounded in any vector width, no fused multiply-add is allowed to merge the
// product and the sum, and the square root never needs errno.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "spectrum_passes.h"

#ifndef QUORVANE_PASSES_ISA
#error "QUORVANE_PASSES_ISA names the instruction set this file is compiled for"
#endif

namespace Quorvane::Detail::QUORVANE_PASSES_ISA {

namespace {
constexpr double kSampleScale = 1.0 / 32768.0;  // 2^-15: full scale is 1.0
}

void FillPass(double* __restrict in, const std::int16_t* __restrict samples, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        in[2 * i] = static_cast<double>(samples[i]) * kSampleScale;
        in[2 * i + 1] = 0.0;
    }
}

void MagnitudePass(double* __restrict spectrum, const double* __restrict out, std::size_t count,
                   std::int32_t n) noexcept {
    // For a power of two, x * (1/N) is exactly x / N, and a multiplication is far cheaper.
    if ((n & (n - 1)) == 0) {
        const double inverse = 1.0 / static_cast<double>(n);
        for (std::size_t k = 0; k < count; ++k) {
            const double re = out[2 * k];
            const double im = out[2 * k + 1];
            spectrum[k] = std::sqrt(re * re + im * im) * inverse;
        }
    } else {
        const double length = static_cast<double>(n);
        for (std::size_t k = 0; k < count; ++k) {
            const double re = out[2 * k];
            const double im = out[2 * k + 1];
            spectrum[k] = std::sqrt(re * re + im * im) / length;
        }
    }
}

}  // namespace Quorvane::Detail::QUORVANE_PASSES_ISA
