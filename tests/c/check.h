/* The check macro of the C interface's tests. A failed check is reported with its line and the
 * test goes on, so one run lists every broken check; checks_result() prints the tally and gives
 * main's exit code. */
#ifndef QUORVANE_TESTS_C_CHECK_H
#define QUORVANE_TESTS_C_CHECK_H

#include <stdio.h>

static int failures = 0;
static int checks = 0;

#define CHECK(condition)                                                                  \
    do {                                                                                  \
        ++checks;                                                                         \
        if (!(condition)) {                                                               \
            ++failures;                                                                   \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
        }                                                                                 \
    } while (0)

/* A value no computation writes: an output that still holds it was left alone. */
#define SENTINEL (-12345.5)

static inline int checks_result(void) {
    if (failures != 0) {
        fprintf(stderr, "%d of %d checks failed\n", failures, checks);
        return 1;
    }
    printf("all %d checks passed\n", checks);
    return 0;
}

#endif
