// Preloaded into quorvane-spectrum by spectrum_input_test: mkstemp() makes its file, then creates
// the file that QUORVANE_TEST_MKSTEMP_MADE names and takes two seconds more to return. A signal
// that the test sends once it sees that file arrives between the temporary file's making and
// whatever the tool does next with it, without the test timing anything.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

int mkstemp(char* name) {
    int (*const made)(char*) = (int (*)(char*))dlsym(RTLD_NEXT, "mkstemp");
    const int fd = made(name);
    const char* announce = getenv("QUORVANE_TEST_MKSTEMP_MADE");
    if (fd >= 0 && announce != NULL) {
        const int marker = open(announce, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (marker >= 0) {
            close(marker);
        }
        struct timespec rest = {2, 0};
        while (nanosleep(&rest, &rest) != 0) {  // a handled signal ends the sleep early: sleep on
        }
    }
    return fd;
}
