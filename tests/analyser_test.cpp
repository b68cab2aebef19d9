// SpectrumAnalyser: where the blocks fall in the stream (hop below, at and above N), that any
// split of the pushes and any thread count give the same bits, the channels, the scalings on
// known signals, the averages against their formulas, Reset, the callback, every error; and the
// refined peaks. scipy's welch and spectrogram are compared in tests/python/analyser_scipy_test.py.
//
// Bit-for-bit comparisons are made between the runs of one analyser (Reset() in between), which
// keep their engines: two engines of a small or odd N may differ in their last bits where each
// chooses its transform kind by timing (see RealSpectrum.h). ThreadsGiveTheSameBits alone
// compares analysers of different engines, as the pool does.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/Planning.h"
#include "quorvane/RealSpectrum.h"
#include "quorvane/SpectrumAnalyser.h"
#include "quorvane/runtime/errors.h"

namespace {

using Quorvane::AnalyserOptions;
using Quorvane::Averaging;
using Quorvane::ChannelMix;
using Quorvane::PlanningMode;
using Quorvane::RealSpectrum;
using Quorvane::Scaling;
using Quorvane::SpectrumAnalyser;
using Quorvane::SpectrumAverage;
using Quorvane::SpectrumScale;
using Quorvane::Window;
using Quorvane::Runtime::IndexOutOfRangeException;
using Quorvane::Runtime::InvalidLengthException;
using Quorvane::Runtime::NullReferenceException;

constexpr double kSentinel = -12345.5;
constexpr double kPi = 3.14159265358979323846;

AnalyserOptions Options(std::int32_t n, std::int32_t hop, Window window = Window::Hann) {
    AnalyserOptions options;
    options.n = n;
    options.hop = hop;
    options.window = window;
    return options;
}

std::vector<double> Noise(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> values(count);
    for (double& v : values) {
        v = uniform(random);
    }
    return values;
}

// Every spectrum that pushing `values` in the pieces `sizes` gives (the rest in one last push).
template <typename Value>
std::vector<double> PushInPieces(SpectrumAnalyser& analyser, const std::vector<Value>& values,
                                 const std::vector<std::size_t>& sizes) {
    std::vector<double> all;
    std::size_t at = 0;
    const auto push = [&](std::size_t count) {
        const auto c = static_cast<std::int32_t>(count);
        std::vector<double> rows(static_cast<std::size_t>(analyser.SpectraFor(c) * analyser.Bins()));
        const std::int32_t made =
            analyser.Push(values.data() + at, c, rows.data(), static_cast<std::int32_t>(rows.size()));
        EXPECT_EQ(static_cast<std::size_t>(made) * static_cast<std::size_t>(analyser.Bins()), rows.size());
        all.insert(all.end(), rows.begin(), rows.end());
        at += count;
    };
    for (const std::size_t size : sizes) {
        push(std::min(size, values.size() - at));
    }
    push(values.size() - at);
    return all;
}

template <typename Value>
std::vector<double> PushAll(SpectrumAnalyser& analyser, const std::vector<Value>& values) {
    return PushInPieces(analyser, values, {});
}

// The spectra RealSpectrum gives for the blocks at b * hop of a mono stream.
std::vector<double> ExpectedBlocks(const std::vector<double>& mono, std::int32_t n, std::int32_t hop, Window window) {
    RealSpectrum engine(n, window);
    std::vector<double> all;
    std::vector<double> spectrum(static_cast<std::size_t>(engine.Bins()));
    for (std::size_t start = 0; start + static_cast<std::size_t>(n) <= mono.size();
         start += static_cast<std::size_t>(hop)) {
        engine.Compute(mono.data() + start, n, spectrum.data(), engine.Bins());
        all.insert(all.end(), spectrum.begin(), spectrum.end());
    }
    return all;
}

// Two spectra from different engines: equal to within a few roundings of the largest value.
void ExpectClose(const std::vector<double>& expected, const std::vector<double>& actual, std::size_t bins) {
    ASSERT_EQ(expected.size(), actual.size()) << "rows: " << expected.size() / bins << " expected";
    double largest = 0.0;
    for (const double v : expected) {
        largest = std::max(largest, std::fabs(v));
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (!(std::fabs(expected[i] - actual[i]) <= 1e-14 * largest)) {
            FAIL() << "row " << i / bins << ", bin " << i % bins << ": " << actual[i] << " instead of " << expected[i];
        }
    }
}

// Bit for bit, with the first difference named.
void ExpectSameBits(const std::vector<double>& expected, const std::vector<double>& actual, std::size_t bins) {
    ASSERT_EQ(expected.size(), actual.size()) << "rows: " << expected.size() / bins << " expected";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (!(expected[i] == actual[i])) {
            FAIL() << "row " << i / bins << ", bin " << i % bins << ": " << actual[i] << " instead of " << expected[i];
        }
    }
}

struct Blocking {
    std::int32_t n, hop;
};
// Odd and even N, hop below, at and above N, and the lengths 1 and 2.
const Blocking kBlockings[] = {{16, 4}, {16, 16}, {16, 23}, {15, 7}, {15, 40}, {1, 1}, {1, 3}, {2, 1}, {64, 48}};

TEST(SpectrumAnalyser, BlocksStartEveryHop) {
    const std::vector<double> mono = Noise(300, 1);
    for (const Blocking& b : kBlockings) {
        SCOPED_TRACE("N = " + std::to_string(b.n) + ", hop " + std::to_string(b.hop));
        SpectrumAnalyser analyser(Options(b.n, b.hop, Window::Hamming));
        const std::vector<double> expected = ExpectedBlocks(mono, b.n, b.hop, Window::Hamming);
        EXPECT_EQ(analyser.SpectraFor(300) * analyser.Bins(), static_cast<std::int64_t>(expected.size()));
        ExpectClose(expected, PushAll(analyser, mono), static_cast<std::size_t>(analyser.Bins()));
        EXPECT_EQ(analyser.Blocks() * analyser.Bins(), static_cast<std::int64_t>(expected.size()));
    }
}

