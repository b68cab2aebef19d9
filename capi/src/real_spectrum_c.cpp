// The C interface over Quorvane::RealSpectrum: every exception becomes a status here.
#include "capi_internal.h"
#include "real_spectrum_handle.h"

namespace {

using Quorvane::Detail::Guarded;

template <typename Sample>
quorvane_status Compute(quorvane_real_spectrum* e, const Sample* input, int32_t inputLength, double* spectrum,
                        int32_t spectrumLength) noexcept {
    if (e == nullptr) {
        return QUORVANE_ERROR_NULL_REFERENCE;
    }
    return Guarded([&] { e->engine.Compute(input, inputLength, spectrum, spectrumLength); });
}

}  // namespace

extern "C" {

quorvane_status quorvane_real_spectrum_create(int32_t n, quorvane_window window, quorvane_real_spectrum** out) {
    if (out == nullptr) {
        return QUORVANE_ERROR_NULL_REFERENCE;
    }
    *out = nullptr;
    // The C enum's values are the C++ enum's; anything else is rejected by the constructor.
    return Guarded([&] { *out = new quorvane_real_spectrum(n, static_cast<Quorvane::Window>(window)); });
}

quorvane_status quorvane_real_spectrum_compute_int16(quorvane_real_spectrum* e, const int16_t* input,
                                                     int32_t input_length, double* spectrum, int32_t spectrum_length) {
    return Compute(e, input, input_length, spectrum, spectrum_length);
}

quorvane_status quorvane_real_spectrum_compute_float(quorvane_real_spectrum* e, const float* input,
                                                     int32_t input_length, double* spectrum, int32_t spectrum_length) {
    return Compute(e, input, input_length, spectrum, spectrum_length);
}

quorvane_status quorvane_real_spectrum_compute_double(quorvane_real_spectrum* e, const double* input,
                                                      int32_t input_length, double* spectrum, int32_t spectrum_length) {
    return Compute(e, input, input_length, spectrum, spectrum_length);
}

void quorvane_real_spectrum_destroy(quorvane_real_spectrum* e) {
    delete e;
}

}  // extern "C"
