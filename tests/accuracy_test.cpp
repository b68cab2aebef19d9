// Accuracy against a long double reference over families of signals and lengths. The bound is
// a small multiple of eps * log2(N) times the block's rms level (plus a few ulps of the value for
// the final square root and division). The worst error of each family is printed, in units of
// eps * log2(N) * rms, so that the figures can be followed from run to run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "quorvane/FFTCalculator.h"
#include "reference_dft.h"

namespace {

using Quorvane::FFTCalculator;
using Quorvane::Runtime::DoubleArray;
using Quorvane::Runtime::Int16Array;
using Block = std::vector<std::int16_t>;

// 2^-52, the gap between 1.0 and the next larger double.
constexpr double kEps = 2.220446049250313e-16;

// make must return exactly n samples, because the test copies the whole block into an array of
// that length. It takes the generator by reference, so its draws advance the shared sequence.
struct Family {
    const char* name;
    std::function<Block(std::size_t n, std::mt19937& generator)> make;
};

// Both bounds are inclusive and must fit in 16 bits, since the int drawn is narrowed without a
// check.
std::int16_t RandomSample(std::mt19937& generator, int lowest, int highest) {
    return static_cast<std::int16_t>(std::uniform_int_distribution<int>(lowest, highest)(generator));
}

const std::vector<Family>& Families() {
    static const std::vector<Family> families = {
        {"full-scale random",
         [](std::size_t n, std::mt19937& g) {
             Block b(n);
             for (auto& s : b)
                 s = RandomSample(g, -32768, 32767);
             return b;
         }},
        {"low-level random (+-3 LSB)",
         [](std::size_t n, std::mt19937& g) {
             Block b(n);
             // The fixed 1 matters most for short blocks: at n = 1 a draw of 0 would make the rms
             // level zero, and the error is later divided by it.
             for (std::size_t j = 0; j < n; ++j)
                 b[j] = (j == 0) ? std::int16_t{1} : RandomSample(g, -3, 3);  // never all zero
             return b;
         }},
        {"impulse",
         [](std::size_t n, std::mt19937& g) {
             Block b(n, 0);
             // Borrowing the sample helper for an index works because the longest block is 16384,
             // so the largest index, 16383, fits in 16 bits.
             b[static_cast<std::size_t>(RandomSample(g, 0, static_cast<int>(n) - 1))] = -32768;
             return b;
         }},
        {"DC", [](std::size_t n, std::mt19937& g) { return Block(n, RandomSample(g, -32768, 32767)); }},
        {"alternating",
         [](std::size_t n, std::mt19937&) {
             Block b(n);
             for (std::size_t j = 0; j < n; ++j)
                 b[j] = (j % 2 == 0) ? 32767 : -32767;
             return b;
         }},
        {"on-bin cosine",
         [](std::size_t n, std::mt19937&) {
             Block b(n);
             // n / 7 is 0 below n = 7, which would turn the cosine into DC, hence the floor of 1;
             // n = 64 gives bin 9.
             const std::size_t bin = std::max<std::size_t>(1, n / 7);
             for (std::size_t j = 0; j < n; ++j) {
                 // Reducing bin * j modulo n in integers keeps the phase below one turn, so
                 // rounding does not grow with j. For n = 64, j = 8: 72 % 64 = 8, the phase is
                 // pi/4 and the sample 22627.
                 const double phase = 2.0 * M_PI * static_cast<double>((bin * j) % n) / static_cast<double>(n);
                 b[j] = static_cast<std::int16_t>(std::lround(32000.0 * std::cos(phase)));
             }
             return b;
         }},
    };
    return families;
}

std::vector<std::size_t> Lengths() {
    std::vector<std::size_t> lengths;
    for (std::size_t n = 1; n <= 128; ++n)
        lengths.push_back(n);
    for (std::size_t n : {131u, 251u, 509u, 1021u, 2039u, 4093u})
        lengths.push_back(n);  // primes
    for (std::size_t n = 256; n <= 16384; n *= 2)
        lengths.push_back(n);
    return lengths;
}

TEST(Accuracy, WithinEpsLog2NOfTheRmsLevelForEveryFamily) {
    // One fixed-seed generator serves all families and lengths in turn, so adding or reordering
    // either changes the random blocks drawn after it.
    std::mt19937 generator(2024);
    std::printf("%-28s %14s %8s\n", "family", "worst error", "at N");
    for (const Family& family : Families()) {
        double worst = 0.0;
        std::size_t worstN = 0;
        for (const std::size_t n : Lengths()) {
            const Block block = family.make(n, generator);
            const auto length = static_cast<std::int32_t>(n);
            Int16Array samples = Int16Array::New(length);
            std::copy(block.begin(), block.end(), samples.Data());
            DoubleArray spectrum = DoubleArray::New(length / 2 + 1);
            FFTCalculator calculator(length, samples, spectrum);
            calculator.Calculate();

            const std::vector<long double> reference = QuorvaneTest::ReferenceMagnitudes(block);
            const double rms = QuorvaneTest::RmsLevel(block);
            // log2(1) is 0, so the floor of 1 keeps the unit from vanishing at n = 1; at n = 1024
            // the unit is 10 * eps * rms.
            const double unit = kEps * std::max(1.0, std::log2(static_cast<double>(n))) * rms;
            for (std::size_t k = 0; k < reference.size(); ++k) {
                const double expected = static_cast<double>(reference[k]);
                const double error = std::fabs(spectrum.Data()[k] - expected);
                // A failed assertion ends the whole test, so neither this family's summary line
                // nor those of later families are printed.
                ASSERT_LE(error, QuorvaneTest::MagnitudeTolerance(n, rms, expected))
                    << family.name << ", N " << n << ", bin " << k << ": " << spectrum.Data()[k] << " vs " << expected;
                // The strict comparison keeps the earliest length on a tie, and N stays 0 if every
                // error is zero.
                if (error / unit > worst) {
                    worst = error / unit;
                    worstN = n;
                }
            }
        }
        std::printf("%-28s %14.3f %8zu\n", family.name, worst, worstN);
    }
}

}  // namespace
