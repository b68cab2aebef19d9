/* Quorvane's C interface: the normalised magnitude spectrum of blocks of 16-bit samples.
 *
 * A calculator is made for a block length n over two arrays that the caller owns and keeps alive
 * until the calculator is destroyed: samples (n int16_t) and spectrum (n/2 + 1 doubles). Each
 * quorvane_calculator_calculate() reads samples[0 .. n-1] and writes
 *
 *     spectrum[k] = |X[k]| / n,   k = 0 .. n/2,   X = forward DFT of samples[j] * 2^-15,
 *
 * so a cosine of amplitude A on bin k (0 < k < n/2) reads A/2, and a constant c reads |c| at bin 0.
 *
 * Arrays: a NULL pointer is a null array (its length is then ignored); a pointer with a length is
 * an array of that length, which may be shorter than needed, and then fails in calculate exactly
 * as documented there.
 *
 * Errors: every function that can fail returns a quorvane_status, and no function here lets a C++
 * exception escape or ends the process (except FFTW's own abort, below). Every failure, of any
 * function here, also leaves a message on the calling thread for quorvane_last_error_message():
 * it names the function and says what was wrong, with the numbers or the file involved.
 * Enum arguments (quorvane_status, quorvane_window) may hold any int: a value outside the
 * enumerators is an error (or "unknown status"), never undefined behaviour.
 *
 * Threads: one calculator is used by one thread at a time; distinct calculators may compute at
 * once on different threads. create, dispose and destroy of distinct calculators may run on any
 * threads at once. dispose of one calculator may also be called from several threads at once
 * (exactly one of them releases it). calculate must NOT run while dispose or destroy of the same
 * calculator runs on another thread: the transform would use the arrays being freed. Ordering the
 * two is the caller's duty; the library does not lock against it. destroy runs once, after every
 * other call on that calculator has returned. dispose and destroy never wait for another thread's
 * planning: a release that finds the planner busy is finished by the thread that plans, as soon
 * as its plan is made.
 *
 * Cost: create plans the transform under the process-wide planner lock (FFTW_MEASURE by default:
 * it times candidate algorithms, which takes milliseconds for small n and can take seconds for
 * large n, primes above all, unless wisdom already holds the plan; see
 * quorvane_set_planning_time_limit). calculate takes no lock and does one transform and one pass
 * over n/2 + 1 bins. The library allocates nothing after create; FFTW's plan allocates scratch
 * memory inside each execution when n has a large prime factor (n prime, or a factor such as the
 * 101 of 9999: Rader's and Bluestein's algorithms), and for the largest complex transforms, where
 * FFTW may measure a buffered plan as fastest (from n = 2^19 on). Up to 2^18, n whose prime
 * factors are all at most 37 allocate nothing; a prime factor of 41 or more may, depending on the
 * plan FFTW measured. The real-input engine below plans the real-input transform for even n, which
 * allocates nothing for such n at any size.
 *
 * FFTW aborts the process when its planner runs out of memory (a very large N under a memory
 * limit); the library cannot turn that into a status. Code in the same process that calls FFTW's
 * planner, plan destruction, allocator or wisdom functions directly must do so between
 * quorvane_planner_lock() and quorvane_planner_unlock(), so that those calls never overlap with
 * calculators being created or released here.
 *
 * fork(): a child may create calculators; fork() waits until no other thread is inside FFTW's
 * planner (that can be the length of one plan). A thread between quorvane_planner_lock() and
 * quorvane_planner_unlock() may fork at once; in the child it still holds the lock and calls
 * quorvane_planner_unlock() there as in the parent.
 */
#ifndef QUORVANE_QUORVANE_H
#define QUORVANE_QUORVANE_H

#include <stddef.h>
#include <stdint.h>

#include "quorvane/export.h"
#include "quorvane/version.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct quorvane_calculator quorvane_calculator;

