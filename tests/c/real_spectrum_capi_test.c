/* The real-input engine's C interface, tested from C99. */
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "check.h"
#include "quorvane/quorvane.h"

#define N 16
#define BINS (N / 2 + 1)

static void fill(double* values, int count, double value) {
    int i;
    for (i = 0; i < count; ++i)
        values[i] = value;
}

static int untouched(const double* values, int count) {
    int i;
    for (i = 0; i < count; ++i)
        if (values[i] != SENTINEL)
            return 0;
    return 1;
}

/* A cosine of amplitude 0.5 on bin 4 reads 0.25 there, in every input type and window (bin 4 of 16
 * is out of reach of its mirror image at bin 12 for all of them). */
static void test_cosine_on_bin_four(void) {
    const double pi = 3.14159265358979323846;
    int16_t samples[N];
    float floats[N];
    double doubles[N];
    double spectrum[BINS + 1];
    int j, window;
    for (j = 0; j < N; ++j) {
        doubles[j] = 0.5 * cos(2.0 * pi * 4.0 * j / N);
        floats[j] = (float)doubles[j];
        samples[j] = (int16_t)lround(doubles[j] * 32768.0);
    }
    for (window = QUORVANE_WINDOW_RECTANGULAR; window <= QUORVANE_WINDOW_FLAT_TOP; ++window) {
        quorvane_real_spectrum* e = NULL;
        CHECK(quorvane_real_spectrum_create(N, (quorvane_window)window, &e) == QUORVANE_OK);
        CHECK(e != NULL);
        fill(spectrum, BINS + 1, SENTINEL);
        CHECK(quorvane_real_spectrum_compute_double(e, doubles, N, spectrum, BINS) == QUORVANE_OK);
        CHECK(fabs(spectrum[4] - 0.25) < 1e-15);
        CHECK(spectrum[BINS] == SENTINEL); /* past n/2 + 1: never written */
        CHECK(quorvane_real_spectrum_compute_float(e, floats, N, spectrum, BINS) == QUORVANE_OK);
        CHECK(fabs(spectrum[4] - 0.25) < 1e-7);
        CHECK(quorvane_real_spectrum_compute_int16(e, samples, N, spectrum, BINS) == QUORVANE_OK);
        CHECK(fabs(spectrum[4] - 0.25) < 1e-4);
        if (window == QUORVANE_WINDOW_RECTANGULAR)
            CHECK(spectrum[5] < 1e-4 && spectrum[3] < 1e-4);
        quorvane_real_spectrum_destroy(e);
    }
}

static void test_failures_leave_the_spectrum_untouched(void) {
    int16_t samples[N] = {1000, -2000, 3000, -4000, 5000, 0, 0, 0, 7, 8, 9, 10, 11, 12, 13, 14};
    float floats[N] = {0};
    double doubles[N] = {0};
    double spectrum[BINS];
    quorvane_real_spectrum* e = NULL;

    CHECK(quorvane_real_spectrum_create(N, QUORVANE_WINDOW_HANN, &e) == QUORVANE_OK);
    fill(spectrum, BINS, SENTINEL);
    CHECK(quorvane_real_spectrum_compute_int16(e, samples, N - 1, spectrum, BINS) == QUORVANE_ERROR_INDEX_OUT_OF_RANGE);
    CHECK(quorvane_real_spectrum_compute_float(e, floats, N, spectrum, BINS - 1) == QUORVANE_ERROR_INDEX_OUT_OF_RANGE);
    CHECK(quorvane_real_spectrum_compute_double(e, NULL, N, spectrum, BINS) == QUORVANE_ERROR_NULL_REFERENCE);
    CHECK(quorvane_real_spectrum_compute_double(e, doubles, N, NULL, BINS) == QUORVANE_ERROR_NULL_REFERENCE);
    CHECK(quorvane_real_spectrum_compute_int16(e, samples, -1, spectrum, BINS) == QUORVANE_ERROR_INVALID_LENGTH);
    CHECK(quorvane_real_spectrum_compute_int16(e, samples, N, spectrum, -1) == QUORVANE_ERROR_INVALID_LENGTH);
    CHECK(quorvane_real_spectrum_compute_int16(NULL, samples, N, spectrum, BINS) == QUORVANE_ERROR_NULL_REFERENCE);
    CHECK(untouched(spectrum, BINS));
    /* still usable */
    CHECK(quorvane_real_spectrum_compute_int16(e, samples, N, spectrum, BINS) == QUORVANE_OK);
    CHECK(spectrum[0] > 0.0);
    quorvane_real_spectrum_destroy(e);
}

/* Any int a C caller passes as a window outside the enumerators is an error with its number in the
 * message: never undefined behaviour (the sanitizer stage sees a load of such a value as the C++
 * enum type; 5 lies inside that type's range of values, 42, -1 and INT_MAX outside it). */
static void test_windows_outside_the_enum(void) {
    const int outside[] = {5, 42, -1, INT_MAX, INT_MIN};
    char number[32];
    size_t i;
    for (i = 0; i < sizeof outside / sizeof outside[0]; ++i) {
        quorvane_real_spectrum* e = (quorvane_real_spectrum*)&checks; /* must be reset to NULL */
        CHECK(quorvane_real_spectrum_create(16, (quorvane_window)outside[i], &e) == QUORVANE_ERROR_INVALID_ARGUMENT);
        CHECK(e == NULL);
        snprintf(number, sizeof number, "window %d ", outside[i]);
        CHECK(strstr(quorvane_last_error_message(), "quorvane_real_spectrum_create: ") ==
              quorvane_last_error_message());
        CHECK(strstr(quorvane_last_error_message(), number) != NULL);
    }
}

