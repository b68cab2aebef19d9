// The vectorised passes give the same bits as the plain formula
//     spectrum[k] = sqrt(re*re + im*im) / N
// in every variant that this processor runs, and so does Calculate() end to end. This file is
// compiled with -ffp-contract=off so that the formula here is not fused either.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "quorvane/FFTCalculator.h"
#include "spectrum_passes.h"

namespace {

using Quorvane::Detail::SpectrumPasses;

std::vector<const SpectrumPasses*> Variants() {
    const SpectrumPasses* variants[8];
    const std::size_t count = Quorvane::Detail::RunnablePasses(variants, 8);
    return std::vector<const SpectrumPasses*>(variants, variants + count);
}

std::uint64_t Bits(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// Finite doubles of every exponent, sign and mantissa, zeros and subnormals included.
double RandomFinite(std::mt19937_64& generator) {
    for (;;) {
        const std::uint64_t bits = generator();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        if (std::isfinite(x)) {
            return x;
        }
    }
}

const std::vector<std::size_t> kCounts = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 65, 257, 1000, 2049};

TEST(SpectrumPasses, EveryVariantFillsExactly) {
    std::mt19937 generator(1);
    for (const SpectrumPasses* passes : Variants()) {
        SCOPED_TRACE(passes->isa);
        for (const std::size_t count : kCounts) {
            std::vector<std::int16_t> samples(count);
            for (auto& s : samples) {
                s = static_cast<std::int16_t>(static_cast<std::uint16_t>(generator()));
            }
            if (count > 1) {
                samples[0] = -32768;
                samples[1] = 32767;
            }
            std::vector<double> in(2 * count + 2, 7.0);  // two guard elements past the end
            passes->fill(in.data(), samples.data(), count);
            for (std::size_t i = 0; i < count; ++i) {
                ASSERT_EQ(Bits(in[2 * i]), Bits(samples[i] / 32768.0)) << "count " << count << ", i " << i;
                ASSERT_EQ(Bits(in[2 * i + 1]), Bits(0.0)) << "count " << count << ", i " << i;
            }
            EXPECT_EQ(in[2 * count], 7.0);
            EXPECT_EQ(in[2 * count + 1], 7.0);
        }
    }
}

TEST(SpectrumPasses, EveryVariantComputesMagnitudesExactly) {
    std::mt19937_64 generator(2);
    for (const SpectrumPasses* passes : Variants()) {
        SCOPED_TRACE(passes->isa);
        for (const std::int32_t n : {1, 2, 3, 64, 1000, 1024, 4095, 65536}) {  // powers of two and not
            for (const std::size_t count : kCounts) {
                std::vector<double> out(2 * count);
                for (std::size_t i = 0; i < out.size(); ++i) {
                    // Mostly values of a plausible size, some from the whole range.
                    out[i] = (i % 4 == 3) ? RandomFinite(generator)
                                          : std::ldexp(static_cast<double>(generator() >> 11), -40) - 4096.0;
                }
                std::vector<double> spectrum(count + 1, 7.0);
                passes->magnitude(spectrum.data(), out.data(), count, n);
                for (std::size_t k = 0; k < count; ++k) {
                    const double re = out[2 * k];
                    const double im = out[2 * k + 1];
                    const double expected = std::sqrt(re * re + im * im) / static_cast<double>(n);
                    ASSERT_EQ(Bits(spectrum[k]), Bits(expected))
                        << "N " << n << ", count " << count << ", k " << k << ": " << spectrum[k] << " vs " << expected;
                }
                EXPECT_EQ(spectrum[count], 7.0);
            }
        }
    }
}

// Calculate() against FFTW's own output for the same samples, through the plain formula. A plan
// for the same N made in the same process reuses FFTW's wisdom, so it is the same algorithm.
TEST(SpectrumPasses, CalculateMatchesThePlainFormulaBitForBit) {
    using Quorvane::Runtime::DoubleArray;
    using Quorvane::Runtime::Int16Array;
    std::mt19937 generator(3);
    for (const std::int32_t n : {1, 2, 5, 8, 63, 64, 100, 128, 1000, 1024, 4095, 4096}) {
        SCOPED_TRACE("N = " + std::to_string(n));
        Int16Array samples = Int16Array::New(n);
        DoubleArray spectrum = DoubleArray::New(n / 2 + 1);
        Quorvane::FFTCalculator calculator(n, samples, spectrum);

        auto* in = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * static_cast<std::size_t>(n)));
        auto* out = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * static_cast<std::size_t>(n)));
        fftw_plan plan = fftw_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_MEASURE);
        for (int round = 0; round < 20; ++round) {
            for (std::int32_t i = 0; i < n; ++i) {
                samples.Data()[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(generator() >> (round % 16)));
                in[i][0] = samples.Data()[i] * 3.0517578125e-05;
                in[i][1] = 0.0;
            }
            calculator.Calculate();
            fftw_execute(plan);
            for (std::int32_t k = 0; k <= n / 2; ++k) {
                const double re = out[k][0];
                const double im = out[k][1];
                const double expected = std::sqrt(re * re + im * im) / static_cast<double>(n);
                ASSERT_EQ(Bits(spectrum.Data()[k]), Bits(expected)) << "round " << round << ", bin " << k;
            }
        }
        fftw_destroy_plan(plan);
        fftw_free(out);
        fftw_free(in);
    }
}

}  // namespace