/* Statuses. The numbers are part of the ABI: append only, never renumber or reuse one. */
typedef enum {
    QUORVANE_OK = 0,
    QUORVANE_ERROR_INDEX_OUT_OF_RANGE = 1, /* an array is shorter than n (samples) or n/2 + 1 (spectrum) */
    QUORVANE_ERROR_NULL_REFERENCE = 2,     /* a null array, or a NULL calculator, engine, path or out pointer */
    QUORVANE_ERROR_DISPOSED = 3,           /* calculate after dispose */
    QUORVANE_ERROR_INVALID_LENGTH = 4,     /* n < 1, or a negative array length */
    QUORVANE_ERROR_OUT_OF_MEMORY = 5,      /* memory, or FFTW could not make the arrays or the plan; also any
                                              failure of another kind inside the library (the message says which) */
    QUORVANE_ERROR_IO = 6,                 /* a wisdom file is missing, unreadable, unwritable or corrupt */
    QUORVANE_ERROR_INVALID_ARGUMENT = 7    /* an argument outside its documented range (a window, a NaN limit) */
} quorvane_status;

/* Makes a calculator (plans with FFTW_MEASURE; neither array is read). On success *out is the new
 * calculator; on failure *out is NULL and nothing is held. */
QUORVANE_API quorvane_status quorvane_calculator_create(int32_t n, int16_t* samples, int32_t samples_length,
                                                        double* spectrum, int32_t spectrum_length,
                                                        quorvane_calculator** out);

/* Computes the spectrum of the current samples.
 * - samples NULL: QUORVANE_ERROR_NULL_REFERENCE, nothing written.
 * - samples_length < n: QUORVANE_ERROR_INDEX_OUT_OF_RANGE, spectrum untouched.
 * - spectrum NULL: QUORVANE_ERROR_NULL_REFERENCE, after the transform.
 * - spectrum_length < n/2 + 1: QUORVANE_ERROR_INDEX_OUT_OF_RANGE; elements before spectrum_length
 *   hold their new values.
 * - after dispose: QUORVANE_ERROR_DISPOSED, nothing touched. */
QUORVANE_API quorvane_status quorvane_calculator_calculate(quorvane_calculator* c);

/* Computes as quorvane_calculator_calculate, on the arrays given here instead of those given to
 * create (which this call neither reads nor writes): the same statuses at the same points, with
 * the same state left behind. The arrays need to stay put only for the call, so a managed caller
 * can pin them per call. */
QUORVANE_API quorvane_status quorvane_calculator_calculate_arrays(quorvane_calculator* c, const int16_t* samples,
                                                                  int32_t samples_length, double* spectrum,
                                                                  int32_t spectrum_length);

/* Gives the FFT resources back; again (or on NULL) does nothing. The handle stays valid. */
QUORVANE_API void quorvane_calculator_dispose(quorvane_calculator* c);

/* Disposes if needed and frees the handle; NULL is fine. */
QUORVANE_API void quorvane_calculator_destroy(quorvane_calculator* c);

/* Diagnostics: the number of calculators made by create and not yet destroyed in this process,
 * for leak checks in the caller's tests. */
QUORVANE_API int64_t quorvane_calculator_live_count(void);

/* A short English description of a status; never NULL, a static string. Any int is allowed: one
 * outside the enum gives "unknown status". */
QUORVANE_API const char* quorvane_status_message(quorvane_status s);

/* The version of the library loaded at run time, "major.minor.patch" (a static string, never
 * NULL). QUORVANE_VERSION_STRING (quorvane/version.h) is the version of the headers compiled
 * against; a program or binding can compare the two and refuse a library of another major
 * version or, while the major version is 0, of another minor version. */
QUORVANE_API const char* quorvane_version(void);

/* The real-input spectrum engine (see quorvane/RealSpectrum.h): made once for a block length n and
 * a window, it computes on every call from input and output that the caller passes:
 *
 *     spectrum[k] = |X_w[k]| / sum(w),   k = 0 .. n/2,   X_w = forward DFT of w[j] * x[j],
 *
 * with x[j] = input[j] * 2^-15 for int16_t and input[j] for float and double. A sine of amplitude
 * A on bin k (0 < k < n/2) reads A/2 for every window. Windows are in the periodic form. */
/* Windows. The numbers are part of the ABI: append only. */
typedef enum {
    QUORVANE_WINDOW_RECTANGULAR = 0,
    QUORVANE_WINDOW_HANN = 1,
    QUORVANE_WINDOW_HAMMING = 2,         /* 0.54, 0.46 */
    QUORVANE_WINDOW_BLACKMAN_HARRIS = 3, /* 4-term: 0.35875, 0.48829, 0.14128, 0.01168 */
    QUORVANE_WINDOW_FLAT_TOP = 4         /* 5-term: 0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368 */
} quorvane_window;

