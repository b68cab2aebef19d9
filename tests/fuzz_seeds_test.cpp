// The fuzz seeds are what their names say: each one's bytes decode, through FuzzedDataProvider and
// the fuzz target's own decoder, back to its description with nothing left over, and running the
// decoded input on a calculator ends the way the seed promises.
#include <fuzzer/FuzzedDataProvider.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "../fuzz/calculator_input.h"
#include "quorvane/FFTCalculator.h"

namespace {

using Quorvane::FFTCalculator;
using Quorvane::Runtime::DoubleArray;
using Quorvane::Runtime::IndexOutOfRangeException;
using Quorvane::Runtime::Int16Array;
using Quorvane::Runtime::InvalidLengthException;
using Quorvane::Runtime::NullReferenceException;
using Quorvane::Runtime::ObjectDisposedException;
using QuorvaneFuzz::Outcome;

// The index is the one the exception reported, and stays -1 for the other outcomes, so it means
// something only beside IndexOutOfRange.
struct Result {
    Outcome outcome;
    std::int64_t failingIndex;
};

// Runs an input as the calculator's caller would; the result of its last Calculate (or of the
// construction when that fails).
Result RunAsACaller(const QuorvaneFuzz::CalculatorInput& input) {
    // A negative length gives a default-constructed array, while 0 goes to New(), so a missing
    // array and an empty one remain separate cases.
    Int16Array samples = input.samplesLength < 0 ? Int16Array() : Int16Array::New(input.samplesLength);
    DoubleArray spectrum = input.spectrumLength < 0 ? DoubleArray() : DoubleArray::New(input.spectrumLength);
    // The copies are bounded by the input's vectors, not by the arrays, so an input must not hold
    // more elements than its stated length, and none for a negative one.
    std::copy(input.samples.begin(), input.samples.end(), samples.Data());
    std::transform(input.spectrumBits.begin(), input.spectrumBits.end(), spectrum.Data(), QuorvaneFuzz::AsDouble);
    try {
        FFTCalculator calculator(input.n, samples, spectrum);
        // An input with no Calculate step keeps this value, so a construction that succeeds counts
        // as Ok.
        Result result{Outcome::Ok, -1};
        for (const QuorvaneFuzz::Step& step : input.steps) {
            if (step.kind == QuorvaneFuzz::StepKind::Dispose) {
                calculator.Dispose();
            } else if (step.kind == QuorvaneFuzz::StepKind::NewSamples) {
                // The calculator was handed this same array, so writing through the local handle
                // is how a caller gives it new samples.
                std::copy(step.samples.begin(), step.samples.end(), samples.Data());
            } else {
                // Caught inside the loop so that the remaining steps still run and a later
                // Calculate overwrites the result. With Calculate, Dispose, Calculate, the last
                // call decides.
                try {
                    calculator.Calculate();
                    result = {Outcome::Ok, -1};
                } catch (const ObjectDisposedException&) {
                    result = {Outcome::Disposed, -1};
                } catch (const NullReferenceException&) {
                    result = {Outcome::NullReference, -1};
                } catch (const IndexOutOfRangeException& e) {
                    result = {Outcome::IndexOutOfRange, e.Index()};
                }
            }
        }
        return result;
    } catch (const InvalidLengthException&) {
        return {Outcome::InvalidLength, -1};
    }
}

TEST(FuzzSeeds, DecodeToTheirDescriptionWithNothingLeftOver) {
    for (const QuorvaneFuzz::CalculatorSeed& seed : QuorvaneFuzz::CalculatorSeeds()) {
        SCOPED_TRACE(seed.name);
        const std::vector<std::uint8_t> bytes = QuorvaneFuzz::EncodeCalculatorInput(seed.input);
        // The provider keeps a pointer into the vector and does not copy it, so the bytes have to
        // outlive it.
        FuzzedDataProvider data(bytes.data(), bytes.size());
        EXPECT_TRUE(QuorvaneFuzz::DecodeCalculatorInput(data) == seed.input);
        // Equality alone would miss surplus bytes at the end of decoding. A remainder means that
        // writer and decoder disagree on the layout.
        EXPECT_EQ(data.remaining_bytes(), 0u);
    }
}

TEST(FuzzSeeds, ReachTheOutcomeTheirNamesPromise) {
    // Kept in one variable because the any_of below needs begin and end from the same container.
    const auto seeds = QuorvaneFuzz::CalculatorSeeds();
    for (const QuorvaneFuzz::CalculatorSeed& seed : seeds) {
        SCOPED_TRACE(seed.name);
        const std::vector<std::uint8_t> bytes = QuorvaneFuzz::EncodeCalculatorInput(seed.input);
        FuzzedDataProvider data(bytes.data(), bytes.size());
        // Runs what the bytes decode to rather than seed.input, so the promised outcome is tied to
        // the bytes a fuzzer would be given.
        const Result result = RunAsACaller(QuorvaneFuzz::DecodeCalculatorInput(data));
        EXPECT_EQ(static_cast<int>(result.outcome), static_cast<int>(seed.outcome));
        if (seed.outcome == Outcome::IndexOutOfRange) {
            EXPECT_EQ(result.failingIndex, seed.failingIndex);
        }
    }
    // Between them the seeds reach every outcome, so the fuzzer starts from each failure point.
    for (const Outcome outcome :
         {Outcome::Ok, Outcome::InvalidLength, Outcome::Disposed, Outcome::NullReference, Outcome::IndexOutOfRange}) {
        EXPECT_TRUE(std::any_of(seeds.begin(), seeds.end(),
                                [outcome](const QuorvaneFuzz::CalculatorSeed& s) { return s.outcome == outcome; }))
            << "no seed ends in outcome " << static_cast<int>(outcome);
    }
}

TEST(FuzzSeeds, WriterIsTheInverseOfTheProviderAcrossRangesAndWidths) {
    QuorvaneFuzz::SeedWriter writer;
    // The width follows from the range: 80 - (-2) = 82 fits in one byte. The two calls cover its
    // ends, offsets 0 and 82.
    writer.PutIntegralInRange<std::int32_t>(-2, 80, -2);  // one byte
    writer.PutIntegralInRange<std::int32_t>(-2, 80, 80);
    writer.PutIntegralInRange<int>(0, 0, 0);   // no byte at all
    writer.PutIntegral<std::int16_t>(-32768);  // two bytes
    writer.PutIntegral<std::int16_t>(12345);
    // The range spans 140000, more than the 65535 two bytes can hold. The value -1 is stored as
    // offset 69999, which uses all three bytes' width.
    writer.PutIntegralInRange<std::int32_t>(-70000, 70000, -1);  // three bytes
    writer.PutIntegral<std::uint64_t>(0xFEDCBA9876543210);       // eight bytes
    // The full 64-bit range has 2^64 values, a count that itself overflows 64 bits, so the
    // extremes are tried here.
    writer.PutIntegral<std::int64_t>(std::numeric_limits<std::int64_t>::min());
    const std::vector<std::uint8_t> bytes = writer.Bytes();
    EXPECT_EQ(bytes.size(), 1u + 1u + 0u + 2u + 2u + 3u + 8u + 8u);
    FuzzedDataProvider data(bytes.data(), bytes.size());
    // Values must be read in the order and with the types and ranges they were written with, since
    // one wrong width shifts each value after it.
    EXPECT_EQ(data.ConsumeIntegralInRange<std::int32_t>(-2, 80), -2);
    EXPECT_EQ(data.ConsumeIntegralInRange<std::int32_t>(-2, 80), 80);
    EXPECT_EQ(data.ConsumeIntegralInRange<int>(0, 0), 0);
    EXPECT_EQ(data.ConsumeIntegral<std::int16_t>(), -32768);
    EXPECT_EQ(data.ConsumeIntegral<std::int16_t>(), 12345);
    EXPECT_EQ(data.ConsumeIntegralInRange<std::int32_t>(-70000, 70000), -1);
    EXPECT_EQ(data.ConsumeIntegral<std::uint64_t>(), 0xFEDCBA9876543210u);
    EXPECT_EQ(data.ConsumeIntegral<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(data.remaining_bytes(), 0u);
    // The offset 4 - (-1) = 5 would be reduced modulo 5 by the provider and come back as -1, so
    // the writer has to refuse it.
    EXPECT_THROW(writer.PutIntegralInRange<std::int32_t>(-1, 3, 4), std::invalid_argument);
}

}  // namespace
