// The segment spectra of quorvane/SegmentSpectra.h: one FFTW real-input transform of length M per
// engine, segments handed out to the engines in blocks of a fixed size.
#include "quorvane/SegmentSpectra.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "quorvane/detail/FftwWorkspace.h"
#include "quorvane/runtime/errors.h"

namespace Quorvane {

namespace {

// Cuts a strided signal into segments and yields either the spectrum of each one or a single
// averaged spectrum. Both routes check their arguments, then go through ForEachSegment, which
// deals out blocks of segments by way of ParallelFor; a worker prepares and transforms each
// segment in its own engine and hands the bins to a visitor. ComputeFrom's visitor writes straight
// to the output, while AverageFrom's fills scratch_, which is reduced into result_ and expanded to
// the requested bins at the end. The engines and both buffers belong to the object and are reused
// from call to call, so two calls on one object must not overlap.
constexpr std::int64_t kBlock = 32;  // segments per block: the unit of work and of the mean's sums
constexpr std::int32_t kMaxThreads = 256;

// Runs body(item, worker) for items 0 .. count-1 on `threads` workers (the caller's thread is
// worker 0). Which worker takes an item varies; each item is computed by one worker alone.
void ParallelFor(std::int64_t count, std::int32_t threads,
                 const std::function<void(std::int64_t, std::int32_t)>& body) {
    std::atomic<std::int64_t> next{0};
    auto work = [&](std::int32_t worker) {
        // Each atomic increment hands out a distinct item, so no item is run twice or skipped. A
        // worker stops at its first number at or beyond count, which leaves the counter past count
        // by the number of workers.
        for (std::int64_t item = next++; item < count; item = next++) {
            body(item, worker);
        }
    };
    // No more workers than items are used. With count 0 this is 0, no thread is started, and
    // work(0) below finds nothing to do.
    const auto started = static_cast<std::int32_t>(std::min<std::int64_t>(threads, count));
    std::vector<std::thread> pool;
    // Reserving first means emplace_back never has to grow the vector. An allocation failure
    // therefore surfaces here, before any thread runs; thrown later, it would destroy joinable
    // threads, which ends the process.
    pool.reserve(started > 0 ? static_cast<std::size_t>(started - 1) : 0);
    for (std::int32_t worker = 1; worker < started; ++worker) {
        try {
            // The thread gets a copy of the lambda, but the lambda captures by reference, so all
            // workers draw from the same counter.
            pool.emplace_back(work, worker);
        } catch (const std::system_error&) {
            break;  // the workers already running, and this thread, take the rest
        }
    }
    work(0);
    // The threads refer to next and body in this call's frame, so all of them must have finished
    // before the function returns. Joining also makes their results visible to the caller's
    // thread.
    for (std::thread& thread : pool) {
        thread.join();
    }
}

void CheckOutput(const double* out, std::int64_t outLength, std::int64_t needed, const char* who) {
    if (out == nullptr) {
        throw Runtime::NullReferenceException(std::string(who) + ": the output pointer is null");
    }
    if (outLength < 0) {
        throw Runtime::InvalidLengthException(std::string(who) + ": the output length is negative", outLength);
    }
    // The exception carries outLength as the index because that is the first element past the
    // caller's buffer.
    if (outLength < needed) {
        throw Runtime::IndexOutOfRangeException(outLength, outLength);
    }
}

void CheckInput(const void* x, std::int64_t count, const char* who) {
    if (count < 0) {
        throw Runtime::InvalidLengthException(std::string(who) + ": the sample count is negative", count);
    }
    // A null pointer is accepted with count 0, since no sample is read then.
    if (x == nullptr && count > 0) {
        throw Runtime::NullReferenceException(std::string(who) + ": the input pointer is null");
    }
}

// The sum of f(j) for j = 0 .. n-1 in eight interleaved partial sums, added up in a fixed order (so
// the same bits on every call): eight chains of additions run at the adder's throughput, where
// one would wait for each addition's latency.
template <typename F>
double Sum(std::int32_t n, F f) {
    double lanes[8] = {};
    std::int32_t j = 0;
    // f is called exactly once for each j, in ascending order, which Transform relies on when its
    // f also stores the samples. For n = 11, j = 0 .. 7 go to the lanes and 8 .. 10 are added one
    // by one after the lanes are combined.
    for (; j + 8 <= n; j += 8) {
        for (int lane = 0; lane < 8; ++lane) {
            lanes[lane] += f(j + lane);
        }
    }
    double sum = ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
    for (; j < n; ++j) {
        sum += f(j);
    }
    return sum;
}

// scipy's bias of the median of n chi-square (2 degrees of freedom) values against their mean.
double MedianBias(std::int64_t n) {
    double bias = 1.0;
    // The sum is empty for n = 1 and 2, where median and mean agree, giving 1. For n = 3 or 4 it
    // has one term: 1 + 1/3 - 1/2 = 0.8333.
    for (std::int64_t i = 1; i <= (n - 1) / 2; ++i) {
        bias += 1.0 / static_cast<double>(2 * i + 1) - 1.0 / static_cast<double>(2 * i);
    }
    return bias;
}

}  // namespace

// One worker's transform and its buffers. An engine holds a single segment at a time, so it must
// not be shared by two workers running at once, and its output has to be used before the next
// Transform.
struct SegmentSpectra::Engine {
    Engine(std::int32_t nfft, PlanningMode mode, bool reproducible)
        // In place, whose estimate plans run faster for long transforms; the reproducible plan out
        // of place: in place it ran 4x slower in Dask's worker processes (seen, not explained).
        : fft(nfft,
              reproducible ? Detail::FftwWorkspace::Transform::RealToComplex
                           : Detail::FftwWorkspace::Transform::RealToComplexInPlace,
              reproducible                    ? Detail::FftwWorkspace::Planning::Reproducible
              : mode == PlanningMode::Measure ? Detail::FftwWorkspace::Planning::Measure
                                              : Detail::FftwWorkspace::Planning::Estimate) {}