typedef struct quorvane_real_spectrum quorvane_real_spectrum;

/* Makes an engine (computes the window, plans with the library's planner flags, under the planner
 * lock; the cost of planning is as for quorvane_calculator_create). n < 1:
 * QUORVANE_ERROR_INVALID_LENGTH; a window that is not one of the values of quorvane_window (any
 * other int, such as -1 or 42): QUORVANE_ERROR_INVALID_ARGUMENT; out NULL:
 * QUORVANE_ERROR_NULL_REFERENCE; FFTW failing: QUORVANE_ERROR_OUT_OF_MEMORY. On success *out is the
 * new engine; on failure *out is NULL (when out is not NULL) and nothing is held.
 *
 * Threads: one engine is used by one thread at a time; distinct engines may compute on different
 * threads at once, and create and destroy of distinct engines may run on any threads at once.
 * destroy must not run while a compute of the same engine runs on another thread (the caller
 * orders the two; the library does not lock against it). */
QUORVANE_API quorvane_status quorvane_real_spectrum_create(int32_t n, quorvane_window window,
                                                           quorvane_real_spectrum** out);

/* The spectrum of input[0 .. n-1] into spectrum[0 .. n/2]. Everything is checked before anything is
 * written; on any failure the spectrum is untouched:
 * - e, input or spectrum NULL: QUORVANE_ERROR_NULL_REFERENCE;
 * - a negative length: QUORVANE_ERROR_INVALID_LENGTH;
 * - input_length < n or spectrum_length < n/2 + 1: QUORVANE_ERROR_INDEX_OUT_OF_RANGE.
 * Elements past n (input) or n/2 + 1 (spectrum) are ignored. Input and spectrum may overlap (in
 * place too): the input is read in full before the spectrum is written. No lock; no allocation
 * but FFTW's inside the transform for the lengths named at the top. */
QUORVANE_API quorvane_status quorvane_real_spectrum_compute_int16(quorvane_real_spectrum* e, const int16_t* input,
                                                                  int32_t input_length, double* spectrum,
                                                                  int32_t spectrum_length);
QUORVANE_API quorvane_status quorvane_real_spectrum_compute_float(quorvane_real_spectrum* e, const float* input,
                                                                  int32_t input_length, double* spectrum,
                                                                  int32_t spectrum_length);
QUORVANE_API quorvane_status quorvane_real_spectrum_compute_double(quorvane_real_spectrum* e, const double* input,
                                                                   int32_t input_length, double* spectrum,
                                                                   int32_t spectrum_length);

/* Gives the engine's resources back and frees the handle; NULL is fine. Not while a compute of the
 * same engine runs on another thread. */
QUORVANE_API void quorvane_real_spectrum_destroy(quorvane_real_spectrum* e);

/* Diagnostics: the number of real-input engines made by a create function and not yet destroyed
 * in this process (an analyser's own engines are not among them), for leak checks. */
QUORVANE_API int64_t quorvane_real_spectrum_live_count(void);

/* Planning: how every calculator's plan is made. By default each plan is made with FFTW_MEASURE,
 * which times candidate algorithms in every new process, and no file is read or written.
 *
 * Wisdom is FFTW's record of what it measured. quorvane_wisdom_export writes all of this process's
 * wisdom to path, atomically (a new file in the same directory, flushed, then renamed over path:
 * no reader, crash or concurrent export sees a partial file). Through a symbolic link the file it
 * names is replaced and the link stays; a dangling link gets that file created. A replaced file
 * keeps its mode, and its owner and group where the process may set them (root); a new file gets
 * mode 0644 less the umask. On Windows paths are UTF-8, the new file is moved over path (a
 * symbolic link is replaced, not followed) and gets the directory's inherited access control list,
 * as Windows has no mode bits. quorvane_wisdom_import
 * adds a file's wisdom; creating a calculator of an n planned before then measures nothing.
 * An export to a path that exists (itself or at the end of its links) and is not a regular file
 * (a directory, a device node such as /dev/null, a FIFO, a socket; on Windows a device name or a
 * named pipe) gives QUORVANE_ERROR_IO before anything is written, leaving it as it was.
 * A missing, unreadable, unwritable or corrupt file gives QUORVANE_ERROR_IO and changes nothing;
 * a NULL path QUORVANE_ERROR_NULL_REFERENCE. FFTW's system-wide wisdom (/etc/fftw/wisdom) is read
 * only by quorvane_wisdom_import_system, which sets *imported (if not NULL) to 1 when the file
 * exists and was read, 0 when there is none. */
