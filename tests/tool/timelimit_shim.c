// Preloaded into quorvane-spectrum by spectrum_tool_test: records, in the file that
// QUORVANE_TEST_PLANNING_LOG names, the process that loaded it ("start PID"), each planning time
// limit set ("limit SECONDS") and each plan made ("plan RIGOUR PID": measure, estimate or
// wisdom-only, and the process that made it: a child of fork() has another), in order, and
// forwards every call to FFTW. A test can then see which limit the tool's plans were made under,
// and which plans which process made, without timing anything.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fftw3.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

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

static void RecordPlan(unsigned flags) {
    char line[64];
    const char* rigour = (flags & FFTW_WISDOM_ONLY) != 0 ? "wisdom-only"
                         : (flags & FFTW_ESTIMATE) != 0  ? "estimate"
                                                         : "measure";
    snprintf(line, sizeof line, "plan %s %ld", rigour, (long)getpid());
    Record(line, 0.0, 0);
}

__attribute__((constructor)) static void Started(void) {
    char line[32];
    snprintf(line, sizeof line, "start %ld", (long)getpid());
    Record(line, 0.0, 0);
}

void fftw_set_timelimit(double seconds) {
    Record("limit", seconds, 1);
    void (*real)(double) = (void (*)(double))dlsym(RTLD_NEXT, "fftw_set_timelimit");
    if (real != NULL) {
        real(seconds);
    }
}

fftw_plan fftw_plan_dft_r2c_1d(int n, double* in, fftw_complex* out, unsigned flags) {
    RecordPlan(flags);
    fftw_plan (*real)(int, double*, fftw_complex*, unsigned) =
        (fftw_plan(*)(int, double*, fftw_complex*, unsigned))dlsym(RTLD_NEXT, "fftw_plan_dft_r2c_1d");
    return real != NULL ? real(n, in, out, flags) : NULL;
}

fftw_plan fftw_plan_dft_1d(int n, fftw_complex* in, fftw_complex* out, int sign, unsigned flags) {
    RecordPlan(flags);
    fftw_plan (*real)(int, fftw_complex*, fftw_complex*, int, unsigned) =
        (fftw_plan(*)(int, fftw_complex*, fftw_complex*, int, unsigned))dlsym(RTLD_NEXT, "fftw_plan_dft_1d");
    return real != NULL ? real(n, in, out, sign, flags) : NULL;
}
