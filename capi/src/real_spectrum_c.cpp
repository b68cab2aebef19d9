// The C interface over Quorvane::RealSpectrum.
#include "capi_internal.h"
#include "real_spectrum_handle.h"

namespace Quorvane::Detail {

// The C++ window for the integer a C caller passed; false for anything outside quorvane_window.
bool WindowFromC(int value, Window& window) noexcept {
    // Lets C code create an engine for one block length and window, run it on int16, float or
    // double input and free it. Creation maps the window through this switch, which the analyser
    // and the planning-mode create also use; it leaves window untouched when it returns false. The
    // three compute functions share the Compute template, which rejects a NULL engine and runs the
    // rest under Guarded.
    switch (value) {
        case QUORVANE_WINDOW_RECTANGULAR:
            window = Window::Rectangular;
            return true;
        case QUORVANE_WINDOW_HANN:
            window = Window::Hann;
            return true;
        case QUORVANE_WINDOW_HAMMING:
            window = Window::Hamming;
            return true;
        case QUORVANE_WINDOW_BLACKMAN_HARRIS:
            window = Window::BlackmanHarris;
            return true;
        case QUORVANE_WINDOW_FLAT_TOP:
            window = Window::FlatTop;
            return true;
        default:
            return false;
    }
}

}  // namespace Quorvane::Detail

namespace {

using Quorvane::Detail::Fail;
using Quorvane::Detail::Guarded;

// Only the engine pointer is checked here; the buffers and their lengths go on to the engine, and
// an exception from it becomes the returned status. Sample is deduced from the input pointer.
template <typename Sample>
quorvane_status Compute(const char* function, quorvane_real_spectrum* e, const Sample* input, int32_t inputLength,
                        double* spectrum, int32_t spectrumLength) noexcept {
    if (e == nullptr) {
        return Fail(QUORVANE_ERROR_NULL_REFERENCE, function, "the engine is NULL");
    }
    return Guarded(function, [&] { e->engine.Compute(input, inputLength, spectrum, spectrumLength); });
}

}  // namespace

extern "C" {

quorvane_status quorvane_real_spectrum_create(int32_t n, quorvane_window window, quorvane_real_spectrum** out) {
    constexpr const char* function = "quorvane_real_spectrum_create";
    if (out == nullptr) {
        return Fail(QUORVANE_ERROR_NULL_REFERENCE, function, "out is NULL");
    }
    *out = nullptr;
    const int windowValue = Quorvane::Detail::EnumValue(window);
    Quorvane::Window cxxWindow{};
    // Reported with FailFormatted because this check runs outside Guarded, where an exception
    // would escape into C. It also comes before the allocation, so a bad window costs no engine.
    if (!Quorvane::Detail::WindowFromC(windowValue, cxxWindow)) {
        return Quorvane::Detail::FailFormatted(QUORVANE_ERROR_INVALID_ARGUMENT, function,
                                               "window %d is not a quorvane_window (%d to %d)", windowValue,
                                               QUORVANE_WINDOW_RECTANGULAR, QUORVANE_WINDOW_FLAT_TOP);
    }
    // A throwing constructor leaves *out NULL and the live count unchanged, since the handle
    // counts itself only after its engine exists.
    return Guarded(function, [&] { *out = new quorvane_real_spectrum(n, cxxWindow); });
}

// The name is passed along so that a failure message says which of the three entry points was
// called.
quorvane_status quorvane_real_spectrum_compute_int16(quorvane_real_spectrum* e, const int16_t* input,
                                                     int32_t input_length, double* spectrum, int32_t spectrum_length) {
    return Compute("quorvane_real_spectrum_compute_int16", e, input, input_length, spectrum, spectrum_length);
}

quorvane_status quorvane_real_spectrum_compute_float(quorvane_real_spectrum* e, const float* input,
                                                     int32_t input_length, double* spectrum, int32_t spectrum_length) {
    return Compute("quorvane_real_spectrum_compute_float", e, input, input_length, spectrum, spectrum_length);
}

quorvane_status quorvane_real_spectrum_compute_double(quorvane_real_spectrum* e, const double* input,
                                                      int32_t input_length, double* spectrum, int32_t spectrum_length) {
    return Compute("quorvane_real_spectrum_compute_double", e, input, input_length, spectrum, spectrum_length);
}

// Accepts NULL, and frees engines from either create function, as both allocate the same handle
// type.
void quorvane_real_spectrum_destroy(quorvane_real_spectrum* e) {
    delete e;
}

// Covers engines made with or without a planning mode: both constructors raise this one counter.
int64_t quorvane_real_spectrum_live_count(void) {
    return Quorvane::Detail::liveRealSpectra.load(std::memory_order_relaxed);
}

}  // extern "C"