QUORVANE_API quorvane_status quorvane_wisdom_import(const char* path);
QUORVANE_API quorvane_status quorvane_wisdom_import_system(int* imported);
QUORVANE_API quorvane_status quorvane_wisdom_export(const char* path);

/* The persistent plan cache (quorvane/PlanCache.h): one wisdom file per user that every process
 * shares. quorvane_plan_cache_default_path writes the per-user file's path,
 * $XDG_CACHE_HOME/quorvane/wisdom (an absolute XDG_CACHE_HOME only) else
 * $HOME/.cache/quorvane/wisdom, with its NUL, into buffer when capacity is large enough, and sets
 * *length (if not NULL) to its length without the NUL; a path longer than capacity - 1 gives
 * QUORVANE_ERROR_INDEX_OUT_OF_RANGE with *length set (buffer NULL and capacity 0 ask for the
 * length alone); no home: QUORVANE_ERROR_IO (and "" in a buffer of capacity 1 or more).
 * quorvane_plan_cache_load imports the cache file at path (creating the directories it needs, as
 * PrepareCacheDirectory does) and sets *loaded (if not NULL) to 1, or to 0 when there is no file
 * yet. quorvane_plan_cache_merge writes this process's wisdom into it under an exclusive lock,
 * merged with what the file holds by then: concurrent merges lose no process's plans.
 * Errors: a NULL path, or a NULL buffer of capacity 1 or more, QUORVANE_ERROR_NULL_REFERENCE; an unusable file
 * QUORVANE_ERROR_IO. */
QUORVANE_API quorvane_status quorvane_plan_cache_default_path(char* buffer, size_t capacity, size_t* length);
QUORVANE_API quorvane_status quorvane_plan_cache_load(const char* path, int* loaded);
QUORVANE_API quorvane_status quorvane_plan_cache_merge(const char* path);

/* Measures the plan for blocks of n samples (the plan of every calculator, engine and analyser of
 * n, whatever the window) and merges it into the cache at path, in a detached process
 * (Planning::MeasureIntoCacheDetached), so that later processes loading the cache start with n
 * measured. Returns once that process has started (a few milliseconds), never waiting for the
 * measurement, which runs under this process's planning time limit. *started (if not NULL) is 1
 * when a measuring process started, 0 when it did not: another process is measuring n for this
 * cache (it holds the claim on path + ".measuring"), the cache's directory is missing
 * (quorvane_plan_cache_load makes it) or path is a directory, the process could not be started,
 * or the system has no fork() (Windows, WebAssembly). The process holds none of this process's
 * descriptors, runs at nice 19 and SCHED_IDLE, and appends a line naming n and the cache to
 * path + ".log" when it fails. It forks while holding the planner lock (waiting while another
 * thread plans); only the calling thread exists in the child, which runs only the library's code.
 * Errors (*started 0): a NULL path QUORVANE_ERROR_NULL_REFERENCE; n < 1
 * QUORVANE_ERROR_INVALID_LENGTH; an empty path QUORVANE_ERROR_IO. */
QUORVANE_API quorvane_status quorvane_plan_cache_measure_detached(const char* path, int32_t n, int* started);

/* Limits the measuring of each plan made from now on to about seconds (FFTW keeps the best plan
 * found by then; 0 keeps its quickest estimate). seconds < 0 or +infinity: no limit (the
 * default). NaN: QUORVANE_ERROR_INVALID_ARGUMENT, nothing changes. */
QUORVANE_API quorvane_status quorvane_set_planning_time_limit(double seconds);

/* Hold the library's FFTW lock around direct calls to FFTW's planner, plan destruction, allocator
 * or wisdom functions. Not recursive: between the two calls this thread must not create or
 * release a calculator or call the planning functions above. */
QUORVANE_API void quorvane_planner_lock(void);
QUORVANE_API void quorvane_planner_unlock(void);