// A split at every position, and pushes of one value, give what one push gives; with three
// channels a split falls inside frames too.
TEST(SpectrumAnalyser, AnySplitGivesTheSameSpectra) {
    struct Case {
        Blocking blocking;
        std::int32_t channels;
        ChannelMix mix;
        std::int32_t channel;
        Averaging averaging;
    };
    const Case cases[] = {
        {{16, 5}, 1, ChannelMix::One, 0, Averaging::None},       {{15, 22}, 1, ChannelMix::One, 0, Averaging::Mean},
        {{16, 16}, 3, ChannelMix::Mean, 0, Averaging::PeakHold}, {{15, 4}, 3, ChannelMix::One, 2, Averaging::None},
        {{8, 11}, 2, ChannelMix::One, 1, Averaging::Mean},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("N = " + std::to_string(c.blocking.n) + ", hop " + std::to_string(c.blocking.hop) + ", " +
                     std::to_string(c.channels) + " channels");
        AnalyserOptions options = Options(c.blocking.n, c.blocking.hop);
        options.channels = c.channels;
        options.mix = c.mix;
        options.channel = c.channel;
        options.averaging = c.averaging;
        const std::vector<double> values = Noise(static_cast<std::size_t>(90 * c.channels), 2);
        SpectrumAnalyser analyser(options);
        const std::vector<double> expected = PushAll(analyser, values);
        ASSERT_GT(expected.size(), 0u);
        const auto bins = static_cast<std::size_t>(analyser.Bins());
        for (std::size_t split = 0; split <= values.size(); ++split) {
            SCOPED_TRACE("split at " + std::to_string(split));
            analyser.Reset();
            ExpectSameBits(expected, PushInPieces(analyser, values, {split}), bins);
        }
        analyser.Reset();
        ExpectSameBits(expected, PushInPieces(analyser, values, std::vector<std::size_t>(values.size(), 1)), bins);
    }
}

// Channel `channel` alone, whatever the others hold; the mean is (x0 + x1 + x2) / 3 in that order.
TEST(SpectrumAnalyser, ChannelsAreSelectedOrMixed) {
    const std::int32_t n = 32, hop = 8, channels = 3;
    const std::vector<double> frames = Noise(static_cast<std::size_t>(channels) * 200, 3);
    std::vector<double> mean(200), second(200);
    for (std::size_t f = 0; f < 200; ++f) {
        mean[f] = (frames[3 * f] + frames[3 * f + 1] + frames[3 * f + 2]) / 3.0;
        second[f] = frames[3 * f + 1];
    }
    AnalyserOptions options = Options(n, hop);
    options.channels = channels;
    options.channel = 1;
    SpectrumAnalyser one(options);
    ExpectClose(ExpectedBlocks(second, n, hop, Window::Hann), PushAll(one, frames), n / 2 + 1);
    options.mix = ChannelMix::Mean;
    options.channel = 0;
    SpectrumAnalyser mixed(options);
    ExpectClose(ExpectedBlocks(mean, n, hop, Window::Hann), PushAll(mixed, frames), n / 2 + 1);
}

// int16_t is v * 2^-15 and float its own value, exactly as the same doubles.
TEST(SpectrumAnalyser, EveryValueTypeGivesTheSameSpectra) {
    std::vector<std::int16_t> shorts(200);
    std::vector<float> floats(200);
    std::vector<double> doubles(200);
    for (std::size_t i = 0; i < shorts.size(); ++i) {
        shorts[i] = static_cast<std::int16_t>((static_cast<int>(i) * 7919) % 65536 - 32768);
        doubles[i] = shorts[i] / 32768.0;
        floats[i] = static_cast<float>(doubles[i]);  // exact
    }
    SpectrumAnalyser analyser(Options(24, 10));
    const std::vector<double> expected = PushAll(analyser, doubles);
    analyser.Reset();
    ExpectSameBits(expected, PushAll(analyser, shorts), 13);
    analyser.Reset();
    ExpectSameBits(expected, PushAll(analyser, floats), 13);
}

// Sines of amplitude A exactly on a bin, in every scaling: Magnitude reads A/2, Amplitude A, Power
// A^2/2 and Density A^2/2 / ENBW; DC, the Nyquist bin of an even N and the last bin of an odd N too.
TEST(SpectrumAnalyser, ScalingsReadKnownLevels) {
    struct Case {
        std::int32_t n, bin;
        Window window;
        double enbwBins;  // S2 * N / S1^2
    };
    const Case cases[] = {{64, 5, Window::Rectangular, 1.0}, {64, 5, Window::Hann, 1.5},
                          {63, 0, Window::Hann, 1.5},        {64, 0, Window::Hann, 1.5},
                          {64, 32, Window::Hann, 1.5},       {63, 31, Window::Rectangular, 1.0}};
    const double amplitude = 0.75, rate = 8000.0;
    for (const Case& c : cases) {
        SCOPED_TRACE("N = " + std::to_string(c.n) + ", bin " + std::to_string(c.bin));
        std::vector<double> x(static_cast<std::size_t>(c.n));
        for (std::size_t j = 0; j < x.size(); ++j) {
            x[j] = amplitude * std::cos(2.0 * kPi * c.bin * static_cast<double>(j) / c.n);
        }
        // DC and Nyquist are cosines of full height: |X| / S1 is A there, not A/2.
        const bool edge = c.bin == 0 || 2 * c.bin == c.n;
        const double magnitude = edge ? amplitude : amplitude / 2;
        const double amplitudeReads = amplitude;
        const double power = edge ? amplitude * amplitude : amplitude * amplitude / 2;
        const double density = power / (c.enbwBins * rate / c.n);
        const std::pair<Scaling, double> expected[] = {{Scaling::Magnitude, magnitude},
                                                       {Scaling::Amplitude, amplitudeReads},
                                                       {Scaling::Power, power},
                                                       {Scaling::Density, density}};
        for (const auto& [scaling, level] : expected) {
            AnalyserOptions options = Options(c.n, c.n, c.window);
            options.scaling = scaling;
            options.sampleRate = rate;
            SpectrumAnalyser analyser(options);
            std::vector<double> row(static_cast<std::size_t>(analyser.Bins()));
            ASSERT_EQ(analyser.Push(x.data(), c.n, row.data(), analyser.Bins()), 1);
            EXPECT_NEAR(row[static_cast<std::size_t>(c.bin)], level, 1e-13 * level)
                << "scaling " << static_cast<int>(scaling);
        }
    }
}

