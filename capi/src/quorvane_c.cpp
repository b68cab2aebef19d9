// The C interface over Quorvane::FFTCalculator: every exception becomes a status here.
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "capi_internal.h"

using Quorvane::Detail::Guarded;

extern "C" {

quorvane_status quorvane_calculator_create(int32_t n, int16_t* samples, int32_t samples_length, double* spectrum,
                                           int32_t spectrum_length, quorvane_calculator** out) {
    if (out == nullptr) {
        return QUORVANE_ERROR_NULL_REFERENCE;
    }
    *out = nullptr;
    return Guarded([&] {
        using Quorvane::Runtime::DoubleArray;
        using Quorvane::Runtime::Int16Array;
        *out = new quorvane_calculator(n, Int16Array::View(samples, samples_length),
                                       DoubleArray::View(spectrum, spectrum_length));
    });
}

quorvane_status quorvane_calculator_calculate(quorvane_calculator* c) {
    if (c == nullptr) {
        return QUORVANE_ERROR_NULL_REFERENCE;
    }
    return Guarded([c] { c->calculator.Calculate(); });
}

void quorvane_calculator_dispose(quorvane_calculator* c) {
    if (c != nullptr) {
        c->calculator.Dispose();
    }
}

void quorvane_calculator_destroy(quorvane_calculator* c) {
    delete c;
}

const char* quorvane_status_message(quorvane_status s) {
    // A C caller may pass any value of the enum's integer type, and C++ does not define a value
    // outside the enumerators: copy the bytes into that integer type and compare integers.
    std::underlying_type_t<quorvane_status> value;
    static_assert(sizeof value == sizeof s, "an enum is passed as its underlying type");
    std::memcpy(&value, &s, sizeof value);
    switch (value) {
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
    }
    return "unknown status";
}

}  // extern "C"
