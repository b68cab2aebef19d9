/* The analyser's C interface, tested from C99: options and their statuses, pushes in pieces, the
 * callback, latest and reset, and that a failed call writes nothing. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "check.h"
#include "quorvane/quorvane.h"

/* An even N above 128: every engine takes the real-input transform, so analysers of different
 * thread counts agree to the bit. */
#define N 256
/* A quarter of N, so successive blocks share three quarters of their frames: the first row needs
   256 frames, and each further row 64 more. */
#define HOP 64
#define BINS (N / 2 + 1)
#define VALUES 2000 /* 2 channels: 1000 frames, 12 blocks */
/* 1 + (1000 - 256) / 64 in integer division is 1 + 11 = 12. The last block ends at frame 960, and
   the 40 frames left over give no row. */
#define ROWS 12

static void fill(double* values, int count, double value) {
    int i;
    for (i = 0; i < count; ++i)
        values[i] = value;
}

/* The comparison is exact, which works because SENTINEL, -12345.5, has an exact double
   representation. A count of 0 gives 1. */
static int untouched(const double* values, int count) {
    int i;
    for (i = 0; i < count; ++i)
        if (values[i] != SENTINEL)
            return 0;
    return 1;
}

/* Stereo: channel 1 holds a cosine of amplitude 0.5 on bin 32, channel 0 noise-like values. */
static void stereo(float* values) {
    const double pi = 3.14159265358979323846;
    int f;
    for (f = 0; f < VALUES / 2; ++f) {
        /* Repeatable, with no random source: f * 37 % 23 runs over 0 to 22, so values lie from
           -0.5 to about 0.457. For f = 1 it is 14 / 23 - 0.5, about 0.109. */
        values[2 * f] = (float)((f * 37 % 23) / 23.0 - 0.5);
        /* Bin 32 means 32 whole cycles in N frames, a period of 8 frames. A hop of 64 frames is 8
           periods, so each block sees the cosine at the same phase. */
        values[2 * f + 1] = (float)(0.5 * cos(2.0 * pi * 32.0 * f / N));
    }
}

/* What the callback has seen. next is the block number expected by the following call, and
   in_order stays 0 once a call breaks the sequence, because record() never sets it back. */
struct recorded {
    double rows[ROWS * BINS];
    int64_t next;
    int in_order;
};

static void record(void* context, const double* spectrum, int32_t bins, int64_t block) {
    struct recorded* r = (struct recorded*)context;
    /* next starts at 0 and only grows, so a block that passes is within 0 to ROWS - 1 and the copy
       below stays inside rows. A refused call leaves next as it was, so a skipped block also makes
       the later ones fail. */
    if (bins != BINS || block != r->next || block >= ROWS) {
        r->in_order = 0;
        return;
    }
    memcpy(r->rows + block * BINS, spectrum, sizeof(double) * BINS);
    ++r->next;
}

/* One push on one thread gives the reference rows. A second analyser, with three threads and a
   callback, must then give the same bits from small pieces, both in the caller's buffer and
   through the callback, and once more after a reset. */
