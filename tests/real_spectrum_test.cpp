// RealSpectrum against a long double reference DFT of the windowed input, for every input type
// and window; known values of the windows; agreement with FFTCalculator; the error cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quorvane/FFTCalculator.h"
#include "quorvane/RealSpectrum.h"
#include "quorvane/runtime/errors.h"
#include "real_spectrum_reference.h"
#include "reference_dft.h"

namespace {

using Quorvane::RealSpectrum;
using Quorvane::Window;
using Quorvane::Runtime::IndexOutOfRangeException;
using Quorvane::Runtime::InvalidLengthException;
using Quorvane::Runtime::NullReferenceException;
using Quorvane::Runtime::ObjectDisposedException;
using QuorvaneTest::Reference;
using QuorvaneTest::WindowedReference;

// Magnitudes are never negative, so this value cannot be mistaken for a computed bin.
constexpr double kSentinel = -12345.5;

// Tests that loop over the windows take them from here, so a window added to the enumeration is
// covered by them only once it is listed.
const Window kWindows[] = {Window::Rectangular, Window::Hann, Window::Hamming, Window::BlackmanHarris, Window::FlatTop};

// Gives the label used in failure messages. A value that is no enumerator falls through the switch
// to "?".
const char* Name(Window window) {
    switch (window) {
        case Window::Rectangular:
            return "rectangular";
        case Window::Hann:
            return "Hann";
        case Window::Hamming:
            return "Hamming";
        case Window::BlackmanHarris:
            return "Blackman-Harris";
        case Window::FlatTop:
            return "flat-top";
    }
    return "?";
}

// A value in [-1, 1] as each input type: int16_t rounded to the nearest step and clamped.
template <typename Sample>
Sample FromUnit(double v);
// Full scale is asymmetric: -1.0 maps to -32768, but 1.0 gives 32768, which does not fit and is
// clamped to 32767. Without the clamp the cast would turn the positive peak into the negative one.
template <>
std::int16_t FromUnit<std::int16_t>(double v) {
    return static_cast<std::int16_t>(std::clamp(std::lround(v * 32768.0), -32768L, 32767L));
}
// This may round. It does no harm to the accuracy tests, because the reference is computed from
// the converted samples and not from v.
template <>
float FromUnit<float>(double v) {
    return static_cast<float>(v);
}
template <>
double FromUnit<double>(double v) {
    return v;
}

using Signal = std::function<double(std::size_t j, std::size_t n, std::mt19937& generator)>;

// One kind of test signal. The function is called once per sample with the index, the block length
// and the shared generator, which only the random families draw from.
struct Family {
    const char* name;
    Signal value;  // in [-1, 1]
};

// The distribution is rebuilt on each call, so the generator holds all the state and the sequence
// depends only on its seed and the order of the calls.
double Uniform(std::mt19937& generator, double limit) {
    return std::uniform_real_distribution<double>(-limit, limit)(generator);
}

const std::vector<Family>& Families() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const std::vector<Family> families = {
        {"full-scale random", [](std::size_t, std::size_t, std::mt19937& g) { return Uniform(g, 1.0); }},
        {"low-level random (+-3 LSB)",
         [](std::size_t j, std::size_t, std::mt19937& g) {
             // The first sample is fixed at one int16_t step, so the block cannot round to all
             // zeros, even at N = 1. Later samples round to between -3 and 3 steps.
             return j == 0 ? 1.0 / 32768.0 : Uniform(g, 3.0 / 32768.0);
         }},
        {"impulse", [](std::size_t j, std::size_t n, std::mt19937&) { return j == n / 3 ? -1.0 : 0.0; }},
        {"DC", [](std::size_t, std::size_t, std::mt19937&) { return -0.7; }},
        {"off-bin cosine",
         [](std::size_t j, std::size_t n, std::mt19937&) {
             // The tone makes n/7 + 0.3 cycles per block, which is a whole number for no n, so its
             // energy leaks into other bins. At n = 1024 that is about 146.59 cycles.
             return 0.97 * std::cos(2.0 * M_PI * (static_cast<double>(n) / 7.0 + 0.3) * static_cast<double>(j) /
                                    static_cast<double>(n));
         }},
    };
    return families;
}

