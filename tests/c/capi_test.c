/* The C interface, tested from C99. */
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "check.h"
#include "quorvane/quorvane.h"

/* Exercises the library's C interface from one thread, checking both the status of a call and what
   it left in the output arrays. Outputs are filled with SENTINEL before many of the calls, so an
   element that still holds it afterwards was not written. The tests share the counters behind
   CHECK, which records a failure and carries on, and the library's last error message, which
   outlives the call that set it. That is why the test expecting an empty message has to run before
   any call fails. main turns the tally into the exit code. */
static void fill(double* values, int count, double value) {
    int i;
    for (i = 0; i < count; ++i)
        values[i] = value;
}

/* One period of a cosine over four samples. The plain transform sums cancel in bins 0 and 2 (16384
   - 16384 = 0) and add up in bin 1 (16384 + 16384 = 32768), so bin 1 alone should be nonzero. */
static void test_cosine_on_bin_one(void) {
    int16_t samples[4] = {16384, 0, -16384, 0};
    double spectrum[4];
    quorvane_calculator* c = NULL;
    fill(spectrum, 4, SENTINEL);
    /* A transform of 4 samples has 4/2 + 1 = 3 bins. The array is one element longer, which create
       accepts, so that a write past the last bin shows. */
    CHECK(quorvane_calculator_create(4, samples, 4, spectrum, 4, &c) == QUORVANE_OK);
    CHECK(c != NULL);
    CHECK(quorvane_calculator_calculate(c) == QUORVANE_OK);
    CHECK(fabs(spectrum[0]) < 1e-16);
    /* Doubles just above 0.25 are about 5.6e-17 apart, so this tolerance admits one step above the
       exact value and three of the half-sized steps below it. */
    CHECK(fabs(spectrum[1] - 0.25) < 1e-16);
    CHECK(fabs(spectrum[2]) < 1e-16);
    CHECK(spectrum[3] == SENTINEL); /* beyond n/2 + 1: never written */

    samples[0] = 0; /* the caller's memory is read on every call */
    samples[2] = 0;
    CHECK(quorvane_calculator_calculate(c) == QUORVANE_OK);
    /* Bin 1 held about 0.25 after the first call, so zero here shows that the new samples were
       read and that the bin was written again. */
    CHECK(spectrum[1] == 0.0);
    quorvane_calculator_destroy(c);
}

/* A correct run fills good first, as the reference for the partial result further down. The
   variable c is reused for each calculator, so each must be destroyed before the next create
   overwrites its handle. */
static void test_array_failures(void) {
    int16_t samples[16] = {1000, -2000, 3000, -4000, 5000, 0, 0, 0, 7, 8, 9, 10, 11, 12, 13, 14};
    double good[9], spectrum[9];
    quorvane_calculator* c = NULL;
    int k;

    CHECK(quorvane_calculator_create(16, samples, 16, good, 9, &c) == QUORVANE_OK);
    CHECK(quorvane_calculator_calculate(c) == QUORVANE_OK);
    quorvane_calculator_destroy(c);

    /* short samples: fails, spectrum untouched, again on the next call */
    fill(spectrum, 9, SENTINEL);
    /* Create accepts 10 samples for a transform of 16. The shortfall is reported by calculate, not
       here. */
    CHECK(quorvane_calculator_create(16, samples, 10, spectrum, 9, &c) == QUORVANE_OK);
    CHECK(quorvane_calculator_calculate(c) == QUORVANE_ERROR_INDEX_OUT_OF_RANGE);
    /* The failure does not use up or dispose the calculator: a second call gives the same status. */
    CHECK(quorvane_calculator_calculate(c) == QUORVANE_ERROR_INDEX_OUT_OF_RANGE);
    for (k = 0; k < 9; ++k)
        CHECK(spectrum[k] == SENTINEL);
    quorvane_calculator_destroy(c);

    /* short spectrum: the bins before its length are written */
    fill(spectrum, 9, SENTINEL);
    /* The library is told 5 elements, but the array really has 9. A write past the stated length
       would land in elements 5 to 8, where the loop below finds it, and not in other memory. */
    CHECK(quorvane_calculator_create(16, samples, 16, spectrum, 5, &c) == QUORVANE_OK);
    CHECK(quorvane_calculator_calculate(c) == QUORVANE_ERROR_INDEX_OUT_OF_RANGE);
    /* Compared exactly, not within a tolerance: bins 0 to 4 must equal those of the complete run,
       so a short output changes how many bins are stored but not their values. */
    for (k = 0; k < 5; ++k)
        CHECK(spectrum[k] == good[k]);
    for (k = 5; k < 9; ++k)
        CHECK(spectrum[k] == SENTINEL);
    quorvane_calculator_destroy(c);

    /* null arrays: the length is ignored */
    fill(spectrum, 9, SENTINEL);
    CHECK(quorvane_calculator_create(16, NULL, 16, spectrum, 9, &c) == QUORVANE_OK);
    CHECK(quorvane_calculator_calculate(c) == QUORVANE_ERROR_NULL_REFERENCE);
    for (k = 0; k < 9; ++k)
        CHECK(spectrum[k] == SENTINEL);
    quorvane_calculator_destroy(c);
    /* Samples are valid this time, so the null status can come only from the spectrum. */
    CHECK(quorvane_calculator_create(16, samples, 16, NULL, 9, &c) == QUORVANE_OK);
    CHECK(quorvane_calculator_calculate(c) == QUORVANE_ERROR_NULL_REFERENCE);
    quorvane_calculator_destroy(c);
}