static void test_pushes_in_pieces_match_one_push(void) {
    float values[VALUES];
    /* pieces has one element more than the rows need. It keeps SENTINEL unless a push writes past
       the last row. */
    double whole[ROWS * BINS], pieces[ROWS * BINS + 1], latest[BINS];
    struct recorded seen;
    quorvane_analyser_options options;
    quorvane_analyser* a = NULL;
    int32_t written = -1, total = 0, expected = -1;
    int64_t blocks = -1;
    int at, i, same = 1;

    stereo(values);
    CHECK(quorvane_analyser_default_options(N, HOP, &options) == QUORVANE_OK);
    CHECK(options.window == QUORVANE_WINDOW_HANN && options.channels == 1 && options.threads == 1);
    options.channels = 2;
    options.channel = 1;
    /* With amplitude scaling, bin 32 reads the cosine's own 0.5. The default scaling reads 0.25
       there, as test_overlapping_buffers() checks. */
    options.scaling = QUORVANE_SCALING_AMPLITUDE;
    CHECK(quorvane_analyser_create(&options, &a) == QUORVANE_OK);
    CHECK(quorvane_analyser_spectra_for(a, VALUES, &expected) == QUORVANE_OK);
    CHECK(expected == ROWS);
    CHECK(quorvane_analyser_push_float(a, values, VALUES, whole, ROWS * BINS, &written) == QUORVANE_OK);
    CHECK(written == ROWS);
    CHECK(fabs(whole[32] - 0.5) < 1e-7); /* the sine's amplitude, in channel 1 */
    quorvane_analyser_destroy(a);

    memset(&seen, 0, sizeof seen);
    seen.in_order = 1;
    options.callback = record;
    /* The analyser is given the address of a local, so seen has to outlive it: the analyser is
       destroyed before this function returns. */
    options.callback_context = &seen;
    options.threads = 3;
    CHECK(quorvane_analyser_create(&options, &a) == QUORVANE_OK);
    fill(pieces, ROWS * BINS + 1, SENTINEL);
    /* 77 is odd, so every other piece ends between the two channels of a frame. There are 25 full
       pieces and a last one of 75 values. */
    for (at = 0; at < VALUES; at += 77) { /* 77 values: splits inside frames */
        int count = VALUES - at < 77 ? VALUES - at : 77;
        /* Each push writes just behind the rows already received and is told only the room that is
           left. The first six pushes bring 462 values, short of the 512 of a block, so the first
           row comes with the seventh. The twelfth row comes with the 25th push, and the last push
           has a capacity of 0. */
        CHECK(quorvane_analyser_push_float(a, values + at, count, pieces + total * BINS, (ROWS - total) * BINS,
                                           &written) == QUORVANE_OK);
        total += written;
    }
    CHECK(total == ROWS);
    CHECK(pieces[ROWS * BINS] == SENTINEL);
    /* Equality is exact, not within a tolerance: neither the split of the input nor the thread
       count may change a bit. */
    for (i = 0; i < ROWS * BINS; ++i)
        same = same && pieces[i] == whole[i] && seen.rows[i] == whole[i];
    CHECK(same);
    CHECK(seen.in_order && seen.next == ROWS);
    CHECK(quorvane_analyser_latest(a, latest, BINS, &blocks) == QUORVANE_OK);
    CHECK(blocks == ROWS && memcmp(latest, whole + (ROWS - 1) * BINS, sizeof latest) == 0);
    CHECK(quorvane_analyser_reset(a) == QUORVANE_OK);
    /* Filled again so that the check below can tell an untouched buffer from the row that the
       earlier call left there. With no block since the reset, latest succeeds, reports 0 blocks
       and writes no row. */
    fill(latest, BINS, SENTINEL);
    CHECK(quorvane_analyser_latest(a, latest, BINS, &blocks) == QUORVANE_OK);
    CHECK(blocks == 0 && untouched(latest, BINS));
    /* After reset, the first push gives the first rows again; no buffer: the callback alone. */
    seen.next = 0;
    /* Block numbers start from 0 again after the reset, so record() would refuse block 0 if next
       were still 12. written counts the rows even though there is no buffer to hold them. */
    CHECK(quorvane_analyser_push_float(a, values, VALUES, NULL, 0, &written) == QUORVANE_OK);
    CHECK(written == ROWS && seen.next == ROWS && memcmp(seen.rows, whole, sizeof whole) == 0);
    quorvane_analyser_destroy(a);
}

/* Each planning mode: measured when it says, and rows within rounding of MEASURE's. */
static void test_planning_modes(void) {
    static float values[VALUES];
    static double measured_rows[ROWS * BINS], rows[ROWS * BINS];
    static const quorvane_planning_mode modes[] = {QUORVANE_PLANNING_ESTIMATE, QUORVANE_PLANNING_ESTIMATE_THEN_MEASURE};
    quorvane_analyser_options o;
    quorvane_analyser* a = NULL;
    int32_t written = 0;
    int measured = -1, close = 1;
    size_t m;
    int i;
    stereo(values);
    quorvane_analyser_default_options(N, HOP, &o);
    CHECK(o.planning == QUORVANE_PLANNING_MEASURE);
    o.channels = 2;
    CHECK(quorvane_analyser_create(&o, &a) == QUORVANE_OK);
    CHECK(quorvane_analyser_is_measured(a) == 1);
    /* MEASURE has its measured plan by the time create returns, so a wait of 0 already reports 1. */
    CHECK(quorvane_analyser_wait_until_measured(a, 0, &measured) == QUORVANE_OK && measured == 1);
    CHECK(quorvane_analyser_push_float(a, values, VALUES, measured_rows, ROWS * BINS, &written) == QUORVANE_OK);
    quorvane_analyser_destroy(a);
    for (m = 0; m < sizeof modes / sizeof modes[0]; ++m) {
        o.planning = modes[m];
        o.threads = 2;
        CHECK(quorvane_analyser_create(&o, &a) == QUORVANE_OK);
        CHECK(quorvane_analyser_wait_until_measured(a, -1, &measured) == QUORVANE_OK);
        /* Only agreement between the two queries is required here, not a particular value for
           either mode. */
        CHECK(measured == quorvane_analyser_is_measured(a));
        CHECK(quorvane_analyser_push_float(a, values, VALUES, rows, ROWS * BINS, &written) == QUORVANE_OK);
        CHECK(written == ROWS);
        /* Another plan may do its arithmetic in another order, so the rows are compared within
           1e-12 and not bit for bit. */
        for (i = 0; i < ROWS * BINS; ++i)
            close = close && fabs(rows[i] - measured_rows[i]) <= 1e-12;
        CHECK(close);
        quorvane_analyser_destroy(a);
    }
}

