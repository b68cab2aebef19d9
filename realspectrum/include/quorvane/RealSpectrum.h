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
// eps * log2(N) * rms(w*x) * N / sum(w), as for FFTCalculator. Range: finite input up to 1e300 in
// magnitude gives finite bins within that bound, and input down to about 1e-290 keeps its
// precision: a block whose squares would overflow or underflow (a component of the transform
// beyond about 1e150 or below 1e-150) has its magnitudes computed from the components scaled by
// a power of two, within an ulp of the correctly rounded value (the same bits for the bins that
// need no scaling), at no cost to the other blocks. NaN or infinite input gives NaN or infinite
// bins.
//
// Transform: FFTW, planned at construction (see Planning modes) with the library's wisdom: FFTW's
// real-to-complex transform for an even N, its complex transform for an odd N
// (UsesComplexTransform()), in every mode. The kind depends on N alone,
// so every engine of an N, in any process, makes the same kind of plan, and from the same wisdom
// the same plan and the same bits. The two kinds agree to within rounding. The fill and magnitude
// passes around the transform are chosen once per process for the processor's instruction set;
// every variant gives the same bits.
//
// Planning modes (PlanningMode; docs/planning-modes.md):
//   - Measure (the default): the plan is made with the library's planner flags (FFTW_MEASURE
//     unless configured otherwise): from microseconds to seconds at construction, depending on N
//     and the time limit, unless the wisdom has N.
//   - Estimate: the wisdom's plan for N when it has one (IsMeasured() is then true), otherwise
//     FFTW_ESTIMATE's: construction takes microseconds to milliseconds; the transform may run
//     slower than a measured one. Never measures.
//   - EstimateThenMeasure: the wisdom's plan for N when it has one (measured at once); otherwise
//     the engine computes at once with FFTW_ESTIMATE's plan while the library's background planner
//     measures N with the library's flags and time limit. The first Compute() after the measured
//     plan is made switches to it before it reads its input: a call runs one plan from start to
//     end, and from that call on every call runs the measured plan. IsMeasured() and
//     WaitUntilMeasured() tell when. The two plans' outputs agree to within the accuracy bound
//     below, not bit for bit: a stream that must be reproducible from its first block on waits for
//     the switch first, or uses Measure. The measurement feeds the wisdom, so the next engine of N
//     (and an ExportWisdom()) gets it.
//     Where it runs: on Linux and other POSIX systems, in a child process that the planner thread
//     forks for each N (named quorvane-measure; it holds no descriptor of the caller's but its
//     pipe), which measures with a copy of this process's FFTW state and hands its wisdom back over
//     a pipe; the planner thread then imports it and makes the plan from it under the library's
//     FFTW lock, which it holds only for that and for the fork (a millisecond each). So a
//     measurement never delays the process's exit (at exit the measuring process is killed and
//     its result dropped; on Linux it is also killed when the process ends any other way), a
//     fork() by the caller, or another thread's planning. The planner thread starts at SCHED_OTHER
//     whatever its creator's policy (PTHREAD_EXPLICIT_SCHED: an engine made on a SCHED_FIFO audio
//     thread does not measure at real-time priority) and lowers itself to nice 19 on Linux; the
//     measuring process inherits both. A program that reaps every child (wait(), waitpid(-1)) or
//     counts SIGCHLD may see the measuring process. On Windows the planner thread measures itself
//     (THREAD_PRIORITY_LOWEST), holding the lock for the whole plan, and is never waited for at
//     exit. Release() while the measurement is queued or running returns at once: a queued one is
//     skipped, a running one's process is killed, and nothing of it reaches the wisdom. One N is
//     measured at a time, in order. In a child of fork() no measurement pending at the fork ever
//     finishes; a new engine in the child starts a planner of its own.
//
// Memory: FFTW arrays of 8*N + 16*(N/2 + 1) bytes (even N) or 32*N bytes (odd N), and for every
// window but the rectangular one a table of 8*N bytes; while the constructor computes it, the
// 4- and 5-term windows also take up to 4*N + 16 bytes (even N) or 8*N + 8 (odd N) of scratch. From
// N = 2^14 a second thread (every signal blocked) computes most of that table while the
// constructor plans, and the thread has ended when the constructor returns or throws; where no
// thread can be started, the constructor computes the table itself. The table has the same bits
// either way.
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
// Compute() takes no lock and allocates nothing itself. FFTW's plan allocates scratch memory inside
// each execution when N has a large prime factor (N prime, or a factor such as the 101 of 9999),
// which FFTW transforms with Rader's or Bluestein's algorithm, and for odd N above 2^18, where FFTW
// may measure a buffered complex plan as fastest. N whose prime factors are all at most 37
// (powers of two, 1000, 4095, 19683, 33075, 44100, 48000, 2646000, ...) allocate nothing otherwise;
// a prime factor of 41 or more may, depending on the plan FFTW measured (docs/performance.md).
// (With EstimateThenMeasure, the one call that switches plans hands the estimate plan to the
// library's non-waiting release: it destroys it at once when FFTW's lock is free, and otherwise
// queues it, allocating one small record, for the thread that holds the lock.)
//
// Threads: one engine is used by one thread at a time; distinct engines may compute on different
// threads at once. Construction, Release() and destruction may run on any threads at once: they
// hold the library's FFTW lock around their calls into FFTW's planner and allocator, and Release()
// never waits for another thread's planning (a release that finds FFTW busy is finished by the
// thread that plans). Release() of one engine may run on several threads at once: exactly one
// releases. Compute() must not run while another thread releases the same engine.
#ifndef QUORVANE_REALSPECTRUM_H
#define QUORVANE_REALSPECTRUM_H

