// Quorvane::Detail::FftwWorkspace: what one transform of length N holds in FFTW, for the library's
// engines. Not part of the API: the engines keep one by value, so their public headers see its
// declaration, but nothing here is exported or meant to be called from outside the library.
#ifndef QUORVANE_DETAIL_FFTWWORKSPACE_H
#define QUORVANE_DETAIL_FFTWWORKSPACE_H

#include <atomic>
#include <cstdint>

// FFTW's opaque plan record; fftw_plan is a pointer to it.
struct fftw_plan_s;

namespace Quorvane::Detail {

// The input and output arrays of one forward transform (both from fftw_malloc, advised onto huge
// pages) and its plan, made with the library's planner flags under the planner lock.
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
    };

    // n >= 1, checked by the caller. Throws std::bad_alloc when FFTW cannot allocate an array and
    // std::runtime_error when it returns no plan; nothing is held then.
    FftwWorkspace(std::int32_t n, Transform transform);
    ~FftwWorkspace();

    FftwWorkspace(const FftwWorkspace&) = delete;
    FftwWorkspace& operator=(const FftwWorkspace&) = delete;
    FftwWorkspace(FftwWorkspace&&) = delete;
    FftwWorkspace& operator=(FftwWorkspace&&) = delete;

    double* In() const noexcept { return in; }    // interleaved real, imaginary for Complex
    double* Out() const noexcept { return out; }  // interleaved real, imaginary
    // The plan from In() to Out(); null once released.
    fftw_plan_s* Plan() const noexcept { return p.load(std::memory_order_relaxed); }

    // Gives the plan and both arrays back, once: returns true for the one call that did.
    bool Release() noexcept;

private:
    double* in;
    double* out;
    std::atomic<fftw_plan_s*> p;
};

}  // namespace Quorvane::Detail

#endif