// Mean, Exponential and PeakHold against their formulas, on blocks whose power changes.
TEST(SpectrumAnalyser, AveragesFollowTheirFormulas) {
    const std::int32_t n = 16, hop = 12;
    const double rate = 1000.0, timeConstant = 0.05;
    std::vector<double> x = Noise(400, 4);
    for (std::size_t i = 200; i < x.size(); ++i) {
        x[i] *= 0.1;  // a step down in level halfway
    }
    SpectrumAnalyser plain(Options(n, hop));
    const std::vector<double> m = PushAll(plain, x);
    const std::size_t bins = n / 2 + 1, blocks = m.size() / bins;
    const double alpha = 1.0 - std::exp(-hop / (timeConstant * rate));
    for (const Averaging averaging : {Averaging::Mean, Averaging::Exponential, Averaging::PeakHold}) {
        for (const Scaling scaling : {Scaling::Magnitude, Scaling::Power}) {
            SCOPED_TRACE("averaging " + std::to_string(static_cast<int>(averaging)) + ", scaling " +
                         std::to_string(static_cast<int>(scaling)));
            AnalyserOptions options = Options(n, hop);
            options.averaging = averaging;
            options.scaling = scaling;
            options.sampleRate = rate;
            options.timeConstant = timeConstant;
            SpectrumAnalyser analyser(options);
            const std::vector<double> rows = PushAll(analyser, x);
            ASSERT_EQ(rows.size(), m.size());
            for (std::size_t k = 0; k < bins; ++k) {
                const double d = k == 0 || k == bins - 1 || scaling == Scaling::Magnitude ? 1.0 : 2.0;
                double q = 0.0, sum = 0.0;
                for (std::size_t b = 0; b < blocks; ++b) {
                    const double p = m[b * bins + k] * m[b * bins + k];
                    sum += p;
                    if (averaging == Averaging::Mean) {
                        q = sum / static_cast<double>(b + 1);
                    } else if (averaging == Averaging::Exponential) {
                        q = b == 0 ? p : q + alpha * (p - q);
                    } else {
                        q = b == 0 ? p : std::max(q, p);
                    }
                    const double expected = scaling == Scaling::Power ? d * q : std::sqrt(q);
                    ASSERT_NEAR(rows[b * bins + k], expected, 1e-14 * expected) << "block " << b << ", bin " << k;
                }
            }
        }
    }
}

// A time constant of T seconds: after the step, the average has moved 1 - 1/e of the way at T.
TEST(SpectrumAnalyser, ExponentialTimeConstantIsInSeconds) {
    const std::int32_t n = 8, hop = 8;
    const double rate = 800.0, timeConstant = 0.5;  // 50 blocks
    AnalyserOptions options = Options(n, hop, Window::Rectangular);
    options.averaging = Averaging::Exponential;
    options.scaling = Scaling::Power;
    options.sampleRate = rate;
    options.timeConstant = timeConstant;
    SpectrumAnalyser analyser(options);
    const std::vector<double> zeros(n, 0.0), ones(n, 1.0);  // DC power 0, then 1
    analyser.Push(zeros.data(), n, nullptr, 0);
    for (int b = 0; b < 50; ++b) {
        analyser.Push(ones.data(), n, nullptr, 0);
    }
    std::vector<double> latest(5);
    ASSERT_EQ(analyser.Latest(latest.data(), 5), 51);
    EXPECT_NEAR(latest[0], 1.0 - std::exp(-1.0), 1e-12);
}

TEST(SpectrumAnalyser, ThreadsGiveTheSameBits) {
    // Odd N, and even N up to 128, choose each engine's transform kind by timing (see
    // RealSpectrum.h); the engines must come out the same for these to pass. Even N above 128
    // always take the real-input transform.
    for (const Blocking b : {Blocking{256, 64}, Blocking{45, 11}, Blocking{64, 16}, Blocking{33, 50}}) {
        for (const Averaging averaging : {Averaging::None, Averaging::Mean}) {
            SCOPED_TRACE("N = " + std::to_string(b.n) + ", hop " + std::to_string(b.hop));
            const std::vector<double> x = Noise(20000, 5);
            AnalyserOptions options = Options(b.n, b.hop, Window::BlackmanHarris);
            options.averaging = averaging;
            SpectrumAnalyser serial(options);
            const std::vector<double> expected = PushInPieces(serial, x, {1, 5000, 3});
            for (const std::int32_t threads : {2, 3, 8}) {
                SCOPED_TRACE(std::to_string(threads) + " threads");
                options.threads = threads;
                SpectrumAnalyser parallel(options);
                ExpectSameBits(expected, PushInPieces(parallel, x, {1, 5000, 3}),
                               static_cast<std::size_t>(b.n / 2 + 1));
            }
        }
    }
}

// The callback sees every row in order, also when no buffer is given; Latest() the last one.
// Without averaging a threaded push keeps only its last block for Latest(), and a callback alone
// sees Magnitude blocks where the engines wrote them.
void ForgetWisdom() {
    const Quorvane::Planning::Lock lock;
    fftw_forget_wisdom();
}

// Every planning mode: the spectra agree with Measure's within rounding, and once measured any
// thread count gives the same bits as one thread (Measure and Estimate from the first block on;
// EstimateThenMeasure from the push after the wait, since the switch needs a push to happen and
// the second analyser may already find the first's measurement in the wisdom). Which plan each
// push ran is seen through a seam in real_spectrum_modes_seam_test.
TEST(SpectrumAnalyser, PlanningModesAgreeAndGiveTheSameBitsForAnyThreads) {
    const std::vector<double> x = Noise(12000, 9);
    const std::vector<double> firstHalf(x.begin(), x.begin() + 6000);
    const std::vector<double> secondHalf(x.begin() + 6000, x.end());
    const std::int32_t n = 384;  // not planned by any other test here
    // No averaging: each row is its block alone, whichever plan an earlier block ran.
    AnalyserOptions options = Options(n, 96, Window::Hamming);
    SpectrumAnalyser measured(options);
    const std::vector<double> reference = PushAll(measured, firstHalf);
    const std::vector<double> referenceRest = PushAll(measured, secondHalf);
    const auto bins = static_cast<std::size_t>(n / 2 + 1);
    for (const PlanningMode mode : {PlanningMode::Measure, PlanningMode::Estimate, PlanningMode::EstimateThenMeasure}) {
        SCOPED_TRACE("mode " + std::to_string(static_cast<int>(mode)));
        options.planning = mode;
        ForgetWisdom();
        options.threads = 1;
        SpectrumAnalyser serial(options);
        options.threads = 3;
        SpectrumAnalyser parallel(options);
        std::vector<std::vector<double>> first, second;
        for (SpectrumAnalyser* analyser : {&serial, &parallel}) {
            if (mode != PlanningMode::EstimateThenMeasure) {
                EXPECT_EQ(analyser->IsMeasured(), mode == PlanningMode::Measure);
            }
            first.push_back(PushInPieces(*analyser, firstHalf, {1000, 7}));
            ExpectClose(reference, first.back(), bins);
        }
        for (SpectrumAnalyser* analyser : {&serial, &parallel}) {
            EXPECT_EQ(analyser->WaitUntilMeasured(std::chrono::hours(1)), mode != PlanningMode::Estimate);
            EXPECT_EQ(analyser->IsMeasured(), mode != PlanningMode::Estimate);
            second.push_back(PushInPieces(*analyser, secondHalf, {3000}));
            ExpectClose(referenceRest, second.back(), bins);
        }
        if (mode != PlanningMode::EstimateThenMeasure) {
            ExpectSameBits(first[0], first[1], bins);
        }
        ExpectSameBits(second[0], second[1], bins);
    }
}