// Every length up to 64 is taken, then selected larger ones. The reference is a direct DFT of N *
// (N/2 + 1) steps, about 525,000 at N = 1024, and it is computed for each window, family and
// sample type, so long additions make the test slow quickly.
std::vector<std::int32_t> Lengths() {
    std::vector<std::int32_t> lengths;
    for (std::int32_t n = 1; n <= 64; ++n) {
        lengths.push_back(n);
    }
    for (const std::int32_t n : {67, 127, 257, 509}) {  // primes
        lengths.push_back(n);
    }
    for (const std::int32_t n : {75, 105, 225, 1001}) {  // odd composites
        lengths.push_back(n);
    }
    for (const std::int32_t n : {128, 256, 512, 1024}) {
        lengths.push_back(n);
    }
    return lengths;
}

// Samples are made in index order from the generator passed in. Each call therefore draws a new
// block, and the three sample types of a random family do not get the same signal.
template <typename Sample>
std::vector<Sample> Make(const Family& family, std::size_t n, std::mt19937& generator) {
    std::vector<Sample> input(n);
    for (std::size_t j = 0; j < n; ++j) {
        input[j] = FromUnit<Sample>(family.value(j, n, generator));
    }
    return input;
}

// One engine per length and window, fed every family as every input type.
template <typename Sample>
void ExpectWithinBound(RealSpectrum& engine, const std::vector<Sample>& input, const char* family) {
    const std::int32_t n = engine.Length();
    std::vector<double> spectrum(static_cast<std::size_t>(engine.Bins()));
    engine.Compute(input.data(), n, spectrum.data(), engine.Bins());
    // The reference takes its window from the engine itself, so the two cannot get out of step.
    const Reference reference = WindowedReference(input, engine.WindowKind());
    for (std::size_t k = 0; k < spectrum.size(); ++k) {
        const double expected = static_cast<double>(reference.magnitudes[k]);
        // A NaN in the spectrum fails too, since no comparison with NaN is true. When the windowed
        // block is all zeros the tolerance is 0: at N = 2 the impulse sits on sample 0, where the
        // Hann weight is 0, so both bins must be exactly 0.
        ASSERT_LE(std::fabs(spectrum[k] - expected), reference.Tolerance(k))
            << Name(engine.WindowKind()) << ", " << family << ", N " << n << ", bin " << k << ": " << spectrum[k]
            << " vs " << expected;
    }
}

TEST(RealSpectrumAccuracy, EveryInputTypeAndWindowWithinTheBound) {
    std::mt19937 generator(11);
    for (const std::int32_t n : Lengths()) {
        for (const Window window : kWindows) {
            // The engine is reused for all families and sample types, so something left over from
            // an earlier block would also show up as an error.
            RealSpectrum engine(n, window);
            ASSERT_EQ(engine.Length(), n);
            // The division rounds down: N = 7 has 4 bins, N = 8 has 5 and N = 1 has 1.
            ASSERT_EQ(engine.Bins(), n / 2 + 1);
            ASSERT_EQ(engine.WindowKind(), window);
            for (const Family& family : Families()) {
                const auto count = static_cast<std::size_t>(n);
                ExpectWithinBound(engine, Make<std::int16_t>(family, count, generator), family.name);
                ExpectWithinBound(engine, Make<float>(family, count, generator), family.name);
                ExpectWithinBound(engine, Make<double>(family, count, generator), family.name);
            }
        }
    }
}

