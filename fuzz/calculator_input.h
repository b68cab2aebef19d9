// What an input of calculator_fuzz stands for, how it is decoded, how one is written, and the
// seeds: the fuzz target, the seed writer and the seed test share this header, so that the seeds
// stay what their names say when the decoding changes.
#ifndef QUORVANE_FUZZ_CALCULATOR_INPUT_H
#define QUORVANE_FUZZ_CALCULATOR_INPUT_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "seed_writer.h"

namespace QuorvaneFuzz {

enum class StepKind { Calculate, Dispose, NewSamples };

struct Step {
    StepKind kind;
    std::vector<std::int16_t> samples;  // NewSamples: the new contents of the whole sample array

    friend bool operator==(const Step& a, const Step& b) { return a.kind == b.kind && a.samples == b.samples; }
};

// A calculator of length n over a sample array and a spectrum array (length -1: a null array),
// with their first contents, and the calls made on it. For n < 1 the construction must fail and
// there are no steps.
struct CalculatorInput {
    std::int32_t n = 0;
    std::int32_t samplesLength = -1;
    std::int32_t spectrumLength = -1;
    std::vector<std::uint64_t> spectrumBits;  // the spectrum's first contents as bit patterns (any double)
    std::vector<std::int16_t> samples;
    std::vector<Step> steps;

