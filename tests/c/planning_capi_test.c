/* The C planning interface, from C99: wisdom files, the time limit and the error message. */
#define _POSIX_C_SOURCE 200809L
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "quorvane/quorvane.h"

static int failures = 0;

#define CHECK(condition)                                                                  \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            ++failures;                                                                   \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
        }                                                                                 \
    } while (0)

static int contains(const char* text, const char* part) {
    return text != NULL && strstr(text, part) != NULL;
}

static int make_calculator(int32_t n) {
    int16_t samples[64] = {0};
    double spectrum[33];
    quorvane_calculator* c = NULL;
    quorvane_status s = quorvane_calculator_create(n, samples, 64, spectrum, 33, &c);
    quorvane_calculator_destroy(c);
    return s == QUORVANE_OK;
}

int main(void) {
    char directory[] = "/tmp/quorvane-c-wisdom-XXXXXX";
    char wisdom[128];
    char missing[128];
    char corrupt[128];
    FILE* file;
    int imported = -1;

    CHECK(quorvane_last_error_message() != NULL);
    CHECK(strcmp(quorvane_last_error_message(), "") == 0);

    if (mkdtemp(directory) == NULL) {
        perror("mkdtemp");
        return 1;
    }
    snprintf(wisdom, sizeof wisdom, "%s/wisdom", directory);
    snprintf(missing, sizeof missing, "%s/missing", directory);
    snprintf(corrupt, sizeof corrupt, "%s/corrupt", directory);

    CHECK(make_calculator(64));
    CHECK(quorvane_wisdom_export(wisdom) == QUORVANE_OK);
    CHECK(quorvane_wisdom_import(wisdom) == QUORVANE_OK);

    CHECK(quorvane_wisdom_import(missing) == QUORVANE_ERROR_IO);
    CHECK(contains(quorvane_last_error_message(), missing));
    CHECK(contains(quorvane_last_error_message(), "No such file"));

    file = fopen(corrupt, "w");
    CHECK(file != NULL);
    if (file != NULL) {
        fputs("(fftw-3.3.10 fftw_wisdom", file);
        fclose(file);
    }
    CHECK(quorvane_wisdom_import(corrupt) == QUORVANE_ERROR_IO);
    CHECK(contains(quorvane_last_error_message(), corrupt));

    CHECK(quorvane_wisdom_export(missing) == QUORVANE_OK); /* creates it */
    snprintf(missing, sizeof missing, "%s/no/such/dir", directory);
    CHECK(quorvane_wisdom_export(missing) == QUORVANE_ERROR_IO);
    CHECK(contains(quorvane_last_error_message(), missing));

    CHECK(quorvane_wisdom_import(NULL) == QUORVANE_ERROR_NULL_REFERENCE);
    CHECK(quorvane_wisdom_export(NULL) == QUORVANE_ERROR_NULL_REFERENCE);
    CHECK(contains(quorvane_last_error_message(), "NULL"));

    CHECK(quorvane_set_planning_time_limit(nan("")) == QUORVANE_ERROR_INVALID_ARGUMENT);
    CHECK(contains(quorvane_last_error_message(), "NaN"));
    CHECK(quorvane_set_planning_time_limit(0.5) == QUORVANE_OK);
    CHECK(make_calculator(30));
    CHECK(quorvane_set_planning_time_limit(-1.0) == QUORVANE_OK);
    CHECK(quorvane_set_planning_time_limit(HUGE_VAL) == QUORVANE_OK);

    CHECK(quorvane_wisdom_import_system(&imported) == QUORVANE_OK || access("/etc/fftw/wisdom", F_OK) == 0);
    CHECK(imported == (access("/etc/fftw/wisdom", F_OK) == 0));

    /* Direct FFTW calls would go between these; the library's own calls work after them. */
    quorvane_planner_lock();
    quorvane_planner_unlock();
    CHECK(make_calculator(16));

    remove(corrupt);
    snprintf(missing, sizeof missing, "%s/missing", directory);
    remove(missing);
    remove(wisdom);
    rmdir(directory);
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    return 0;
}