// Detail below 16 bits survives float and double input: a tone at 2^-20 of full scale, which
// int16_t rounds to nothing, reads its level.
TEST(RealSpectrumAccuracy, FloatAndDoubleKeepDetailBelowSixteenBits) {
    const std::int32_t n = 256;
    // This is 1/32 of an int16_t step, since 2^-20 / 2^-15 = 2^-5.
    const double amplitude = std::ldexp(1.0, -20);
    std::vector<float> asFloat(n);
    std::vector<double> asDouble(n);
    for (std::int32_t j = 0; j < n; ++j) {
        asDouble[static_cast<std::size_t>(j)] = amplitude * std::cos(2.0 * M_PI * 10.0 * j / n);
        // The float samples are rounded from the double ones, with a relative error of up to about
        // 6e-8. That is why the float result is allowed 1e-6 of the amplitude and the double
        // result only 1e-13.
        asFloat[static_cast<std::size_t>(j)] = static_cast<float>(asDouble[static_cast<std::size_t>(j)]);
    }
    RealSpectrum engine(n, Window::Hann);
    std::vector<double> spectrum(n / 2 + 1);
    engine.Compute(asFloat.data(), n, spectrum.data(), n / 2 + 1);
    // A real tone splits evenly between bin 10 and its mirror image at bin 246, so each holds half
    // the amplitude, here 2^-21.
    EXPECT_NEAR(spectrum[10], amplitude / 2, amplitude * 1e-6);
    engine.Compute(asDouble.data(), n, spectrum.data(), n / 2 + 1);
    EXPECT_NEAR(spectrum[10], amplitude / 2, amplitude * 1e-13);
}

TEST(RealSpectrumAccuracy, RectangularInt16AgreesWithTheCalculator) {
    using Quorvane::Runtime::DoubleArray;
    using Quorvane::Runtime::Int16Array;
    std::mt19937 generator(12);
    for (const std::int32_t n : {1, 2, 3, 17, 64, 100, 255, 256, 1000, 1024, 4095, 4096}) {
        SCOPED_TRACE("N = " + std::to_string(n));
        Int16Array samples = Int16Array::New(n);
        for (std::int32_t j = 0; j < n; ++j) {
            // Going through uint16_t keeps the low 16 bits of the draw, so the whole int16_t range
            // can occur, -32768 included.
            samples.Data()[j] = static_cast<std::int16_t>(static_cast<std::uint16_t>(generator()));
        }
        DoubleArray expected = DoubleArray::New(n / 2 + 1);
        // The calculator is given its input and output arrays here, so the samples are filled in
        // beforehand, and expected holds results only after Calculate().
        Quorvane::FFTCalculator calculator(n, samples, expected);
        calculator.Calculate();

        RealSpectrum engine(n, Window::Rectangular);
        std::vector<double> spectrum(static_cast<std::size_t>(n / 2 + 1));
        engine.Compute(samples.Data(), n, spectrum.data(), n / 2 + 1);

        // RmsLevel is given a vector, so the samples are copied out of the runtime array.
        const std::vector<std::int16_t> block(samples.Data(), samples.Data() + n);
        const double rms = QuorvaneTest::RmsLevel(block);
        for (std::int32_t k = 0; k <= n / 2; ++k) {
            const double value = expected.Data()[k];
            // Both results carry rounding errors of their own. If each may be off by one
            // tolerance, their difference may reach two.
            ASSERT_NEAR(spectrum[static_cast<std::size_t>(k)], value,
                        2.0 * QuorvaneTest::MagnitudeTolerance(static_cast<std::size_t>(n), rms, value))
                << "bin " << k;
        }
    }
}

// A periodic cosine-sum window's transform is zero beyond its last coefficient's bin, so a tone
// on bin k reads exactly A/2 there once k is that far from bins 0 and N/2.
TEST(RealSpectrumWindows, AnOnBinSineReadsHalfItsAmplitude) {
    const double amplitude = 0.6;
    for (const Window window : kWindows) {
        for (const std::int32_t n : {64, 1000, 4095}) {
            RealSpectrum engine(n, window);
            // Bin 5 is just clear of the widest window: flat-top has cosine terms up to the
            // fourth, so it spreads a tone over 4 bins on either side. The second bin is well
            // inside the spectrum: for N = 64 it is 21, with its mirror image at 43.
            for (const std::int32_t bin : {5, n / 3}) {
                std::vector<double> input(static_cast<std::size_t>(n));
                for (std::int32_t j = 0; j < n; ++j) {
                    // Whole turns are removed in integers before the conversion, so the angle
                    // stays below 2 pi and loses no precision at large j. For N = 4095, bin 1365
                    // and j = 4094 the remainder is 2730, a phase of two thirds of a turn.
                    const double phase = 2.0 * M_PI * static_cast<double>((std::int64_t{bin} * j) % n) / n;
                    input[static_cast<std::size_t>(j)] = amplitude * std::sin(phase + 0.4);
                }
                std::vector<double> spectrum(static_cast<std::size_t>(n / 2 + 1));
                engine.Compute(input.data(), n, spectrum.data(), n / 2 + 1);
                // The phase offset of 0.4 does not affect a magnitude, so 0.3 is expected in every
                // case.
                EXPECT_NEAR(spectrum[static_cast<std::size_t>(bin)], amplitude / 2, 1e-13)
                    << Name(window) << ", N " << n << ", bin " << bin;
            }
        }
    }
}

