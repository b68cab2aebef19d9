// What the C interface's source files share: the calculator handle and the guard (guard.h).
#ifndef QUORVANE_CAPI_INTERNAL_H
#define QUORVANE_CAPI_INTERNAL_H

#include <atomic>
#include <cstdint>
#include <utility>

#include "guard.h"
#include "quorvane/FFTCalculator.h"
#include "quorvane/quorvane.h"

namespace Quorvane::Detail {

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
