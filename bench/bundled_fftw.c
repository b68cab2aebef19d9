/* Per-call time of RealSpectrum (Hann, int16 input) and FFTCalculator::Calculate through the C
   interface, for whichever libquorvane this program is linked with: bench/bundled_fftw.sh runs it
   against the built-in FFTW and against the system's, side by side, and bench/fftw_flags.sh against
   FFTWs built with different flags. Prints one line per length: "n real_spectrum_ns calculate_ns",
   each the best of BATCHES batches of about SECONDS each, for the lengths up to MAX_N.
   Usage: quorvane_bundled_fftw [BATCHES [SECONDS [MAX_N]]]   (default 7, 0.2 and every length) */
#define _POSIX_C_SOURCE 199309L
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "quorvane/quorvane.h"

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

/* Best of `batches` batches, each at least `seconds` long (the first one sets the number of calls);
   -1 on a failed call. */
static double NanosecondsPerCall(quorvane_real_spectrum* engine, quorvane_calculator* calculator,
                                 const int16_t* samples, double* spectrum, int32_t n, int batches,
                                 double batch_seconds) {
    double best = 1e300;
    long calls = 1;
    int batch;
    for (batch = 0; batch < batches; ++batch) {
        double start;
        double seconds;
        long i;
        for (;;) {
            start = Now();
            for (i = 0; i < calls; ++i) {
                quorvane_status status =
                    engine != NULL ? quorvane_real_spectrum_compute_int16(engine, samples, n, spectrum, n / 2 + 1)
                                   : quorvane_calculator_calculate(calculator);
                if (status != QUORVANE_OK)
                    return -1.0;
            }
            seconds = Now() - start;
            if (seconds >= batch_seconds || batch > 0)
                break;
            calls *= 2;
        }
        if (seconds / (double)calls < best)
            best = seconds / (double)calls;
    }
    return best * 1e9;
}

int main(int argc, char** argv) {
    static const int32_t lengths[] = {64, 1024, 4096, 65536, 1000, 4095};
    const int batches = argc > 1 ? atoi(argv[1]) : 7;
    const double batch_seconds = argc > 2 ? atof(argv[2]) : 0.2;
    const long max_n = argc > 3 ? atol(argv[3]) : 65536;
    size_t k;
    if (argc > 4 || batches < 1 || !(batch_seconds >= 0.0) || max_n < 1) {
        fprintf(stderr,
                "usage: %s [BATCHES [SECONDS [MAX_N]]]: BATCHES and MAX_N whole numbers from 1, SECONDS at least 0\n",
                argv[0]);
        return 2;
    }
    for (k = 0; k < sizeof lengths / sizeof lengths[0]; ++k) {
        const int32_t n = lengths[k];
        if (n > max_n)
            continue;
        int16_t* samples = malloc(sizeof(int16_t) * (size_t)n);
        double* spectrum = malloc(sizeof(double) * (size_t)(n / 2 + 1));
        quorvane_real_spectrum* engine = NULL;
        quorvane_calculator* calculator = NULL;
        int32_t i;
        if (samples == NULL || spectrum == NULL)
            return 1;
        srand(18);
        for (i = 0; i < n; ++i)
            samples[i] = (int16_t)(rand() % 65536 - 32768);
        if (quorvane_real_spectrum_create(n, QUORVANE_WINDOW_HANN, &engine) != QUORVANE_OK ||
            quorvane_calculator_create(n, samples, n, spectrum, n / 2 + 1, &calculator) != QUORVANE_OK) {
            fprintf(stderr, "bundled_fftw: cannot make the transforms of length %d\n", (int)n);
            return 1;
        }
        printf("%d %.0f %.0f\n", (int)n, NanosecondsPerCall(engine, NULL, samples, spectrum, n, batches, batch_seconds),
               NanosecondsPerCall(NULL, calculator, samples, spectrum, n, batches, batch_seconds));
        quorvane_real_spectrum_destroy(engine);
        quorvane_calculator_destroy(calculator);
        free(samples);
        free(spectrum);
    }
    return 0;
}
