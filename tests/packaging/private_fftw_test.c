/* libquorvane with FFTW built in, in a process that links the system's FFTW as well (first, so
   that any FFTW symbol libquorvane left to the dynamic linker would bind to the system's): each
   keeps its own planner. libquorvane's plans never reach the system FFTW's wisdom, the system
   FFTW's cleanup leaves libquorvane's live plans alone, and both compute right.
   Against a libquorvane that uses the system FFTW, the first check fails. */
#include <fftw3.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "quorvane/quorvane.h"

static int failures = 0;

static void check(int condition, const char* what) {
    if (!condition) {
        ++failures;
        fprintf(stderr, "private_fftw_test: %s\n", what);
    }
}

/* A cosine of amplitude 0.5 and period 4 reads 0.25 on bin n / 4, exactly. */
static void check_quorvane(quorvane_calculator* calculator, const double* spectrum, const char* when) {
    char what[160];
    check(quorvane_calculator_calculate(calculator) == QUORVANE_OK, "quorvane_calculator_calculate failed");
    snprintf(what, sizeof what, "%s: libquorvane's bin 16 of 64 reads %.17g, not 0.25", when, spectrum[16]);
    check(fabs(spectrum[16] - 0.25) < 1e-12, what);
}

int main(void) {
    enum { n = 64 };
    int16_t samples[n];
    double spectrum[n / 2 + 1];
    quorvane_calculator* calculator = NULL;
    char* before;
    char* after;
    int i;

    for (i = 0; i < n; ++i)
        samples[i] = (int16_t)(i % 2 == 1 ? 0 : i % 4 == 0 ? 16384 : -16384);

    before = fftw_export_wisdom_to_string();
    check(quorvane_calculator_create(n, samples, n, spectrum, n / 2 + 1, &calculator) == QUORVANE_OK,
          "quorvane_calculator_create failed");
    if (calculator == NULL)
        return 1;
    check_quorvane(calculator, spectrum, "first use");
    after = fftw_export_wisdom_to_string();
    check(strcmp(before, after) == 0, "libquorvane's plans reached the system FFTW's wisdom: they share one planner");
    fftw_free(before);
    fftw_free(after);

    {
        /* The system FFTW on its own: a length-8 transform of a unit impulse is all ones. */
        fftw_complex* data = fftw_alloc_complex(8);
        fftw_plan plan = fftw_plan_dft_1d(8, data, data, FFTW_FORWARD, FFTW_MEASURE);
        for (i = 0; i < 8; ++i)
            data[i][0] = data[i][1] = 0.0;
        data[0][0] = 1.0;
        fftw_execute(plan);
        for (i = 0; i < 8; ++i)
            check(fabs(data[i][0] - 1.0) < 1e-15 && fabs(data[i][1]) < 1e-15, "the system FFTW computed wrong");
        fftw_destroy_plan(plan);
        fftw_free(data);
    }
    /* Frees everything of the system FFTW's; libquorvane's calculator keeps its plan. */
    fftw_forget_wisdom();
    fftw_cleanup();
    check_quorvane(calculator, spectrum, "after the system FFTW's cleanup");
    quorvane_calculator_destroy(calculator);

    if (failures == 0)
        printf("private_fftw_test: libquorvane's FFTW is its own\n");
    return failures == 0 ? 0 : 1;
}
