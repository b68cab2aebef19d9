// Quorvane::RealSpectrum: the windowed, normalised magnitude spectrum of blocks of real samples.
//
// An engine is made once for a block length N >= 1 and a window, and then computes, call after
// call, from input and output that the caller passes each time (nothing is bound at construction,
// so one engine can walk a stream block after block). Each Compute() reads input[0 .. N-1] and
// writes spectrum[0 .. B-1], B = N/2 + 1:
//
//     x[j]        = input[j] * 2^-15 for int16_t (full scale 1.0; -32768 maps to -1.0),
//                   input[j]         for float and double (full scale 1.0)
//     X_w[k]      = sum_{j=0}^{N-1} w[j] * x[j] * exp(-2*pi*i*j*k/N)
//     spectrum[k] = |X_w[k]| / sum_{j=0}^{N-1} w[j],   k = 0 .. N/2
//
// Dividing by the window's sum makes a sine of amplitude A exactly on bin k, 0 < k < N/2, read A/2
// whatever the window; a constant c reads |c| at bin 0. With the rectangular window the sum is N,
// and the result is FFTCalculator's |X[k]|/N (to within rounding: see Accuracy).
//
// Windows, all in the periodic (DFT-even) form w[j] = sum_m (-1)^m a_m cos(2*pi*m*j/N),
// j = 0 .. N-1, computed once at construction (in long double, then rounded once together with
// the 1/sum(w) scaling into one table of N doubles):
//     Rectangular      w[j] = 1
//     Hann             a = 0.5, 0.5
//     Hamming          a = 0.54, 0.46
//     BlackmanHarris   a = 0.35875, 0.48829, 0.14128, 0.01168            (4-term, -92 dB side lobes)
//     FlatTop          a = 0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368
//                      (the common 5-term flat-top; a tone half a bin off reads about 0.01 dB low)
// For N = 1 the spectrum is |x[0]| whatever the window (w[0] / sum(w) is 1; Hann's w[0] is 0 and
// is taken as 1 too).
//
// Accuracy: the 2^-15 sample scale, the window and 1/sum(w) are folded into one product per
// sample, x[j] * (w[j] / sum(w)) with the table value rounded once (for the rectangular window,
// x[j] * (1/N), or input[j] * (2^-15/N) for int16_t), itself rounded once; FFTW's transform
// follows, then sqrt(re^2 + im^2) correctly rounded. The error of a bin is a small multiple of
// eps * log2(N) * rms(w*x) * N / sum(w), as for FFTCalculator. The squared magnitude is formed in
// double: double input beyond about 1e150 in magnitude overflows to infinity, and input below
// about 1e-150 loses precision. NaN or infinite input gives NaN or infinite bins.
//
// Transform: FFTW, planned once at construction with the library's planner flags (FFTW_MEASURE
// unless configured otherwise) and the library's wisdom. For even N above 128 it is FFTW's
// real-to-complex transform, which builds on a complex transform of half the length and measures
// 0.5 to 0.8 of the complex transform's time. For odd or small N, where the real-input transform
// measures anywhere from 0.5 to 3 times the complex one's time, both are planned, each is timed
// over a few executions (about a millisecond in all up to N of a few thousand; four executions of
// each beyond), and the faster is kept; the two agree to within rounding. The engine holds two
// arrays of 16*N bytes each from FFTW. The fill and magnitude passes around the transform are
// chosen once per process for the processor's instruction set; every variant gives the same bits.
//
// Errors (all in Quorvane::Runtime, see quorvane/runtime/errors.h):
//   - constructor: InvalidLengthException if N < 1; std::invalid_argument for a Window value
//     outside the enumeration; std::bad_alloc if memory or FFTW cannot allocate;
//     std::runtime_error if FFTW returns no plan. Nothing is held when it throws.
//   - Compute(): ObjectDisposedException after Release(); NullReferenceException for a null input
//     or spectrum pointer; InvalidLengthException for a negative length;
//     IndexOutOfRangeException at index L for an input of length L < N or a spectrum of length
//     L < B. All are checked before anything is read or written: on failure the spectrum is
//     untouched, and the engine stays usable. Extra input or spectrum elements are ignored and
//     left as they are. Input and spectrum may overlap (the input is read in full first).
//
// Compute() allocates nothing and takes no lock. Threads: one engine is used by one thread at a
// time; distinct engines may compute on different threads at once. Construction, Release() and
// destruction may run on any threads at once: they hold the library's FFTW lock around their calls
// into FFTW's planner and allocator.
#ifndef QUORVANE_REALSPECTRUM_H
#define QUORVANE_REALSPECTRUM_H

#include <cstdint>
#include <memory>

#include "quorvane/export.h"

// FFTW's opaque plan record; fftw_plan is a pointer to it.
struct fftw_plan_s;

namespace Quorvane {

enum class Window { Rectangular, Hann, Hamming, BlackmanHarris, FlatTop };

class QUORVANE_API RealSpectrum {
public:
    // Computes the window and plans the transform (FFTW_MEASURE by default: from microseconds to
    // seconds depending on N; FFTW reuses what it learned for an N planned before in the process).
    RealSpectrum(std::int32_t n, Window window);
    ~RealSpectrum();

    RealSpectrum(const RealSpectrum&) = delete;
    RealSpectrum& operator=(const RealSpectrum&) = delete;
    RealSpectrum(RealSpectrum&&) = delete;
    RealSpectrum& operator=(RealSpectrum&&) = delete;

    std::int32_t Length() const noexcept { return n_; }        // N
    std::int32_t Bins() const noexcept { return n_ / 2 + 1; }  // N/2 + 1
    Window WindowKind() const noexcept { return window_; }
    // Whether construction chose FFTW's complex transform over its real-input one (see above).
    bool UsesComplexTransform() const noexcept { return complexTransform_; }

    // The spectrum of input[0 .. N-1] into spectrum[0 .. N/2]; see the top of this header.
    void Compute(const std::int16_t* input, std::int32_t inputLength, double* spectrum, std::int32_t spectrumLength);
    void Compute(const float* input, std::int32_t inputLength, double* spectrum, std::int32_t spectrumLength);
    void Compute(const double* input, std::int32_t inputLength, double* spectrum, std::int32_t spectrumLength);

    // Gives the plan, its arrays and the window table back; again does nothing. Compute() then
    // throws ObjectDisposedException; Length(), Bins() and WindowKind() still answer.
    void Release() noexcept;

private:
    template <typename Sample>
    void ComputeFrom(const Sample* input, std::int32_t inputLength, double* spectrum, std::int32_t spectrumLength);
    void Check(const void* input, std::int32_t inputLength, const double* spectrum, std::int32_t spectrumLength) const;

    std::int32_t n_;
    Window window_;
    bool complexTransform_;              // c2c (interleaved input of N complex) rather than r2c
    double scale_;                       // rectangular: 1/N
    double sampleScale_;                 // rectangular: 2^-15 / N, for int16_t input
    std::unique_ptr<double[]> weights_;  // other windows: w[j] / sum(w), N values
    double* in_;                         // fftw_malloc: N doubles (r2c) or N complex (c2c)
    double* out_;                        // fftw_malloc: N/2 + 1 complex (r2c) or N complex (c2c)
    fftw_plan_s* plan_;                  // null once released
};

}  // namespace Quorvane

#endif
