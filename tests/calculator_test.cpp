// Behaviour of Quorvane::FFTCalculator: results, which elements it reads and writes, its failure
// points, and its lifecycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "quorvane/FFTCalculator.h"
#include "reference_dft.h"

namespace {

using Quorvane::FFTCalculator;
using Quorvane::Runtime::DoubleArray;
using Quorvane::Runtime::IndexOutOfRangeException;
using Quorvane::Runtime::Int16Array;
using Quorvane::Runtime::InvalidLengthException;
using Quorvane::Runtime::NullReferenceException;
using Quorvane::Runtime::ObjectDisposedException;

// Magnitudes cannot be negative, so no result can equal this value, and it is exactly
// representable in binary, so the tests may compare it with ==.
constexpr double kSentinel = -12345.5;  // a value the calculator never writes

// Bins from DC up to n/2, with integer division: n = 4 and n = 5 both give 3, and n = 1 gives 1.
std::int32_t Bins(std::int32_t n) {
    return n / 2 + 1;
}

// The array gets exactly as many elements as the vector, so a test picks the sample array's length
// through its initialiser list.
Int16Array SamplesOf(const std::vector<std::int16_t>& values) {
    Int16Array array = Int16Array::New(static_cast<std::int32_t>(values.size()));
    std::copy(values.begin(), values.end(), array.Data());
    return array;
}

DoubleArray Filled(std::int32_t length, double value) {
    DoubleArray array = DoubleArray::New(length);
    std::fill(array.Data(), array.Data() + length, value);
    return array;
}

// Returns a copy, so a later Calculate() on the same array does not change what was taken here.
// The array must not be null.
std::vector<double> Contents(const DoubleArray& array) {
    return std::vector<double>(array.Data(), array.Data() + array.Length());
}

// The standard fixes the output of mt19937, so the same n and seed always give the same block.
// Tests rely on this to rebuild a block instead of passing it around.
std::vector<std::int16_t> RandomBlock(std::size_t n, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<std::int16_t> block(n);
    for (auto& s : block) {
        // The top 16 bits of each draw are reinterpreted as signed, which covers the whole range
        // -32768 to 32767: 0xFFFF becomes -1 and 0x8000 becomes -32768.
        s = static_cast<std::int16_t>(static_cast<std::uint16_t>(generator() >> 16));
    }
    return block;
}

// The spectrum of `samples` from a fresh calculator with arrays of exactly the needed lengths.
std::vector<double> SpectrumOf(const std::vector<std::int16_t>& samples) {
    const auto n = static_cast<std::int32_t>(samples.size());
    DoubleArray spectrum = DoubleArray::New(Bins(n));
    // The calculator writes through its own handle to the same storage, so the results show up in
    // the local `spectrum`.
    FFTCalculator calculator(n, SamplesOf(samples), spectrum);
    calculator.Calculate();
    return Contents(spectrum);
}

// --- Known spectra -------------------------------------------------------------------------------

struct KnownSpectrum {
    const char* name;
    // The number of samples is also N, because SpectrumOf() takes the block length from the size.
    std::vector<std::int16_t> samples;
    std::vector<double> expected;
    double tolerance;  // 0: the result is exact
};

TEST(CalculatorResults, KnownSpectra) {
    // Expected values are |DFT| / N of samples scaled by 1/32768, without doubling for the
    // mirrored half. For {16384, 0} the scaled input is {0.5, 0}, both bins sum to 0.5, and
    // dividing by N = 2 gives 0.25. For the cosine {0.5, 0, -0.5, 0} bin 1 sums to 1, and 1 / 4 =
    // 0.25.
    const std::vector<KnownSpectrum> cases = {
        {"all zero", std::vector<std::int16_t>(8, 0), {0.0, 0.0, 0.0, 0.0, 0.0}, 0.0},
        {"N=1, most negative sample is full scale", {-32768}, {1.0}, 0.0},
        {"N=1, positive sample", {12345}, {12345.0 / 32768.0}, 0.0},
        {"N=2 impulse", {16384, 0}, {0.25, 0.25}, 0.0},
        {"N=3 gives two bins", {16384, 0, 0}, {1.0 / 6.0, 1.0 / 6.0}, 1e-16},
        {"N=4 cosine on bin 1 reads half its amplitude", {16384, 0, -16384, 0}, {0.0, 0.25, 0.0}, 1e-16},
        {"N=4 alternating reads full amplitude at Nyquist", {8192, -8192, 8192, -8192}, {0.0, 0.0, 0.25}, 1e-16},
        {"N=8 constant reads its level at DC", std::vector<std::int16_t>(8, 16384), {0.5, 0.0, 0.0, 0.0, 0.0}, 1e-16},
        {"N=5 gives three bins", {32767, 32767, 32767, 32767, 32767}, {32767.0 / 32768.0, 0.0, 0.0}, 1e-16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> actual = SpectrumOf(c.samples);
        // An assertion rather than an expectation, since the loop below indexes `expected` by the
        // size of `actual`.
        ASSERT_EQ(actual.size(), c.expected.size());
        for (std::size_t k = 0; k < actual.size(); ++k) {
            if (c.tolerance == 0.0) {
                EXPECT_EQ(actual[k], c.expected[k]) << "bin " << k;
            } else {
                EXPECT_NEAR(actual[k], c.expected[k], c.tolerance) << "bin " << k;
            }
        }
    }
}

TEST(CalculatorResults, OnBinCosineReadsHalfItsAmplitude) {
    const std::int32_t n = 1024;
    const int bin = 37;
    const double amplitude = 0.75;
    std::vector<std::int16_t> samples(n);
    for (std::int32_t j = 0; j < n; ++j) {
        // The peak is 0.75 * 32768 = 24576, which fits in 16 bits, so the cast cannot overflow.
        samples[static_cast<std::size_t>(j)] =
            static_cast<std::int16_t>(std::lround(amplitude * 32768.0 * std::cos(2.0 * M_PI * bin * j / n)));
    }
    const std::vector<double> spectrum = SpectrumOf(samples);
    EXPECT_NEAR(spectrum[bin], amplitude / 2.0, 1e-4);  // the rounding of samples to 16 bits
    // Bin 37 means 37 whole cycles in the block, so nothing leaks into other bins. What remains
    // there comes from rounding the samples, at most 0.5 / 32768 or about 1.5e-5 of full scale
    // each, which stays below the limit after the division by N.
    for (std::size_t k = 0; k < spectrum.size(); ++k) {
        if (k != bin) {
            EXPECT_LT(spectrum[k], 1e-4) << "bin " << k;
        }
    }
}

// Every short length, then longer primes, powers of two and composites, so that odd, even, prime
// and highly factorable block lengths are all compared with the reference.
std::vector<std::int32_t> ReferenceLengths() {
    std::vector<std::int32_t> lengths;
    for (std::int32_t n = 1; n <= 64; ++n) {
        lengths.push_back(n);
    }
    for (std::int32_t n : {67, 97, 127, 257, 509, 1021, 2039, 4093}) {  // primes
        lengths.push_back(n);
    }
    // Starts at 128 because the first loop already includes the powers of two up to 64.
    for (std::int32_t n = 128; n <= 4096; n *= 2) {
        lengths.push_back(n);
    }
    for (std::int32_t n : {1000, 4095}) {
        lengths.push_back(n);
    }
    return lengths;
}

TEST(CalculatorResults, MatchesLongDoubleReferenceDft) {
    for (const std::int32_t n : ReferenceLengths()) {
        SCOPED_TRACE("N = " + std::to_string(n));
        // The seed depends on n, so each length gets its own block and a failure can be reproduced
        // from the N in the trace.
        const std::vector<std::int16_t> samples =
            RandomBlock(static_cast<std::size_t>(n), 1000u + static_cast<std::uint32_t>(n));
        const std::vector<long double> reference = QuorvaneTest::ReferenceMagnitudes(samples);
        const double rms = QuorvaneTest::RmsLevel(samples);
        const std::vector<double> actual = SpectrumOf(samples);
        ASSERT_EQ(actual.size(), reference.size());
        for (std::size_t k = 0; k < actual.size(); ++k) {
            const double expected = static_cast<double>(reference[k]);
            // Twice the bin count stands in for the transform length and is slightly above it: 18
            // for n = 16, 6 for n = 5. The assertion ends the whole test at the first bad bin
            // instead of reporting thousands of them.
            ASSERT_NEAR(actual[k], expected, QuorvaneTest::MagnitudeTolerance(actual.size() * 2, rms, expected))
                << "bin " << k;
        }
    }
}

// --- What is read and written --------------------------------------------------------------------

TEST(CalculatorArrays, WritesOnlyTheFirstBinsOfALongerSpectrumArray) {
    // N = 5 needs 3 bins, so elements 3 to 5 are surplus and must keep the sentinel.
    DoubleArray spectrum = Filled(6, kSentinel);
    FFTCalculator calculator(5, SamplesOf({100, 200, 300, 400, 500}), spectrum);
    calculator.Calculate();
    for (std::int32_t k = 0; k < 3; ++k) {
        EXPECT_NE(spectrum[k], kSentinel) << "bin " << k;
    }
    for (std::int32_t k = 3; k < 6; ++k) {
        EXPECT_EQ(spectrum[k], kSentinel) << "element " << k;
    }
}

TEST(CalculatorArrays, IgnoresSamplesBeyondN) {
    const std::vector<std::int16_t> block = RandomBlock(16, 7);
    std::vector<std::int16_t> longer = block;
    // The surplus samples are mostly large, so reading even one of them in place of a block sample
    // would change the spectrum and break the exact comparison below.
    longer.insert(longer.end(), {32767, -32768, 1234, -1});
    Int16Array samples = SamplesOf(longer);
    DoubleArray spectrum = DoubleArray::New(Bins(16));
    FFTCalculator calculator(16, samples, spectrum);
    calculator.Calculate();
    EXPECT_EQ(Contents(spectrum), SpectrumOf(block));
}

TEST(CalculatorArrays, ConstructionNeitherReadsNorWritesTheArrays) {
    Int16Array samples = SamplesOf({1, 2, 3});
    DoubleArray spectrum = Filled(2, kSentinel);
    // N = 8 needs 8 samples and 5 bins. The constructor must accept these lengths all the same,
    // because array lengths are checked only when Calculate() reaches the missing element.
    FFTCalculator calculator(8, samples, spectrum);  // both arrays shorter than N needs
    EXPECT_EQ(samples[0], 1);
    EXPECT_EQ(samples[2], 3);
    EXPECT_EQ(Contents(spectrum), std::vector<double>(2, kSentinel));
    // Null handles are accepted at construction too; the failure cases below show them being
    // reported by Calculate().
    FFTCalculator onNullArrays(8, Int16Array(), DoubleArray());
}

TEST(CalculatorArrays, EachCallSeesOnlyTheCurrentSamples) {
    const std::int32_t n = 32;
    // The samples are filled in only after construction, so the test also shows that the
    // calculator reads the caller's array at each call and not a copy taken earlier.
    Int16Array samples = Int16Array::New(n);
    DoubleArray spectrum = DoubleArray::New(Bins(n));
    FFTCalculator calculator(n, samples, spectrum);

    const std::vector<std::int16_t> first = RandomBlock(n, 1);
    const std::vector<std::int16_t> second = RandomBlock(n, 2);
    std::copy(first.begin(), first.end(), samples.Data());
    calculator.Calculate();
    // A snapshot is needed here, because the next call overwrites `spectrum` in place.
    const std::vector<double> once = Contents(spectrum);
    calculator.Calculate();
    EXPECT_EQ(Contents(spectrum), once) << "repeating a call on the same samples changed the result";

    std::copy(second.begin(), second.end(), samples.Data());
    calculator.Calculate();
    // Equality with a fresh calculator shows that nothing from the first block is left in the
    // working arrays.
    EXPECT_EQ(Contents(spectrum), SpectrumOf(second));
}

TEST(CalculatorArrays, KeepsTheCallersArraysAlive) {
    DoubleArray spectrum = DoubleArray::New(Bins(4));
    FFTCalculator calculator(4, SamplesOf({16384, 0, -16384, 0}), spectrum);  // no other handle to the samples
    // The temporary sample handle is already gone by now, so this call works only if the
    // calculator holds a reference of its own.
    calculator.Calculate();
    EXPECT_NEAR(spectrum[1], 0.25, 1e-16);
}

TEST(CalculatorArrays, ViewsOverCallerMemory) {
    // The plain arrays are declared before the calculator and therefore outlive it, which matters
    // because the views refer to this memory directly. Results are read back from `spectrum`
    // itself, with no copying step.
    std::int16_t samples[4] = {8192, -8192, 8192, -8192};
    double spectrum[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
    FFTCalculator calculator(4, Int16Array::View(samples, 4), DoubleArray::View(spectrum, 4));
    calculator.Calculate();
    EXPECT_NEAR(spectrum[2], 0.25, 1e-16);
    EXPECT_EQ(spectrum[3], kSentinel);
}

// --- Failures ------------------------------------------------------------------------------------

TEST(CalculatorFailures, RejectsBlockLengthsBelowOne) {
    for (const std::int32_t n : {0, -1, -4096, std::numeric_limits<std::int32_t>::min()}) {
        SCOPED_TRACE("N = " + std::to_string(n));
        try {
            // Both arrays are valid, so the block length is the only possible cause of the
            // exception.
            FFTCalculator calculator(n, Int16Array::New(4), DoubleArray::New(4));
            FAIL() << "no exception";
        } catch (const InvalidLengthException& e) {
            EXPECT_EQ(e.Length(), n);
            EXPECT_NE(std::string(e.what()).find("got " + std::to_string(n)), std::string::npos) << e.what();
            // Compiles only if InvalidLengthException derives publicly from std::invalid_argument,
            // so callers can catch it by the standard type.
            const std::invalid_argument& standard = e;
            (void)standard;
        }
    }
}

// A null array is a length of -1 here.
struct FailureCase {
    const char* name;
    std::int32_t n;
    std::int32_t samplesLength;
    std::int32_t spectrumLength;
    bool indexError;            // IndexOutOfRangeException, else NullReferenceException
    // The first index past the end of a short array equals that array's length, so this one number
    // is checked against both Index() and Length().
    std::int32_t failingIndex;  // for index errors
    std::int32_t binsWritten;   // spectrum elements that get new values before the failure
};

TEST(CalculatorFailures, FailAtTheDocumentedPointAndLeaveTheDocumentedState) {
    // N = 16 needs 16 samples and 9 bins. All samples are read before any bin is written, so a
    // sample failure leaves 0 new bins. A spectrum of length 5 receives bins 0 to 4 and then fails
    // at index 5.
    const std::vector<FailureCase> cases = {
        {"short sample array", 16, 10, 9, true, 10, 0},
        {"empty sample array", 16, 0, 9, true, 0, 0},
        {"sample array one short", 16, 15, 9, true, 15, 0},
        {"short spectrum array", 16, 16, 5, true, 5, 5},
        {"empty spectrum array", 16, 16, 0, true, 0, 0},
        {"spectrum array without the Nyquist bin", 16, 16, 8, true, 8, 8},
        {"null sample array", 16, -1, 9, false, 0, 0},
        {"null spectrum array", 16, 16, -1, false, 0, 0},
        {"both short: the samples fail first", 16, 3, 2, true, 3, 0},
        {"short samples with a null spectrum: the samples fail first", 16, 10, -1, true, 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::int16_t> block = RandomBlock(static_cast<std::size_t>(c.n), 99);
        // Computed with arrays of full length, as the reference for the bins that are written
        // before a failure.
        const std::vector<double> good = SpectrumOf(block);

        Int16Array samples;
        // A length of -1 skips the allocation and leaves the default handle, which is null.
        if (c.samplesLength >= 0) {
            samples = Int16Array::New(c.samplesLength);
            std::copy_n(block.begin(), std::min(c.samplesLength, c.n), samples.Data());
        }
        DoubleArray spectrum;
        if (c.spectrumLength >= 0) {
            spectrum = Filled(c.spectrumLength, kSentinel);
        }
        FFTCalculator calculator(c.n, samples, spectrum);
        for (int attempt = 0; attempt < 2; ++attempt) {  // the object stays usable; the failure repeats
            SCOPED_TRACE("attempt " + std::to_string(attempt));
            if (c.indexError) {
                try {
                    calculator.Calculate();
                    FAIL() << "no exception";
                } catch (const IndexOutOfRangeException& e) {
                    EXPECT_EQ(e.Index(), c.failingIndex);
                    EXPECT_EQ(e.Length(), c.failingIndex);
                    EXPECT_NE(std::string(e.what()).find(std::to_string(c.failingIndex)), std::string::npos);
                }
            } else {
                EXPECT_THROW(calculator.Calculate(), NullReferenceException);
            }
            // A null spectrum has no elements to inspect, so only the exception is checked, on
            // both attempts.
            if (spectrum.IsNull()) {
                continue;
            }
            // The array is not refilled between attempts, so the second pass also shows that a
            // repeated failure writes no further than the first.
            for (std::int32_t k = 0; k < spectrum.Length(); ++k) {
                if (k < c.binsWritten) {
                    EXPECT_EQ(spectrum[k], good[static_cast<std::size_t>(k)]) << "bin " << k;
                } else {
                    EXPECT_EQ(spectrum[k], kSentinel) << "element " << k;
                }
            }
        }
    }
}

// --- Lifecycle -----------------------------------------------------------------------------------

// The plan and the complex arrays have one owner: a copy or a move would release them twice.
static_assert(!std::is_copy_constructible_v<FFTCalculator> && !std::is_copy_assignable_v<FFTCalculator>);
static_assert(!std::is_move_constructible_v<FFTCalculator> && !std::is_move_assignable_v<FFTCalculator>);

TEST(CalculatorLifecycle, DisposeTwiceThenDestroyIsHarmless) {
    auto calculator = std::make_unique<FFTCalculator>(64, Int16Array::New(64), DoubleArray::New(33));
    calculator->Dispose();
    calculator->Dispose();
    calculator.reset();  // destructor after Dispose()
}

TEST(CalculatorLifecycle, CalculateAfterDisposeThrowsAndTouchesNothing) {
    Int16Array samples = SamplesOf({16384, 0, -16384, 0});
    DoubleArray spectrum = Filled(3, kSentinel);
    FFTCalculator calculator(4, samples, spectrum);
    calculator.Dispose();
    EXPECT_THROW(calculator.Calculate(), ObjectDisposedException);
    EXPECT_EQ(Contents(spectrum), std::vector<double>(3, kSentinel));
    // Catching by std::logic_error checks the base class as well: an exception of an unrelated
    // type would leave the try block and fail the test.
    try {
        calculator.Calculate();
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("FFTCalculator"), std::string::npos) << e.what();
    }
}

TEST(CalculatorLifecycle, TwoCalculatorsOnTheSameArraysAreIndependent) {
    const std::vector<std::int16_t> block = RandomBlock(48, 5);
    Int16Array samples = SamplesOf(block);
    DoubleArray spectrum = DoubleArray::New(Bins(48));
    // Both calculators share the caller's arrays, but each has its own plan and complex arrays, so
    // disposing the first must leave the second able to write the result.
    FFTCalculator first(48, samples, spectrum);
    FFTCalculator second(48, samples, spectrum);
    first.Dispose();
    EXPECT_THROW(first.Calculate(), ObjectDisposedException);
    second.Calculate();
    EXPECT_EQ(Contents(spectrum), SpectrumOf(block));
}

// Records what Dispose() passes to the virtual slot.
class RecordingCalculator : public FFTCalculator {
public:
    using FFTCalculator::Dispose;  // keep Dispose() visible beside the override
    using FFTCalculator::FFTCalculator;
    // One entry per call of the virtual overload, in call order.
    std::vector<bool> received;

    // Gives the tests a way to the protected overload with false, which the public Dispose() does
    // not pass.
    void DisposeWithoutReleasing() { Dispose(false); }

protected:
    void Dispose(bool disposing) override {
        received.push_back(disposing);
        // Forwarding to the base does the actual release. Without it, Calculate() would still work
        // after Dispose() and DisposeReachesTheOverrideWithTrue would fail.
        FFTCalculator::Dispose(disposing);
    }
};

TEST(CalculatorLifecycle, DisposeReachesTheOverrideWithTrue) {
    RecordingCalculator calculator(8, Int16Array::New(8), DoubleArray::New(5));
    // Calling through the interface reference checks that the override is reached by virtual
    // dispatch from the base type, not just from the derived class.
    Quorvane::Runtime::IDisposable& disposable = calculator;
    disposable.Dispose();
    EXPECT_EQ(calculator.received, std::vector<bool>{true});
    EXPECT_THROW(calculator.Calculate(), ObjectDisposedException);
}

TEST(CalculatorLifecycle, DisposeFalseReleasesNothing) {
    Int16Array samples = SamplesOf({16384, 0});
    DoubleArray spectrum = DoubleArray::New(2);
    RecordingCalculator calculator(2, samples, spectrum);
    calculator.DisposeWithoutReleasing();
    // Must still succeed, since false leaves the plan and the arrays in place. The samples scale
    // to {0.5, 0}, so both bins read 0.5 / 2 = 0.25.
    calculator.Calculate();
    EXPECT_EQ(Contents(spectrum), (std::vector<double>{0.25, 0.25}));
    EXPECT_EQ(calculator.received, std::vector<bool>{false});
}

// Construction and disposal on many threads at once: FFTW's planner is not thread-safe, so this
// crashes or corrupts plans unless the library serialises it.
TEST(CalculatorThreads, ConstructComputeAndDisposeOnManyThreads) {
    const std::vector<std::int32_t> lengths = {30, 64, 100, 128, 210, 256};
    std::vector<std::vector<double>> expected;
    for (const std::int32_t n : lengths) {
        // Computed on one thread before the others start. The seed is the length itself, so each
        // thread can rebuild the same block.
        expected.push_back(SpectrumOf(RandomBlock(static_cast<std::size_t>(n), static_cast<std::uint32_t>(n))));
    }
    std::vector<std::thread> threads;
    // One slot per thread, and the vector is never resized while they run, so the counters need no
    // lock. They are read only after the joins.
    std::vector<int> mismatches(8, 0);
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        // `t` is captured by value because the loop goes on changing it; everything else is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // Each thread starts at a different offset and cycles through the 6 lengths, so
                // different sizes are planned at the same moment. Threads 0 and 6 start on the
                // same length, which also puts equal plans side by side.
                const std::size_t which = (t + static_cast<std::size_t>(round)) % lengths.size();
                const std::int32_t n = lengths[which];
                DoubleArray spectrum = DoubleArray::New(Bins(n));
                FFTCalculator calculator(
                    n, SamplesOf(RandomBlock(static_cast<std::size_t>(n), static_cast<std::uint32_t>(n))), spectrum);
                calculator.Calculate();
                if (Contents(spectrum) != expected[which]) {
                    ++mismatches[t];
                }
                // Disposes explicitly, and the destructor follows at the end of the round, so both
                // run while other threads are planning.
                calculator.Dispose();
            }
        });
    }
    // Every thread must be joined before the vector is destroyed, since destroying a joinable
    // std::thread calls std::terminate.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(mismatches.size(), 0));
}

}  // namespace
