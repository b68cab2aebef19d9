// The C interface to RealSpectrum's planning modes.
#include <chrono>
#include <cstdint>

#include "capi_internal.h"
#include "real_spectrum_handle.h"

namespace {

using Quorvane::Detail::EnumValue;
using Quorvane::Detail::Fail;
using Quorvane::Detail::FailFormatted;
using Quorvane::Detail::Guarded;

}  // namespace

namespace Quorvane::Detail {

// Adds planning modes to the engine handle: creation with a chosen mode, a query for whether the
// engine is measured, and a wait for that. The mode arrives as a C integer and passes through this
// function, which the analyser's ToOptions also uses and which leaves mode untouched for an
// unknown value. The handle is the ordinary quorvane_real_spectrum, so the compute and destroy
// functions work on it as well.
bool PlanningModeFromC(int value, PlanningMode& mode) noexcept {
    switch (value) {
        case QUORVANE_PLANNING_MEASURE:
            mode = PlanningMode::Measure;
            return true;
        case QUORVANE_PLANNING_ESTIMATE:
            mode = PlanningMode::Estimate;
            return true;
        case QUORVANE_PLANNING_ESTIMATE_THEN_MEASURE:
            mode = PlanningMode::EstimateThenMeasure;
            return true;
        default:
            return false;
    }
}

}  // namespace Quorvane::Detail

extern "C" {

quorvane_status quorvane_real_spectrum_create_with_mode(int32_t n, quorvane_window window, quorvane_planning_mode mode,
                                                        quorvane_real_spectrum** out) {
    constexpr const char* function = "quorvane_real_spectrum_create_with_mode";
    if (out == nullptr) {
        return Fail(QUORVANE_ERROR_NULL_REFERENCE, function, "out is NULL");
    }
    *out = nullptr;
    const int windowValue = EnumValue(window);
    Quorvane::Window cxxWindow{};
    // The window is checked before the mode, so when both are wrong the message names the window.
    if (!Quorvane::Detail::WindowFromC(windowValue, cxxWindow)) {
        return FailFormatted(QUORVANE_ERROR_INVALID_ARGUMENT, function, "window %d is not a quorvane_window (%d to %d)",
                             windowValue, QUORVANE_WINDOW_RECTANGULAR, QUORVANE_WINDOW_FLAT_TOP);
    }
    const int modeValue = EnumValue(mode);
    // Value-initialised, then overwritten by PlanningModeFromC on success; the starting value
    // never reaches the constructor.
    Quorvane::PlanningMode cxxMode{};
    if (!Quorvane::Detail::PlanningModeFromC(modeValue, cxxMode)) {
        return FailFormatted(QUORVANE_ERROR_INVALID_ARGUMENT, function,
                             "mode %d is not a quorvane_planning_mode (%d to %d)", modeValue, QUORVANE_PLANNING_MEASURE,
                             QUORVANE_PLANNING_ESTIMATE_THEN_MEASURE);
    }
    return Guarded(function, [&] { *out = new quorvane_real_spectrum(n, cxxWindow, cxxMode); });
}

// Returns a plain int with no status, so NULL can't be told from an engine that isn't measured.
int quorvane_real_spectrum_is_measured(const quorvane_real_spectrum* e) {
    return e != nullptr && e->engine.IsMeasured() ? 1 : 0;
}

quorvane_status quorvane_real_spectrum_wait_until_measured(const quorvane_real_spectrum* e, int64_t timeout_ms,
                                                           int* measured) {
    constexpr const char* function = "quorvane_real_spectrum_wait_until_measured";
    // measured is optional, hence the test here and again after the wait. Writing 0 first gives
    // the failure paths a defined result.
    if (measured != nullptr) {
        *measured = 0;
    }
    if (e == nullptr) {
        return Fail(QUORVANE_ERROR_NULL_REFERENCE, function, "the engine is NULL");
    }
    return Guarded(function, [&] {
        bool done = false;
        // The overload without a timeout is used for negative values, and its outcome is read back
        // through IsMeasured. Zero or more goes to the timed overload, whose false result still
        // gives QUORVANE_OK.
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