/* The message of the last failure of any function of this interface on this thread: it names the
 * function and says what was wrong (the file, the numbers). "" before any failure; a success
 * leaves it as it was, so read it right after the status that failed. Never NULL; the text is the
 * thread's own, valid until the next failure on this thread or the thread's end. Recording a
 * message never allocates: a message longer than 1023 bytes is cut short and ends in "...". */
QUORVANE_API const char* quorvane_last_error_message(void);

/* The streaming analyser (see quorvane/SpectrumAnalyser.h for the full contract): made once for a
 * block length n, a hop and a window, it takes any number of interleaved values per push and gives
 * one spectrum of B = n/2 + 1 doubles per hop, once n samples are there. With m[k] = |X_w[k]|/S1
 * (S1 = sum(w), S2 = sum(w^2)) and d[k] = 2 for k = 1 .. ceil(n/2) - 1, else 1:
 *
 *     MAGNITUDE   m[k]                               a sine of amplitude A on a bin reads A/2
 *     AMPLITUDE   d[k] * m[k]                        reads A (a full-scale sine is 0 dBFS)
 *     POWER       d[k] * m[k]^2                      scipy.signal.welch(scaling='spectrum')
 *     DENSITY     d[k] * m[k]^2 * S1^2 / (fs * S2)   scipy.signal.welch(scaling='density')
 *
 * Averages over the blocks since create or reset, of m[k]^2 (the result q[k] replaces m[k]^2
 * above): NONE the latest block; MEAN (Welch) the mean; EXPONENTIAL q_1 = p_1, q_b = q_{b-1} +
 * a * (p_b - q_{b-1}) with a = 1 - exp(-hop / (time_constant * sample_rate)); PEAK_HOLD the
 * maximum. Each block's output is the average after it. */
typedef enum {
    QUORVANE_SCALING_MAGNITUDE = 0,
    QUORVANE_SCALING_AMPLITUDE = 1,
    QUORVANE_SCALING_POWER = 2,
    QUORVANE_SCALING_DENSITY = 3
} quorvane_scaling;

typedef enum {
    QUORVANE_AVERAGING_NONE = 0,
    QUORVANE_AVERAGING_MEAN = 1,
    QUORVANE_AVERAGING_EXPONENTIAL = 2,
    QUORVANE_AVERAGING_PEAK_HOLD = 3
} quorvane_averaging;

typedef enum {
    QUORVANE_CHANNEL_MIX_ONE = 0, /* the value `channel` of each frame */
    QUORVANE_CHANNEL_MIX_MEAN = 1 /* the mean of each frame's values */
} quorvane_channel_mix;

/* Planning modes of the real-input engine (docs/planning-modes.md). MEASURE is what
 * quorvane_real_spectrum_create does (FFTW_MEASURE unless configured otherwise). ESTIMATE plans
 * with FFTW_ESTIMATE: created in microseconds to milliseconds, never measures, may compute slower.
 * ESTIMATE_THEN_MEASURE computes at once with the estimate plan while the library's background
 * thread measures n; the first compute call after the measured plan is made switches to it before
 * it reads its input (one call never mixes plans; the two plans' outputs agree to within rounding,
 * not bit for bit). Destroying the engine during the measurement returns at once (its measuring
 * is killed and changes nothing). On POSIX systems the measuring runs in a child process forked by
 * the thread (SCHED_OTHER at nice 19 whatever the creating thread's policy), which hands its wisdom
 * back over a pipe: exit, fork() and other threads' planning never wait for it (at exit it is
 * killed). On Windows the thread measures itself and is never waited for at exit (do not unload
 * the DLL while it measures). A child of fork() finishes no measurement pending at the fork. */
typedef enum {
    QUORVANE_PLANNING_MEASURE = 0,
    QUORVANE_PLANNING_ESTIMATE = 1,
    QUORVANE_PLANNING_ESTIMATE_THEN_MEASURE = 2
} quorvane_planning_mode;

/* Called inside a push, on its thread, with each spectrum in block order (block counts from 0
 * since create or reset). It must not call the same analyser. */
typedef void (*quorvane_analyser_callback)(void* context, const double* spectrum, int32_t bins, int64_t block);

