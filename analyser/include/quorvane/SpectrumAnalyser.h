// Quorvane::SpectrumAnalyser: spectra of a stream of samples, one per hop, scaled and averaged.
//
// An analyser is made once for a block length N, a hop H and a window; Push() then takes any
// number of int16_t, float or double values at a time, and every H samples, once N samples are
// there, gives the spectrum of the last N samples. Block b (b = 0, 1, ...) covers the samples
// b*H .. b*H + N - 1 of the stream since construction or Reset(): H < N overlaps the blocks, H = N
// abuts them and H > N leaves H - N samples out between them. Splitting the same values into pushes
// anywhere (mid-frame included) gives the same spectra, to the bit, as pushing them at once.
//
// Channels: the values are interleaved frames of C = `channels` values. The analysed sample of a
// frame is its value `channel` (ChannelMix::One), or the mean of its C values
// (ChannelMix::Mean: summed in channel order in double, then divided by C). Values are taken as
// x = v * 2^-15 for int16_t (full scale 1.0) and x = v for float and double.
//
// Scalings. With m[k] = |X_w[k]| / S1, k = 0 .. B-1, B = N/2 + 1, the spectrum of RealSpectrum
// (quorvane/RealSpectrum.h: X_w is the DFT of w[j] * x[j], S1 = sum_j w[j], S2 = sum_j w[j]^2),
// and d[k] = 2 for k = 1 .. ceil(N/2) - 1 and 1 otherwise (DC, and for even N the Nyquist bin, are
// not doubled), each spectrum holds, for one block:
//
//     Scaling     spectrum[k]                        a sine of amplitude A on bin k reads
//     Magnitude   m[k]                               A/2
//     Amplitude   d[k] * m[k]                        A (a full-scale sine is 0 dBFS)
//     Power       d[k] * m[k]^2                      A^2/2 (V^2)
//     Density     d[k] * m[k]^2 * S1^2 / (fs * S2)   A^2/2 / (fs * S2 / S1^2), in V^2/Hz
//
// Power and Density are scipy.signal.welch's one-sided 'spectrum' and 'density' scalings
// (detrend=False, the same periodic window); fs is `sampleRate` in Hz; fs * S2 / S1^2 is the
// window's equivalent noise bandwidth in Hz.
//
// Range: m[k] is finite for finite input up to 1e300 in magnitude (RealSpectrum's range), and so
// are Magnitude and Amplitude with averaging None; the squares that Power, Density and the other
// averages take overflow to infinity beyond m[k] of about 1e154.
//
// Averages, over the blocks since construction or Reset(). Each is taken of p_b[k] = m_b[k]^2 for
// blocks b = 1 .. n, and the result q[k] goes through the scaling's formula in place of m[k]^2
// (so Magnitude and Amplitude give sqrt(q[k]), times d[k] for Amplitude):
//
//     None          q = p_n                                        (the latest block alone)
//     Mean          q = (p_1 + ... + p_n) / n                      (Welch's method: with Power or
//                                                                   Density, scipy.signal.welch)
//     Exponential   q_1 = p_1,  q_b = q_{b-1} + a * (p_b - q_{b-1}),  a = 1 - exp(-H / (T * fs))
//                   with the time constant T = `timeConstant` in seconds at fs = `sampleRate`: a
//                   step in power reaches 1 - 1/e of its size after T seconds of hops.
//     PeakHold      q = max(p_1, ..., p_n), bin by bin
//
// Every block gives one spectrum: the average after that block. Push() writes them, in block
// order, as consecutive rows of B doubles into the caller's buffer, and/or passes each to the
// `onSpectrum` callback; Latest() gives the most recent one. With neither a buffer nor a callback
// a push only adds the blocks to the average (no output row is computed).
//
// Threads. With `threads` T > 1, the analyser owns T - 1 threads and T engines. When a push
// completes more than one block, their spectra m_b are computed on those engines at once (in
// batches of up to 16*T blocks, fewer when N is large), then averaged and written in block order
// on the pushing thread, which does that for one batch while the other engines compute the next
// (and then takes blocks of that batch too). Each m_b comes from one engine alone, so the output
// is the same bits for every T. A push that completes at most one block uses the first engine only.
//
// Planning (`planning`, RealSpectrum's PlanningMode; docs/planning-modes.md). One push never mixes
// plans: its blocks all come from engines running the same plan.
//   - Measure (the default): every engine is planned with the library's flags at construction.
//   - Estimate: every engine takes the wisdom's plan for N, or else FFTW_ESTIMATE's, for good.
//   - EstimateThenMeasure: as Estimate, and when the wisdom lacked N, one more engine that never
//     computes has N measured by the background planner. At the start of the first Push() after
//     that measurement is made, all engines switch together: that engine becomes the first and the
//     others are planned again from the wisdom. What that one push does beyond an ordinary one
//     (it may allocate, take the FFTW lock and fail) is under "Cost" and "Errors" below.
//     Spectra before and after the switch agree within RealSpectrum's accuracy bound, not bit for
//     bit. IsMeasured() tells whether the next push runs the measured plan; WaitUntilMeasured()
//     waits for the measurement. Destruction during the measurement does not wait for it.
//
// Errors (Quorvane::Runtime, see quorvane/runtime/errors.h):
//   - constructor: InvalidLengthException for n < 1, hop < 1, channels < 1, or threads outside
//     1 .. 256; std::invalid_argument for a window, mix, scaling, averaging or planning outside its
//     enumeration, a channel outside 0 .. channels-1, a sampleRate or timeConstant that is negative
//     or not finite, a sampleRate of 0 with Density or Exponential, a timeConstant of 0 with
//     Exponential; and what RealSpectrum's constructor throws. Nothing is held when it throws.
//   - Push(): NullReferenceException for a null input, or a null spectra with spectraLength > 0;
//     InvalidLengthException for a negative count or spectraLength; IndexOutOfRangeException at
//     index spectraLength when spectra is not null and spectraLength < SpectraFor(count) * B;
//     std::invalid_argument when the rows it writes, spectra[0 .. SpectraFor(count) * B - 1],
//     share any byte with input[0 .. count-1] (in place, or partly: a row would overwrite values
//     not yet read; elements of spectra past those rows may overlap the input). With
//     EstimateThenMeasure and threads > 1, the push that switches plans throws what
//     RealSpectrum's constructor throws (std::bad_alloc; std::runtime_error if FFTW returns no
//     plan), after the checks above and before anything is consumed, keeping the estimate plans;
//     a later push tries the switch again.
//     A null spectra with spectraLength 0 writes no rows (the callback and the average still see
//     them). Everything is checked before any value is consumed or anything written: on failure
//     the analyser's state and the buffer are untouched.
//   - Latest(): NullReferenceException for a null spectrum, InvalidLengthException for a
//     negative length, IndexOutOfRangeException for a length below B.
//
// Cost: construction plans T engines (RealSpectrum's cost each) and holds
// 8 * (N + max(N, min(4N, 2^18)) + 2B) bytes beside them for T = 1; with T > 1, batches of up to 16*T blocks take up to
// 8 * (N + 16*T*(min(N, H) + 2B)) bytes more (kept near 64 MB for large N). Push() allocates
// nothing (beyond what FFTW's plan allocates inside a transform, see RealSpectrum.h). It takes no
// lock when T = 1; with T > 1 it wakes the threads (a mutex and condition variables) for pushes
// that complete two blocks or more. The overlap check is two comparisons of addresses.
// The one push that switches plans (EstimateThenMeasure) also gives the T estimate engines back
// (each plan goes to the library's non-waiting release: destroyed at once when FFTW's lock is
// free, else queued, allocating one small record, for the thread that holds it); with T = 1 that
// is all it does. With T > 1 it also makes T - 1 engines from the wisdom as construction does:
// it allocates their FFTW arrays, window tables and a vector of T pointers, and takes the
// library's FFTW lock for their plans, waiting while another thread (the background planner
// among them) plans. A caller that must not wait or allocate there calls WaitUntilMeasured() and
// then Push(input, 0, nullptr, 0) outside its time-critical path (that empty push switches), or
// uses Measure or Estimate.
//
// Threads of the caller: one analyser is used by one thread at a time; distinct analysers may be
// used at once on different threads. The callback runs on the pushing thread, inside Push(); it
// must not call the same analyser and must not throw (a throw ends the process).
#ifndef QUORVANE_SPECTRUMANALYSER_H
#define QUORVANE_SPECTRUMANALYSER_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "quorvane/RealSpectrum.h"
#include "quorvane/export.h"