static void test_invalid_arguments(void) {
    int16_t samples[4] = {0};
    double spectrum[3] = {0};
    quorvane_calculator* c = (quorvane_calculator*)&c; /* must be reset to NULL on failure */
    CHECK(quorvane_calculator_create(0, samples, 4, spectrum, 3, &c) == QUORVANE_ERROR_INVALID_LENGTH);
    CHECK(c == NULL);
    /* The failed create above has set c to NULL, so it needs a non-null value again for the next
       check to prove a reset. */
    c = (quorvane_calculator*)&c;
    CHECK(quorvane_calculator_create(-7, samples, 4, spectrum, 3, &c) == QUORVANE_ERROR_INVALID_LENGTH);
    CHECK(c == NULL);
    CHECK(quorvane_calculator_create(4, samples, -1, spectrum, 3, &c) == QUORVANE_ERROR_INVALID_LENGTH);
    CHECK(c == NULL);
    CHECK(quorvane_calculator_create(4, samples, 4, spectrum, 3, NULL) == QUORVANE_ERROR_NULL_REFERENCE);
    CHECK(quorvane_calculator_calculate(NULL) == QUORVANE_ERROR_NULL_REFERENCE);
    /* Neither call is checked for a status: the test passes if both return when given NULL. */
    quorvane_calculator_dispose(NULL);
    quorvane_calculator_destroy(NULL);
}

/* Dispose ends the calculator's use but leaves its handle valid, so calculate can still be called
   and report the state. The handle is given up only by destroy, which is needed after dispose too. */
