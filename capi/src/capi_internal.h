// What the C interface's source files share: the calculator handle, the window from C and the
// guard (guard.h).
#ifndef QUORVANE_CAPI_INTERNAL_H
#define QUORVANE_CAPI_INTERNAL_H

#include <atomic>
#include <cstdint>
#include <utility>

#include "guard.h"
#include "quorvane/FFTCalculator.h"
#include "quorvane/RealSpectrum.h"
#include "quorvane/quorvane.h"

namespace Quorvane::Detail {

// The C++ window for the integer a C caller passed (see EnumValue); false for anything outside
// quorvane_window, which the caller reports as QUORVANE_ERROR_INVALID_ARGUMENT.
bool WindowFromC(int value, Window& window) noexcept;
// The same for quorvane_planning_mode.
bool PlanningModeFromC(int value, PlanningMode& mode) noexcept;

// Handles made and not yet destroyed, for quorvane_calculator_live_count().
inline std::atomic<std::int64_t> liveCalculators{0};

}  // namespace Quorvane::Detail

struct quorvane_calculator {
    quorvane_calculator(std::int32_t n, Quorvane::Runtime::Int16Array samples, Quorvane::Runtime::DoubleArray spectrum)
        : calculator(n, std::move(samples), std::move(spectrum)) {
        Quorvane::Detail::liveCalculators.fetch_add(1, std::memory_order_relaxed);
    }
    ~quorvane_calculator() { Quorvane::Detail::liveCalculators.fetch_sub(1, std::memory_order_relaxed); }
    quorvane_calculator(const quorvane_calculator&) = delete;
    quorvane_calculator& operator=(const quorvane_calculator&) = delete;

    Quorvane::FFTCalculator calculator;
};

#endif