typedef struct {
    int32_t n;                           /* block length, >= 1 */
    int32_t hop;                         /* samples between block starts, >= 1 (> n leaves samples out) */
    quorvane_window window;              /* periodic window */
    int32_t channels;                    /* values per interleaved frame, >= 1 */
    quorvane_channel_mix mix;            /* one channel or the mean of all */
    int32_t channel;                     /* 0 .. channels-1, the channel analysed with MIX_ONE */
    quorvane_scaling scaling;            /* see above */
    double sample_rate;                  /* Hz, finite, >= 0; > 0 for DENSITY and EXPONENTIAL */
    quorvane_averaging averaging;        /* see above */
    double time_constant;                /* seconds, finite, >= 0; > 0 for EXPONENTIAL */
    int32_t threads;                     /* engines computing the blocks of one push: 1 .. 256 */
    quorvane_analyser_callback callback; /* NULL: none */
    void* callback_context;              /* passed to callback as it is */
    quorvane_planning_mode planning;     /* how the engines plan (see quorvane_analyser_is_measured) */
} quorvane_analyser_options;

typedef struct quorvane_analyser quorvane_analyser;

/* Fills *options with n, hop and the defaults: Hann, 1 channel (channel 0, MIX_ONE), MAGNITUDE,
 * sample_rate 0, NONE, time_constant 0, 1 thread, no callback, QUORVANE_PLANNING_MEASURE. options NULL:
 * QUORVANE_ERROR_NULL_REFERENCE. The values are not checked here (create checks them). */
QUORVANE_API quorvane_status quorvane_analyser_default_options(int32_t n, int32_t hop,
                                                               quorvane_analyser_options* options);

/* Checks every option, then makes the analyser (plans `threads` engines, starts threads - 1
 * threads). n, hop, channels < 1 or threads outside 1 .. 256: QUORVANE_ERROR_INVALID_LENGTH; an
 * enum value outside its type, a channel outside 0 .. channels-1, a sample rate or time constant
 * negative, NaN, infinite, or 0 where needed: QUORVANE_ERROR_INVALID_ARGUMENT; options or out NULL:
 * QUORVANE_ERROR_NULL_REFERENCE; FFTW or threads failing: QUORVANE_ERROR_OUT_OF_MEMORY. On success
 * *out is the new analyser; on failure *out is NULL (when out is not NULL) and nothing is held. */
QUORVANE_API quorvane_status quorvane_analyser_create(const quorvane_analyser_options* options,
                                                      quorvane_analyser** out);

/* The number of spectra a push of count values would give now (0 for count <= 0). a or out NULL:
 * QUORVANE_ERROR_NULL_REFERENCE. */
QUORVANE_API quorvane_status quorvane_analyser_spectra_for(const quorvane_analyser* a, int32_t count, int32_t* out);

/* Consumes input[0 .. count-1] (interleaved, split anywhere: any split gives the same spectra) and
 * writes each completed block's spectrum as a row of B doubles to spectra, in block order; *spectra_written
 * is the number of rows. spectra NULL with spectra_length 0 writes no rows (the callback and the
 * average still see them). Everything is checked before any value is consumed; on failure nothing
 * is consumed or written (*spectra_written included):
 * - a, input or spectra_written NULL, or spectra NULL with spectra_length != 0: QUORVANE_ERROR_NULL_REFERENCE;
 * - count or spectra_length negative: QUORVANE_ERROR_INVALID_LENGTH;
 * - spectra not NULL and spectra_length < rows * B: QUORVANE_ERROR_INDEX_OUT_OF_RANGE;
 * - the rows written, spectra[0 .. rows * B - 1], sharing any byte with input[0 .. count-1] (in
 *   place, or partly: a row would overwrite values not yet read): QUORVANE_ERROR_INVALID_ARGUMENT;
 * - the push that switches plans (ESTIMATE_THEN_MEASURE with threads > 1, see below) failing to
 *   make its engines: QUORVANE_ERROR_OUT_OF_MEMORY, nothing consumed, the estimate plans kept (a
 *   later push tries again).
 * Cost: with threads = 1 nothing is allocated and no lock is taken, except by the one push that
 * switches plans, which gives the estimate engine back (its plan is destroyed at once when FFTW's
 * lock is free, else queued in one small allocated record). With threads > 1 that push also
 * makes threads - 1 engines as create does: it allocates and takes the planner lock, waiting while
 * another thread plans (the background planner included). After quorvane_analyser_wait_until_measured,
 * a push of 0 values (input not NULL, spectra NULL, spectra_length 0) makes the switch outside a
 * time-critical path. */
