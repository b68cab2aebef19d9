// The per-call form of calculate: the arrays come with each call instead of from create, so a
// managed caller pins them only for the call's duration.
#include "capi_internal.h"

namespace Quorvane::Detail {

struct CalculatorAccess {
    static void CalculateInto(FFTCalculator& calculator, const Runtime::Int16Array& samples,
                              const Runtime::DoubleArray& spectrum) {
        calculator.CalculateInto(samples, spectrum);
    }
};

}  // namespace Quorvane::Detail

extern "C" {

quorvane_status quorvane_calculator_calculate_arrays(quorvane_calculator* c, const int16_t* samples,
                                                     int32_t samples_length, double* spectrum,
                                                     int32_t spectrum_length) {
    constexpr const char* function = "quorvane_calculator_calculate_arrays";
    if (c == nullptr) {
        return Quorvane::Detail::Fail(QUORVANE_ERROR_NULL_REFERENCE, function, "the calculator is NULL");
    }
    return Quorvane::Detail::Guarded(function, [&] {
        using Quorvane::Runtime::DoubleArray;
        using Quorvane::Runtime::Int16Array;
        // The calculator only reads the sample array.
        Quorvane::Detail::CalculatorAccess::CalculateInto(
            c->calculator, Int16Array::View(const_cast<int16_t*>(samples), samples_length),
            DoubleArray::View(spectrum, spectrum_length));
    });
}

int64_t quorvane_calculator_live_count(void) {
    return Quorvane::Detail::liveCalculators.load(std::memory_order_relaxed);
}

}  // extern "C"
