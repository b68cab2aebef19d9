// The C interface over Quorvane::FFTCalculator, the status messages and the library's version.
#include "capi_internal.h"
#include "quorvane/version.h"

using Quorvane::Detail::Fail;
using Quorvane::Detail::Guarded;

extern "C" {

// Gives C code a calculator tied at creation to the caller's own sample and spectrum buffers, so
// later calls need only the handle. The buffers are passed as views and must stay valid while
// calculations can run. The usual order is create, any number of calculate calls, then destroy; a
// failed create leaves *out NULL. The status texts and the version string are served from here
// too.
quorvane_status quorvane_calculator_create(int32_t n, int16_t* samples, int32_t samples_length, double* spectrum,
                                           int32_t spectrum_length, quorvane_calculator** out) {
    constexpr const char* function = "quorvane_calculator_create";
    if (out == nullptr) {
        return Fail(QUORVANE_ERROR_NULL_REFERENCE, function, "out is NULL");
    }
    *out = nullptr;
    return Guarded(function, [&] {
        using Quorvane::Runtime::DoubleArray;
        using Quorvane::Runtime::Int16Array;
        *out = new quorvane_calculator(n, Int16Array::View(samples, samples_length),
                                       DoubleArray::View(spectrum, spectrum_length));
    });
}

// Takes no arrays: new samples go into the buffer given to create before the call, and the results
// appear in its spectrum buffer.
quorvane_status quorvane_calculator_calculate(quorvane_calculator* c) {
    constexpr const char* function = "quorvane_calculator_calculate";
    if (c == nullptr) {
        return Fail(QUORVANE_ERROR_NULL_REFERENCE, function, "the calculator is NULL");
    }
    return Guarded(function, [c] { c->calculator.Calculate(); });
}

// Returns nothing, so a failure shows only in quorvane_last_error_message(). The handle itself
// stays allocated and still needs quorvane_calculator_destroy.
void quorvane_calculator_dispose(quorvane_calculator* c) {
    if (c != nullptr) {
        // Dispose() is not declared noexcept (a derived class may override it); nothing may
        // escape into C, and a failure is at least recorded.
        static_cast<void>(Guarded("quorvane_calculator_dispose", [c] { c->calculator.Dispose(); }));
    }
}

// Needs no dispose beforehand and accepts NULL, for which delete does nothing.
void quorvane_calculator_destroy(quorvane_calculator* c) {
    delete c;
}

const char* quorvane_status_message(quorvane_status s) {
    // Switches on the int because a C caller can pass a number outside the enumerators; such a
    // value reaches the default case. The texts are string literals, so the caller must not free
    // them, and unlike the last error message they don't depend on the thread.
    switch (Quorvane::Detail::EnumValue(s)) {
        case QUORVANE_OK:
            return "success";
        case QUORVANE_ERROR_INDEX_OUT_OF_RANGE:
            return "an array is shorter than the block length needs";
        case QUORVANE_ERROR_NULL_REFERENCE:
            return "a required pointer or array is null";
        case QUORVANE_ERROR_DISPOSED:
            return "the calculator has been disposed";
        case QUORVANE_ERROR_INVALID_LENGTH:
            return "the block length must be at least 1 and array lengths must not be negative";
        case QUORVANE_ERROR_OUT_OF_MEMORY:
            return "FFTW could not allocate or plan the transform";
        case QUORVANE_ERROR_IO:
            return "a wisdom file is missing, unreadable, unwritable or corrupt";
        case QUORVANE_ERROR_INVALID_ARGUMENT:
            return "an argument is outside its documented range";
        default:
            return "unknown status";
    }
}

const char* quorvane_version(void) {
    return QUORVANE_VERSION_STRING;
}

}  // extern "C"