QUORVANE_API quorvane_status quorvane_analyser_push_int16(quorvane_analyser* a, const int16_t* input, int32_t count,
                                                          double* spectra, int32_t spectra_length,
                                                          int32_t* spectra_written);
QUORVANE_API quorvane_status quorvane_analyser_push_float(quorvane_analyser* a, const float* input, int32_t count,
                                                          double* spectra, int32_t spectra_length,
                                                          int32_t* spectra_written);
QUORVANE_API quorvane_status quorvane_analyser_push_double(quorvane_analyser* a, const double* input, int32_t count,
                                                           double* spectra, int32_t spectra_length,
                                                           int32_t* spectra_written);

/* Copies the latest spectrum to spectrum[0 .. B-1] and sets *blocks to the blocks since create or
 * reset; with none, writes no spectrum and sets *blocks to 0. a, spectrum or blocks NULL:
 * QUORVANE_ERROR_NULL_REFERENCE; length negative: QUORVANE_ERROR_INVALID_LENGTH; length < B:
 * QUORVANE_ERROR_INDEX_OUT_OF_RANGE; nothing written on failure. */
QUORVANE_API quorvane_status quorvane_analyser_latest(const quorvane_analyser* a, double* spectrum, int32_t length,
                                                      int64_t* blocks);

/* Forgets the samples, the partial frame, the blocks and the average. a NULL:
 * QUORVANE_ERROR_NULL_REFERENCE. */
QUORVANE_API quorvane_status quorvane_analyser_reset(quorvane_analyser* a);

/* Planning of an analyser (docs/analyser.md): MEASURE plans every engine at create; ESTIMATE
 * keeps estimate plans (or the wisdom's) for good; ESTIMATE_THEN_MEASURE starts with them and has
 * n measured in the background, and at the start of the first push after the measurement all the
 * engines switch together (one push never mixes plans). is_measured: 1 when the next push runs
 * the measured plan, 0 otherwise or for NULL. wait_until_measured waits (timeout_ms < 0: without
 * a limit) until no measurement is pending and sets *measured (may be NULL) to is_measured's
 * answer; a NULL: QUORVANE_ERROR_NULL_REFERENCE. */
QUORVANE_API int quorvane_analyser_is_measured(const quorvane_analyser* a);
QUORVANE_API quorvane_status quorvane_analyser_wait_until_measured(const quorvane_analyser* a, int64_t timeout_ms,
                                                                   int* measured);

/* Stops the threads, gives the engines back and frees the handle; NULL is fine. */
QUORVANE_API void quorvane_analyser_destroy(quorvane_analyser* a);

/* Diagnostics: the number of analysers made by quorvane_analyser_create and not yet destroyed in
 * this process, for leak checks. */
QUORVANE_API int64_t quorvane_analyser_live_count(void);

/* As quorvane_real_spectrum_create, planned as mode says. A mode outside quorvane_planning_mode:
 * QUORVANE_ERROR_INVALID_ARGUMENT, *out NULL. */
QUORVANE_API quorvane_status quorvane_real_spectrum_create_with_mode(int32_t n, quorvane_window window,
                                                                     quorvane_planning_mode mode,
                                                                     quorvane_real_spectrum** out);

/* 1 when the engine computes, or from its next call on will compute, with a measured plan: always
 * for MEASURE; for ESTIMATE and ESTIMATE_THEN_MEASURE when the wisdom had n at creation (its plan
 * is then taken instead of the estimate); for ESTIMATE_THEN_MEASURE also once the background
 * measurement is made. 0 for NULL. Same thread rules as the compute calls. */
QUORVANE_API int quorvane_real_spectrum_is_measured(const quorvane_real_spectrum* e);

/* Waits until no background measurement is pending, for at most timeout_ms milliseconds
 * (timeout_ms < 0: no limit), then sets *measured (if not NULL) to what
 * quorvane_real_spectrum_is_measured would return. Returns at once for MEASURE and ESTIMATE.
 * NULL engine: QUORVANE_ERROR_NULL_REFERENCE, *measured 0. Same thread rules as the compute
 * calls. */
QUORVANE_API quorvane_status quorvane_real_spectrum_wait_until_measured(const quorvane_real_spectrum* e,
                                                                        int64_t timeout_ms, int* measured);

#ifdef __cplusplus
}
#endif

#endif