namespace Quorvane {

enum class Scaling { Magnitude, Amplitude, Power, Density };
enum class Averaging { None, Mean, Exponential, PeakHold };
enum class ChannelMix { One, Mean };

struct AnalyserOptions {
    std::int32_t n = 0;    // the block length N, at least 1
    std::int32_t hop = 0;  // samples from one block's start to the next one's, at least 1
    Window window = Window::Hann;
    std::int32_t channels = 1;  // values per interleaved frame
    ChannelMix mix = ChannelMix::One;
    std::int32_t channel = 0;  // the value of each frame analysed with ChannelMix::One; 0 .. channels-1
    Scaling scaling = Scaling::Magnitude;
    double sampleRate = 0.0;  // Hz; needed (> 0) by Density and Exponential
    Averaging averaging = Averaging::None;
    double timeConstant = 0.0;  // seconds; needed (> 0) by Exponential
    std::int32_t threads = 1;   // engines computing the blocks of one push, 1 .. 256
    // How the engines plan; see "Planning" at the top of this header.
    PlanningMode planning = PlanningMode::Measure;
    // Called with each spectrum (B values, readable during the call only), its block number (0 for
    // the first block since construction or Reset()), in block order; may be empty.
    std::function<void(const double* spectrum, std::int32_t bins, std::int64_t block)> onSpectrum;
};

// The scalings of the table at the top as a function of a Magnitude spectrum: for blocks of n
// samples with `window`, spectrum[k] = g[k] * m[k] (Magnitude, Amplitude) or g[k] * m[k]^2 (Power,
// Density), with g[k] = 1, d[k], d[k] and d[k] * S1^2 / (fs * S2) respectively. For spectra
// computed elsewhere (RealSpectrum, an average), and for single values such as a refined peak's
// level at its bin. The analyser scales with the same factors, so the results are the same bits.
//
// Errors: InvalidLengthException for n < 1; std::invalid_argument for a window or scaling outside
// its enumeration, a sampleRate that is negative or not finite, or 0 with Density.
// Cost: construction holds 8 * B bytes (and, for Density, computes the window's sums: 32 * N
// bytes and O(N) time while it runs); Of() and Apply() allocate nothing. Copies are independent;
// one object may be used by several threads at once (it does not change after construction).
class QUORVANE_API SpectrumScale {
public:
    SpectrumScale(std::int32_t n, Window window, Scaling scaling, double sampleRate = 0.0);

