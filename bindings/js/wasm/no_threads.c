/* The WebAssembly build has no threads: pthread_create always fails, so the library's background
 * planner never starts and its call naming that thread is never reached. Emscripten's C library
 * without threads leaves pthread_setname_np out; this definition only satisfies the link. */
#define _GNU_SOURCE
#include <pthread.h>

int pthread_setname_np(pthread_t thread, const char* name) {
    (void)thread;
    (void)name;
    return 0;
}