/* Each case starts from fresh defaults and spoils one setting, so the status can only come from
   that setting. The field numbers are just labels for the switch below. */
static void test_bad_options(void) {
    struct bad {
        int field;
        quorvane_status status;
    };
    static const struct bad cases[] = {{0, QUORVANE_ERROR_INVALID_LENGTH},    {1, QUORVANE_ERROR_INVALID_LENGTH},
                                       {2, QUORVANE_ERROR_INVALID_ARGUMENT},  {3, QUORVANE_ERROR_INVALID_LENGTH},
                                       {4, QUORVANE_ERROR_INVALID_ARGUMENT},  {5, QUORVANE_ERROR_INVALID_ARGUMENT},
                                       {6, QUORVANE_ERROR_INVALID_ARGUMENT},  {7, QUORVANE_ERROR_INVALID_ARGUMENT},
                                       {8, QUORVANE_ERROR_INVALID_ARGUMENT},  {9, QUORVANE_ERROR_INVALID_ARGUMENT},
                                       {10, QUORVANE_ERROR_INVALID_LENGTH},   {11, QUORVANE_ERROR_INVALID_ARGUMENT},
                                       {12, QUORVANE_ERROR_INVALID_ARGUMENT}, {13, QUORVANE_ERROR_INVALID_ARGUMENT}};
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        quorvane_analyser_options o;
        quorvane_analyser* a = (quorvane_analyser*)&checks; /* must be reset to NULL */
        quorvane_analyser_default_options(N, HOP, &o);
        switch (cases[i].field) {
            case 0:
                o.n = 0;
                break;
            case 1:
                o.hop = -1;
                break;
            case 2:
                o.window = (quorvane_window)5;
                break;
            case 3:
                o.channels = 0;
                break;
            case 4:
                o.mix = (quorvane_channel_mix)2;
                break;
            case 5: /* of 1 channel */
                /* Channels are counted from 0, so with the default single channel the only valid
                   index is 0. */
                o.channel = 1;
                break;
            case 6:
                o.scaling = (quorvane_scaling)4;
                break;
            case 7:
                o.sample_rate = -48000.0;
                break;
            case 8:
                o.averaging = (quorvane_averaging)4;
                break;
            case 9:
                /* The sample rate is set as well, so that its absence cannot be the reason for the
                   refusal. */
                o.averaging = QUORVANE_AVERAGING_EXPONENTIAL;
                o.sample_rate = 48000.0;
                break; /* no time constant */
            case 10:
                o.threads = 0;
                break;
            case 12:
                o.planning = (quorvane_planning_mode)3;
                break;
            case 13:
                o.planning = (quorvane_planning_mode)-1;
                break;
            /* Reached by case 11, which has no label of its own. */
            default:
                o.scaling = QUORVANE_SCALING_DENSITY;
                break; /* no sample rate */
        }
        CHECK(quorvane_analyser_create(&o, &a) == cases[i].status);
        CHECK(a == NULL);
    }
    {
        quorvane_analyser_options o;
        quorvane_analyser* a = (quorvane_analyser*)&checks;
        quorvane_analyser_default_options(N, HOP, &o);
        CHECK(quorvane_analyser_create(NULL, &a) == QUORVANE_ERROR_NULL_REFERENCE && a == NULL);
        CHECK(quorvane_analyser_create(&o, NULL) == QUORVANE_ERROR_NULL_REFERENCE);
        CHECK(quorvane_analyser_default_options(N, HOP, NULL) == QUORVANE_ERROR_NULL_REFERENCE);
    }
    {
        /* Neither 0 nor 1, so the 0 checked below must have been written by the failing call
           itself. */
        int measured = 7;
        CHECK(quorvane_analyser_is_measured(NULL) == 0);
        CHECK(quorvane_analyser_wait_until_measured(NULL, 0, &measured) == QUORVANE_ERROR_NULL_REFERENCE);
        CHECK(measured == 0);
    }
    quorvane_analyser_destroy(NULL); /* fine */
}