    std::int32_t Length() const noexcept { return n_; }        // N
    std::int32_t Bins() const noexcept { return n_ / 2 + 1; }  // B
    Scaling Kind() const noexcept { return scaling_; }
    bool Squares() const noexcept { return scaling_ == Scaling::Power || scaling_ == Scaling::Density; }
    // g[0 .. B-1].
    const double* Factors() const noexcept { return factors_.data(); }

    // Bin k's value in the scaling for a Magnitude value m; IndexOutOfRangeException for k outside
    // 0 .. B-1.
    double Of(std::int32_t k, double magnitude) const;
    // out[k] = Of(k, magnitude[k]) for k = 0 .. B-1; out may be magnitude itself. Throws
    // NullReferenceException for a null pointer, InvalidLengthException for a negative length,
    // IndexOutOfRangeException for a length below B; nothing is written then.
    void Apply(const double* magnitude, std::int32_t magnitudeLength, double* out, std::int32_t outLength) const;

private:
    std::int32_t n_;
    Scaling scaling_;
    std::vector<double> factors_;
};

namespace Detail {
class Accumulator;
}

// The averages of the table at the top, of Magnitude spectra m_b computed elsewhere (a
// FFTCalculator, RealSpectrum, or an analyser with Averaging::None whose blocks also go somewhere
// else), one block at a time: Add(m_1), Add(m_2), ... and then Result() gives what an analyser
// with the same options gives after the same blocks, to the bit. Takes from the options n, hop,
// window, scaling, sampleRate, averaging and timeConstant (hop and timeConstant only for
// Exponential), checked as the analyser checks them; the other fields are not read.
//
// Errors: those of the analyser's constructor for the fields above. Add(): NullReferenceException
// for a null spectrum, InvalidLengthException for a negative length, IndexOutOfRangeException for
// a length below B; Result(): as Latest(). Nothing changes when a call throws.
// Cost: 8 * 3B bytes; Add() and Result() allocate nothing and take O(B). One thread at a time.
class QUORVANE_API SpectrumAverage {
public:
    explicit SpectrumAverage(const AnalyserOptions& options);
    ~SpectrumAverage();

