// SegmentSpectra against a direct DFT in long double of each detrended, weighted, padded segment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "quorvane/SegmentSpectra.h"
#include "quorvane/runtime/errors.h"

namespace {

using Quorvane::Detrend;
using Quorvane::SegmentAverage;
using Quorvane::SegmentOptions;
using Quorvane::SegmentOutput;
using Quorvane::SegmentSpectra;

// Checks segment-wise spectra by computing the same numbers a second, slower way and comparing.
// The helpers up to the first test supply seeded noise, weights, a long double reference and a
// valid set of options, which the tests then vary. A test builds a SegmentSpectra from such
// options, asks it how many segments and bins to expect, and sizes its buffers from that or from
// fixed counts. Accuracy tests allow a small rounding error, while the layout, threading, float
// and planning tests compare exact bits. The last two tests cover refused options and refused
// calls, and that a refused call leaves the output buffer alone.
std::vector<double> Noise(std::size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<double> normal(0.3, 1.0);  // an offset, so that detrending matters
    std::vector<double> x(n);
    for (std::size_t j = 0; j < n; ++j) {
        x[j] = normal(generator) + 0.01 * static_cast<double>(j);  // and a slope
    }
    return x;
}

// The weights lie between 0.3 and 1.3 and are never zero, so each sample of a segment counts in
// the result, and a weight applied at the wrong index changes the spectrum.
std::vector<double> Weights(std::int32_t length) {
    std::vector<double> w(static_cast<std::size_t>(length));
    for (std::int32_t j = 0; j < length; ++j) {
        w[static_cast<std::size_t>(j)] = 0.3 + std::sin(0.7 * j) * std::sin(0.7 * j);  // nothing symmetric
    }
    return w;
}

// The spectrum of one segment as the header defines it, in long double.
std::vector<long double> ReferenceSegment(const SegmentOptions& o, const double* y) {
    // y must point at o.length contiguous samples; the caller gathers them first when the signal
    // is strided.
    const std::int32_t l = o.length;
    std::vector<long double> d(static_cast<std::size_t>(l));
    long double mean = 0.0L;
    for (std::int32_t j = 0; j < l; ++j) {
        mean += static_cast<long double>(y[j]);
    }
    mean /= l;
    long double slope = 0.0L;
    // Measured from the centre, the positions sum to zero, so the fitted line is just mean + slope
    // * (j - centre) and the two can be found separately. For 16 samples the centre is 7.5.
    const long double centre = (l - 1) / 2.0L;
    // With a single sample the spread is zero and the slope would be 0/0, so it stays 0 and only
    // the mean is removed.
    if (o.detrend == Detrend::Linear && l > 1) {
        long double moment = 0.0L;
        long double spread = 0.0L;
        for (std::int32_t j = 0; j < l; ++j) {
            moment += (j - centre) * (static_cast<long double>(y[j]) - mean);
            spread += (j - centre) * (j - centre);
        }
        slope = moment / spread;
    }
    for (std::int32_t j = 0; j < l; ++j) {
        long double v = static_cast<long double>(y[j]);
        // For Constant the slope is still 0 here, so the same expression removes the mean alone.
        if (o.detrend != Detrend::None) {
            v -= mean + slope * (j - centre);
        }
        d[static_cast<std::size_t>(j)] = v * static_cast<long double>(o.weights[static_cast<std::size_t>(j)]);
    }
    const std::int32_t m = o.nfft;
    // A one-sided spectrum has 9 bins for nfft 16 and 8 for nfft 15, as the division rounds down.
    const std::int32_t bins = o.onesided ? m / 2 + 1 : m;
    const long double pi = 3.141592653589793238462643383279502884L;
    std::vector<long double> out(static_cast<std::size_t>(bins));
    for (std::int32_t k = 0; k < bins; ++k) {
        long double re = 0.0L;
        long double im = 0.0L;
        // The sum stops at the segment's length: the padding up to nfft is zeros and would add
        // nothing.
        for (std::int32_t j = 0; j < l; ++j) {
            // Reducing j*k modulo nfft first keeps the angle within one turn, where cos and sin
            // lose no accuracy to a large argument. With nfft 25, j = 8 and k = 24 give 192, which
            // becomes 17. The product is 64-bit so that it cannot overflow.
            const long double angle = -2.0L * pi * static_cast<long double>((static_cast<std::int64_t>(j) * k) % m) / m;
            re += d[static_cast<std::size_t>(j)] * std::cos(angle);
            im += d[static_cast<std::size_t>(j)] * std::sin(angle);
        }
        const long double square = re * re + im * im;
        if (o.output == SegmentOutput::Power) {
            // One-sided power folds each negative frequency onto its positive twin, except for
            // bins that have no twin. For nfft 16 the limit is 8, so bins 1 to 7 double and bins 0
            // and 8 do not; for nfft 15 it is also 8, and bins 1 to 7 are all but bin 0.
            const bool doubled = o.onesided && k >= 1 && k < (m + 1) / 2;
            out[static_cast<std::size_t>(k)] = square * static_cast<long double>(o.scale) * (doubled ? 2 : 1);
        } else {
            // The scale goes under the root, and a magnitude is not doubled even when one-sided.
            out[static_cast<std::size_t>(k)] = std::sqrt(square * static_cast<long double>(o.scale));
        }
    }
    return out;
}

// The weights are made to match the length, since a different count is refused. The scale is
// neither 1 nor a power of two, so leaving it out or applying it twice shows up.
SegmentOptions Options(std::int32_t length, std::int32_t step, std::int32_t nfft, Detrend detrend, bool onesided,
                       SegmentOutput output, std::int32_t threads = 1) {
    SegmentOptions o;
    o.length = length;
    o.step = step;
    o.nfft = nfft;
    o.weights = Weights(length);
    o.detrend = detrend;
    o.onesided = onesided;
    o.output = output;
    o.scale = 0.37;
    o.threads = threads;
    return o;
}

// length and step count samples, while stride is the distance in array elements from one sample to
// the next, so it multiplies both when indexing the signal.
struct Case {
    std::int32_t length, step, nfft;
    Detrend detrend;
    bool onesided;
    SegmentOutput output;
    std::ptrdiff_t stride;
};

// Each segment of a signal, with its layout of rows of segments and of rows of bins.
TEST(SegmentSpectra, EverySegmentMatchesTheDirectTransform) {
    const Case cases[] = {
        {16, 8, 16, Detrend::Constant, true, SegmentOutput::Power, 1},
        {15, 5, 15, Detrend::Linear, true, SegmentOutput::Power, 1},  // odd: no Nyquist bin
        {10, 10, 24, Detrend::None, true, SegmentOutput::Power, 2},   // padded, abutting, strided
        {9, 4, 25, Detrend::Linear, false, SegmentOutput::Power, 3},  // two-sided, odd nfft
        {12, 7, 16, Detrend::Constant, false, SegmentOutput::Magnitude, 1},
        {1, 1, 1, Detrend::Linear, true, SegmentOutput::Power, 1},  // one sample: the mean alone
        {1, 1, 4, Detrend::None, true, SegmentOutput::Magnitude, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length << " step " << c.step << " nfft " << c.nfft
                                        << " detrend " << static_cast<int>(c.detrend) << " onesided " << c.onesided
                                        << " stride " << c.stride);
        const SegmentOptions o = Options(c.length, c.step, c.nfft, c.detrend, c.onesided, c.output);
        SegmentSpectra spectra(o);
        // The count is not a whole number of steps in most cases: for length 16 and step 8, 83
        // samples give 9 segments that end at sample 80, and the last 3 must be ignored.
        const std::int64_t count = 5 * c.length + 3;
        const std::vector<double> x = Noise(static_cast<std::size_t>(count * c.stride), 7);
        const std::int64_t segments = spectra.Segments(count);
        ASSERT_EQ(segments, (count - c.length) / c.step + 1);
        const std::int32_t bins = spectra.Bins();
        // Neither a power nor a magnitude can be negative, so an entry that was never written
        // stands out as -1.
        std::vector<double> rows(static_cast<std::size_t>(segments * bins), -1.0);
        std::vector<double> columns(rows.size(), -1.0);
        // The last two arguments are the distances between segments and between bins. Here each
        // segment is a row of consecutive bins; the second call swaps the roles, so each bin is a
        // row of consecutive segments.
        ASSERT_EQ(
            spectra.Compute(x.data(), count, c.stride, rows.data(), static_cast<std::int64_t>(rows.size()), bins, 1),
            segments);
        ASSERT_EQ(spectra.Compute(x.data(), count, c.stride, columns.data(), static_cast<std::int64_t>(columns.size()),
                                  1, segments),
                  segments);
        for (std::int64_t s = 0; s < segments; ++s) {
            std::vector<double> y(static_cast<std::size_t>(c.length));
            for (std::int32_t j = 0; j < c.length; ++j) {
                // Sample j of segment s is found before the stride is applied: with step 4 and
                // stride 3, s = 2 and j = 1 read element 27.
                y[static_cast<std::size_t>(j)] = x[static_cast<std::size_t>((s * c.step + j) * c.stride)];
            }
            const std::vector<long double> expected = ReferenceSegment(o, y.data());
            long double largest = 0.0L;
            for (const long double value : expected) {
                largest = std::max(largest, value);
            }
            for (std::int32_t k = 0; k < bins; ++k) {
                const double got = rows[static_cast<std::size_t>(s * bins + k)];
                // The tolerance follows the segment's largest bin, because a transform's rounding
                // error spreads over all bins and can exceed a tiny bin's own value. The 1e-300
                // keeps the bound above zero where the whole expected spectrum is zero, as for one
                // sample less its mean.
                EXPECT_NEAR(got, static_cast<double>(expected[static_cast<std::size_t>(k)]),
                            1e-12 * static_cast<double>(largest) + 1e-300)
                    << "segment " << s << " bin " << k;
                // The layout may only change where a value goes, so this comparison is exact.
                EXPECT_EQ(got, columns[static_cast<std::size_t>(k * segments + s)]);
            }
        }
    }
}

// The mean and the median (numpy's, over the bias) of the segments' spectra, for odd and even
// segment counts.
TEST(SegmentSpectra, AveragesAreTheMeanAndTheBiasCorrectedMedian) {
    for (const std::int32_t extra : {0, 4}) {  // 9 and 10 segments
        SCOPED_TRACE(testing::Message() << "extra samples " << extra);
        const SegmentOptions o = Options(8, 4, 8, Detrend::Constant, true, SegmentOutput::Power);
        SegmentSpectra spectra(o);
        const std::int64_t count = 40 + extra;
        const std::vector<double> x = Noise(static_cast<std::size_t>(count), 11);
        const std::int64_t segments = spectra.Segments(count);
        const std::int32_t bins = spectra.Bins();
        std::vector<double> each(static_cast<std::size_t>(segments * bins));
        // The separate spectra are the source for both expected averages, so this test checks the
        // averaging and leaves the transform to the test above.
        spectra.Compute(x.data(), count, 1, each.data(), static_cast<std::int64_t>(each.size()), bins, 1);
        std::vector<double> mean(static_cast<std::size_t>(bins));
        std::vector<double> median(static_cast<std::size_t>(bins));
        ASSERT_EQ(spectra.Average(x.data(), count, 1, SegmentAverage::Mean, mean.data(), bins), segments);
        ASSERT_EQ(spectra.Average(x.data(), count, 1, SegmentAverage::Median, median.data(), bins), segments);
        double bias = 1.0;
        // The upper limit divides as integers, so 9 and 10 segments both run to i = 4 and share a
        // bias of about 0.7456.
        for (std::int64_t i = 1; i <= (segments - 1) / 2; ++i) {
            bias += 1.0 / static_cast<double>(2 * i + 1) - 1.0 / static_cast<double>(2 * i);
        }
        for (std::int32_t k = 0; k < bins; ++k) {
            std::vector<double> column;
            double sum = 0.0;
            for (std::int64_t s = 0; s < segments; ++s) {
                column.push_back(each[static_cast<std::size_t>(s * bins + k)]);
                sum += column.back();
            }
            // The median is taken for each bin on its own, so the middle values of neighbouring
            // bins may come from different segments.
            std::sort(column.begin(), column.end());
            const std::size_t n = column.size();
            // Nine values give column[4]; ten give the mean of column[4] and column[5].
            const double middle = n % 2 == 1 ? column[n / 2] : (column[n / 2 - 1] + column[n / 2]) / 2.0;
            EXPECT_NEAR(mean[static_cast<std::size_t>(k)], sum / static_cast<double>(n), 1e-14 * sum) << "bin " << k;
            EXPECT_NEAR(median[static_cast<std::size_t>(k)], middle / bias, 1e-14 * middle) << "bin " << k;
        }
    }
}

// Every result has the same bits whatever the number of threads.
TEST(SegmentSpectra, AnyThreadCountGivesTheSameBits) {
    const std::int64_t count = 32 * 5000 + 17;  // many blocks of segments
    const std::vector<double> x = Noise(static_cast<std::size_t>(count), 3);
    std::vector<double> eachOne, meanOne, medianOne;
    // One thread must stay first in the list, because its results are the ones that the later
    // counts are compared with.
    for (const std::int32_t threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        SegmentSpectra spectra(Options(64, 32, 96, Detrend::Linear, true, SegmentOutput::Power, threads));
        const std::int32_t bins = spectra.Bins();
        std::vector<double> each(static_cast<std::size_t>(spectra.Segments(count) * bins));
        std::vector<double> mean(static_cast<std::size_t>(bins));
        std::vector<double> median(static_cast<std::size_t>(bins));
        spectra.Compute(x.data(), count, 1, each.data(), static_cast<std::int64_t>(each.size()), bins, 1);
        spectra.Average(x.data(), count, 1, SegmentAverage::Mean, mean.data(), bins);
        spectra.Average(x.data(), count, 1, SegmentAverage::Median, median.data(), bins);
        if (threads == 1) {
            eachOne = each;
            meanOne = mean;
            medianOne = median;
            continue;
        }
        // Floating-point sums depend on the order of addition, so a grouping of segments that
        // varied with the thread count could change the last bits and fail here.
        EXPECT_EQ(each, eachOne);
        EXPECT_EQ(mean, meanOne);
        EXPECT_EQ(median, medianOne);
    }
}

// float samples are the double samples of the same values.
TEST(SegmentSpectra, FloatInputIsItsValuesAsDouble) {
    SegmentSpectra spectra(Options(32, 16, 32, Detrend::Constant, true, SegmentOutput::Power));
    const std::vector<double> noise = Noise(200, 5);
    const std::vector<float> single(noise.begin(), noise.end());
    // The comparison needs the floats widened back, not the original noise, which lost digits when
    // it was narrowed. Widening is exact, so equal bits are a fair demand.
    const std::vector<double> widened(single.begin(), single.end());
    std::vector<double> fromFloat(17), fromDouble(17);
    spectra.Average(single.data(), 200, 1, SegmentAverage::Mean, fromFloat.data(), 17);
    spectra.Average(widened.data(), 200, 1, SegmentAverage::Mean, fromDouble.data(), 17);
    EXPECT_EQ(fromFloat, fromDouble);
}

// A line detrended linearly, and a constant detrended by its mean, leave nothing.
TEST(SegmentSpectra, DetrendingRemovesItsModel) {
    std::vector<double> line(100);
    for (std::size_t j = 0; j < line.size(); ++j) {
        line[j] = 0.04 + 3.0 * static_cast<double>(j);
    }
    const std::vector<double> constant(100, -2.5);
    struct {
        Detrend detrend;
        // The third case fits a line to a constant, where the slope has to come out as zero.
        const std::vector<double>* x;
    } cases[] = {{Detrend::Linear, &line}, {Detrend::Constant, &constant}, {Detrend::Linear, &constant}};
    for (const auto& c : cases) {
        SegmentSpectra spectra(Options(20, 10, 20, c.detrend, true, SegmentOutput::Power));
        std::vector<double> mean(11);
        spectra.Average(c.x->data(), 100, 1, SegmentAverage::Mean, mean.data(), 11);
        for (const double bin : mean) {
            // Bins are squared values, so 1e-20 allows a leftover of only about 1e-10 before
            // squaring, against samples as large as 297.
            EXPECT_LT(bin, 1e-20) << "detrend " << static_cast<int>(c.detrend);
        }
    }
}

// The reproducible plan is the same before and after the process's wisdom learns a measured plan
// for the length (an estimate would take that one, and round differently).
TEST(SegmentSpectra, TheReproduciblePlanIgnoresTheWisdom) {
    const std::int32_t n = 2048;
    const std::vector<double> x = Noise(20 * n, 9);
    // Each call constructs a new SegmentSpectra, so planning happens again with whatever wisdom
    // the process holds at that moment.
    auto average = [&](bool reproducible, Quorvane::PlanningMode planning) {
        SegmentOptions o = Options(n, n / 2, n, Detrend::None, true, SegmentOutput::Power);
        o.reproducible = reproducible;
        o.planning = planning;
        SegmentSpectra spectra(o);
        std::vector<double> out(static_cast<std::size_t>(spectra.Bins()));
        spectra.Average(x.data(), static_cast<std::int64_t>(x.size()), 1, SegmentAverage::Mean, out.data(),
                        spectra.Bins());
        return out;
    };
    // This has to run before the measured call, or there would be no result from before the wisdom
    // changed.
    const std::vector<double> before = average(true, Quorvane::PlanningMode::Estimate);
    const std::vector<double> measured = average(false, Quorvane::PlanningMode::Measure);  // into the wisdom
    // Measure is requested here as well, so the reproducible flag must override the planning mode,
    // not just the wisdom.
    EXPECT_EQ(average(true, Quorvane::PlanningMode::Measure), before);
    // This shows that the wisdom really did alter an ordinary plan; without it, the equality above
    // could hold simply because nothing had changed.
    EXPECT_NE(average(false, Quorvane::PlanningMode::Estimate), before);  // the wisdom's plan: other bits
    (void)measured;
}

TEST(SegmentSpectra, BadOptionsThrowDocumentedTypes) {
    // Every case starts from options that are valid and changes one field, so the exception can be
    // traced to that field.
    auto with = [](auto change) {
        SegmentOptions o = Options(8, 4, 8, Detrend::Constant, true, SegmentOutput::Power);
        change(o);
        return o;
    };
    // The 8 weights no longer match a length of 0 either, so the length has to be checked before
    // the weight count for this type to be thrown.
    EXPECT_THROW(SegmentSpectra(with([](SegmentOptions& o) { o.length = 0; })),
                 Quorvane::Runtime::InvalidLengthException);
    EXPECT_THROW(SegmentSpectra(with([](SegmentOptions& o) { o.step = 0; })),
                 Quorvane::Runtime::InvalidLengthException);
    // A transform of 7 points cannot hold a segment of 8 samples; nfft may pad a segment but not
    // cut it.
    EXPECT_THROW(SegmentSpectra(with([](SegmentOptions& o) { o.nfft = 7; })),
                 Quorvane::Runtime::InvalidLengthException);
    EXPECT_THROW(SegmentSpectra(with([](SegmentOptions& o) { o.threads = 257; })),
                 Quorvane::Runtime::InvalidLengthException);
    EXPECT_THROW(SegmentSpectra(with([](SegmentOptions& o) { o.weights.pop_back(); })), std::invalid_argument);
    // NaN compares false with everything, so a plain range test such as scale < 0 would let it
    // through.
    EXPECT_THROW(SegmentSpectra(with([](SegmentOptions& o) { o.scale = std::nan(""); })), std::invalid_argument);
    EXPECT_THROW(SegmentSpectra(with([](SegmentOptions& o) { o.detrend = static_cast<Detrend>(9); })),
                 std::invalid_argument);
    // This is a real planning mode, unlike the cast above, but it is refused for segment spectra.
    EXPECT_THROW(
        SegmentSpectra(with([](SegmentOptions& o) { o.planning = Quorvane::PlanningMode::EstimateThenMeasure; })),
        std::invalid_argument);
}

TEST(SegmentSpectra, BadCallsThrowAndWriteNothing) {
    SegmentSpectra spectra(Options(8, 4, 8, Detrend::Constant, true, SegmentOutput::Power));
    const std::vector<double> x = Noise(40, 1);  // 9 segments of 5 bins
    std::vector<double> out(45, -1.0);
    // The last bin of the last segment sits at index 8 * 5 + 4 = 44, so a size of 44 is one
    // element short.
    EXPECT_THROW(spectra.Compute(x.data(), 40, 1, out.data(), 44, 5, 1), Quorvane::Runtime::IndexOutOfRangeException);
    EXPECT_THROW(spectra.Average(x.data(), 40, 1, SegmentAverage::Mean, out.data(), 4),
                 Quorvane::Runtime::IndexOutOfRangeException);
    // The cast gives the null pointer an element type, which a bare nullptr does not carry.
    EXPECT_THROW(spectra.Compute(static_cast<const double*>(nullptr), 40, 1, out.data(), 45, 5, 1),
                 Quorvane::Runtime::NullReferenceException);
    // A negative count is an error, unlike a count that is merely too short for a segment, which
    // returns 0 below.
    EXPECT_THROW(spectra.Compute(x.data(), -1, 1, out.data(), 45, 5, 1), Quorvane::Runtime::InvalidLengthException);
    // Checked after all four refusals: arguments must be validated before the first write, not as
    // the output is filled.
    EXPECT_EQ(out, std::vector<double>(45, -1.0));
    // Fewer samples than one segment: no segment, nothing written.
    EXPECT_EQ(spectra.Average(x.data(), 7, 1, SegmentAverage::Median, out.data(), 5), 0);
    // An average over no segments has no value, so the caller's entries stay as they were and only
    // the returned 0 tells.
    EXPECT_EQ(out, std::vector<double>(45, -1.0));
}

}  // namespace
