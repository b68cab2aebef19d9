// The C interface to RealSpectrum's planning modes.
#include <chrono>
#include <cstdint>

#include "capi_internal.h"
#include "real_spectrum_handle.h"

extern "C" {

quorvane_status quorvane_real_spectrum_create_with_mode(int32_t n, quorvane_window window, quorvane_planning_mode mode,
                                                        quorvane_real_spectrum** out) {
    if (out == nullptr) {
        return QUORVANE_ERROR_NULL_REFERENCE;
    }
    *out = nullptr;
    // The C enums' values are the C++ enums'; anything else is rejected by the constructor.
    return Quorvane::Detail::Guarded([&] {
        *out = new quorvane_real_spectrum(n, static_cast<Quorvane::Window>(window),
                                          static_cast<Quorvane::PlanningMode>(mode));
    });
}

int quorvane_real_spectrum_is_measured(const quorvane_real_spectrum* e) {
    return e != nullptr && e->engine.IsMeasured() ? 1 : 0;
}

quorvane_status quorvane_real_spectrum_wait_until_measured(const quorvane_real_spectrum* e, int64_t timeout_ms,
                                                           int* measured) {
    if (measured != nullptr) {
        *measured = 0;
    }
    if (e == nullptr) {
        return QUORVANE_ERROR_NULL_REFERENCE;
    }
    return Quorvane::Detail::Guarded([&] {
        bool done = false;
        if (timeout_ms < 0) {
            e->engine.WaitUntilMeasured();
            done = e->engine.IsMeasured();
        } else {
            done = e->engine.WaitUntilMeasured(std::chrono::milliseconds(timeout_ms));
        }
        if (measured != nullptr) {
            *measured = done ? 1 : 0;
        }
    });
}

}  // extern "C"