    SpectrumAverage(const SpectrumAverage&) = delete;
    SpectrumAverage& operator=(const SpectrumAverage&) = delete;
    SpectrumAverage(SpectrumAverage&&) = delete;
    SpectrumAverage& operator=(SpectrumAverage&&) = delete;

    std::int32_t Bins() const noexcept;
    std::int64_t Blocks() const noexcept;  // added since construction or Reset()
    // Takes block b's Magnitude spectrum, magnitude[0 .. B-1], into the average.
    void Add(const double* magnitude, std::int32_t length);
    // Writes the average after the blocks so far, in the options' scaling, to out[0 .. B-1] and
    // returns Blocks(); with no block yet, writes nothing and returns 0.
    std::int64_t Result(double* out, std::int32_t length) const;
    void Reset() noexcept;

private:
    std::unique_ptr<Detail::Accumulator> accumulator_;
};

class QUORVANE_API SpectrumAnalyser {
public:
    // Checks every option, then makes the engines (and threads); see the top of this header.
    explicit SpectrumAnalyser(AnalyserOptions options);
    ~SpectrumAnalyser();

    SpectrumAnalyser(const SpectrumAnalyser&) = delete;
    SpectrumAnalyser& operator=(const SpectrumAnalyser&) = delete;
    SpectrumAnalyser(SpectrumAnalyser&&) = delete;
    SpectrumAnalyser& operator=(SpectrumAnalyser&&) = delete;

    const AnalyserOptions& Options() const noexcept;
    std::int32_t Length() const noexcept;  // N
    std::int32_t Bins() const noexcept;    // B = N/2 + 1
    // Blocks completed since construction or Reset().
    std::int64_t Blocks() const noexcept;
    // The spectra that a Push() of `count` values would give now: 0 for a negative count.
    std::int64_t SpectraFor(std::int64_t count) const noexcept;

    // Consumes input[0 .. count-1] (interleaved frames, split anywhere) and writes SpectraFor(count)
    // rows of B doubles to spectra (unless spectra is null and spectraLength 0); returns that number.
    // The rows written must not overlap the input (std::invalid_argument; see Errors at the top).
    std::int32_t Push(const std::int16_t* input, std::int32_t count, double* spectra, std::int32_t spectraLength);
    std::int32_t Push(const float* input, std::int32_t count, double* spectra, std::int32_t spectraLength);
    std::int32_t Push(const double* input, std::int32_t count, double* spectra, std::int32_t spectraLength);

    // Copies the latest spectrum (the average after the latest block) to spectrum[0 .. B-1] and
    // returns Blocks(); with no block yet, writes nothing and returns 0.
    std::int64_t Latest(double* spectrum, std::int32_t length) const;

    // Whether the next Push() computes with the measured plan (see "Planning" at the top): always
    // true for Measure; for Estimate when the wisdom had N; for EstimateThenMeasure once the
    // background measurement is made.
    bool IsMeasured() const noexcept;
    // Waits until no background measurement is pending, then returns IsMeasured(); the timed form
    // gives up after `timeout` (returning false if the plan is not made by then). The switch itself
    // happens at the start of the next Push().
    bool WaitUntilMeasured(std::chrono::milliseconds timeout) const;
    void WaitUntilMeasured() const;