/* The outputs are filled with marks once, then a series of wrong calls is made on one analyser.
   The marks are checked together at the end, and a valid push then shows that the analyser's state
   has not moved either. */
static void test_bad_calls_write_nothing(void) {
    int16_t samples[N * 2] = {1000, -2000, 3000, -4000, 5000, 0, 0, 0, 7, 8, 9, 10, 11, 12, 13, 14};
    double spectra[3 * BINS], latest[BINS];
    quorvane_analyser_options o;
    quorvane_analyser* a = NULL;
    int32_t written = -7, count = -7;
    int64_t blocks = -7;
    quorvane_analyser_default_options(N, HOP, &o);
    CHECK(quorvane_analyser_create(&o, &a) == QUORVANE_OK);
    fill(spectra, 3 * BINS, SENTINEL);
    fill(latest, BINS, SENTINEL);
    /* 2N values give 5 rows: a buffer of 3 is short. */
    CHECK(quorvane_analyser_push_int16(a, samples, 2 * N, spectra, 3 * BINS, &written) ==
          QUORVANE_ERROR_INDEX_OUT_OF_RANGE);
    CHECK(quorvane_analyser_push_int16(a, NULL, 2 * N, spectra, 3 * BINS, &written) == QUORVANE_ERROR_NULL_REFERENCE);
    CHECK(quorvane_analyser_push_int16(a, samples, N, NULL, BINS, &written) == QUORVANE_ERROR_NULL_REFERENCE);
    CHECK(quorvane_analyser_push_int16(a, samples, N, spectra, BINS, NULL) == QUORVANE_ERROR_NULL_REFERENCE);
    CHECK(quorvane_analyser_push_int16(NULL, samples, N, spectra, BINS, &written) == QUORVANE_ERROR_NULL_REFERENCE);
    CHECK(quorvane_analyser_push_double(a, (const double*)spectra, -1, spectra, BINS, &written) ==
          QUORVANE_ERROR_INVALID_LENGTH);
    CHECK(quorvane_analyser_push_float(a, (const float*)samples, N, spectra, -BINS, &written) ==
          QUORVANE_ERROR_INVALID_LENGTH);
    /* The capacity is checked even though no block exists yet. One bin too few is out of range,
       while a negative capacity is an invalid length. */
    CHECK(quorvane_analyser_latest(a, latest, BINS - 1, &blocks) == QUORVANE_ERROR_INDEX_OUT_OF_RANGE);
    CHECK(quorvane_analyser_latest(a, latest, -1, &blocks) == QUORVANE_ERROR_INVALID_LENGTH);
    CHECK(quorvane_analyser_latest(a, NULL, BINS, &blocks) == QUORVANE_ERROR_NULL_REFERENCE);
    CHECK(quorvane_analyser_latest(a, latest, BINS, NULL) == QUORVANE_ERROR_NULL_REFERENCE);
    CHECK(quorvane_analyser_spectra_for(NULL, N, &count) == QUORVANE_ERROR_NULL_REFERENCE);
    CHECK(quorvane_analyser_spectra_for(a, N, NULL) == QUORVANE_ERROR_NULL_REFERENCE);
    CHECK(quorvane_analyser_reset(NULL) == QUORVANE_ERROR_NULL_REFERENCE);
    CHECK(written == -7 && count == -7 && blocks == -7);
    CHECK(untouched(spectra, 3 * BINS) && untouched(latest, BINS));
    /* nothing was consumed: N values now give exactly the first block */
    CHECK(quorvane_analyser_push_int16(a, samples, N, spectra, BINS, &written) == QUORVANE_OK);
    /* SENTINEL is negative, so a positive bin 0 shows that the row was written. The element just
       after that row must still hold the mark. */
    CHECK(written == 1 && spectra[0] > 0.0 && spectra[BINS] == SENTINEL);
    quorvane_analyser_destroy(a);
}

