/* Included first in every file of FFTW built for WebAssembly. FFTW's cycle.h times its candidate
 * plans with clock_gettime(CLOCK_SGI_CYCLE) wherever that clock is defined, and emscripten's C
 * library defines it without implementing it (the call fails and leaves the time unset, so
 * FFTW_MEASURE never ends). Emscripten's monotonic clock is performance.now(): the clock is
 * renamed to that one. */
#include <time.h>
#undef CLOCK_SGI_CYCLE
#define CLOCK_SGI_CYCLE CLOCK_MONOTONIC