static void test_create_failures(void) {
    quorvane_real_spectrum* e = (quorvane_real_spectrum*)&checks; /* must be reset to NULL */
    CHECK(quorvane_real_spectrum_create(0, QUORVANE_WINDOW_HANN, &e) == QUORVANE_ERROR_INVALID_LENGTH);
    CHECK(e == NULL);
    e = (quorvane_real_spectrum*)&checks;
    CHECK(quorvane_real_spectrum_create(-5, QUORVANE_WINDOW_RECTANGULAR, &e) == QUORVANE_ERROR_INVALID_LENGTH);
    CHECK(e == NULL);
    CHECK(quorvane_real_spectrum_create(16, QUORVANE_WINDOW_HANN, NULL) == QUORVANE_ERROR_NULL_REFERENCE);
    quorvane_real_spectrum_destroy(NULL); /* fine */
}

/* Each planning mode: what it reports before and after the wait, the same cosine reading, and the
 * argument errors of the mode functions. */
static void test_planning_modes(void) {
    static const struct {
        quorvane_planning_mode mode;
        int measured_at_once;
        int measured_after_wait;
    } cases[] = {
        {QUORVANE_PLANNING_MEASURE, 1, 1},
        {QUORVANE_PLANNING_ESTIMATE, 0, 0},
        {QUORVANE_PLANNING_ESTIMATE_THEN_MEASURE, -1, 1}, /* -1: a small n may be measured at once */
    };
    const double pi = 3.14159265358979323846;
    double input[N + 2];
    double spectrum[BINS + 1];
    int i, j, measured;
    quorvane_real_spectrum* e;
    for (i = 0; i < 3; ++i) {
        const int n = N + i; /* an N of its own each, so that no wisdom makes it measured at once */
        for (j = 0; j < n; ++j)
            input[j] = 0.5 * cos(2.0 * pi * 4.0 * j / n);
        e = NULL;
        CHECK(quorvane_real_spectrum_create_with_mode(n, QUORVANE_WINDOW_RECTANGULAR, cases[i].mode, &e) ==
              QUORVANE_OK);
        CHECK(e != NULL);
        CHECK(cases[i].measured_at_once < 0 || quorvane_real_spectrum_is_measured(e) == cases[i].measured_at_once);
        CHECK(quorvane_real_spectrum_compute_double(e, input, n, spectrum, n / 2 + 1) == QUORVANE_OK);
        CHECK(fabs(spectrum[4] - 0.25) < 1e-15);
        measured = -1;
        CHECK(quorvane_real_spectrum_wait_until_measured(e, -1, &measured) == QUORVANE_OK);
        CHECK(measured == cases[i].measured_after_wait);
        CHECK(quorvane_real_spectrum_wait_until_measured(e, 0, NULL) == QUORVANE_OK);
        CHECK(quorvane_real_spectrum_is_measured(e) == cases[i].measured_after_wait);
        CHECK(quorvane_real_spectrum_compute_double(e, input, n, spectrum, n / 2 + 1) == QUORVANE_OK);
        CHECK(fabs(spectrum[4] - 0.25) < 1e-15);
        quorvane_real_spectrum_destroy(e);
    }

    e = (quorvane_real_spectrum*)&checks; /* must be reset to NULL */
    CHECK(quorvane_real_spectrum_create_with_mode(16, QUORVANE_WINDOW_HANN, (quorvane_planning_mode)3, &e) ==
          QUORVANE_ERROR_INVALID_ARGUMENT);
    CHECK(e == NULL);
    e = (quorvane_real_spectrum*)&checks;
    CHECK(quorvane_real_spectrum_create_with_mode(0, QUORVANE_WINDOW_HANN, QUORVANE_PLANNING_ESTIMATE, &e) ==
          QUORVANE_ERROR_INVALID_LENGTH);
    CHECK(e == NULL);
    CHECK(quorvane_real_spectrum_create_with_mode(16, QUORVANE_WINDOW_HANN, QUORVANE_PLANNING_ESTIMATE, NULL) ==
          QUORVANE_ERROR_NULL_REFERENCE);
    CHECK(quorvane_real_spectrum_is_measured(NULL) == 0);
    measured = -1;
    CHECK(quorvane_real_spectrum_wait_until_measured(NULL, 0, &measured) == QUORVANE_ERROR_NULL_REFERENCE);
    CHECK(measured == 0);

    /* Destroyed during its measurement: returns at once (memcheck sees that nothing is left). */
    CHECK(quorvane_real_spectrum_create_with_mode(4096, QUORVANE_WINDOW_HANN, QUORVANE_PLANNING_ESTIMATE_THEN_MEASURE,
                                                  &e) == QUORVANE_OK);
    quorvane_real_spectrum_destroy(e);
}

int main(void) {
    test_cosine_on_bin_four();
    test_failures_leave_the_spectrum_untouched();
    test_create_failures();
    test_windows_outside_the_enum();
    test_planning_modes();
    return checks_result();
}