#include <chrono>
#include <cstdint>
#include <memory>

#include "quorvane/detail/FftwWorkspace.h"
#include "quorvane/export.h"

namespace Quorvane {

namespace Detail {
class WindowTask;  // realspectrum/src/window_terms.h
}

enum class Window { Rectangular, Hann, Hamming, BlackmanHarris, FlatTop };

// How an engine plans its transform; see "Planning modes" above.
enum class PlanningMode { Measure, Estimate, EstimateThenMeasure };

class RealSpectrum;

namespace Detail {
// The analyser's engines after its first; the library's own, not exported. EngineLike makes an
// engine of `like`'s N and window planned as `mode` says, with a copy of `like`'s window table
// (nothing computed), or with no table when copyTable is false: such an engine must not compute
// until MoveWindowTable has given it the table of an engine of the same N and window (which then
// must not compute). Both run on one thread with no other call on either engine.
QUORVANE_LOCAL std::unique_ptr<RealSpectrum> EngineLike(const RealSpectrum& like, PlanningMode mode,
                                                        bool copyTable = true);
QUORVANE_LOCAL void MoveWindowTable(RealSpectrum& from, RealSpectrum& to) noexcept;
}  // namespace Detail

class QUORVANE_API RealSpectrum {
public:
    // Computes the window and plans the transform (FFTW_MEASURE by default: from microseconds to
    // seconds depending on N; FFTW reuses what it learned for an N planned before in the process).
    RealSpectrum(std::int32_t n, Window window);
    // Plans as `mode` says. A value outside PlanningMode throws std::invalid_argument.
    RealSpectrum(std::int32_t n, Window window, PlanningMode mode);
    ~RealSpectrum();

    RealSpectrum(const RealSpectrum&) = delete;
    RealSpectrum& operator=(const RealSpectrum&) = delete;
    RealSpectrum(RealSpectrum&&) = delete;
    RealSpectrum& operator=(RealSpectrum&&) = delete;

    std::int32_t Length() const noexcept { return n_; }        // N
    std::int32_t Bins() const noexcept { return n_ / 2 + 1; }  // N/2 + 1
    Window WindowKind() const noexcept { return window_; }
    // Whether the transform is FFTW's complex one (odd N) rather than its real-input one (even N).
    bool UsesComplexTransform() const noexcept { return complexTransform_; }
    PlanningMode Mode() const noexcept { return mode_; }

    // Whether Compute() runs a measured plan (one made with the library's planner flags, or taken
    // from the wisdom), or will from its next call on. Always true for Measure; for Estimate and
    // EstimateThenMeasure when the wisdom had N at construction, and for EstimateThenMeasure also
    // once the background measurement is made. False after Release(). Same thread rules as
    // Compute().
    bool IsMeasured() const noexcept;
    // Waits until no background measurement is pending, then returns IsMeasured(): at once for
    // Measure and Estimate and after Release(); false for EstimateThenMeasure only when the
    // measurement could not be made (FFTW returned no plan, or the planner stopped at exit).
    // Same thread rules as Compute(). The timed form gives up after `timeout` and returns false
    // if the plan is not made by then.
    bool WaitUntilMeasured(std::chrono::milliseconds timeout) const;
    void WaitUntilMeasured() const;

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

    // Takes the window table from `windowTask` (started by the public constructor, so that a large
    // table is computed while this one plans). Not exported: the library's own.
    QUORVANE_LOCAL RealSpectrum(std::int32_t n, Window window, PlanningMode mode, Detail::WindowTask&& windowTask);
    friend std::unique_ptr<RealSpectrum> Detail::EngineLike(const RealSpectrum& like, PlanningMode mode,
                                                            bool copyTable);
    friend void Detail::MoveWindowTable(RealSpectrum& from, RealSpectrum& to) noexcept;

    std::int32_t n_;
    Window window_;
    PlanningMode mode_;
    bool complexTransform_;              // c2c (interleaved input of N complex) rather than r2c
    double scale_;                       // rectangular: 1/N
    double sampleScale_;                 // rectangular: 2^-15 / N, for int16_t input
    std::unique_ptr<double[]> weights_;  // other windows: w[j] / sum(w), N values
    Detail::FftwWorkspace fft;           // the arrays and plan; its plan is null once released
};

}  // namespace Quorvane

#endif
