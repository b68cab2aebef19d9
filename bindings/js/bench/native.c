/* The native library's time per call of quorvane_real_spectrum_compute_float (Hann, FFTW_MEASURE)
 * at each N, as bench.mjs measures the WebAssembly one: medians of 15 rounds of about 20 ms.
 * Built and run by bench.sh against the native build. */
#define _POSIX_C_SOURCE 199309L /* clock_gettime */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "quorvane/quorvane.h"

/* Reads the monotonic clock, so setting the system time cannot distort an interval; 2 s and 500000
   ns give 2000500 microseconds. */
static double now_us(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

/* Comparing instead of subtracting keeps the sign of differences below 1, which a conversion to
   int would lose: 3.2 against 3.7 gives 0 - 1 = -1. */
static int compare(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv) {
    for (int a = 1; a < argc; ++a) {
        const int n = atoi(argv[a]);
        float* input = malloc(sizeof(float) * (size_t)n);
        double* out = malloc(sizeof(double) * (size_t)(n / 2 + 1));
        for (int j = 0; j < n; ++j)
            input[j] = (float)(sin(j * 0.37) * 0.5 + cos(j * 0.011) * 0.25);
        quorvane_real_spectrum* e = NULL;
        /* Created before any clock reading, so its cost stays out of the figures. */
        if (quorvane_real_spectrum_create(n, QUORVANE_WINDOW_HANN, &e) != QUORVANE_OK)
            return 1;
        long calls = 1;
        /* Doubles the batch until one takes over 20000 microseconds: at 30 per call, 512 calls
           take 15360 and 1024 take 30720, so calls stays 1024 for every round below. */
        for (;;) {
            const double start = now_us();
            for (long i = 0; i < calls; ++i)
                quorvane_real_spectrum_compute_float(e, input, n, out, n / 2 + 1);
            if (now_us() - start > 20000)
                break;
            calls *= 2;
        }
        double rounds[15];
        for (int r = 0; r < 15; ++r) {
            const double start = now_us();
            for (long i = 0; i < calls; ++i)
                quorvane_real_spectrum_compute_float(e, input, n, out, n / 2 + 1);
            rounds[r] = (now_us() - start) / (double)calls;
        }
        qsort(rounds, 15, sizeof rounds[0], compare);
        /* Index 7 is the middle of the 15 sorted values, in microseconds per call. */
        printf("%d %.3f\n", n, rounds[7]);
        quorvane_real_spectrum_destroy(e);
        free(input);
        free(out);
    }
    return 0;
}
