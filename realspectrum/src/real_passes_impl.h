// The fill and magnitude passes of RealSpectrum, written as plain loops for the compiler to
// vectorise. Each real_passes_<isa>.cpp includes this file once, compiled for its instruction set,
// into the namespace QUORVANE_PASSES_ISA; real_passes_dispatch.cpp picks one at run time.
//
// Every variant gives the same bits: conversions to double are exact, each product and sum and
// the square root is correctly rounded in any vector width, no fused multiply-add may merge a
// product and a sum, and the square root never needs errno.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "real_passes.h"

#ifndef QUORVANE_PASSES_ISA
#error "QUORVANE_PASSES_ISA names the instruction set this file is compiled for"
#endif

namespace Quorvane::Detail::QUORVANE_PASSES_ISA {

namespace {

constexpr double kSampleScale = 1.0 / 32768.0;  // 2^-15: full scale is 1.0

inline double Value(std::int16_t x) noexcept {
    return static_cast<double>(x) * kSampleScale;
}
inline double Value(float x) noexcept {
    return static_cast<double>(x);
}
inline double Value(double x) noexcept {
    return x;
}

template <typename Sample>
void Scaled(double* __restrict in, const Sample* __restrict x, double scale, std::size_t count) noexcept {
    for (std::size_t j = 0; j < count; ++j) {
        in[j] = static_cast<double>(x[j]) * scale;
    }
}

template <typename Sample>
void ScaledInterleaved(double* __restrict in, const Sample* __restrict x, double scale, std::size_t count) noexcept {
    for (std::size_t j = 0; j < count; ++j) {
        in[2 * j] = static_cast<double>(x[j]) * scale;
        in[2 * j + 1] = 0.0;
    }
}

template <typename Sample>
void Weighted(double* __restrict in, const Sample* __restrict x, const double* __restrict weights,
              std::size_t count) noexcept {
    for (std::size_t j = 0; j < count; ++j) {
        in[j] = Value(x[j]) * weights[j];
    }
}

template <typename Sample>
void WeightedInterleaved(double* __restrict in, const Sample* __restrict x, const double* __restrict weights,
                         std::size_t count) noexcept {
    for (std::size_t j = 0; j < count; ++j) {
        in[2 * j] = Value(x[j]) * weights[j];
        in[2 * j + 1] = 0.0;
    }
}

void Magnitude(double* __restrict spectrum, const double* __restrict out, std::size_t count) noexcept {
    for (std::size_t k = 0; k < count; ++k) {
        const double re = out[2 * k];
        const double im = out[2 * k + 1];
        spectrum[k] = std::sqrt(re * re + im * im);
    }
}

template <typename Sample>
constexpr RealFillPasses<Sample> Fills() noexcept {
    return {Scaled<Sample>, ScaledInterleaved<Sample>, Weighted<Sample>, WeightedInterleaved<Sample>};
}

#define QUORVANE_STRINGIFY_ISA_(isa) #isa
#define QUORVANE_STRINGIFY_ISA(isa) QUORVANE_STRINGIFY_ISA_(isa)

}  // namespace

extern const RealSpectrumPasses kRealPasses{Fills<std::int16_t>(), Fills<float>(), Fills<double>(), Magnitude,
                                            QUORVANE_STRINGIFY_ISA(QUORVANE_PASSES_ISA)};

}  // namespace Quorvane::Detail::QUORVANE_PASSES_ISA