    // Forgets the samples, the partial frame, the blocks and the average: the next value pushed is
    // the first of block 0 again. Options, engines and threads stay.
    void Reset() noexcept;

private:
    struct State;
    template <typename Value>
    std::int32_t PushFrom(const Value* input, std::int32_t count, double* spectra, std::int32_t spectraLength);

    std::unique_ptr<State> state_;
};

// A local maximum of a magnitude (or amplitude) spectrum, refined between bins.
struct Peak {
    std::int32_t bin;  // the local maximum
    double position;   // where the tone lies, in bins: bin + offset, offset in -0.5 .. 0.5
    double level;      // the tone's level at `position`, in the spectrum's units
    bool refined;      // false where the peak is kept as the bin itself (see RefinePeak)
};

// The response of `window` (a cosine sum, see RealSpectrum.h), normalised to 1 at its centre, to a
// tone d bins away, for large N: sum_m (a_m / (2 a_0)) * (sinc(d - m) + sinc(d + m)), with
// sinc(x) = sin(pi x) / (pi x); the rectangular window gives sinc(d), Hann sinc(d) / (1 - d^2).
QUORVANE_API double WindowResponse(Window window, double d);

// Refines the local maximum at bin k of spectrum[0 .. bins-1] (computed with `window`, in the
// Magnitude or Amplitude scaling) by the two-bin ratio method on the window's own response: the
// tone's offset d in 0 .. 0.5 bins toward the larger neighbour is where |R(1 - d)| / |R(d)| equals
// that neighbour over spectrum[k], and its level is spectrum[k] / |R(d)|. For a lone tone away from
// DC and Nyquist this is exact up to terms in 1/N. Near DC and Nyquist a real tone's spectrum also
// holds its mirror image (at -t and at 2 (bins - 1) - t for a tone at t bins), added with the
// tone's phase, which a magnitude spectrum does not keep: where the images could change either
// bin the ratio uses by more than 5% of the tone's own response, for any tone position within half
// a bin of k, the peak stays as the bin (refined = false). That is within about 2 bins of the ends
// for hann and hamming, 2 for blackmanharris, 3 for flattop, and about 8 for the
// rectangular window, whose sidelobes fall slowly; with it, a tone within about 3 / k bins of
// the centre of bin k stays at that bin anywhere, its neighbour being then mostly the images'
// leakage (docs/accuracy.md has the errors measured).
// The first and last bins, a bin that is not positive, and a maximum whose neighbours are equal
// to within 1e-9 of it stay as they are too (refined = false); a peak kept as its bin has
// position = bin and level = spectrum[bin]. Throws NullReferenceException for a null spectrum, InvalidLengthException
// for bins < 1, IndexOutOfRangeException for k outside 0 .. bins-1, std::invalid_argument for a
// window outside the enumeration.
QUORVANE_API Peak RefinePeak(const double* spectrum, std::int32_t bins, std::int32_t k, Window window);

// Up to `count` of the strongest local maxima (bins above both neighbours, a run of equal bins
// counting once as its first; the ends compare with their one neighbour; never a bin that is not
// positive), strongest first, each refined, written
// to peaks[0 ..]; returns how many. Rounding noise is no peak: a maximum at or below 1e-13 of the
// largest bin is skipped, and a spectrum that is silent (no positive bin) or flat (every bin within
// 1e-9 of the largest, as an impulse gives) has none, so 0 is returned. Throws as RefinePeak, and
// NullReferenceException for a null peaks with count > 0, InvalidLengthException for a negative count.
QUORVANE_API std::int32_t StrongestPeaks(const double* spectrum, std::int32_t bins, Window window, std::int32_t count,
                                         Peak* peaks);

// The same, counting only the maxima at bins firstBin .. lastBin (a frequency range): each is still
// judged against its neighbours and refined over the whole spectrum, and the rounding-noise floor
// is relative to the whole spectrum's largest bin, so the peaks are those of the whole spectrum
// that lie in the range. Throws as above, and IndexOutOfRangeException unless
// 0 <= firstBin <= lastBin < bins.
QUORVANE_API std::int32_t StrongestPeaks(const double* spectrum, std::int32_t bins, Window window, std::int32_t count,
                                         Peak* peaks, std::int32_t firstBin, std::int32_t lastBin);

}  // namespace Quorvane

#endif