static void test_lifecycle(void) {
    int16_t samples[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    double spectrum[5];
    quorvane_calculator* c = NULL;
    int k;
    CHECK(quorvane_calculator_create(8, samples, 8, spectrum, 5, &c) == QUORVANE_OK);
    quorvane_calculator_dispose(c);
    quorvane_calculator_dispose(c); /* again: nothing */
    fill(spectrum, 5, SENTINEL);
    CHECK(quorvane_calculator_calculate(c) == QUORVANE_ERROR_DISPOSED);
    for (k = 0; k < 5; ++k)
        CHECK(spectrum[k] == SENTINEL);
    quorvane_calculator_destroy(c); /* after dispose */
}

/* calculate_arrays: the arrays of each call, the bound ones never touched; the same failures. */
static void test_per_call_arrays(void) {
    /* All zeros, unlike the samples passed per call. If the bound array were read by mistake, bin
       1 would come out as 0 and not 0.25. */
    int16_t bound_samples[4] = {0, 0, 0, 0};
    double bound_spectrum[3];
    int16_t samples[4] = {16384, 0, -16384, 0};
    double spectrum[4];
    quorvane_calculator* c = NULL;
    /* Read before the create, so the checks compare against a baseline and do not depend on what
       earlier tests left alive. */
    const int64_t live = quorvane_calculator_live_count();
    int k;

    fill(bound_spectrum, 3, SENTINEL);
    CHECK(quorvane_calculator_create(4, bound_samples, 4, bound_spectrum, 3, &c) == QUORVANE_OK);
    CHECK(quorvane_calculator_live_count() == live + 1);
    fill(spectrum, 4, SENTINEL);
    CHECK(quorvane_calculator_calculate_arrays(c, samples, 4, spectrum, 4) == QUORVANE_OK);
    CHECK(fabs(spectrum[1] - 0.25) < 1e-16 && spectrum[3] == SENTINEL);
    for (k = 0; k < 3; ++k)
        CHECK(bound_spectrum[k] == SENTINEL);

    fill(spectrum, 4, SENTINEL);
    /* Three samples are too few for a transform of 4, while three bins are just enough, so the
       samples alone cause this failure. */
    CHECK(quorvane_calculator_calculate_arrays(c, samples, 3, spectrum, 3) == QUORVANE_ERROR_INDEX_OUT_OF_RANGE);
    CHECK(spectrum[0] == SENTINEL);
    CHECK(quorvane_calculator_calculate_arrays(c, NULL, 4, spectrum, 3) == QUORVANE_ERROR_NULL_REFERENCE);
    CHECK(spectrum[0] == SENTINEL);
    /* The spectrum is not refilled after the two failures above, because they wrote nothing. With
       room for 2 of the 3 bins, elements 0 and 1 are written and element 2 must keep its sentinel. */
    CHECK(quorvane_calculator_calculate_arrays(c, samples, 4, spectrum, 2) == QUORVANE_ERROR_INDEX_OUT_OF_RANGE);
    CHECK(fabs(spectrum[1] - 0.25) < 1e-16 && spectrum[2] == SENTINEL);
    CHECK(quorvane_calculator_calculate_arrays(c, samples, 4, NULL, 3) == QUORVANE_ERROR_NULL_REFERENCE);
    CHECK(quorvane_calculator_calculate_arrays(c, samples, -1, spectrum, 3) == QUORVANE_ERROR_INVALID_LENGTH);
    CHECK(quorvane_calculator_calculate_arrays(NULL, samples, 4, spectrum, 3) == QUORVANE_ERROR_NULL_REFERENCE);
    quorvane_calculator_dispose(c);
    /* Disposal also stops calls that bring their own arrays, not just those that use the bound
       ones. */
    CHECK(quorvane_calculator_calculate_arrays(c, samples, 4, spectrum, 3) == QUORVANE_ERROR_DISPOSED);
    quorvane_calculator_destroy(c);
    CHECK(quorvane_calculator_live_count() == live);
}

static void test_live_counts(void) {
    /* One count per kind: an analyser's own engines are not engines of the caller's, and a create
     * that fails counts nothing. */
    const int64_t calculators = quorvane_calculator_live_count();
    const int64_t engines = quorvane_real_spectrum_live_count();
    const int64_t analysers = quorvane_analyser_live_count();
    quorvane_real_spectrum* e = NULL;
    quorvane_analyser* a = NULL;
    quorvane_analyser_options options;

    CHECK(quorvane_real_spectrum_create(0, QUORVANE_WINDOW_HANN, &e) == QUORVANE_ERROR_INVALID_LENGTH);
    CHECK(quorvane_real_spectrum_create(8, QUORVANE_WINDOW_HANN, &e) == QUORVANE_OK);
    /* One more than the baseline after two creates: the one with length 0 added nothing. */
    CHECK(quorvane_real_spectrum_live_count() == engines + 1);
    CHECK(quorvane_analyser_default_options(8, 4, &options) == QUORVANE_OK);
    /* Set after the defaults are filled in, so that they do not overwrite it. */
    options.threads = 3;
    CHECK(quorvane_analyser_create(&options, &a) == QUORVANE_OK);
    CHECK(quorvane_analyser_live_count() == analysers + 1);
    /* Still only the engine held in e. Engines the analyser makes for itself must not raise this
       count. */
    CHECK(quorvane_real_spectrum_live_count() == engines + 1);
    CHECK(quorvane_calculator_live_count() == calculators);
    quorvane_real_spectrum_destroy(e);
    quorvane_analyser_destroy(a);
    CHECK(quorvane_real_spectrum_live_count() == engines);
    CHECK(quorvane_analyser_live_count() == analysers);
}

static void test_messages(void) {
    /* Any value a C caller can pass, in the enum or not, gets a string. */
    const int outside[] = {-1, -2, QUORVANE_ERROR_INVALID_ARGUMENT + 1, 99, INT_MAX, INT_MIN};
    int s;
    size_t i;
    /* Relies on the statuses being consecutive, with QUORVANE_ERROR_INVALID_ARGUMENT the last. If
       one with its own message is added after it, the loop misses it, but the "+ 1" entry in
       outside then fails, a sign that both bounds need moving. */
    for (s = QUORVANE_OK; s <= QUORVANE_ERROR_INVALID_ARGUMENT; ++s) {
        const char* message = quorvane_status_message((quorvane_status)s);
        CHECK(message != NULL && strlen(message) > 0 && strcmp(message, "unknown status") != 0);
    }
    CHECK(strcmp(quorvane_status_message(QUORVANE_ERROR_DISPOSED), "the calculator has been disposed") == 0);
    for (i = 0; i < sizeof outside / sizeof outside[0]; ++i) {
        const char* message = quorvane_status_message((quorvane_status)outside[i]);
        CHECK(message != NULL && strcmp(message, "unknown status") == 0);
    }
}

/* A failed call leaves a message that starts with the function's name and says what was wrong. */
#define CHECK_FAILURE(call, status, function, detail)                                                               \
    do {                                                                                                            \
        const char* message;                                                                                        \
        int described;                                                                                              \
        CHECK((call) == (status));                                                                                  \
        message = quorvane_last_error_message();                                                                    \
        described = strncmp(message, function ": ", strlen(function ": ")) == 0 && strstr(message, detail) != NULL; \
        CHECK(described);                                                                                           \
        if (!described)                                                                                             \
            fprintf(stderr, "  the message was \"%s\"\n", message);                                                 \
    } while (0)

static void test_error_messages(void) {
    int16_t samples[16] = {0};
    double spectrum[9];
    quorvane_calculator* c = NULL;

    CHECK(strcmp(quorvane_last_error_message(), "") == 0); /* before any failure */
    /* CHECK_FAILURE joins the function name to ": " by literal concatenation, so that argument
       must be a string literal. It reads the message straight after the call, before another
       failure can replace it. */
    CHECK_FAILURE(quorvane_calculator_create(16, samples, 16, spectrum, 9, NULL), QUORVANE_ERROR_NULL_REFERENCE,
                  "quorvane_calculator_create", "out is NULL");
    CHECK_FAILURE(quorvane_calculator_create(0, samples, 16, spectrum, 9, &c), QUORVANE_ERROR_INVALID_LENGTH,
                  "quorvane_calculator_create", "got 0");
    /* The transform length is valid here, so the message must quote the array length, the value at
       fault. */
    CHECK_FAILURE(quorvane_calculator_create(16, samples, -3, spectrum, 9, &c), QUORVANE_ERROR_INVALID_LENGTH,
                  "quorvane_calculator_create", "got -3");
    CHECK_FAILURE(quorvane_calculator_calculate(NULL), QUORVANE_ERROR_NULL_REFERENCE, "quorvane_calculator_calculate",
                  "NULL");
    CHECK_FAILURE(quorvane_calculator_calculate_arrays(NULL, samples, 16, spectrum, 9), QUORVANE_ERROR_NULL_REFERENCE,
                  "quorvane_calculator_calculate_arrays", "NULL");

    CHECK(quorvane_calculator_create(16, samples, 10, spectrum, 9, &c) == QUORVANE_OK);
    CHECK_FAILURE(quorvane_calculator_calculate(c), QUORVANE_ERROR_INDEX_OUT_OF_RANGE, "quorvane_calculator_calculate",
                  "length 10");
    /* The calculator is bound to only 10 samples, but this call passes all 16. What fails is the
       spectrum, with 4 elements where 16/2 + 1 = 9 are needed. */
    CHECK_FAILURE(quorvane_calculator_calculate_arrays(c, samples, 16, spectrum, 4), QUORVANE_ERROR_INDEX_OUT_OF_RANGE,
                  "quorvane_calculator_calculate_arrays", "length 4");
    /* a success leaves the last failure's message */
    CHECK(quorvane_calculator_calculate_arrays(c, samples, 16, spectrum, 9) == QUORVANE_OK);
    /* A message is therefore no sign that the latest call failed; only the returned status tells
       that. */
    CHECK(strstr(quorvane_last_error_message(), "length 4") != NULL);
    quorvane_calculator_dispose(c);
    CHECK_FAILURE(quorvane_calculator_calculate(c), QUORVANE_ERROR_DISPOSED, "quorvane_calculator_calculate",
                  "disposed");
    quorvane_calculator_destroy(c);
}

/* The headers' version is the library's, in both forms. */
static void test_version(void) {
    /* Room for the worst case: three ints of up to 11 characters, two dots and the terminator make
       36. */
    char expected[40];
    snprintf(expected, sizeof expected, "%d.%d.%d", QUORVANE_VERSION_MAJOR, QUORVANE_VERSION_MINOR,
             QUORVANE_VERSION_PATCH);
    CHECK(strcmp(QUORVANE_VERSION_STRING, expected) == 0);
    /* The checks above compare header macros with each other. This one asks the loaded library, so
       it catches headers and a library of different versions. */
    CHECK(quorvane_version() != NULL && strcmp(quorvane_version(), QUORVANE_VERSION_STRING) == 0);
}

int main(void) {
    test_error_messages(); /* first: it starts with no message on this thread */
    test_version();
    test_cosine_on_bin_one();
    test_array_failures();
    test_invalid_arguments();
    test_lifecycle();
    test_per_call_arrays();
    test_live_counts();
    test_messages();
    return checks_result();
}