    friend bool operator==(const CalculatorInput& a, const CalculatorInput& b) {
        return a.n == b.n && a.samplesLength == b.samplesLength && a.spectrumLength == b.spectrumLength &&
               a.spectrumBits == b.spectrumBits && a.samples == b.samples && a.steps == b.steps;
    }
};

constexpr std::int32_t kMinN = -2;
constexpr std::int32_t kMaxN = 80;
constexpr int kMaxSteps = 6;

inline std::int32_t Bins(std::int32_t n) {
    return n / 2 + 1;
}

// Array lengths run from -1 (null) to three past what the calculator needs.
inline std::int32_t MaxLength(std::int32_t needed) {
    return needed + 3;
}

inline double AsDouble(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline std::uint64_t BitsOf(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline CalculatorInput DecodeCalculatorInput(FuzzedDataProvider& data) {
    CalculatorInput input;
    input.n = data.ConsumeIntegralInRange<std::int32_t>(kMinN, kMaxN);
    input.samplesLength = data.ConsumeIntegralInRange<std::int32_t>(-1, MaxLength(input.n));
    input.spectrumLength = data.ConsumeIntegralInRange<std::int32_t>(-1, MaxLength(Bins(input.n)));
    for (std::int32_t i = 0; i < input.spectrumLength; ++i) {
        input.spectrumBits.push_back(data.ConsumeIntegral<std::uint64_t>());
    }
    for (std::int32_t i = 0; i < input.samplesLength; ++i) {
        input.samples.push_back(data.ConsumeIntegral<std::int16_t>());
    }
    if (input.n < 1) {
        return input;
    }
    while (static_cast<int>(input.steps.size()) < kMaxSteps && data.remaining_bytes() > 0) {
        // Calculate is twice as likely as the others.
        switch (data.ConsumeIntegralInRange<int>(0, 3)) {
            case 0:
            case 1:
                input.steps.push_back(Step{StepKind::Calculate, {}});
                break;
            case 2:
                input.steps.push_back(Step{StepKind::Dispose, {}});
                break;
            default: {
                Step step{StepKind::NewSamples, {}};
                for (std::int32_t i = 0; i < input.samplesLength; ++i) {
                    step.samples.push_back(data.ConsumeIntegral<std::int16_t>());
                }
                input.steps.push_back(step);
            }
        }
    }
    return input;
}

// The bytes that DecodeCalculatorInput turns into `input`.
inline std::vector<std::uint8_t> EncodeCalculatorInput(const CalculatorInput& input) {
    SeedWriter out;
    out.PutIntegralInRange<std::int32_t>(kMinN, kMaxN, input.n);
    out.PutIntegralInRange<std::int32_t>(-1, MaxLength(input.n), input.samplesLength);
    out.PutIntegralInRange<std::int32_t>(-1, MaxLength(Bins(input.n)), input.spectrumLength);
    for (const std::uint64_t bits : input.spectrumBits) {
        out.PutIntegral(bits);
    }
    for (const std::int16_t sample : input.samples) {
        out.PutIntegral(sample);
    }
    for (const Step& step : input.steps) {
        out.PutIntegralInRange(0, 3, step.kind == StepKind::Calculate ? 0 : step.kind == StepKind::Dispose ? 2 : 3);
        for (const std::int16_t sample : step.samples) {
            out.PutIntegral(sample);
        }
    }
    return out.Bytes();
}

// --- Seeds ----------------------------------------------------------------------------------------

// What the last Calculate of a seed (or, for n < 1, its construction) must end in.
enum class Outcome { Ok, InvalidLength, Disposed, NullReference, IndexOutOfRange };

struct CalculatorSeed {
    std::string name;
    CalculatorInput input;
    Outcome outcome;
    std::int32_t failingIndex;  // for IndexOutOfRange
};

// An input with `samplesLength` samples (-1: null) counting up from `firstSample` and a spectrum
// of `spectrumLength` elements (-1: null) holding `fill`.
inline CalculatorInput MakeInput(std::int32_t n, std::int32_t samplesLength, std::int32_t spectrumLength,
                                 std::vector<Step> steps, std::int16_t firstSample = 1000, double fill = -12345.5) {
    CalculatorInput input;
    input.n = n;
    input.samplesLength = samplesLength;
    input.spectrumLength = spectrumLength;
    input.spectrumBits.assign(static_cast<std::size_t>(spectrumLength < 0 ? 0 : spectrumLength), BitsOf(fill));
    for (std::int32_t i = 0; i < samplesLength; ++i) {
        input.samples.push_back(static_cast<std::int16_t>(firstSample + 977 * i));
    }
    input.steps = std::move(steps);
    return input;
}

inline std::vector<CalculatorSeed> CalculatorSeeds() {
    const Step calculate{StepKind::Calculate, {}};
    const Step dispose{StepKind::Dispose, {}};
    Step newSamples{StepKind::NewSamples, std::vector<std::int16_t>(16, -32768)};
    const double quietNan = std::numeric_limits<double>::quiet_NaN();
    return {
        {"invalid-n", MakeInput(0, 3, 1, {}), Outcome::InvalidLength, 0},
        {"n-one", MakeInput(1, 1, 1, {calculate}, -32768), Outcome::Ok, 0},
        {"valid-n16", MakeInput(16, 16, 9, {calculate, newSamples, calculate}), Outcome::Ok, 0},
        {"odd-n-long-arrays-nan", MakeInput(13, 16, 10, {calculate, calculate}, -5000, quietNan), Outcome::Ok, 0},
        {"prime-n79", MakeInput(79, 79, 40, {calculate}), Outcome::Ok, 0},
        {"null-samples", MakeInput(8, -1, 5, {calculate}), Outcome::NullReference, 0},
        {"null-spectrum", MakeInput(8, 8, -1, {calculate}), Outcome::NullReference, 0},
        {"short-samples", MakeInput(10, 9, 6, {calculate}), Outcome::IndexOutOfRange, 9},
        {"short-samples-null-spectrum", MakeInput(16, 10, -1, {calculate}), Outcome::IndexOutOfRange, 10},
        {"short-spectrum", MakeInput(33, 33, 12, {calculate}), Outcome::IndexOutOfRange, 12},
        {"dispose-then-calculate", MakeInput(40, 40, 21, {calculate, dispose, dispose, calculate}), Outcome::Disposed,
         0},
    };
}

}  // namespace QuorvaneFuzz

#endif