// A tone half a bin off reads low by the window's scalloping loss, in both neighbouring bins.
TEST(RealSpectrumWindows, ScallopingAtHalfABinMatchesTheTextbookFigures) {
    // The loss is given relative to the reading of the same tone placed exactly on a bin, in
    // decibels, with a separate tolerance for each window.
    struct Case {
        Window window;
        double lossDb;
        double toleranceDb;
    };
    const Case cases[] = {
        {Window::Rectangular, -3.92, 0.02},  // the tone's mirror image adds a little here
        {Window::Hann, -1.42, 0.01},           {Window::Hamming, -1.75, 0.01},
        {Window::BlackmanHarris, -0.83, 0.01}, {Window::FlatTop, -0.01, 0.005},
    };
    const std::int32_t n = 1024;
    std::vector<double> input(n);
    for (std::int32_t j = 0; j < n; ++j) {
        // 256.5 cycles put the tone midway between bins 256 and 257, so both should show the same
        // loss. It is also near N/4, far from bins 0 and N/2, where the mirror image would
        // interfere most.
        input[static_cast<std::size_t>(j)] = std::cos(2.0 * M_PI * 256.5 * j / n + 0.3);
    }
    for (const Case& c : cases) {
        RealSpectrum engine(n, c.window);
        std::vector<double> spectrum(n / 2 + 1);
        engine.Compute(input.data(), n, spectrum.data(), n / 2 + 1);
        for (const std::size_t bin : {256u, 257u}) {
            // A unit tone on a bin reads 0.5, so doubling the reading gives the gain relative to
            // that. For the rectangular window -3.92 dB is a gain of about 0.637, which is a
            // reading of about 0.318.
            EXPECT_NEAR(20.0 * std::log10(2.0 * spectrum[bin]), c.lossDb, c.toleranceDb)
                << Name(c.window) << ", bin " << bin;
        }
    }
}

TEST(RealSpectrumErrors, LengthsBelowOneAndUnknownWindowsAreRejected) {
    for (const std::int32_t n : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
        // The exception is caught by hand because its contents matter: it must carry the rejected
        // length, and its message must name it. An exception of another type escapes and fails the
        // test.
        try {
            RealSpectrum engine(n, Window::Hann);
            ADD_FAILURE() << "N " << n << " accepted";
        } catch (const InvalidLengthException& e) {
            EXPECT_EQ(e.Length(), n);
            EXPECT_NE(std::string(e.what()).find(std::to_string(n)), std::string::npos) << e.what();
        }
    }
    // The length is valid in both calls, so only the window value can be the cause.
    EXPECT_THROW(RealSpectrum(16, static_cast<Window>(5)), std::invalid_argument);
    EXPECT_THROW(RealSpectrum(16, static_cast<Window>(-1)), std::invalid_argument);
}

