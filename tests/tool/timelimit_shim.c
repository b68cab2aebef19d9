// Preloaded into quorvane-spectrum by spectrum_tool_test: records, in the file that
// QUORVANE_TEST_PLANNING_LOG names, each planning time limit set ("limit SECONDS") and each plan
// made ("plan"), in order, and forwards every call to FFTW. A test can then see which limit the
// tool's plans were made under without timing anything.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fftw3.h>
#include <stdio.h>
#include <stdlib.h>

static void Record(const char* line, double seconds, int withSeconds) {
    const char* path = getenv("QUORVANE_TEST_PLANNING_LOG");
    FILE* log = path != NULL ? fopen(path, "a") : NULL;
    if (log == NULL) {
        return;
    }
    if (withSeconds) {
        fprintf(log, "%s %.17g\n", line, seconds);
    } else {
        fprintf(log, "%s\n", line);
    }
    fclose(log);
}

void fftw_set_timelimit(double seconds) {
    Record("limit", seconds, 1);
    void (*real)(double) = (void (*)(double))dlsym(RTLD_NEXT, "fftw_set_timelimit");
    if (real != NULL) {
        real(seconds);
    }
}

fftw_plan fftw_plan_dft_r2c_1d(int n, double* in, fftw_complex* out, unsigned flags) {
    Record("plan", 0.0, 0);
    fftw_plan (*real)(int, double*, fftw_complex*, unsigned) =
        (fftw_plan(*)(int, double*, fftw_complex*, unsigned))dlsym(RTLD_NEXT, "fftw_plan_dft_r2c_1d");
    return real != NULL ? real(n, in, out, flags) : NULL;
}

fftw_plan fftw_plan_dft_1d(int n, fftw_complex* in, fftw_complex* out, int sign, unsigned flags) {
    Record("plan", 0.0, 0);
    fftw_plan (*real)(int, fftw_complex*, fftw_complex*, int, unsigned) =
        (fftw_plan(*)(int, fftw_complex*, fftw_complex*, int, unsigned))dlsym(RTLD_NEXT, "fftw_plan_dft_1d");
    return real != NULL ? real(n, in, out, sign, flags) : NULL;
}