TEST(SpectrumAnalyser, CallbackAndLatestSeeEveryRow) {
    for (const Averaging averaging : {Averaging::PeakHold, Averaging::None})
        for (const std::int32_t threads : {1, 4}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, averaging " +
                         std::to_string(static_cast<int>(averaging)));
            std::vector<double> seen;
            std::vector<std::int64_t> numbers;
            AnalyserOptions options = Options(20, 6);
            options.threads = threads;
            options.averaging = averaging;
            options.onSpectrum = [&](const double* spectrum, std::int32_t bins, std::int64_t block) {
                EXPECT_EQ(bins, 11);
                seen.insert(seen.end(), spectrum, spectrum + bins);
                numbers.push_back(block);
            };
            const std::vector<double> x = Noise(500, 6);
            SpectrumAnalyser analyser(options);
            std::vector<double> latest(11, kSentinel);
            EXPECT_EQ(analyser.Latest(latest.data(), 11), 0);
            EXPECT_EQ(latest, std::vector<double>(11, kSentinel));

            const std::vector<double> rows = PushInPieces(analyser, x, {250});
            ExpectSameBits(rows, seen, 11);
            for (std::size_t i = 0; i < numbers.size(); ++i) {
                EXPECT_EQ(numbers[i], static_cast<std::int64_t>(i));
            }
            EXPECT_EQ(analyser.Latest(latest.data(), 11), static_cast<std::int64_t>(numbers.size()));
            ExpectSameBits(std::vector<double>(rows.end() - 11, rows.end()), latest, 11);

            // The same pushes with no buffer: the callback alone sees the rows.
            analyser.Reset();
            seen.clear();
            EXPECT_EQ(analyser.Push(x.data(), 250, nullptr, 0) + analyser.Push(x.data() + 250, 250, nullptr, 0),
                      static_cast<std::int32_t>(rows.size() / 11));
            ExpectSameBits(rows, seen, 11);
            EXPECT_EQ(analyser.Latest(latest.data(), 11), static_cast<std::int64_t>(rows.size() / 11));
            ExpectSameBits(std::vector<double>(rows.end() - 11, rows.end()), latest, 11);
        }
}

// After Reset() the analyser gives what it gave new: samples, the partial frame (where it is and,
// for the mean, its sum so far), skip and average all forgotten. The pushes before Reset() end 1
// and 2 values into a frame of 3, inside a skip and inside a block. The rectangular window weighs
// a block's first sample, which a stale sum would change, as much as the others (Hann gives it 0).
TEST(SpectrumAnalyser, ResetStartsOver) {
    struct Case {
        ChannelMix mix;
        std::int32_t channel;
    };
    const std::vector<double> x = Noise(300, 7);  // whole frames
    for (const Case& c : {Case{ChannelMix::Mean, 0}, Case{ChannelMix::One, 1}}) {
        AnalyserOptions options = Options(12, 17, Window::Rectangular);
        options.channels = 3;
        options.mix = c.mix;
        options.channel = c.channel;
        options.averaging = Averaging::Mean;
        for (const std::ptrdiff_t before : {3 * 14 + 1, 3 * 20 + 2}) {  // samples 0 .. 13 (skip), 0 .. 19 (block 1)
            SCOPED_TRACE(std::string(c.mix == ChannelMix::Mean ? "mean" : "channel 1") + ", " + std::to_string(before) +
                         " values before Reset()");
            SpectrumAnalyser analyser(options);
            const std::vector<double> expected = PushAll(analyser, x);
            analyser.Reset();
            PushAll(analyser, std::vector<double>(x.begin(), x.begin() + before));
            ASSERT_EQ(analyser.Blocks(), 1);
            analyser.Reset();
            EXPECT_EQ(analyser.Blocks(), 0);
            ExpectSameBits(expected, PushAll(analyser, x), 7);
        }
    }
}