// Every bad argument fails before anything is written, for every input type, and the engine stays
// usable.
template <typename Sample>
void ExpectArgumentErrorsLeaveTheSpectrumUntouched() {
    const std::int32_t n = 12;
    const std::int32_t bins = n / 2 + 1;
    // The extra element is for the last call below, which passes an input longer than N.
    std::vector<Sample> input(n + 1);
    for (std::size_t j = 0; j < input.size(); ++j) {
        // The samples repeat -0.2, -0.1, 0, 0.1, 0.2, which all lie within the unit range of
        // FromUnit.
        input[j] = FromUnit<Sample>(0.1 * static_cast<double>(j % 5) - 0.2);
    }
    RealSpectrum engine(n, Window::Hann);

    // One bad call. A single argument is wrong in each row, so a rejection can be traced to it.
    struct Case {
        const char* name;
        const Sample* input;
        std::int32_t inputLength;
        bool nullSpectrum;
        std::int32_t spectrumLength;
        std::int64_t index;  // for IndexOutOfRangeException, else -1
    };
    // For arrays that are too short, the expected index is the first element that is not there,
    // which equals the length passed: 11 samples for N = 12 give index 11, and 6 bins instead of 7
    // give index 6.
    const Case cases[] = {
        {"null input", nullptr, n, false, bins, -1},
        {"null spectrum", input.data(), n, true, bins, -1},
        {"negative input length", input.data(), -1, false, bins, -1},
        {"negative spectrum length", input.data(), n, false, -3, -1},
        {"empty input", input.data(), 0, false, bins, 0},
        {"short input", input.data(), n - 1, false, bins, n - 1},
        {"short spectrum", input.data(), n, false, bins - 1, bins - 1},
        {"empty spectrum", input.data(), n, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new array for each case keeps a stray write in one case from being blamed on the next.
        std::vector<double> spectrum(bins + 1, kSentinel);
        double* target = c.nullSpectrum ? nullptr : spectrum.data();
        try {
            engine.Compute(c.input, c.inputLength, target, c.spectrumLength);
            ADD_FAILURE() << "accepted";
        } catch (const IndexOutOfRangeException& e) {
            // Index and length are the same number here, because the reported element lies
            // directly past the end.
            EXPECT_EQ(e.Index(), c.index);
            EXPECT_EQ(e.Length(), c.index);
        } catch (const NullReferenceException& e) {
            EXPECT_EQ(c.index, -1);
            EXPECT_NE(std::string(e.what()).find("null"), std::string::npos);
        } catch (const InvalidLengthException& e) {
            // Only a negative length may be reported this way. A length of 0 is a valid but too
            // short array, so its rows expect an index instead.
            EXPECT_EQ(c.index, -1);
            EXPECT_LT(e.Length(), 0);
        }
        for (const double value : spectrum) {
            ASSERT_EQ(value, kSentinel);
        }
    }

    // Still usable; a longer input and spectrum are fine, and what lies past them stays as it was.
    std::vector<double> exact(bins), longer(bins + 1, kSentinel);
    // This result with exact sizes is the yardstick for the next call. Equal bins there show that
    // the thirteenth sample has no influence.
    engine.Compute(input.data(), n, exact.data(), bins);
    engine.Compute(input.data(), n + 1, longer.data(), bins + 1);
    EXPECT_TRUE(std::equal(exact.begin(), exact.end(), longer.begin()));
    EXPECT_EQ(longer[bins], kSentinel);
    // The input is not constant, so bin 1 must be above zero. Without this check, two spectra of
    // all zeros would pass the comparison above.
    EXPECT_GT(exact[1], 0.0);
}

// Each sample type has its own Compute() overload, so the argument checks have to be run on each
// of them.
TEST(RealSpectrumErrors, BadArgumentsLeaveTheSpectrumUntouched) {
    ExpectArgumentErrorsLeaveTheSpectrumUntouched<std::int16_t>();
    ExpectArgumentErrorsLeaveTheSpectrumUntouched<float>();
    ExpectArgumentErrorsLeaveTheSpectrumUntouched<double>();
}

TEST(RealSpectrumErrors, ComputeAfterReleaseThrowsAndTouchesNothing) {
    RealSpectrum engine(8, Window::BlackmanHarris);
    const std::int16_t samples[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const float floats[8] = {};
    const double doubles[8] = {};
    double spectrum[5] = {kSentinel, kSentinel, kSentinel, kSentinel, kSentinel};
    engine.Release();
    engine.Release();  // a second release does nothing
    EXPECT_THROW(engine.Compute(samples, 8, spectrum, 5), ObjectDisposedException);
    EXPECT_THROW(engine.Compute(floats, 8, spectrum, 5), ObjectDisposedException);
    EXPECT_THROW(engine.Compute(doubles, 8, spectrum, 5), ObjectDisposedException);
    // Every argument is bad here as well, so this fixes the order of the checks: the released
    // state is reported before null pointers or lengths. The cast selects the double overload, as
    // a bare nullptr would fit all of them.
    EXPECT_THROW(engine.Compute(static_cast<const double*>(nullptr), 0, nullptr, 0), ObjectDisposedException);
    for (const double value : spectrum) {
        EXPECT_EQ(value, kSentinel);
    }
    // The properties do not depend on the released resources and must keep their values.
    EXPECT_EQ(engine.Length(), 8);
    EXPECT_EQ(engine.Bins(), 5);
    EXPECT_EQ(engine.WindowKind(), Window::BlackmanHarris);
}

// The input is read in full before the spectrum is written, so they may share memory.
TEST(RealSpectrumBehaviour, InputAndSpectrumMayOverlap) {
    const std::int32_t n = 64;
    std::vector<double> input(n);
    for (std::int32_t j = 0; j < n; ++j) {
        input[static_cast<std::size_t>(j)] = std::sin(0.3 * j) * 0.5;
    }
    for (const std::int32_t n2 : {n, n - 1}) {  // r2c or timed choice, odd N: c2c or r2c
        RealSpectrum engine(n2, Window::Hamming);
        // The expected bins come from a call whose arrays do not overlap.
        std::vector<double> separate(static_cast<std::size_t>(engine.Bins()));
        engine.Compute(input.data(), n2, separate.data(), engine.Bins());
        std::vector<double> shared(input);
        // With the offset of 3, bin k lands on sample k + 3, so writing a bin before all samples
        // were read would spoil a later one. For N = 64 the 33 bins fill elements 3 to 35, which
        // fits in the 64 available.
        engine.Compute(shared.data(), n2, shared.data() + 3, engine.Bins());
        EXPECT_TRUE(std::equal(separate.begin(), separate.end(), shared.begin() + 3)) << "N " << n2;
    }
}

// Nothing carries over from one block to the next: the same block gives the same bits after
// another one.
TEST(RealSpectrumBehaviour, EachBlockStandsAlone) {
    const std::int32_t n = 1000;
    std::mt19937 generator(13);
    std::vector<float> first(n), second(n);
    for (std::int32_t j = 0; j < n; ++j) {
        first[static_cast<std::size_t>(j)] = static_cast<float>(Uniform(generator, 1.0));
        // The second block is about a thousand times quieter than the first, so the two are
        // clearly different signals for the engine.
        second[static_cast<std::size_t>(j)] = static_cast<float>(Uniform(generator, 0.001));
    }
    RealSpectrum engine(n, Window::FlatTop);
    std::vector<double> a(n / 2 + 1), b(n / 2 + 1), c(n / 2 + 1);
    engine.Compute(first.data(), n, a.data(), n / 2 + 1);
    engine.Compute(second.data(), n, b.data(), n / 2 + 1);
    engine.Compute(first.data(), n, c.data(), n / 2 + 1);
    EXPECT_EQ(a, c);
    // Shows that the middle call really produced another spectrum. Otherwise a and c could agree
    // merely because the output did not depend on the input.
    EXPECT_NE(a, b);
}

// Distinct engines compute at once on different threads and get what one thread gets; each thread
// also makes and releases its engine while the others plan.
TEST(RealSpectrumBehaviour, DistinctEnginesComputeOnDifferentThreadsAtOnce) {
    const std::int32_t n = 1024;
    std::vector<std::int16_t> input(n);
    std::mt19937 generator(14);
    for (auto& s : input) {
        s = static_cast<std::int16_t>(static_cast<std::uint16_t>(generator()));
    }
    const Window windows[] = {Window::Rectangular, Window::Hann, Window::BlackmanHarris, Window::FlatTop};
    // These spectra are computed before any thread starts and are only read afterwards, so the
    // threads can share them without a lock.
    std::vector<std::vector<double>> expected;
    for (const Window window : windows) {
        RealSpectrum engine(n, window);
        expected.emplace_back(n / 2 + 1);
        engine.Compute(input.data(), n, expected.back().data(), n / 2 + 1);
    }
    // Each thread writes only its own element, and the vector is not resized while they run, so no
    // atomic is needed. The main thread reads the counts after the joins.
    std::vector<int> mismatches(std::size(windows), 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < std::size(windows); ++t) {
        // t is captured by value because the loop changes it while the thread runs. Everything
        // else is captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            RealSpectrum engine(n, windows[t]);
            std::vector<double> spectrum(n / 2 + 1);
            // Many calls per thread make it likely that the computations really overlap in time.
            for (int call = 0; call < 200; ++call) {
                engine.Compute(input.data(), n, spectrum.data(), n / 2 + 1);
                // The comparison is exact, with no tolerance: the same window and input must give
                // the same result on whichever thread they run.
                mismatches[t] += spectrum != expected[t] ? 1 : 0;
            }
            engine.Release();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (std::size_t t = 0; t < std::size(windows); ++t) {
        EXPECT_EQ(mismatches[t], 0) << Name(windows[t]);
    }
}

// Every engine of an N in a process makes the same kind of plan and gives the same bits, also at
// the small and odd N where the kind was once timed per engine (N = 64: 16 of 200 engines chose
// the other kind).
TEST(RealSpectrumBehaviour, EnginesOfOneLengthGiveTheSameBits) {
    for (const std::int32_t n : {7, 63, 64, 100, 255, 257}) {
        SCOPED_TRACE("N = " + std::to_string(n));
        std::vector<float> input(static_cast<std::size_t>(n));
        // Seeding with n gives each length its own input, the same on every run.
        std::mt19937 generator(static_cast<unsigned>(n));
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        for (float& x : input) {
            x = unit(generator);
        }
        const std::size_t bins = static_cast<std::size_t>(n / 2 + 1);
        std::vector<double> first(bins);
        // This engine stays alive while the others are made, so they are planned and run with
        // another engine of the same length in existence.
        RealSpectrum reference(n, Window::Hann);
        reference.Compute(input.data(), n, first.data(), n / 2 + 1);
        // Odd lengths (7, 63, 255, 257) must use the complex transform and even ones (64, 100) the
        // real one.
        EXPECT_EQ(reference.UsesComplexTransform(), n % 2 != 0);
        // Mismatches are counted rather than asserted one by one, so a failure tells how many of
        // the 40 engines disagree.
        int differing = 0;
        std::vector<double> spectrum(bins);
        for (int engine = 0; engine < 40; ++engine) {
            RealSpectrum other(n, Window::Hann);
            other.Compute(input.data(), n, spectrum.data(), n / 2 + 1);
            differing += spectrum != first ? 1 : 0;
        }
        EXPECT_EQ(differing, 0) << "engines whose output differs in bits from the first engine's";
    }
}

// Release() may run on two threads at once: one of them releases, the other finds it done (once
// a double free of the plan and both arrays).
TEST(RealSpectrumBehaviour, ReleaseOnTwoThreadsAtOnceReleasesOnce) {
    // 33 bins belong to N = 64. The arrays serve only the call after the release, where valid
    // arguments leave the released state as the only reason to throw.
    std::vector<double> spectrum(33);
    std::vector<double> input(64, 0.25);
    // Whether the two calls collide is a matter of timing, so the attempt is repeated with a new
    // engine each round.
    for (int round = 0; round < 200; ++round) {
        RealSpectrum engine(64, round % 2 == 0 ? Window::Hann : Window::Rectangular);
        // A starting gate: each thread adds itself and then waits until the count is 2, so neither
        // calls Release() before both are running. It is made anew each round and so starts from
        // 0.
        std::atomic<int> ready{0};
        const auto release = [&] {
            ready.fetch_add(1);
            // Yielding while waiting: under valgrind, whose threads run one at a time, a bare spin
            // holds the other thread off for whole scheduler slices.
            while (ready.load() < 2) {
                std::this_thread::yield();
            }
            engine.Release();
        };
        std::thread first(release);
        std::thread second(release);
        // Both threads use the engine and the counter by reference, so they must have finished
        // before the round ends and destroys them.
        first.join();
        second.join();
        // The engine must count as released whichever thread got there first. Its destructor then
        // runs at the end of the round on an engine that has already been released.
        EXPECT_THROW(engine.Compute(input.data(), 64, spectrum.data(), 33), ObjectDisposedException);
    }
}

}  // namespace