    // Fills the input with one detrended, weighted and padded segment and runs the transform,
    // leaving the bins in fft.Out(). Float samples are widened to double here, before any
    // arithmetic. The trend is fitted to the unweighted samples, so the weights are applied only
    // after it is removed.
    template <typename Sample>
    void Transform(const SegmentOptions& o, const Sample* first, std::ptrdiff_t stride) {
        double* in = fft.In();
        const std::int32_t length = o.length;
        const double* w = o.weights.data();
        if (o.detrend == Detrend::None) {
            for (std::int32_t j = 0; j < length; ++j) {
                in[j] = w[j] * static_cast<double>(first[j * stride]);
            }
        } else {
            // One pass copies the samples and sums them.
            const double mean = Sum(length,
                                    [in, first, stride](std::int32_t j) {
                                        in[j] = static_cast<double>(first[j * stride]);
                                        return in[j];
                                    }) /
                                length;
            double slope = 0.0;
            const double centre = 0.5 * (length - 1);
            // A single sample has no slope: the divisor below would be 0 for length 1.
            if (o.detrend == Detrend::Linear && length > 1) {
                // The times j - centre add up to zero, so taking the mean off first leaves the
                // exact sum unchanged while keeping the terms small when the signal has a large
                // offset.
                const double moment =
                    Sum(length, [in, mean, centre](std::int32_t j) { return (j - centre) * (in[j] - mean); });
                const double l = length;
                // The closed form saves a second sum. For length 4 the times are -1.5, -0.5, 0.5,
                // 1.5, whose squares add up to 5, and 4 * (16 - 1) / 12 = 5. Working in double
                // keeps the cube of a long length from overflowing an integer.
                slope = moment / (l * (l * l - 1.0) / 12.0);  // sum of (j - centre)^2
            }
            if (o.detrend == Detrend::Constant) {
                for (std::int32_t j = 0; j < length; ++j) {
                    in[j] = w[j] * (in[j] - mean);
                }
            } else {
                for (std::int32_t j = 0; j < length; ++j) {
                    in[j] = w[j] * (in[j] - (mean + slope * (j - centre)));
                }
            }
        }
        // In place, the last transform overwrote the padding (out of place it stays zero).
        std::fill(in + length, in + o.nfft, 0.0);
        fft.Execute();
    }

