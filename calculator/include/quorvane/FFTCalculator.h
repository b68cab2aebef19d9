// Quorvane::FFTCalculator: the normalised magnitude spectrum of blocks of 16-bit samples.
//
// A calculator is made once for a block length N and bound to two arrays that the caller owns: a
// sample array of at least N int16_t and a spectrum array of at least B = N/2 + 1 doubles. Each
// Calculate() reads samples 0 .. N-1 and writes spectrum elements 0 .. B-1:
//
//     x[j]        = sample[j] * 2^-15                     (full scale is 1.0; -32768 maps to -1.0)
//     X[k]        = sum_{j=0}^{N-1} x[j] * exp(-2*pi*i*j*k/N)   (FFTW's forward DFT, unnormalised)
//     spectrum[k] = sqrt(Re(X[k])^2 + Im(X[k])^2) / N,    k = 0 .. N/2
//
// Every bin is divided by N, bins 0 and N/2 included, so a cosine of amplitude A on bin k,
// 0 < k < N/2, reads A/2; a constant c reads |c| at bin 0; for even N, +A, -A, +A, ... reads A at
// bin N/2. No window is applied and nothing carries over from one call to the next.
//
// Errors (all in Quorvane::Runtime, see quorvane/runtime/errors.h):
//   - constructor: InvalidLengthException if N < 1; std::bad_alloc if FFTW cannot allocate;
//     std::runtime_error if FFTW returns no plan. Nothing is acquired when it throws.
//   - Calculate(): ObjectDisposedException after Dispose(); NullReferenceException for a null
//     sample array (nothing written) or a null spectrum array (raised after the transform);
//     IndexOutOfRangeException at index L for a sample array of length L < N (spectrum untouched)
//     or a spectrum array of length L < B (elements 0 .. L-1 already written). The calculator stays
//     usable, and the same failure repeats while the arrays stay as they are.
//
// Threads: one calculator is used by one thread at a time. Distinct calculators that share no
// arrays may Calculate() on different threads at once; Calculate() takes no lock. Construction and
// Dispose() may run on any threads at once: they hold a process-wide lock around their calls into
// FFTW's planner and allocator, which FFTW does not allow on two threads at a time. Dispose() and
// the destructor never wait for another thread's planning: when the lock is taken, the plan and
// arrays are handed to the thread that holds it, which gives them back to FFTW as soon as its own
// FFTW call is done; to the caller the calculator is released at once. Dispose() of one calculator
// may be called from several threads at once (exactly one releases it); the destructor runs once,
// after every other call on the object has returned. Calculate() must not run while another thread
// disposes the same calculator: that is a use after release, which nothing can detect (the caller
// orders the two). fork() waits for a plan in progress, and the child can then construct
// calculators.
//
// Cost: construction plans (see above) and takes two arrays of 16*N bytes from FFTW. Calculate()
// takes no lock and allocates nothing itself; FFTW's plan allocates scratch memory inside each
// execution when N has a large prime factor (N prime, or a factor such as the 101 of 9999), which
// FFTW transforms with Rader's or Bluestein's algorithm, and at the largest N, where FFTW may
// measure a buffered plan as fastest (from N = 2^19 on). Up to N = 2^18, N whose prime factors are
// all at most 37 allocate nothing; a prime factor of 41 or more may, depending on the plan FFTW
// measured (docs/performance.md has the table).
//
// FFTW aborts the process when its planner runs out of memory (a very large N under a memory
// limit): that cannot become an exception. Code elsewhere in the process that calls FFTW's
// planner, plan destruction, allocator or wisdom functions directly must hold a
// Quorvane::Planning::Lock around those calls (quorvane/Planning.h, which also has the wisdom
// files and the planning time limit).
#ifndef QUORVANE_FFTCALCULATOR_H
#define QUORVANE_FFTCALCULATOR_H

#include <cstdint>

#include "quorvane/detail/FftwWorkspace.h"
#include "quorvane/export.h"
#include "quorvane/runtime/array.h"
#include "quorvane/runtime/object.h"

namespace Quorvane {

namespace Detail {
struct CalculatorAccess;  // the C interface's per-call entry point (capi/src)
}

class QUORVANE_API FFTCalculator : public Runtime::Object, public Runtime::IDisposable {
    std::int32_t mNumSamples;      // N
    Runtime::Int16Array mBufin;    // the caller's sample array
    Runtime::DoubleArray mBufout;  // the caller's spectrum array
    // in and out, N complex elements each from fftw_malloc, and p, the forward DFT of length N
    // from in to out; p is null once released.
    Detail::FftwWorkspace fft;

public:
    // Plans a forward transform of length NumeroDeMuestras with FFTW_MEASURE, which takes from
    // microseconds to minutes depending on N (FFTW reuses what it learned for an N it has planned
    // before in this process, or in an earlier one whose wisdom was imported; a time limit bounds
    // it: see quorvane/Planning.h). Neither array is read or written here, and neither is checked:
    // an array that is null or too short fails in Calculate().
    FFTCalculator(std::int32_t NumeroDeMuestras, Runtime::Int16Array BufferEntrada, Runtime::DoubleArray BufferSalida);
    ~FFTCalculator() override;

    FFTCalculator(const FFTCalculator&) = delete;
    FFTCalculator& operator=(const FFTCalculator&) = delete;
    FFTCalculator(FFTCalculator&&) = delete;
    FFTCalculator& operator=(FFTCalculator&&) = delete;

    // Computes the spectrum of the current samples into the spectrum array.
    void Calculate();

protected:
    // true: gives the plan and both complex arrays back (once; later calls do nothing).
    // false: releases nothing; the object's finalizer path.
    // A derived class that overrides it calls FFTCalculator::Dispose(disposing) and adds
    // `using FFTCalculator::Dispose;` so that Dispose() stays visible.
    virtual void Dispose(bool disposing);

public:
    // Dispose(true) through the virtual slot, then GC::SuppressFinalize(*this).
    void Dispose() final;

private:
    friend struct Detail::CalculatorAccess;

    // Calculate() on the given arrays instead of the bound ones: the same passes, failure points
    // and states.
    void CalculateInto(const Runtime::Int16Array& samples, const Runtime::DoubleArray& spectrum);
    void ReleaseResources() noexcept;
};

}  // namespace Quorvane

#endif
