/* The shared library unloads on dlclose: loaded and used once, closed, it is no longer in the
 * process (a symbol it exported as unique, or a static destructor it registered, would keep it).
 * Before the close, an engine is destroyed while the library's background planner thread measures
 * its plan: the close stops that thread first (a thread left running in unmapped code crashes).
 * FFTW itself is kept loaded, as in a process where something else uses it too: it keeps its
 * planner's state in its own globals and gives it back only in fftw_cleanup(), which the library
 * must not call (it would end the plans of everyone else in the process). */
#define _POSIX_C_SOURCE 200809L /* opendir */

#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "quorvane/quorvane.h"

typedef const char* (*message_function)(quorvane_status);
typedef quorvane_status (*create_function)(int32_t, quorvane_window, quorvane_planning_mode, quorvane_real_spectrum**);
typedef void (*destroy_function)(quorvane_real_spectrum*);

/* How many of this process's threads are named `name` (the library names its planner thread
 * "quorvane-plan"), from /proc/self/task; -1 if that cannot be read. */
static int threads_named(const char* name) {
    char path[300];
    char comm[64];
    int count = 0;
    struct dirent* entry;
    FILE* file;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == NULL)
        return -1;
    while ((entry = readdir(tasks)) != NULL) {
        if (entry->d_name[0] == '.')
            continue;
        snprintf(path, sizeof path, "/proc/self/task/%s/comm", entry->d_name);
        file = fopen(path, "r");
        if (file == NULL)
            continue; /* the thread has just ended */
        if (fgets(comm, sizeof comm, file) != NULL) {
            comm[strcspn(comm, "\n")] = '\0';
            count += strcmp(comm, name) == 0;
        }
        fclose(file);
    }
    closedir(tasks);
    return count;
}

/* The library the build made, QUORVANE_LIBRARY_PATH, so that the test runs without arguments (as
 * scripts/memcheck.sh runs it). */
int main(void) {
    const char* path = QUORVANE_LIBRARY_PATH;
    void* library;
    message_function message;
    create_function create;
    destroy_function destroy;
    quorvane_real_spectrum* engine = NULL;
    if (dlopen("libfftw3.so.3", RTLD_NOW | RTLD_GLOBAL) == NULL) {
        fprintf(stderr, "cannot load FFTW: %s\n", dlerror());
        return 1;
    }
    library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    *(void**)(&message) = dlsym(library, "quorvane_status_message");
    if (message == NULL || strcmp(message(QUORVANE_OK), "success") != 0) {
        fprintf(stderr, "quorvane_status_message is missing or wrong\n");
        return 1;
    }
    *(void**)(&create) = dlsym(library, "quorvane_real_spectrum_create_with_mode");
    *(void**)(&destroy) = dlsym(library, "quorvane_real_spectrum_destroy");
    if (create == NULL || destroy == NULL ||
        create(1 << 14, QUORVANE_WINDOW_HANN, QUORVANE_PLANNING_ESTIMATE_THEN_MEASURE, &engine) != QUORVANE_OK) {
        fprintf(stderr, "cannot create an engine that measures in the background\n");
        return 1;
    }
    destroy(engine);
    if (threads_named("quorvane-plan") != 1) {
        fprintf(stderr, "the planner thread is not running while it measures\n");
        return 1;
    }
    if (dlclose(library) != 0) {
        fprintf(stderr, "dlclose failed: %s\n", dlerror());
        return 1;
    }
    /* The planner thread has ended, not merely been left behind to crash later. */
    if (threads_named("quorvane-plan") != 0) {
        fprintf(stderr, "the library's planner thread is still running after dlclose\n");
        return 1;
    }
    library = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (library != NULL) {
        fprintf(stderr, "%s is still loaded after dlclose\n", path);
        return 1;
    }
    printf("%s unloaded on dlclose\n", path);
    return 0;
}
