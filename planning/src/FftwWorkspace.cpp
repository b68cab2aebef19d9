#include "quorvane/detail/FftwWorkspace.h"

#include <fftw3.h>

#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "background_planner.h"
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

FftwWorkspace::FftwWorkspace(std::int32_t n, Transform transform, Planning planning)
    : in(nullptr), out(nullptr), p(nullptr), kind(transform), measured(false), toMeasure(0), measurement(nullptr) {
    // 64-bit arithmetic: 16 * N overflows 32 bits from N = 2^28 on.
    const auto count = static_cast<std::size_t>(n);
    const bool complex = transform == Transform::Complex;
    const bool inPlace = transform == Transform::RealToComplexInPlace;
    const std::size_t inBytes = complex   ? sizeof(fftw_complex) * count
                                : inPlace ? sizeof(fftw_complex) * (count / 2 + 1)
                                          : sizeof(double) * count;
    const std::size_t outBytes = inPlace ? 0 : sizeof(fftw_complex) * (complex ? count : count / 2 + 1);

    fftw_plan plan = nullptr;
    {
        const PlannerLock lock;
        FftwArray input = Allocate(inBytes);
        FftwArray output = inPlace ? FftwArray() : Allocate(outBytes);
        auto* complexOut = reinterpret_cast<fftw_complex*>(inPlace ? input.get() : output.get());
        const auto makePlan = [&](unsigned flags) {
            return complex ? fftw_plan_dft_1d(n, reinterpret_cast<fftw_complex*>(input.get()), complexOut, FFTW_FORWARD,
                                              flags)
                           : fftw_plan_dft_r2c_1d(n, input.get(), complexOut, flags);
        };
        if (planning == Planning::Measure) {
            plan = makePlan(PlannerFlags());
            measured = true;
        } else if (planning == Planning::Reproducible) {
            plan = makePlan(FFTW_ESTIMATE | FFTW_NO_SIMD);
        } else {
            // Wisdom for N gives the measured plan without measuring (and without touching the
            // arrays); otherwise FFTW's estimate, and for EstimateThenMeasure the measurement in
            // the background.
            plan = makePlan(PlannerFlags() | FFTW_WISDOM_ONLY);
            measured = plan != nullptr;
            if (plan == nullptr) {
                plan = makePlan(FFTW_ESTIMATE);
            }
        }
        if (plan == nullptr) {
            throw std::runtime_error("FFTW could not plan a " + std::string(complex ? "complex" : "real-input") +
                                     " transform of length N = " + std::to_string(n));
        }
        in = input.release();
        out = inPlace ? in : output.release();
        p.store(plan, std::memory_order_relaxed);
    }
    toMeasure = planning == Planning::EstimateThenMeasure && !measured && !inPlace ? n : 0;
}

void FftwWorkspace::StartMeasuring() noexcept {
    if (toMeasure != 0 && p.load(std::memory_order_relaxed) != nullptr) {
        // Null when no measurement can start (the process is exiting): the estimate plan stays.
        measurement = StartMeasurement(toMeasure, kind);
    }
    toMeasure = 0;
}

FftwWorkspace::~FftwWorkspace() {
    Release();
}

bool FftwWorkspace::Release() noexcept {
    const fftw_plan plan = p.exchange(nullptr, std::memory_order_acq_rel);
    if (plan == nullptr) {
        return false;  // released before, or by a call that won the exchange on another thread
    }
    if (measurement != nullptr) {
        DropMeasurement(measurement);  // never waits: a pending measurement is abandoned
        measurement = nullptr;
    }
    measured = false;
    double* const input = in;
    double* const output = out;
    in = nullptr;
    out = nullptr;
    ReleaseWithoutWaiting(plan, output == input ? nullptr : output, input);  // in place: one array
    return true;
}

void FftwWorkspace::AdoptMeasuredPlan() noexcept {
    const fftw_plan measuredPlan = TakeMeasuredPlan(measurement);
    if (measuredPlan == nullptr) {
        // Not Ended(): the plan may have been published since the load above, and dropping the
        // measurement now would give it back unused.
        if (EndedWithoutPlan(measurement)) {  // no plan will come: keep the estimate
            DropMeasurement(measurement);
            measurement = nullptr;
        }
        return;
    }
    const fftw_plan estimate = p.exchange(measuredPlan, std::memory_order_relaxed);
    measured = true;
    DropMeasurement(measurement);
    measurement = nullptr;
    ReleaseWithoutWaiting(estimate, nullptr, nullptr);
}

void FftwWorkspace::Execute() noexcept {
    if (measurement != nullptr) {
        AdoptMeasuredPlan();
    }
    // The new-array form: the measured plan was made on the background planner's arrays.
    const fftw_plan plan = p.load(std::memory_order_relaxed);
    auto* const complexOut = reinterpret_cast<fftw_complex*>(out);
    if (kind == Transform::Complex) {
        fftw_execute_dft(plan, reinterpret_cast<fftw_complex*>(in), complexOut);
    } else {
        fftw_execute_dft_r2c(plan, in, complexOut);
    }
}

bool FftwWorkspace::Measured() const noexcept {
    return measured || (measurement != nullptr && Ready(measurement));
}

bool FftwWorkspace::WaitUntilMeasured() const {
    if (measurement != nullptr) {
        WaitUntilEnded(measurement);
    }
    return Measured();
}

bool FftwWorkspace::WaitUntilMeasured(std::chrono::milliseconds timeout) const {
    if (measurement != nullptr) {
        WaitUntilEnded(measurement, timeout);
    }
    return Measured();
}

}  // namespace Quorvane::Detail
