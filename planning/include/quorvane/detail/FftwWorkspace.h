// Quorvane::Detail::FftwWorkspace: what one transform of length N holds in FFTW, for the library's
// engines. Not part of the API: the engines keep one by value, so their public headers see its
// declaration, but nothing here is exported or meant to be called from outside the library.
#ifndef QUORVANE_DETAIL_FFTWWORKSPACE_H
#define QUORVANE_DETAIL_FFTWWORKSPACE_H

#include <atomic>
#include <chrono>
#include <cstdint>

// FFTW's opaque plan record; fftw_plan is a pointer to it.
struct fftw_plan_s;

namespace Quorvane::Detail {

class Measurement;  // a background measurement (planning/src/background_planner.h)

// The input and output arrays of one forward transform (both from fftw_malloc, advised onto huge
// pages) and its plan, made under the planner lock: with the library's planner flags (Measure),
// with FFTW_ESTIMATE (Estimate), or with FFTW_ESTIMATE at once and the library's flags in the
// background (EstimateThenMeasure, from StartMeasuring(): Execute() switches to the measured plan at the start of the
// first execution after it is made). In both estimating modes a plan for N already in the wisdom
// is taken at once instead of the estimate.
//
// Release gives all three back through the non-waiting release (it never waits for another
// thread's planning) and may run on several threads at once: one atomic exchange of the plan
// decides which call releases. Executing the plan while another thread releases is the caller's
// fault, as for any object used after its end.
class FftwWorkspace {
public:
    enum class Transform {
        Complex,        // in: N complex; out: N complex (fftw_plan_dft_1d, forward)
        RealToComplex,  // in: N doubles; out: N/2 + 1 complex (fftw_plan_dft_r2c_1d)
        // The same in one array (Out() == In(), N/2 + 1 complex): FFTW's estimate for large N is a
        // faster plan in place. The transform overwrites the input. Not with EstimateThenMeasure
        // (the background planner plans out of place), which then plans as Estimate.
        RealToComplexInPlace,
    };

    // The transform of a block of n real samples: real-to-complex for an even n, which builds on
    // a complex transform of n/2 and needs no scratch memory; complex for an odd n, where FFTW's
    // real-input transform copies through a buffer it allocates on every execution and is no
    // faster. A function of n alone, so every engine of n in every process makes the same kind of
    // plan (and, from the same wisdom, the same plan).
    static Transform RealInputTransform(std::int32_t n) noexcept {
        return n % 2 == 0 ? Transform::RealToComplex : Transform::Complex;
    }

    // Reproducible: FFTW_ESTIMATE without SIMD codelets, a plan that no wisdom of the library's
    // (all made with SIMD allowed) can stand in for, so every process of the same FFTW build makes
    // the same plan and the same bits, whatever it measured or imported before.
    enum class Planning { Measure, Estimate, EstimateThenMeasure, Reproducible };

    // n >= 1, checked by the caller. Throws std::bad_alloc when FFTW cannot allocate an array and
    // std::runtime_error when it returns no plan; nothing is held then. Must not be called while
    // holding a PlannerLock.
    FftwWorkspace(std::int32_t n, Transform transform, Planning planning = Planning::Measure);
    ~FftwWorkspace();

    FftwWorkspace(const FftwWorkspace&) = delete;
    FftwWorkspace& operator=(const FftwWorkspace&) = delete;
    FftwWorkspace(FftwWorkspace&&) = delete;
    FftwWorkspace& operator=(FftwWorkspace&&) = delete;

    double* In() const noexcept { return in; }    // interleaved real, imaginary for Complex
    double* Out() const noexcept { return out; }  // interleaved real, imaginary
    // The plan from In() to Out(); null once released.
    fftw_plan_s* Plan() const noexcept { return p.load(std::memory_order_relaxed); }

    // Runs the transform from In() to Out(), first switching to the measured plan when the
    // background planner has made it (the estimate plan then goes back through the non-waiting
    // release). Takes no lock and never waits. Not with Release() on another thread.
    void Execute() noexcept;

    // Whether Execute() runs, or from its next call on will run, a plan made with the library's
    // flags: always for Measure; for Estimate when the wisdom had N; for EstimateThenMeasure also
    // once the background measurement is made. False once released.
    bool Measured() const noexcept;
    // Waits until no background measurement is pending (at once for Measure and Estimate, and
    // once released); returns Measured(). The timed form gives up after `timeout`.
    bool WaitUntilMeasured() const;
    bool WaitUntilMeasured(std::chrono::milliseconds timeout) const;
    // For EstimateThenMeasure without N in the wisdom: starts the background measurement. The
    // engine calls it once its construction is otherwise done (its own tables written), since the
    // measurement forks a process, and the first write to each page shared with it then copies
    // the page. Does nothing in the other cases, a second time, or once released.
    void StartMeasuring() noexcept;
    // Gives the plan and both arrays back, once: returns true for the one call that did. A
    // background measurement still pending is abandoned, never waited for.
    bool Release() noexcept;

private:
    void AdoptMeasuredPlan() noexcept;

    double* in;
    double* out;
    std::atomic<fftw_plan_s*> p;
    Transform kind;
    bool measured;             // p is a plan made with the library's flags
    std::int32_t toMeasure;    // N until StartMeasuring() for EstimateThenMeasure; else 0
    Measurement* measurement;  // the background measurement not yet adopted or ended; else null
};

}  // namespace Quorvane::Detail

#endif
