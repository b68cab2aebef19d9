/* The shared library unloads on dlclose: loaded and used once, closed, it is no longer in the
 * process (a symbol it exported as unique, or a static destructor it registered, would keep it). */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "quorvane/quorvane.h"

typedef const char* (*message_function)(quorvane_status);

int main(int argc, char** argv) {
    void* library;
    message_function message;
    if (argc != 2) {
        fprintf(stderr, "usage: %s <libquorvane.so>\n", argv[0]);
        return 2;
    }
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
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
    library = dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD);
    if (library != NULL) {
        fprintf(stderr, "%s is still loaded after dlclose\n", argv[1]);
        return 1;
    }
    printf("%s unloaded on dlclose\n", argv[1]);
    return 0;
}
