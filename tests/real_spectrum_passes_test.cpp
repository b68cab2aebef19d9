// RealSpectrum's passes give the same bits as the plain formulas
//     in[j] = x[j] * scale,   in[j] = v[j] * weights[j],   spectrum[k] = sqrt(re*re + im*im)
// in every variant that this processor runs, and Compute() gives them end to end around FFTW's own
// transform. This file is compiled with -ffp-contract=off so that the formulas here are not fused
// either.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "quorvane/RealSpectrum.h"
#include "real_passes.h"

namespace {

using Quorvane::Detail::RealFillPasses;
using Quorvane::Detail::RealSpectrumPasses;

// The local array has room for 8 pointers, and the same 8 is passed as the limit, so the two must
// change together. Only the first count entries are copied, because the rest of the array is left
// uninitialised.
std::vector<const RealSpectrumPasses*> Variants() {
    const RealSpectrumPasses* variants[8];
    const std::size_t count = Quorvane::Detail::RunnableRealPasses(variants, 8);
    return std::vector<const RealSpectrumPasses*>(variants, variants + count);
}

// Comparing bit patterns is stricter than ==: 0.0 and -0.0 compare equal as doubles but differ
// here. The memcpy reads the representation without breaking the aliasing rules.
std::uint64_t Bits(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// Finite doubles of every exponent, sign and mantissa, zeros and subnormals included.
double RandomFinite(std::mt19937_64& generator) {
    // Infinities and NaNs have all eleven exponent bits set, about one pattern in 2048, so a
    // second draw is rarely needed.
    for (;;) {
        const std::uint64_t bits = generator();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        if (std::isfinite(x)) {
            return x;
        }
    }
}

// Random samples of each type over their whole range.
void Randomise(std::vector<std::int16_t>& x, std::mt19937_64& g) {
    for (auto& s : x) {
        s = static_cast<std::int16_t>(static_cast<std::uint16_t>(g()));
    }
    // The two extremes are forced because random draws would seldom hit them. Blocks of 0 or 1
    // samples are left alone, as x[1] would not exist.
    if (x.size() > 1) {
        x[0] = -32768;
        x[1] = 32767;
    }
}
void Randomise(std::vector<float>& x, std::mt19937_64& g) {
    for (std::size_t j = 0; j < x.size(); ++j) {
        if (j % 3 == 2) {  // any finite float, subnormals included
            float f;
            do {
                const auto bits = static_cast<std::uint32_t>(g());
                std::memcpy(&f, &bits, sizeof f);
            } while (!std::isfinite(f));
            x[j] = f;
        } else {
            // The shift leaves 24 random bits. Scaled by 2^-23 they lie in [0, 2), and less 1 in
            // [-1, 1): 0 gives -1 and 2^24 - 1 gives 1 - 2^-23. Every such value fits a float
            // exactly, so the cast does not round.
            x[j] = static_cast<float>(std::ldexp(static_cast<double>(g() >> 40), -23) - 1.0);
        }
    }
}
void Randomise(std::vector<double>& x, std::mt19937_64& g) {
    for (std::size_t j = 0; j < x.size(); ++j) {
        // This is the same scheme with 53 bits and steps of 2^-52, which again fits the type
        // exactly.
        x[j] = (j % 3 == 2) ? RandomFinite(g) : std::ldexp(static_cast<double>(g() >> 11), -52) - 1.0;
    }
}

// The factor is a power of two, so the product is exact: -32768 becomes -1.0 and 16384 becomes
// 0.5.
double Value(std::int16_t x) {
    return static_cast<double>(x) * (1.0 / 32768.0);
}
double Value(float x) {
    return static_cast<double>(x);
}
double Value(double x) {
    return x;
}

// The counts lie on and around powers of two, so a pass that works in blocks also meets leftovers
// of various sizes, and counts shorter than one block. Count 0 checks that nothing is written.
const std::vector<std::size_t> kCounts = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 65, 257, 1000, 2049};

// Runs the four fills of one sample type, plain and interleaved, on the same samples and compares
// each element with the formula computed here one at a time.
template <typename Sample>
void ExpectFillsExact(const RealFillPasses<Sample>& fills, std::mt19937_64& generator) {
    for (const std::size_t count : kCounts) {
        SCOPED_TRACE("count " + std::to_string(count));
        std::vector<Sample> x(count);
        Randomise(x, generator);
        std::vector<double> weights(count);
        for (auto& w : weights) {
            // The 53 random bits give [0, 1), so the weights lie in [-0.5, 1.5).
            w = std::ldexp(static_cast<double>(generator() >> 11), -53) * 2.0 - 0.5;  // flat-top goes negative
        }
        // 1/1001 has no exact binary form, so the products round, and a pass that reached them by
        // another sequence of roundings could differ in the last bit.
        const double scale = 1.0 / 1001.0;
        for (const bool interleaved : {false, true}) {
            const std::size_t stride = interleaved ? 2 : 1;
            // Each buffer starts as all 7.0 and ends in two elements that the fills must not
            // touch. For count 3 interleaved it has 8 elements: 0 to 5 take results and 6 and 7
            // are the guards.
            std::vector<double> scaled(stride * count + 2, 7.0), weighted(stride * count + 2, 7.0);  // two guards
            (interleaved ? fills.scaledInterleaved : fills.scaled)(scaled.data(), x.data(), scale, count);
            (interleaved ? fills.weightedInterleaved : fills.weighted)(weighted.data(), x.data(), weights.data(),
                                                                       count);
            for (std::size_t j = 0; j < count; ++j) {
                // The scaled fill takes the raw sample, so for int16_t the caller's scale has to
                // include the 2^-15. The weighted fill applies that factor itself, hence Value()
                // in the next check.
                ASSERT_EQ(Bits(scaled[stride * j]), Bits(static_cast<double>(x[j]) * scale)) << "j " << j;
                ASSERT_EQ(Bits(weighted[stride * j]), Bits(Value(x[j]) * weights[j])) << "j " << j;
                if (interleaved) {
                    // The imaginary slots were 7.0 before the call, so this shows that the fill
                    // writes them, and as +0.0 rather than -0.0.
                    ASSERT_EQ(Bits(scaled[2 * j + 1]), Bits(0.0)) << "j " << j;
                    ASSERT_EQ(Bits(weighted[2 * j + 1]), Bits(0.0)) << "j " << j;
                }
            }
            for (std::size_t g = stride * count; g < stride * count + 2; ++g) {
                EXPECT_EQ(scaled[g], 7.0);
                EXPECT_EQ(weighted[g], 7.0);
            }
        }
    }
}

TEST(RealSpectrumPasses, EveryVariantFillsExactly) {
    std::mt19937_64 generator(1);
    for (const RealSpectrumPasses* passes : Variants()) {
        SCOPED_TRACE(passes->isa);
        {
            SCOPED_TRACE("int16");
            ExpectFillsExact(passes->int16, generator);
        }
        {
            SCOPED_TRACE("float");
            ExpectFillsExact(passes->float32, generator);
        }
        {
            SCOPED_TRACE("double");
            ExpectFillsExact(passes->float64, generator);
        }
    }
}

TEST(RealSpectrumPasses, EveryVariantComputesMagnitudesExactly) {
    std::mt19937_64 generator(2);
    for (const RealSpectrumPasses* passes : Variants()) {
        SCOPED_TRACE(passes->isa);
        for (const std::size_t count : kCounts) {
            std::vector<double> out(2 * count);
            for (std::size_t i = 0; i < out.size(); ++i) {
                // Mostly values of a plausible size, some from the whole range.
                out[i] = (i % 4 == 3) ? RandomFinite(generator)
                                      : std::ldexp(static_cast<double>(generator() >> 11), -40) - 4096.0;
            }
            std::vector<double> spectrum(count + 1, 7.0);
            passes->magnitude(spectrum.data(), out.data(), count);
            for (std::size_t k = 0; k < count; ++k) {
                const double re = out[2 * k];
                const double im = out[2 * k + 1];
                const double larger = std::max(std::fabs(re), std::fabs(im));
                if (larger >= 0x1p-500 && larger <= 0x1p500) {
                    ASSERT_EQ(Bits(spectrum[k]), Bits(std::sqrt(re * re + im * im)))
                        << "count " << count << ", k " << k;
                } else {  // scaled: finite, and within an ulp or two of hypot's
                    const double exact = std::hypot(re, im);
                    ASSERT_TRUE(std::isfinite(spectrum[k]) || !std::isfinite(exact)) << re << ", " << im;
                    ASSERT_LE(std::fabs(spectrum[k] - exact), 2.0 * (std::nextafter(exact, HUGE_VAL) - exact))
                        << re << ", " << im << ": " << spectrum[k] << " for " << exact;
                }
            }
            EXPECT_EQ(spectrum[count], 7.0);
        }
    }
}

// Finite double input anywhere from 1e-290 to 1e300 in magnitude: every bin finite and as close to
// the exact magnitude as for input of ordinary size. A constant c gives |c| at bin 0 and 0 elsewhere;
// a sine of amplitude A on bin k gives A/2 there.
TEST(RealSpectrumPasses, MagnitudesOfVeryLargeAndVerySmallInputAreFiniteAndRight) {
    constexpr std::int32_t n = 64;
    for (const Quorvane::Window window : {Quorvane::Window::Rectangular, Quorvane::Window::Hann}) {
        Quorvane::RealSpectrum engine(n, window);
        Quorvane::RealSpectrum odd(n + 1, window);  // the complex transform
        for (const double amplitude : {1e300, 1e155, 1e-170, 1e-290, -1e200}) {
            SCOPED_TRACE(amplitude);
            std::vector<double> x(n + 1, amplitude);
            std::vector<double> spectrum(n / 2 + 1);
            engine.Compute(x.data(), n, spectrum.data(), n / 2 + 1);
            EXPECT_NEAR(spectrum[0] / std::fabs(amplitude), 1.0, 1e-14);
            std::vector<double> oddSpectrum(n / 2 + 1);
            odd.Compute(x.data(), n + 1, oddSpectrum.data(), n / 2 + 1);
            EXPECT_NEAR(oddSpectrum[0] / std::fabs(amplitude), 1.0, 1e-14);
            for (std::int32_t j = 0; j < n; ++j) {
                x[static_cast<std::size_t>(j)] = amplitude * std::sin(2.0 * std::acos(-1.0) * 5.0 * j / n);
            }
            engine.Compute(x.data(), n, spectrum.data(), n / 2 + 1);
            for (std::int32_t k = 0; k <= n / 2; ++k) {
                ASSERT_TRUE(std::isfinite(spectrum[static_cast<std::size_t>(k)])) << "bin " << k;
            }
            EXPECT_NEAR(spectrum[5] / std::fabs(amplitude), 0.5, 1e-14);
        }
    }
}

// Compute() with the rectangular window against FFTW's output for the same input through the
// documented formula: x[j] * (2^-15 / N) for int16_t, x[j] * (1/N) for float and double, the
// transform the engine chose, then sqrt(re*re + im*im). A plan for the same N made in the same
// process reuses FFTW's wisdom, so it is the same algorithm.
template <typename Sample>
void ExpectComputeMatchesFftw(std::int32_t n, std::mt19937_64& generator) {
    Quorvane::RealSpectrum engine(n, Quorvane::Window::Rectangular);
    const auto count = static_cast<std::size_t>(n);
    // Both arrays have room for n complex values, which covers either transform: the real one
    // needs only n doubles in and n/2 + 1 complex values out.
    auto* in = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * count));
    auto* out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * count));
    auto* real = reinterpret_cast<double*>(in);
    // Planning with FFTW_MEASURE overwrites both arrays, so the input must be filled after this
    // point. The engine has to exist first, because its choice decides which plan is made.
    fftw_plan plan = engine.UsesComplexTransform() ? fftw_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_MEASURE)
                                                   : fftw_plan_dft_r2c_1d(n, real, out, FFTW_MEASURE);
    // Multiplying by 1/32768 does not round here, so the only rounding in the scale is that of 1.0
    // / n.
    const double scale = (std::is_same_v<Sample, std::int16_t> ? 1.0 / 32768.0 : 1.0) * (1.0 / n);
    std::vector<Sample> x(count);
    std::vector<double> spectrum(count / 2 + 1);
    for (int round = 0; round < 10; ++round) {
        Randomise(x, generator);
        if constexpr (!std::is_same_v<Sample, std::int16_t>) {
            for (auto& s : x) {
                // The remainder is exact and keeps the sign: 5.5 becomes 1.5, while values already
                // below 2 in magnitude, subnormals among them, stay as they are.
                s = static_cast<Sample>(std::fmod(static_cast<double>(s), 2.0));  // keep the squares finite
            }
        }
        for (std::size_t j = 0; j < count; ++j) {
            if (engine.UsesComplexTransform()) {
                in[j][0] = static_cast<double>(x[j]) * scale;
                in[j][1] = 0.0;
            } else {
                real[j] = static_cast<double>(x[j]) * scale;
            }
        }
        engine.Compute(x.data(), n, spectrum.data(), n / 2 + 1);
        fftw_execute(plan);
        // Only bins 0 to N/2 are compared. With the complex transform the remaining outputs mirror
        // these for real input, so they are not read: N = 5 gives bins 0, 1 and 2.
        for (std::size_t k = 0; k <= count / 2; ++k) {
            const double re = out[k][0];
            const double im = out[k][1];
            ASSERT_EQ(Bits(spectrum[k]), Bits(std::sqrt(re * re + im * im))) << "round " << round << ", bin " << k;
        }
    }
    // The plan refers to both arrays, so it goes before them, and memory from fftw_malloc has to
    // go back through fftw_free.
    fftw_destroy_plan(plan);
    fftw_free(out);
    fftw_free(in);
}

TEST(RealSpectrumPasses, ComputeMatchesThePlainFormulaBitForBit) {
    std::mt19937_64 generator(3);
    // Odd and even lengths are mixed so that both the complex and the real branch of the
    // comparison are exercised, down to the single-sample transform.
    for (const std::int32_t n : {1, 2, 5, 8, 63, 64, 100, 255, 1000, 1024, 4095, 4096}) {
        SCOPED_TRACE("N = " + std::to_string(n));
        ExpectComputeMatchesFftw<std::int16_t>(n, generator);
        ExpectComputeMatchesFftw<float>(n, generator);
        ExpectComputeMatchesFftw<double>(n, generator);
    }
}

}  // namespace