TEST(SpectrumAnalyser, BadOptionsAreRefusedWithTheirValues) {
    struct Case {
        const char* what;
        std::function<void(AnalyserOptions&)> change;
        const char* message;  // a part of what() that names the value
        bool invalidLength;   // InvalidLengthException, else std::invalid_argument
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"n 0", [](AnalyserOptions& o) { o.n = 0; }, "got 0", true},
        {"hop -3", [](AnalyserOptions& o) { o.hop = -3; }, "got -3", true},
        {"channels 0", [](AnalyserOptions& o) { o.channels = 0; }, "got 0", true},
        {"threads 0", [](AnalyserOptions& o) { o.threads = 0; }, "from 1 to 256, got 0", true},
        {"threads 257", [](AnalyserOptions& o) { o.threads = 257; }, "got 257", true},
        {"window 9", [](AnalyserOptions& o) { o.window = static_cast<Window>(9); }, "window value 9", false},
        {"mix 2", [](AnalyserOptions& o) { o.mix = static_cast<ChannelMix>(2); }, "mix value 2", false},
        {"scaling -1", [](AnalyserOptions& o) { o.scaling = static_cast<Scaling>(-1); }, "scaling value -1", false},
        {"averaging 4", [](AnalyserOptions& o) { o.averaging = static_cast<Averaging>(4); }, "averaging value 4",
         false},
        {"planning 3", [](AnalyserOptions& o) { o.planning = static_cast<PlanningMode>(3); }, "planning value 3",
         false},
        {"channel 2 of 2", [](AnalyserOptions& o) { o.channels = 2, o.channel = 2; }, "channel 2 does not exist",
         false},
        {"channel -1", [](AnalyserOptions& o) { o.channel = -1; }, "channel -1", false},
        {"rate NaN", [nan](AnalyserOptions& o) { o.sampleRate = nan; }, "got NaN", false},
        {"rate -1", [](AnalyserOptions& o) { o.sampleRate = -1.0; }, "got -1", false},
        {"density without a rate", [](AnalyserOptions& o) { o.scaling = Scaling::Density; }, "Density", false},
        {"exponential without a rate",
         [](AnalyserOptions& o) { o.averaging = Averaging::Exponential, o.timeConstant = 1.0; }, "sampleRate", false},
        {"exponential without a time constant",
         [](AnalyserOptions& o) { o.averaging = Averaging::Exponential, o.sampleRate = 1.0; }, "timeConstant", false},
        {"time constant +inf", [](AnalyserOptions& o) { o.timeConstant = std::numeric_limits<double>::infinity(); },
         "got +inf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnalyserOptions options = Options(16, 8);
        c.change(options);
        try {
            SpectrumAnalyser analyser(options);
            ADD_FAILURE() << "no exception";
        } catch (const InvalidLengthException& e) {
            EXPECT_TRUE(c.invalidLength) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.invalidLength) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// A bad push consumes nothing and writes nothing: the next good push gives what it gives after
// Reset().
TEST(SpectrumAnalyser, BadPushesChangeNothing) {
    const std::vector<double> x = Noise(100, 8);
    const std::int32_t rows = 11;  // of 100 values
    const std::int32_t needed = rows * 9;
    std::vector<double> buffer(static_cast<std::size_t>(needed), kSentinel);
    SpectrumAnalyser analyser(Options(16, 8));
    const double* null = nullptr;
    EXPECT_THROW(analyser.Push(null, 100, buffer.data(), needed), NullReferenceException);
    EXPECT_THROW(analyser.Push(null, 0, nullptr, 0), NullReferenceException);
    EXPECT_THROW(analyser.Push(x.data(), 100, nullptr, needed), NullReferenceException);
    EXPECT_THROW(analyser.Push(x.data(), -1, buffer.data(), needed), InvalidLengthException);
    EXPECT_THROW(analyser.Push(x.data(), 100, buffer.data(), -1), InvalidLengthException);
    try {
        analyser.Push(x.data(), 100, buffer.data(), needed - 1);
        ADD_FAILURE() << "no exception for a short buffer";
    } catch (const IndexOutOfRangeException& e) {
        EXPECT_EQ(e.Index(), needed - 1);
    }
    EXPECT_THROW(analyser.Latest(nullptr, 9), NullReferenceException);
    EXPECT_THROW(analyser.Latest(buffer.data(), -2), InvalidLengthException);
    EXPECT_THROW(analyser.Latest(buffer.data(), 8), IndexOutOfRangeException);
    EXPECT_EQ(buffer, std::vector<double>(buffer.size(), kSentinel));
    EXPECT_EQ(analyser.Blocks(), 0);
    const std::vector<double> afterBadPushes = PushAll(analyser, x);
    analyser.Reset();
    ExpectSameBits(PushAll(analyser, x), afterBadPushes, 9);
}

// The rows a push writes must not overlap its input: with hop < B they would overwrite values
// not yet read. In place, rows starting inside the input, and input starting inside the rows are
// refused before anything is consumed or written; rows just after the input are fine.
TEST(SpectrumAnalyser, SpectraOverlappingTheInputAreRefusedAndChangeNothing) {
    const std::vector<double> x = Noise(100, 9);
    SpectrumAnalyser fresh(Options(16, 4));
    const std::vector<double> expected = PushAll(fresh, x);
    const auto needed = static_cast<std::ptrdiff_t>(expected.size());  // 22 rows of 9
    struct Case {
        const char* name;
        std::ptrdiff_t input, rows;  // where each starts in one buffer
    };
    const Case cases[] = {
        {"in place", 0, 0},
        {"rows from the input's middle on", 0, 50},
        {"the rows' last value on the input's first", needed - 1, 0},
        {"input from the rows' middle on", 120, 0},
        {"rows just after the input", 0, 100},
        {"rows just before the input", needed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::ptrdiff_t first = std::min(c.input, c.rows);
        std::vector<double> buffer(static_cast<std::size_t>(std::max(c.input + 100, c.rows + needed) - first),
                                   kSentinel);
        double* const input = buffer.data() + (c.input - first);
        double* const rows = buffer.data() + (c.rows - first);
        std::copy(x.begin(), x.end(), input);
        const std::vector<double> before = buffer;
        const bool overlap = c.input < c.rows + needed && c.rows < c.input + 100;
        SpectrumAnalyser analyser(Options(16, 4));
        if (overlap) {
            try {
                analyser.Push(input, 100, rows, static_cast<std::int32_t>(needed));
                ADD_FAILURE() << "no exception";
            } catch (const std::invalid_argument& e) {
                EXPECT_NE(std::string(e.what()).find("22 rows of 9 doubles to write (1584 bytes) overlap the input's "
                                                     "100 values (800 bytes)"),
                          std::string::npos)
                    << e.what();
            }
            EXPECT_EQ(buffer, before);
            EXPECT_EQ(analyser.Blocks(), 0);
            std::vector<double> apart(expected.size());
            analyser.Push(input, 100, apart.data(), static_cast<std::int32_t>(needed));
            ExpectClose(expected, apart, 9);
        } else {
            EXPECT_EQ(analyser.Push(input, 100, rows, static_cast<std::int32_t>(needed)), 22);
            ExpectClose(expected, std::vector<double>(rows, rows + needed), 9);
            EXPECT_TRUE(std::equal(x.begin(), x.end(), input));
        }
    }
}

// SpectrumScale and SpectrumAverage, fed the blocks of an engine of their own, give the analyser's
// rows and average to the bit, for every scaling and averaging: they are what it computes with.
TEST(SpectrumAverage, EqualsTheAnalyserForEveryScalingAndAveraging) {
    const std::int32_t n = 256, hop = 96, bins = n / 2 + 1;  // even N above 128: one transform kind
    const std::vector<double> x = Noise(4000, 11);
    RealSpectrum engine(n, Window::FlatTop);
    std::vector<std::vector<double>> blocks;
    for (std::size_t start = 0; start + n <= x.size(); start += hop) {
        blocks.emplace_back(static_cast<std::size_t>(bins));
        engine.Compute(x.data() + start, n, blocks.back().data(), bins);
    }
    for (const Scaling scaling : {Scaling::Magnitude, Scaling::Amplitude, Scaling::Power, Scaling::Density}) {
        const SpectrumScale scale(n, Window::FlatTop, scaling, 8000.0);
        for (const Averaging averaging :
             {Averaging::None, Averaging::Mean, Averaging::Exponential, Averaging::PeakHold}) {
            SCOPED_TRACE("scaling " + std::to_string(static_cast<int>(scaling)) + ", averaging " +
                         std::to_string(static_cast<int>(averaging)));
            AnalyserOptions options = Options(n, hop, Window::FlatTop);
            options.scaling = scaling;
            options.averaging = averaging;
            options.sampleRate = 8000.0;
            options.timeConstant = 0.05;
            SpectrumAnalyser analyser(options);
            const std::vector<double> rows = PushInPieces(analyser, x, {});
            ASSERT_EQ(rows.size(), blocks.size() * static_cast<std::size_t>(bins));

            SpectrumAverage average(options);
            std::vector<double> result(static_cast<std::size_t>(bins), kSentinel), scaled(result);
            for (std::size_t b = 0; b < blocks.size(); ++b) {
                average.Add(blocks[b].data(), bins);
                ASSERT_EQ(average.Result(result.data(), bins), static_cast<std::int64_t>(b + 1));
                const std::vector<double> row(rows.begin() + static_cast<std::ptrdiff_t>(b * bins),
                                              rows.begin() + static_cast<std::ptrdiff_t>((b + 1) * bins));
                ExpectSameBits(row, result, static_cast<std::size_t>(bins));
                if (averaging == Averaging::None) {  // the scaling of the block itself
                    scale.Apply(blocks[b].data(), bins, scaled.data(), bins);
                    ExpectSameBits(row, scaled, static_cast<std::size_t>(bins));
                    for (const std::int32_t k : {0, 1, bins - 2, bins - 1}) {
                        EXPECT_EQ(scale.Of(k, blocks[b][static_cast<std::size_t>(k)]),
                                  row[static_cast<std::size_t>(k)]);
                    }
                }
            }
            average.Reset();
            EXPECT_EQ(average.Blocks(), 0);
            average.Add(blocks.back().data(), bins);
            analyser.Reset();
            const std::int64_t one = analyser.Push(x.data() + (blocks.size() - 1) * hop, n, nullptr, 0);
            ASSERT_EQ(one, 1);
            std::vector<double> latest(static_cast<std::size_t>(bins));
            analyser.Latest(latest.data(), bins);
            average.Result(result.data(), bins);
            ExpectSameBits(latest, result, static_cast<std::size_t>(bins));
        }
    }
}

// The factors on known bins: DC and (even N) Nyquist are not doubled, the last bin of odd N is;
// Density's are d[k] * S1^2 / (fs * S2), with S1^2 / S2 = 2N/3 for Hann.
TEST(SpectrumScale, FactorsOfKnownBins) {
    struct Case {
        std::int32_t n;
        Scaling scaling;
        double fs;
        std::vector<double> factors;  // every bin
    };
    const double density = (2.0 * 8 / 3.0) / 100.0;  // Hann, N = 8: S1^2 / S2 = 2N/3, over fs
    const Case cases[] = {
        {8, Scaling::Magnitude, 0.0, {1, 1, 1, 1, 1}},
        {8, Scaling::Amplitude, 0.0, {1, 2, 2, 2, 1}},
        {7, Scaling::Amplitude, 0.0, {1, 2, 2, 2}},
        {7, Scaling::Power, 0.0, {1, 2, 2, 2}},
        {1, Scaling::Amplitude, 0.0, {1}},
        {2, Scaling::Power, 0.0, {1, 1}},
        {8, Scaling::Density, 100.0, {density, 2 * density, 2 * density, 2 * density, density}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("N = " + std::to_string(c.n) + ", scaling " + std::to_string(static_cast<int>(c.scaling)));
        const SpectrumScale scale(c.n, Window::Hann, c.scaling, c.fs);
        ASSERT_EQ(scale.Bins(), static_cast<std::int32_t>(c.factors.size()));
        for (std::size_t k = 0; k < c.factors.size(); ++k) {
            EXPECT_NEAR(scale.Factors()[k], c.factors[k], 1e-15 * c.factors[k]) << "bin " << k;
        }
        const double m = 0.375;
        const double expected = scale.Squares() ? m * m * c.factors.back() : m * c.factors.back();
        EXPECT_NEAR(scale.Of(scale.Bins() - 1, m), expected, 1e-15 * expected);
    }
}

TEST(SpectrumScale, BadArgumentsAreRefusedAndWriteNothing) {
    EXPECT_THROW(SpectrumScale(0, Window::Hann, Scaling::Amplitude), InvalidLengthException);
    EXPECT_THROW(SpectrumScale(8, static_cast<Window>(5), Scaling::Amplitude), std::invalid_argument);
    EXPECT_THROW(SpectrumScale(8, Window::Hann, static_cast<Scaling>(4)), std::invalid_argument);
    EXPECT_THROW(SpectrumScale(8, Window::Hann, Scaling::Density), std::invalid_argument);  // no rate
    EXPECT_THROW(SpectrumScale(8, Window::Hann, Scaling::Power, -1.0), std::invalid_argument);

    const SpectrumScale scale(8, Window::Hann, Scaling::Amplitude);
    EXPECT_THROW(scale.Of(-1, 1.0), IndexOutOfRangeException);
    EXPECT_THROW(scale.Of(5, 1.0), IndexOutOfRangeException);
    const std::vector<double> m(5, 0.5);
    std::vector<double> out(5, kSentinel);
    EXPECT_THROW(scale.Apply(nullptr, 5, out.data(), 5), NullReferenceException);
    EXPECT_THROW(scale.Apply(m.data(), 5, nullptr, 5), NullReferenceException);
    EXPECT_THROW(scale.Apply(m.data(), -1, out.data(), 5), InvalidLengthException);
    EXPECT_THROW(scale.Apply(m.data(), 4, out.data(), 5), IndexOutOfRangeException);
    EXPECT_THROW(scale.Apply(m.data(), 5, out.data(), 4), IndexOutOfRangeException);
    EXPECT_EQ(out, std::vector<double>(5, kSentinel));
}

TEST(SpectrumAverage, BadArgumentsAreRefusedAndChangeNothing) {
    AnalyserOptions options = Options(8, 0);  // the hop is read only by Exponential
    options.averaging = Averaging::Mean;
    SpectrumAverage average(options);
    const std::vector<double> m(5, 0.5);
    std::vector<double> out(5, kSentinel);
    EXPECT_THROW(average.Add(nullptr, 5), NullReferenceException);
    EXPECT_THROW(average.Add(m.data(), -1), InvalidLengthException);
    EXPECT_THROW(average.Add(m.data(), 4), IndexOutOfRangeException);
    EXPECT_EQ(average.Blocks(), 0);
    EXPECT_EQ(average.Result(out.data(), 5), 0);  // no block: nothing written
    EXPECT_EQ(out, std::vector<double>(5, kSentinel));
    EXPECT_THROW(average.Result(out.data(), 4), IndexOutOfRangeException);

    options.averaging = Averaging::Exponential;
    options.sampleRate = 100.0;
    options.timeConstant = 1.0;
    try {
        SpectrumAverage exponential(options);
        ADD_FAILURE() << "no exception for hop 0 with Exponential";
    } catch (const InvalidLengthException& e) {
        EXPECT_NE(std::string(e.what()).find("SpectrumAverage: the hop must be at least 1, got 0"), std::string::npos)
            << e.what();
    }
}

// A tone between bins: the refined position and level, for each window; the cases kept as bins.
TEST(Peaks, RefineTonesBetweenBins) {
    const std::int32_t n = 1024;
    const double amplitude = 0.5, bin = 100.3;
    std::vector<double> x(n);
    for (std::size_t j = 0; j < x.size(); ++j) {
        x[j] = amplitude * std::sin(2.0 * kPi * bin * static_cast<double>(j) / n);
    }
    for (const Window window : {Window::Rectangular, Window::Hann, Window::Hamming, Window::BlackmanHarris}) {
        SCOPED_TRACE("window " + std::to_string(static_cast<int>(window)));
        RealSpectrum engine(n, window);
        std::vector<double> spectrum(static_cast<std::size_t>(engine.Bins()));
        engine.Compute(x.data(), n, spectrum.data(), engine.Bins());
        Quorvane::Peak peaks[3];
        ASSERT_GE(Quorvane::StrongestPeaks(spectrum.data(), engine.Bins(), window, 3, peaks), 1);
        EXPECT_EQ(peaks[0].bin, 100);
        EXPECT_TRUE(peaks[0].refined);
        EXPECT_NEAR(peaks[0].position, bin, 2e-3);
        EXPECT_NEAR(peaks[0].level, amplitude / 2, 2e-3 * amplitude);
    }
    const double ends[] = {2.0, 1.0, 3.0};
    EXPECT_FALSE(Quorvane::RefinePeak(ends, 3, 0, Window::Hann).refined);
    EXPECT_FALSE(Quorvane::RefinePeak(ends, 3, 2, Window::Hann).refined);
    const double level[] = {0.0, 0.25, 1.0, 0.25, 0.0};
    const Quorvane::Peak centred = Quorvane::RefinePeak(level, 5, 2, Window::Hann);
    EXPECT_EQ(centred.position, 2.0);
    EXPECT_FALSE(centred.refined);
    Quorvane::Peak none[1];
    const double silent[] = {0.0, 0.0, 0.0};
    EXPECT_EQ(Quorvane::StrongestPeaks(silent, 3, Window::Hann, 1, none), 0);
    EXPECT_EQ(Quorvane::WindowResponse(Window::Hann, 0.0), 1.0);
    EXPECT_NEAR(Quorvane::WindowResponse(Window::Hann, 0.5), std::sin(kPi / 2) / (kPi / 2) / 0.75, 1e-15);

    EXPECT_THROW(Quorvane::RefinePeak(nullptr, 3, 0, Window::Hann), NullReferenceException);
    EXPECT_THROW(Quorvane::RefinePeak(ends, 0, 0, Window::Hann), InvalidLengthException);
    EXPECT_THROW(Quorvane::RefinePeak(ends, 3, 3, Window::Hann), IndexOutOfRangeException);
    EXPECT_THROW(Quorvane::RefinePeak(ends, 3, 1, static_cast<Window>(7)), std::invalid_argument);
    EXPECT_THROW(Quorvane::StrongestPeaks(ends, 3, Window::Hann, -1, none), InvalidLengthException);
    EXPECT_THROW(Quorvane::StrongestPeaks(ends, 3, Window::Hann, 1, nullptr), NullReferenceException);
}

// Near DC and Nyquist a real tone's spectrum holds its mirror image too, added with the tone's
// phase. Every peak there is either marked unrefined and kept as its bin, or refined to within
// 0.06 bin and 0.15 dB whatever the phase; the ones listed must come out as said.
TEST(Peaks, NearTheEndsThePeakIsRefinedOnlyWhereTheImagesAreSmall) {
    const std::int32_t n = 512, bins = n / 2 + 1;
    struct Case {
        Window window;
        double offset;  // bins from DC; each is tried from Nyquist as well
        bool refined;   // for every phase
    };
    const std::vector<Case> cases = {
        {Window::FlatTop, 1.3, false},         // once read 0.7 bins and 5 dB off
        {Window::FlatTop, 2.0, false},         //
        {Window::Hann, 0.75, false},           // once "refined" 0.75 bins and 2.8 dB off
        {Window::Hann, 1.0, false},            //
        {Window::BlackmanHarris, 1.3, false},  // once "refined" 0.74 bins and 1.2 dB off
        {Window::Rectangular, 1.3, false},     // once "refined" 0.59 bins and 0.9 dB off
        {Window::Rectangular, 2.5, false},     //
        {Window::Hann, 2.5, true},             // the images are small: the ratio still holds
        {Window::Hamming, 2.5, true},          //
        {Window::BlackmanHarris, 2.5, true},   //
        {Window::FlatTop, 3.25, true},         //
        {Window::Rectangular, 8.5, true},      //
    };
    std::vector<double> x(n), spectrum(bins);
    for (const Case& c : cases) {
        RealSpectrum engine(n, c.window, Quorvane::PlanningMode::Estimate);
        for (const double f : {c.offset, n / 2 - c.offset}) {
            for (int phase = 0; phase < 8; ++phase) {
                SCOPED_TRACE("window " + std::to_string(static_cast<int>(c.window)) + ", tone at bin " +
                             std::to_string(f) + ", phase " + std::to_string(phase) + "/8");
                for (std::size_t j = 0; j < x.size(); ++j) {
                    x[j] = std::cos(2.0 * kPi * f * static_cast<double>(j) / n +
                                    2.0 * kPi * static_cast<double>(phase) / 8);
                }
                engine.Compute(x.data(), n, spectrum.data(), bins);
                Quorvane::Peak peak{};
                ASSERT_EQ(Quorvane::StrongestPeaks(spectrum.data(), bins, c.window, 1, &peak), 1);
                EXPECT_EQ(peak.refined, c.refined);
                if (peak.refined) {
                    EXPECT_NEAR(peak.position, f, 0.06);
                    EXPECT_NEAR(20.0 * std::log10(peak.level / 0.5), 0.0, 0.15);
                } else {
                    EXPECT_EQ(peak.position, static_cast<double>(peak.bin));
                    EXPECT_EQ(peak.level, spectrum[static_cast<std::size_t>(peak.bin)]);
                }
            }
        }
    }
}

// What counts as a peak: a run of equal bins once, a shoulder never; and rounding noise is none: a
// silent or flat spectrum has none, and maxima at 1e-13 of the largest bin or below are skipped,
// while those clearly above that are kept.
TEST(Peaks, MaximaAboveRoundingNoise) {
    struct Case {
        const char* name;
        std::vector<double> spectrum;
        std::vector<std::int32_t> bins;  // the peaks found, strongest first
    };
    const double e = std::numeric_limits<double>::epsilon();
    const std::vector<Case> cases = {
        {"plateaus count once", {0.1, 0.5, 0.5, 0.2, 0.4, 0.4}, {1, 4}},
        {"a shoulder is no peak", {0.0, 0.5, 0.5, 1.0}, {3}},
        {"silent", {0, 0, 0, 0, 0}, {}},
        {"flat", {0.25, 0.25, 0.25, 0.25, 0.25}, {}},
        {"flat to rounding", {0.25, 0.25 * (1 + 2 * e), 0.25, 0.25 * (1 + e), 0.25 * (1 - e)}, {}},
        {"a tone over -298 dB of noise", {1e-15, 2e-15, 1e-15, 1.0, 0.5, 0, 3e-15, 0}, {3}},
        {"a tone over -240 dB of noise", {1e-12, 2e-12, 1e-12, 1.0, 0.5, 0, 3e-12, 0}, {3, 6, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bins = static_cast<std::int32_t>(c.spectrum.size());
        std::vector<Quorvane::Peak> peaks(c.spectrum.size());
        const std::int32_t found = Quorvane::StrongestPeaks(c.spectrum.data(), bins, Window::Hann, bins, peaks.data());
        std::vector<std::int32_t> listed;
        for (std::int32_t i = 0; i < found; ++i) {
            listed.push_back(peaks[static_cast<std::size_t>(i)].bin);
        }
        EXPECT_EQ(listed, c.bins);
    }
}

// Within a range of bins: the whole spectrum's peaks that lie there, strongest first, each refined
// over the whole spectrum, however many stronger ones lie outside; a range that does not fit is refused.
TEST(Peaks, WithinARangeOfBinsAreTheWholeSpectrumsPeaksThatLieThere) {
    // Maxima at 1 (0.9), 4 (0.3), 7 (0.8), 10 (0.2), 13 (0.6); a plateau 15-16 starts at 15.
    const std::vector<double> spectrum = {0.1,  0.9, 0.1, 0.05, 0.3, 0.1, 0.05, 0.8, 0.1,
                                          0.05, 0.2, 0.1, 0.05, 0.6, 0.1, 0.4,  0.4, 0.1};
    const auto bins = static_cast<std::int32_t>(spectrum.size());
    std::vector<Quorvane::Peak> whole(spectrum.size());
    whole.resize(
        static_cast<std::size_t>(Quorvane::StrongestPeaks(spectrum.data(), bins, Window::Hann, bins, whole.data())));
    struct Case {
        std::int32_t first, last, count;
        std::vector<std::int32_t> bins;
    };
    const std::vector<Case> cases = {
        {0, bins - 1, 3, {1, 7, 13}},
        {3, 11, 5, {7, 4, 10}},
        {3, 11, 1, {7}},
        {4, 4, 2, {4}},
        {16, 17, 2, {}},
        {8, 9, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " .. " + std::to_string(c.last));
        std::vector<Quorvane::Peak> peaks(static_cast<std::size_t>(c.count));
        const std::int32_t found =
            Quorvane::StrongestPeaks(spectrum.data(), bins, Window::Hann, c.count, peaks.data(), c.first, c.last);
        ASSERT_EQ(found, static_cast<std::int32_t>(c.bins.size()));
        for (std::int32_t i = 0; i < found; ++i) {
            const Quorvane::Peak& p = peaks[static_cast<std::size_t>(i)];
            EXPECT_EQ(p.bin, c.bins[static_cast<std::size_t>(i)]);
            const auto same =
                std::find_if(whole.begin(), whole.end(), [&](const Quorvane::Peak& q) { return q.bin == p.bin; });
            ASSERT_NE(same, whole.end());
            EXPECT_EQ(p.position, same->position);
            EXPECT_EQ(p.level, same->level);
        }
    }
    Quorvane::Peak peak{};
    for (const auto& [first, last] : {std::pair{-1, 3}, std::pair{5, 4}, std::pair{0, bins}, std::pair{bins, bins}}) {
        EXPECT_THROW(Quorvane::StrongestPeaks(spectrum.data(), bins, Window::Hann, 1, &peak, first, last),
                     Quorvane::Runtime::IndexOutOfRangeException)
            << first << " .. " << last;
    }
}

}  // namespace