/* The rows a push writes must not overlap its input: float values in place under the rows, and
 * rows that start in the input's middle, are refused with nothing consumed or written. A real-input
 * engine may compute in place. One buffer of doubles holds everything. */
static void test_overlapping_buffers(void) {
    static double buffer[ROWS * BINS + VALUES];
    static double apart[ROWS * BINS];
    float values[VALUES];
    /* The input covers 2000 floats, the room of 1000 doubles. The cases are rows at the input's
       start, rows at double 500, halfway through the input, and an input that starts on the last
       double of the rows, at 1547, where the overlap is a single double. */
    const struct {
        size_t input, rows; /* in doubles from the buffer's start */
    } cases[] = {{0, 0}, {0, VALUES / 4}, {ROWS * BINS - 1, 0}};
    quorvane_analyser_options options;
    quorvane_analyser* a = NULL;
    int32_t written;
    size_t c;
    int i, same;

    stereo(values);
    CHECK(quorvane_analyser_default_options(N, HOP, &options) == QUORVANE_OK);
    options.channels = 2;
    options.channel = 1;
    CHECK(quorvane_analyser_create(&options, &a) == QUORVANE_OK);
    for (c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        float* input = (float*)(buffer + cases[c].input);
        /* The fill has to come before the copy, since it covers the whole buffer, input included. */
        fill(buffer, ROWS * BINS + VALUES, SENTINEL);
        memcpy(input, values, sizeof values);
        written = -1;
        CHECK(quorvane_analyser_push_float(a, input, VALUES, buffer + cases[c].rows, ROWS * BINS, &written) ==
              QUORVANE_ERROR_INVALID_ARGUMENT);
        CHECK(strstr(quorvane_last_error_message(), "quorvane_analyser_push_float: ") != NULL);
        CHECK(strstr(quorvane_last_error_message(), "overlap the input's 2000 values (8000 bytes)") != NULL);
        CHECK(written == -1);
        CHECK(memcmp(input, values, sizeof values) == 0);
        /* Only the third case has room for rows ahead of the input, 1547 doubles. In the others
           the count is 0, and the memcmp above covers the shared part. */
        CHECK(untouched(buffer + cases[c].rows,
                        cases[c].input > cases[c].rows ? (int)(cases[c].input - cases[c].rows) : 0));
    }
    /* Nothing was consumed: the rows are those of a first push. */
    CHECK(quorvane_analyser_push_float(a, values, VALUES, apart, ROWS * BINS, &written) == QUORVANE_OK);
    CHECK(written == ROWS);
    /* The default scaling gives the squared amplitude, 0.5 * 0.5 = 0.25. */
    CHECK(fabs(apart[32] - 0.25) < 1e-7); /* the cosine of channel 1, in float */
    quorvane_analyser_destroy(a);

    {
        quorvane_real_spectrum* e = NULL;
        double separate[BINS];
        CHECK(quorvane_real_spectrum_create(N, QUORVANE_WINDOW_HANN, &e) == QUORVANE_OK);
        for (i = 0; i < N; ++i)
            buffer[i] = (double)values[2 * i + 1];
        /* The separate result has to be computed first, because the call in place overwrites the
           first 129 of its 256 input values. */
        CHECK(quorvane_real_spectrum_compute_double(e, buffer, N, separate, BINS) == QUORVANE_OK);
        CHECK(quorvane_real_spectrum_compute_double(e, buffer, N, buffer, BINS) == QUORVANE_OK); /* in place */
        same = 1;
        for (i = 0; i < BINS; ++i)
            same = same && buffer[i] == separate[i];
        CHECK(same);
        quorvane_real_spectrum_destroy(e);
    }
}

/* A failed CHECK does not stop a test, so all the tests run and the exit code reflects the tally
   of them together. */
int main(void) {
    test_pushes_in_pieces_match_one_push();
    test_planning_modes();
    test_bad_options();
    test_bad_calls_write_nothing();
    test_overlapping_buffers();
    return checks_result();
}
