/* Quorvane's C interface: the normalised magnitude spectrum of blocks of 16-bit samples.
 *
 * A calculator is made for a block length n over two arrays that the caller owns and keeps alive
 * until the calculator is destroyed: samples (n int16_t) and spectrum (n/2 + 1 doubles). Each
 * quorvane_calculator_calculate() reads samples[0 .. n-1] and writes
 *
 *     spectrum[k] = |X[k]| / n,   k = 0 .. n/2,   X = forward DFT of samples[j] * 2^-15,
 *
 * so a cosine of amplitude A on bin k (0 < k < n/2) reads A/2, and a constant c reads |c| at bin 0.
 *
 * Arrays: a NULL pointer is a null array (its length is then ignored); a pointer with a length is
 * an array of that length, which may be shorter than needed, and then fails in calculate exactly
 * as documented there. No function here lets a C++ exception escape.
 *
 * Threads: one calculator is used by one thread at a time; distinct calculators may compute at
 * once on different threads. create, dispose and destroy may run on any threads at once.
 */
#ifndef QUORVANE_QUORVANE_H
#define QUORVANE_QUORVANE_H

#include <stdint.h>

#include "quorvane/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct quorvane_calculator quorvane_calculator;

typedef enum {
    QUORVANE_OK = 0,
    QUORVANE_ERROR_INDEX_OUT_OF_RANGE, /* an array is shorter than n (samples) or n/2 + 1 (spectrum) */
    QUORVANE_ERROR_NULL_REFERENCE,     /* a null array, or a NULL calculator or out pointer */
    QUORVANE_ERROR_DISPOSED,           /* calculate after dispose */
    QUORVANE_ERROR_INVALID_LENGTH,     /* n < 1, or a negative array length */
    QUORVANE_ERROR_OUT_OF_MEMORY,      /* FFTW could not allocate the arrays or make the plan */
    QUORVANE_ERROR_IO,                 /* a wisdom file is missing, unreadable, unwritable or corrupt */
    QUORVANE_ERROR_INVALID_ARGUMENT    /* an argument outside its documented range */
} quorvane_status;

/* Makes a calculator (plans with FFTW_MEASURE; neither array is read). On success *out is the new
 * calculator; on failure *out is NULL and nothing is held. */
QUORVANE_API quorvane_status quorvane_calculator_create(int32_t n, int16_t* samples, int32_t samples_length,
                                                        double* spectrum, int32_t spectrum_length,
                                                        quorvane_calculator** out);

/* Computes the spectrum of the current samples.
 * - samples NULL: QUORVANE_ERROR_NULL_REFERENCE, nothing written.
 * - samples_length < n: QUORVANE_ERROR_INDEX_OUT_OF_RANGE, spectrum untouched.
 * - spectrum NULL: QUORVANE_ERROR_NULL_REFERENCE, after the transform.
 * - spectrum_length < n/2 + 1: QUORVANE_ERROR_INDEX_OUT_OF_RANGE; elements before spectrum_length
 *   hold their new values.
 * - after dispose: QUORVANE_ERROR_DISPOSED, nothing touched. */
QUORVANE_API quorvane_status quorvane_calculator_calculate(quorvane_calculator* c);

/* Computes as quorvane_calculator_calculate, on the arrays given here instead of those given to
 * create (which this call neither reads nor writes): the same statuses at the same points, with
 * the same state left behind. The arrays need to stay put only for the call, so a managed caller
 * can pin them per call. */
QUORVANE_API quorvane_status quorvane_calculator_calculate_arrays(quorvane_calculator* c, const int16_t* samples,
                                                                  int32_t samples_length, double* spectrum,
                                                                  int32_t spectrum_length);

/* Gives the FFT resources back; again (or on NULL) does nothing. The handle stays valid. */
QUORVANE_API void quorvane_calculator_dispose(quorvane_calculator* c);

/* Disposes if needed and frees the handle; NULL is fine. */
QUORVANE_API void quorvane_calculator_destroy(quorvane_calculator* c);

/* Diagnostics: the number of calculators made by create and not yet destroyed in this process,
 * for leak checks in the caller's tests. */
QUORVANE_API int64_t quorvane_calculator_live_count(void);

/* A short English description of a status; never NULL. Any value is allowed: one outside the enum
 * gives "unknown status". */
QUORVANE_API const char* quorvane_status_message(quorvane_status s);

#ifdef __cplusplus
}
#endif

#endif
