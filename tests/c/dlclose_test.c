/* The shared library unloads on dlclose: loaded and used once, closed, it is no longer in the
 * process (a symbol it exported as unique, or a static destructor it registered, would keep it). */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "quorvane/quorvane.h"

typedef const char* (*message_function)(quorvane_status);

/* The library the build made, QUORVANE_LIBRARY_PATH, so that the test runs without arguments (as
 * scripts/memcheck.sh runs it). */
int main(void) {
    const char* path = QUORVANE_LIBRARY_PATH;
    void* library;
    message_function message;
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
    if (dlclose(library) != 0) {
        fprintf(stderr, "dlclose failed: %s\n", dlerror());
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
