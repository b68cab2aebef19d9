// What the C interface's source files share: the calculator handle and the mapping from
// exceptions to statuses.
#ifndef QUORVANE_CAPI_INTERNAL_H
#define QUORVANE_CAPI_INTERNAL_H

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <utility>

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

namespace Quorvane::Detail {

// Runs `action`, mapping what it throws to a status.
template <typename Action>
quorvane_status Guarded(Action&& action) noexcept {
    using namespace Quorvane::Runtime;
    try {
        action();
        return QUORVANE_OK;
    } catch (const IndexOutOfRangeException&) {
        return QUORVANE_ERROR_INDEX_OUT_OF_RANGE;
    } catch (const NullReferenceException&) {
        return QUORVANE_ERROR_NULL_REFERENCE;
    } catch (const ObjectDisposedException&) {
        return QUORVANE_ERROR_DISPOSED;
    } catch (const InvalidLengthException&) {
        return QUORVANE_ERROR_INVALID_LENGTH;
    } catch (const std::invalid_argument&) {  // after InvalidLengthException, which is one: a bad window
        return QUORVANE_ERROR_INVALID_ARGUMENT;
    } catch (...) {  // std::bad_alloc, or FFTW returning no plan
        return QUORVANE_ERROR_OUT_OF_MEMORY;
    }
}

}  // namespace Quorvane::Detail

#endif
