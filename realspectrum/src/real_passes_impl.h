// The fill and magnitude passes of RealSpectrum, written as plain loops for the compiler to
// vectorise. Each real_passes_<isa>.cpp includes this file once, compiled for its instruction set,
// into the namespace QUORVANE_PASSES_ISA; real_passes_dispatch.cpp picks one at run time.
//
// Every variant gives the same bits: conversions to double are exact, each product and sum and
// the square root is correctly rounded in any vector width, no fused multiply-add may merge a
// product and a sum, and the square root never needs errno.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include "cpu_dispatch.h"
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

#if defined(__AVX2__)
// int16_t to double without the lane-crossing conversion instructions, which limit the plain
// loop's throughput on some processors: widened to 64-bit lanes and added to the bits of
// 2^52 + 2^51, each lane is the double 2^52 + 2^51 + x, and subtracting 2^52 + 2^51 leaves x exactly.
// The same values as static_cast<double>, so the same bits as the other variants.
inline __m256d FourToDouble(const std::int16_t* x) noexcept {
    std::int64_t bits;
    std::memcpy(&bits, x, sizeof bits);
    const __m256i wide = _mm256_cvtepi16_epi64(_mm_cvtsi64_si128(bits));
    const __m256i biased = _mm256_add_epi64(wide, _mm256_set1_epi64x(0x4338000000000000));
    return _mm256_sub_pd(_mm256_castsi256_pd(biased), _mm256_set1_pd(6755399441055744.0));
}

// Four doubles d0..d3 as d0, 0, d1, 0, d2, 0, d3, 0.
inline void StoreInterleaved(double* in, __m256d d) noexcept {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d even = _mm256_unpacklo_pd(d, zero);  // d0 0 | d2 0
    const __m256d odd = _mm256_unpackhi_pd(d, zero);   // d1 0 | d3 0
    _mm256_storeu_pd(in, _mm256_permute2f128_pd(even, odd, 0x20));
    _mm256_storeu_pd(in + 4, _mm256_permute2f128_pd(even, odd, 0x31));
}

template <>
void Scaled<std::int16_t>(double* __restrict in, const std::int16_t* __restrict x, double scale,
                          std::size_t count) noexcept {
    const __m256d factor = _mm256_set1_pd(scale);
    std::size_t j = 0;
    for (; j + 4 <= count; j += 4) {
        _mm256_storeu_pd(in + j, _mm256_mul_pd(FourToDouble(x + j), factor));
    }
    for (; j < count; ++j) {
        in[j] = static_cast<double>(x[j]) * scale;
    }
}

template <>
void ScaledInterleaved<std::int16_t>(double* __restrict in, const std::int16_t* __restrict x, double scale,
                                     std::size_t count) noexcept {
    const __m256d factor = _mm256_set1_pd(scale);
    std::size_t j = 0;
    for (; j + 4 <= count; j += 4) {
        StoreInterleaved(in + 2 * j, _mm256_mul_pd(FourToDouble(x + j), factor));
    }
    for (; j < count; ++j) {
        in[2 * j] = static_cast<double>(x[j]) * scale;
        in[2 * j + 1] = 0.0;
    }
}

template <>
void Weighted<std::int16_t>(double* __restrict in, const std::int16_t* __restrict x, const double* __restrict weights,
                            std::size_t count) noexcept {
    const __m256d sampleScale = _mm256_set1_pd(kSampleScale);
    std::size_t j = 0;
    for (; j + 4 <= count; j += 4) {
        const __m256d v = _mm256_mul_pd(FourToDouble(x + j), sampleScale);
        _mm256_storeu_pd(in + j, _mm256_mul_pd(v, _mm256_loadu_pd(weights + j)));
    }
    for (; j < count; ++j) {
        in[j] = Value(x[j]) * weights[j];
    }
}

template <>
void WeightedInterleaved<std::int16_t>(double* __restrict in, const std::int16_t* __restrict x,
                                       const double* __restrict weights, std::size_t count) noexcept {
    const __m256d sampleScale = _mm256_set1_pd(kSampleScale);
    std::size_t j = 0;
    for (; j + 4 <= count; j += 4) {
        const __m256d v = _mm256_mul_pd(FourToDouble(x + j), sampleScale);
        StoreInterleaved(in + 2 * j, _mm256_mul_pd(v, _mm256_loadu_pd(weights + j)));
    }
    for (; j < count; ++j) {
        in[2 * j] = Value(x[j]) * weights[j];
        in[2 * j + 1] = 0.0;
    }
}
#endif

// |re + i*im| of components scaled by a power of two first (exactly) when the larger one is beyond
// 2^500 or below 2^-500 in magnitude, so that the squares neither overflow nor underflow, and the
// root scaled back: within an ulp of the exact value for every finite pair, and the plain formula's
// bits inside that range.
inline double ScaledMagnitude(double re, double im) noexcept {
    const double larger = std::max(std::fabs(re), std::fabs(im));
    const double down = larger > 0x1p500 ? 0x1p-600 : larger < 0x1p-500 ? 0x1p600 : 1.0;
    const double up = larger > 0x1p500 ? 0x1p600 : larger < 0x1p-500 ? 0x1p-600 : 1.0;
    const double r = re * down;
    const double i = im * down;
    return std::sqrt(r * r + i * i) * up;
}

// sqrt(re^2 + im^2), correctly rounded, in the vectorised loop; a block with a square sum out of
// [2^-1000, 2^1000] (a component of about 1e150 or more, or 1e-150 or less, where the squares may
// overflow or lose precision) is done again with ScaledMagnitude(), which gives the same bits for
// the other bins. The check is two integer additions to the sum's bits per bin, whose sign bits
// tell (the bits of a sum, never negative, are ordered as its values); the second loop runs for
// such blocks only.
void Magnitude(double* __restrict spectrum, const double* __restrict out, std::size_t count) noexcept {
    constexpr std::int64_t kLeast = 0x0170000000000000;  // the bits of 2^-1000
    constexpr std::int64_t kMost = 0x7E70000000000000;   // the bits of 2^1000
    std::int64_t signs = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const double re = out[2 * k];
        const double im = out[2 * k + 1];
        const double squares = re * re + im * im;
        std::int64_t bits;
        std::memcpy(&bits, &squares, sizeof bits);
        // Negative when bits < kLeast, or when bits > kMost (NaN among them).
        signs |= (bits - kLeast) | (kMost - bits);
        spectrum[k] = std::sqrt(squares);
    }
    if (signs < 0) {
        for (std::size_t k = 0; k < count; ++k) {
            spectrum[k] = ScaledMagnitude(out[2 * k], out[2 * k + 1]);
        }
    }
}

template <typename Sample>
constexpr RealFillPasses<Sample> Fills() noexcept {
    return {Scaled<Sample>, ScaledInterleaved<Sample>, Weighted<Sample>, WeightedInterleaved<Sample>};
}

}  // namespace

extern const RealSpectrumPasses kRealPasses{Fills<std::int16_t>(), Fills<float>(), Fills<double>(), Magnitude,
                                            kIsaName};

}  // namespace Quorvane::Detail::QUORVANE_PASSES_ISA
