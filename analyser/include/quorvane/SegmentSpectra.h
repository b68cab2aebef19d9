// Quorvane::SegmentSpectra: the spectra of the overlapping segments of a real signal, each detrended
// and weighted by an arbitrary window, transformed at a length of its own (zero padding), and
// their mean or median: the computation behind scipy.signal's welch, periodogram and spectrogram.
//
// For a signal x[0 .. n-1] (read `stride` elements apart), segment s (s = 0 .. S-1,
// S = (n - L) / step + 1 for n >= L, else 0) is y[j] = x[s*step + j], j = 0 .. L-1, L = `length`.
// Each segment is
//
//     detrended:  None       d[j] = y[j]
//                 Constant   d[j] = y[j] - mean(y)
//                 Linear     d[j] = y[j] - (mean(y) + b * t[j]),  t[j] = j - (L-1)/2,
//                            b = sum(t[j] * y[j]) / sum(t[j]^2)   (the least-squares line; b = 0 for L = 1)
//     weighted:   u[j] = w[j] * d[j] with the caller's weights w[0 .. L-1], padded with zeros to
//                 M = `nfft` >= L values,
//     transformed X[k] = sum_{j=0}^{M-1} u[j] * exp(-2*pi*i*j*k/M) (FFTW's real-input transform),
//
// and its spectrum, of K bins (K = M/2 + 1 one-sided, M two-sided; a two-sided bin k > M/2 is bin
// M - k, the mirror image, for real input):
//
//     Power       P[k] = c * |X[k]|^2 * d[k],  d[k] = 2 for one-sided k = 1 .. ceil(M/2) - 1, else 1
//     Magnitude   A[k] = sqrt(c) * |X[k]|      (no doubling)
//
// with the caller's scale c (scipy's 1 / (fs * sum(w^2)) for a density, 1 / sum(w)^2 for a power
// spectrum). Average() gives, per bin, the mean over the S segments (summed in double in a fixed
// order: blocks of 32 segments in order, then the blocks in order) or the median (numpy's: the
// middle value, or the mean of the two middle ones), divided for the median by scipy's bias
// 1 + sum_{i=1}^{(S-1)/2} (1/(2i+1) - 1/(2i)) so that it estimates the mean of a chi-square
// distributed power. With Magnitude, Average() gives sqrt(c) times the root of the mean or
// median of |X[k]|^2 (no doubling).
//
// Threads: `threads` engines compute the segments (the caller's thread and threads - 1 threads
// started for each call that has at least two blocks of segments). Every result has the same bits
// for any number of threads: each segment is computed the same way, and the sums are taken in the
// fixed order above. One object is used by one thread at a time.
//
// Planning: Estimate (the wisdom's plan for M when it has one, else FFTW_ESTIMATE's) or Measure
// (the library's planner flags: seconds for a large M); every engine of an object is planned at
// construction, from the same wisdom, so all run the same plan.
//
// Errors: the constructor throws InvalidLengthException for a length < 1, step < 1, nfft < length
// or threads outside 1 .. 256, std::invalid_argument for weights that are not `length` values, a
// scale that is negative or not finite, or a detrend, output or planning mode outside its
// enumeration (EstimateThenMeasure too: its switch could run two plans in one call), std::bad_alloc
// when FFTW cannot allocate. Compute() and Average() throw NullReferenceException for a null
// pointer, InvalidLengthException for a negative count, IndexOutOfRangeException at index
// outLength when the output is too short, std::bad_alloc when the median's buffer cannot be had;
// nothing is written then.
//
// Cost: construction holds threads * (8*M + 16*(M/2 + 1)) bytes of FFTW arrays and 8*L of weights.
// Compute() allocates nothing but the threads; Average() needs 8 * (M/2 + 1) bytes per block of 32
// segments for the mean, and 8 * S * (M/2 + 1) bytes for the median (all segments at once), and
// keeps that buffer for the next call (the largest so far).
#ifndef QUORVANE_SEGMENTSPECTRA_H
#define QUORVANE_SEGMENTSPECTRA_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "quorvane/RealSpectrum.h"
#include "quorvane/export.h"

namespace Quorvane {

enum class Detrend { None, Constant, Linear };
enum class SegmentOutput { Power, Magnitude };
enum class SegmentAverage { Mean, Median };

struct SegmentOptions {
    std::int32_t length = 0;      // L, samples per segment, at least 1
    std::int32_t step = 0;        // samples from one segment's start to the next one's, at least 1
    std::int32_t nfft = 0;        // M, the transform's length, at least L
    std::vector<double> weights;  // w[0 .. L-1]
    Detrend detrend = Detrend::Constant;
    bool onesided = true;
    SegmentOutput output = SegmentOutput::Power;
    double scale = 1.0;  // c
    PlanningMode planning = PlanningMode::Estimate;
    // Instead of `planning`: FFTW's estimate without SIMD codelets, a plan no wisdom changes, so
    // that every process (of the same FFTW build) gives the same bits; the transform runs slower.
    bool reproducible = false;
    std::int32_t threads = 1;
};

class QUORVANE_API SegmentSpectra {
public:
    explicit SegmentSpectra(SegmentOptions options);
    ~SegmentSpectra();

    SegmentSpectra(const SegmentSpectra&) = delete;
    SegmentSpectra& operator=(const SegmentSpectra&) = delete;
    SegmentSpectra(SegmentSpectra&&) = delete;
    SegmentSpectra& operator=(SegmentSpectra&&) = delete;

    const SegmentOptions& Options() const noexcept { return options_; }
    // K: M/2 + 1 one-sided, M two-sided.
    std::int32_t Bins() const noexcept;
    // S for a signal of `count` samples: (count - L) / step + 1, or 0 when count < L.
    std::int64_t Segments(std::int64_t count) const noexcept;

    // Every segment's spectrum: bin k of segment s to out[s * segmentStride + k * binStride]
    // (segmentStride = K, binStride = 1 for rows of segments; segmentStride = 1, binStride = S for
    // rows of bins). outLength is the number of doubles from out that may be written; it must reach
    // the last element written. Returns S.
    std::int64_t Compute(const double* x, std::int64_t count, std::ptrdiff_t stride, double* out,
                         std::int64_t outLength, std::ptrdiff_t segmentStride, std::ptrdiff_t binStride);
    std::int64_t Compute(const float* x, std::int64_t count, std::ptrdiff_t stride, double* out, std::int64_t outLength,
                         std::ptrdiff_t segmentStride, std::ptrdiff_t binStride);

    // The mean or median over the segments, of K bins, to out[0 .. K-1]; returns S. With S = 0
    // writes nothing.
    std::int64_t Average(const double* x, std::int64_t count, std::ptrdiff_t stride, SegmentAverage average,
                         double* out, std::int32_t outLength);
    std::int64_t Average(const float* x, std::int64_t count, std::ptrdiff_t stride, SegmentAverage average, double* out,
                         std::int32_t outLength);

private:
    struct Engine;
    template <typename Sample>
    std::int64_t ComputeFrom(const Sample* x, std::int64_t count, std::ptrdiff_t stride, double* out,
                             std::int64_t outLength, std::ptrdiff_t segmentStride, std::ptrdiff_t binStride);
    template <typename Sample>
    std::int64_t AverageFrom(const Sample* x, std::int64_t count, std::ptrdiff_t stride, SegmentAverage average,
                             double* out, std::int32_t outLength);

    SegmentOptions options_;
    std::vector<std::unique_ptr<Engine>> engines_;
    std::vector<double> scratch_;  // Average()'s sums or values, kept for the next call
    std::vector<double> result_;
};

}  // namespace Quorvane

#endif