    Detail::FftwWorkspace fft;
};

namespace {

// Transforms segments 0 .. segments-1 of x on the engines, in blocks of kBlock segments, and calls
// visit(block, segment, z) on the engine's thread with the segment's transform z (bins 0 .. M/2,
// re and im interleaved). Each block is visited by one thread, in segment order.
template <typename Engines, typename Sample, typename Visit>
void ForEachSegment(Engines& engines, const SegmentOptions& o, const Sample* x, std::ptrdiff_t stride,
                    std::int64_t segments, const Visit& visit) {
    // Rounded up, so a short last block is counted: 70 segments make 3 blocks, the last holding
    // segments 64 .. 69. The split depends on the segment count alone, not on the threads, which
    // keeps the order of the mean's sums fixed.
    const std::int64_t blocks = (segments + kBlock - 1) / kBlock;
    ParallelFor(blocks, o.threads, [&](std::int64_t block, std::int32_t worker) {
        // Worker numbers stay below o.threads, and the constructor made that many engines, so the
        // index is in range and each running worker has an engine to itself without a lock.
        auto& engine = *engines[static_cast<std::size_t>(worker)];
        const std::int64_t end = std::min(segments, (block + 1) * kBlock);
        for (std::int64_t s = block * kBlock; s < end; ++s) {
            engine.Transform(o, x + s * o.step * stride, stride);
            // The visitor must take what it needs from the bins before returning, because the next
            // segment reuses the engine's arrays.
            visit(block, s, engine.fft.Out());
        }
    });
}

}  // namespace

// All options are checked before the first engine is made, so a bad value costs no planning. Later
// code leans on these checks, for instance on step not being 0 when Segments divides by it.
SegmentSpectra::SegmentSpectra(SegmentOptions options) : options_(std::move(options)) {
    const SegmentOptions& o = options_;
    if (o.length < 1) {
        throw Runtime::InvalidLengthException("SegmentSpectra: the segment length must be at least 1", o.length);
    }
    if (o.step < 1) {
        throw Runtime::InvalidLengthException("SegmentSpectra: the step must be at least 1", o.step);
    }
    if (o.nfft < o.length) {
        throw Runtime::InvalidLengthException("SegmentSpectra: nfft must be at least the segment length " +
                                                  std::to_string(o.length) + ", got " + std::to_string(o.nfft),
                                              o.nfft);
    }
    if (o.threads < 1 || o.threads > kMaxThreads) {
        throw Runtime::InvalidLengthException(
            "SegmentSpectra: threads must be from 1 to 256, got " + std::to_string(o.threads), o.threads);
    }
    // The length is known to be positive by now, so the cast to an unsigned type cannot wrap.
    if (o.weights.size() != static_cast<std::size_t>(o.length)) {
        throw std::invalid_argument("SegmentSpectra: " + std::to_string(o.length) + " weights needed, got " +
                                    std::to_string(o.weights.size()));
    }
    // Written as a negated comparison so that NaN, for which every comparison is false, is
    // rejected too.
    if (!(o.scale >= 0.0) || !std::isfinite(o.scale)) {
        throw std::invalid_argument("SegmentSpectra: the scale must be finite and >= 0, got " +
                                    std::to_string(o.scale));
    }
    if (o.detrend != Detrend::None && o.detrend != Detrend::Constant && o.detrend != Detrend::Linear) {
        throw std::invalid_argument("SegmentSpectra: detrend value " + std::to_string(static_cast<int>(o.detrend)) +
                                    " is none of None, Constant, Linear");
    }
    if (o.output != SegmentOutput::Power && o.output != SegmentOutput::Magnitude) {
        throw std::invalid_argument("SegmentSpectra: output value " + std::to_string(static_cast<int>(o.output)) +
                                    " is neither Power nor Magnitude");
    }
    if (o.planning != PlanningMode::Measure && o.planning != PlanningMode::Estimate) {
        throw std::invalid_argument("SegmentSpectra: planning must be Measure or Estimate (value " +
                                    std::to_string(static_cast<int>(o.planning)) + ")");
    }
    engines_.reserve(static_cast<std::size_t>(o.threads));
    for (std::int32_t t = 0; t < o.threads; ++t) {
        engines_.push_back(std::make_unique<Engine>(o.nfft, o.planning, o.reproducible));
    }
}

// Defined here, where Engine is a complete type; the header only declares it, and unique_ptr needs
// the full type to delete one.
SegmentSpectra::~SegmentSpectra() = default;

std::int32_t SegmentSpectra::Bins() const noexcept {
    return options_.onesided ? options_.nfft / 2 + 1 : options_.nfft;
}

std::int64_t SegmentSpectra::Segments(std::int64_t count) const noexcept {
    // With count = 10, length = 4 and step = 3 this gives 6 / 3 + 1 = 3 segments, starting at 0, 3
    // and 6. Short signals need their own case because integer division rounds toward zero: count
    // = 3 would give -1 / 3 + 1 = 1.
    return count < options_.length ? 0 : (count - options_.length) / options_.step + 1;
}

std::int64_t SegmentSpectra::Compute(const double* x, std::int64_t count, std::ptrdiff_t stride, double* out,
                                     std::int64_t outLength, std::ptrdiff_t segmentStride, std::ptrdiff_t binStride) {
    return ComputeFrom(x, count, stride, out, outLength, segmentStride, binStride);
}

std::int64_t SegmentSpectra::Compute(const float* x, std::int64_t count, std::ptrdiff_t stride, double* out,
                                     std::int64_t outLength, std::ptrdiff_t segmentStride, std::ptrdiff_t binStride) {
    return ComputeFrom(x, count, stride, out, outLength, segmentStride, binStride);
}

std::int64_t SegmentSpectra::Average(const double* x, std::int64_t count, std::ptrdiff_t stride, SegmentAverage average,
                                     double* out, std::int32_t outLength) {
    return AverageFrom(x, count, stride, average, out, outLength);
}

std::int64_t SegmentSpectra::Average(const float* x, std::int64_t count, std::ptrdiff_t stride, SegmentAverage average,
                                     double* out, std::int32_t outLength) {
    return AverageFrom(x, count, stride, average, out, outLength);
}

// Needs no storage between transform and output: each worker scales its segment's bins and writes
// them directly. The value for segment s and bin k depends on that segment alone, so the order in
// which workers finish does not matter.
template <typename Sample>
std::int64_t SegmentSpectra::ComputeFrom(const Sample* x, std::int64_t count, std::ptrdiff_t stride, double* out,
                                         std::int64_t outLength, std::ptrdiff_t segmentStride,
                                         std::ptrdiff_t binStride) {
    CheckInput(x, count, "SegmentSpectra::Compute");
    const std::int64_t segments = Segments(count);
    const std::int32_t bins = Bins();
    if (segments == 0) {
        return 0;
    }
    // With negative strides the last segment's last bin would no longer be the furthest element,
    // and the length check below depends on that.
    if (segmentStride < 0 || binStride < 0) {
        throw std::invalid_argument("SegmentSpectra::Compute: the output strides must not be negative");
    }
    // The extent is the furthest index plus one. Three segments of 5 bins stored as rows (strides
    // 5 and 1) need 2 * 5 + 4 * 1 + 1 = 15 doubles.
    CheckOutput(out, outLength, (segments - 1) * segmentStride + (bins - 1) * binStride + 1, "SegmentSpectra::Compute");
    const SegmentOptions& o = options_;
    const std::int32_t half = o.nfft / 2;
    // For nfft = 8 this is 4, so bins 1 .. 3 are doubled and bins 0 and 4 are not; for nfft = 7 it
    // is also 4, and bin 3, the last one, is doubled because an odd length has no Nyquist bin.
    const std::int32_t doubledEnd = (o.nfft + 1) / 2;  // bins 1 .. doubledEnd - 1 are doubled
    const double rootScale = std::sqrt(o.scale);
    ForEachSegment(engines_, o, x, stride, segments, [&](std::int64_t, std::int64_t s, const double* z) {
        double* row = out + s * segmentStride;
        for (std::int32_t k = 0; k < bins; ++k) {
            // The transform holds only bins 0 .. half, so the upper two-sided bins read their
            // mirror: with nfft = 8, bin 5 takes bin 3, stored at z[6] and z[7].
            const std::int32_t m = k <= half ? k : o.nfft - k;
            const double square = z[2 * m] * z[2 * m] + z[2 * m + 1] * z[2 * m + 1];
            double value = 0.0;
            if (o.output == SegmentOutput::Power) {
                value = square * o.scale;
                if (o.onesided && k >= 1 && k < doubledEnd) {
                    value *= 2.0;
                }
            } else {
                value = std::sqrt(square) * rootScale;
            }
            row[k * binStride] = value;
        }
    });
    return segments;
}

// Reduces only the distinct bins 0 .. half into result_, as scaled but undoubled power, and leaves
// mirroring, doubling and the root to the last loop. The output is first written there, after the
// buffers have been obtained.
template <typename Sample>
std::int64_t SegmentSpectra::AverageFrom(const Sample* x, std::int64_t count, std::ptrdiff_t stride,
                                         SegmentAverage average, double* out, std::int32_t outLength) {
    CheckInput(x, count, "SegmentSpectra::Average");
    if (average != SegmentAverage::Mean && average != SegmentAverage::Median) {
        throw std::invalid_argument("SegmentSpectra::Average: average value " +
                                    std::to_string(static_cast<int>(average)) + " is neither Mean nor Median");
    }
    const std::int64_t segments = Segments(count);
    const std::int32_t bins = Bins();
    if (segments == 0) {
        return 0;
    }
    CheckOutput(out, outLength, bins, "SegmentSpectra::Average");
    const SegmentOptions& o = options_;
    const std::int32_t half = o.nfft / 2;
    const std::int32_t doubledEnd = (o.nfft + 1) / 2;
    const auto width = static_cast<std::size_t>(half + 1);  // the distinct bins of a real signal
    // Kept between calls: a large buffer allocated anew would be faulted in page by page each time.
    std::vector<double>& result = result_;
    result.assign(width, 0.0);
    const std::int64_t blocks = (segments + kBlock - 1) / kBlock;

    if (average == SegmentAverage::Mean) {
        // The sum of each block's |X|^2 in segment order, then of the blocks in block order.
        std::vector<double>& sums = scratch_;
        // Clears what an earlier call left behind, since the visitor adds to these elements. Each
        // block has its own row of width sums and is handled by one worker, so the additions need
        // no lock.
        sums.assign(static_cast<std::size_t>(blocks) * width, 0.0);
        ForEachSegment(engines_, o, x, stride, segments, [&](std::int64_t block, std::int64_t, const double* z) {
            double* sum = sums.data() + static_cast<std::size_t>(block) * width;
            for (std::size_t k = 0; k < width; ++k) {
                sum[k] += z[2 * k] * z[2 * k] + z[2 * k + 1] * z[2 * k + 1];
            }
        });
        // Runs on the calling thread in block order. Floating-point addition is not associative,
        // so adding blocks as they finish could change the last bits from run to run.
        for (std::int64_t block = 0; block < blocks; ++block) {
            const double* sum = sums.data() + static_cast<std::size_t>(block) * width;
            for (std::size_t k = 0; k < width; ++k) {
                result[k] += sum[k];
            }
        }
        const auto n = static_cast<double>(segments);
        for (std::size_t k = 0; k < width; ++k) {
            result[k] = result[k] * o.scale / n;
        }
    } else {
        // Every segment's scaled |X|^2, one row of segments per bin, then each row's median.
        const auto columns = static_cast<std::size_t>(segments);
        std::vector<double>& values = scratch_;
        // Old contents may remain after the resize, which is harmless because every element is
        // assigned once, one for each pair of bin and segment.
        values.resize(width * columns);
        ForEachSegment(engines_, o, x, stride, segments, [&](std::int64_t, std::int64_t s, const double* z) {
            for (std::size_t k = 0; k < width; ++k) {
                // Stored by bin first, so that all segments of one bin lie next to each other for
                // the selection below.
                values[k * columns + static_cast<std::size_t>(s)] =
                    (z[2 * k] * z[2 * k] + z[2 * k + 1] * z[2 * k + 1]) * o.scale;
            }
        });
        const double bias = MedianBias(segments);
        const std::size_t middle = columns / 2;
        // The work here is divided by bin, not by segment, and uses no engine. Each worker
        // reorders one bin's row and writes one element of result.
        ParallelFor(static_cast<std::int64_t>(width), o.threads, [&](std::int64_t bin, std::int32_t) {
            double* row = values.data() + static_cast<std::size_t>(bin) * columns;
            // Afterwards row[middle] holds the value a full sort would put there, with nothing
            // larger before it. For 4, 1, 3, 2 that is 3; the largest value in front is 2, so the
            // median is 2.5, and dividing by the bias 0.8333 gives 3.
            std::nth_element(row, row + middle, row + columns);
            double median = row[middle];
            if (columns % 2 == 0) {
                median = (*std::max_element(row, row + middle) + median) / 2.0;
            }
            result[static_cast<std::size_t>(bin)] = median / bias;
        });
    }

    for (std::int32_t k = 0; k < bins; ++k) {
        double value = result[static_cast<std::size_t>(k <= half ? k : o.nfft - k)];
        if (o.output == SegmentOutput::Power) {
            if (o.onesided && k >= 1 && k < doubledEnd) {
                value *= 2.0;
            }
        } else {
            // The scale is already inside the averaged value, so the root also yields the factor
            // sqrt(scale).
            value = std::sqrt(value);
        }
        out[k] = value;
    }
    return segments;
}

}  // namespace Quorvane
