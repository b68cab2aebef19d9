/*
 * Allocates the arrays of one FFTW transform and plans it under the planner lock, then gives all
 * three back at most once. Construction works on local owners and fills the members only when the
 * plan exists, so a failure leaves nothing behind. The atomic plan pointer doubles as the marker
 * of ownership: whoever swaps it for null does the release, and the destructor takes the same
 * path.
 */
#include "quorvane/detail/FftwWorkspace.h"

#include <fftw3.h>

#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "fftw_planner.h"

namespace Quorvane::Detail {

static_assert(std::is_same_v<fftw_plan, fftw_plan_s*>, "FFTW's plan type is not fftw_plan_s*");
// The casts between double* and fftw_complex* below, and the interleaved layout of In() and Out(),
// rest on this.
static_assert(sizeof(fftw_complex) == 2 * sizeof(double), "a complex element is two doubles");

namespace {

struct FftwFree {
    void operator()(double* block) const noexcept { fftw_free(block); }
};
using FftwArray = std::unique_ptr<double, FftwFree>;

// An array of `bytes` from FFTW's allocator, advised onto huge pages. Call with the planner lock.
FftwArray Allocate(std::size_t bytes) {
    FftwArray block(static_cast<double*>(fftw_malloc(bytes)));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    AdviseHugePages(block.get(), bytes);
    return block;
}

}  // namespace

FftwWorkspace::FftwWorkspace(std::int32_t n, Transform transform) : in(nullptr), out(nullptr), p(nullptr) {
    // 64-bit arithmetic: 16 * N overflows 32 bits from N = 2^28 on.
    const auto count = static_cast<std::size_t>(n);
    const bool complex = transform == Transform::Complex;
    const std::size_t inBytes = complex ? sizeof(fftw_complex) * count : sizeof(double) * count;
    // A real transform's output is conjugate-symmetric, so N/2 + 1 elements suffice: N = 8 takes
    // 64 bytes in and 5 * 16 = 80 out.
    const std::size_t outBytes = sizeof(fftw_complex) * (complex ? count : count / 2 + 1);

    // Declared before the arrays so that it is destroyed after them: when a later step throws,
    // their fftw_free still runs under the lock.
    const PlannerLock lock;
    FftwArray input = Allocate(inBytes);
    FftwArray output = Allocate(outBytes);
    auto* complexOut = reinterpret_cast<fftw_complex*>(output.get());
    const fftw_plan plan = complex ? fftw_plan_dft_1d(n, reinterpret_cast<fftw_complex*>(input.get()), complexOut,
                                                      FFTW_FORWARD, PlannerFlags())
                                   : fftw_plan_dft_r2c_1d(n, input.get(), complexOut, PlannerFlags());
    if (plan == nullptr) {
        throw std::runtime_error("FFTW could not plan a " + std::string(complex ? "complex" : "real-input") +
                                 " transform of length N = " + std::to_string(n));
    }
    in = input.release();
    out = output.release();
    p.store(plan, std::memory_order_relaxed);
}

FftwWorkspace::~FftwWorkspace() {
    Release();
}

bool FftwWorkspace::Release() noexcept {
    // Of several concurrent calls just one gets the non-null plan, and only that one goes on to
    // touch `in` and `out`.
    const fftw_plan plan = p.exchange(nullptr, std::memory_order_acq_rel);
    if (plan == nullptr) {
        return false;  // released before, or by a call that won the exchange on another thread
    }
    double* const input = in;
    double* const output = out;
    in = nullptr;
    out = nullptr;
    ReleaseWithoutWaiting(plan, output, input);
    return true;
}

}  // namespace Quorvane::Detail
