// Preloaded into fork_test by the fork_handlers_registered_at_load test: every fork-handler
// registration (pthread_atfork) in the test's own process takes 50 ms more, and none in its
// children. A library that registered its handlers at a thread's first use would then be found
// by fork() halfway through that registration on another thread, and the child, which inherits
// the half-made registration, would wait for it forever.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

static pid_t first_process;

__attribute__((constructor)) static void remember_the_first_process(void) {
    first_process = getpid();
}

int __register_atfork(void (*prepare)(void), void (*parent)(void), void (*child)(void), void* dso) {
    int (*const registers)(void (*)(void), void (*)(void), void (*)(void), void*) =
        (int (*)(void (*)(void), void (*)(void), void (*)(void), void*))dlsym(RTLD_NEXT, "__register_atfork");
    if (getpid() == first_process) {
        struct timespec rest = {0, 50 * 1000 * 1000};
        while (nanosleep(&rest, &rest) != 0) {
        }
    }
    return registers(prepare, parent, child, dso);
}
