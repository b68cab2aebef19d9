/* The C planning interface, from C99: wisdom files, the time limit and the error message. */
#define _POSIX_C_SOURCE 200809L
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#define access _access
#define F_OK 0
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

#include "check.h"
#include "quorvane/quorvane.h"

static int contains(const char* text, const char* part) {
    return text != NULL && strstr(text, part) != NULL;
}

/* 1 when text is well-formed UTF-8 (lead bytes followed by as many continuation bytes as they say). */
static int valid_utf8(const char* text) {
    const unsigned char* p = (const unsigned char*)text;
    while (*p != 0) {
        int extra = *p < 0x80 ? 0 : (*p & 0xE0) == 0xC0 ? 1 : (*p & 0xF0) == 0xE0 ? 2 : (*p & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0)
            return 0;
        for (++p; extra > 0; --extra, ++p)
            if ((*p & 0xC0) != 0x80)
                return 0;
    }
    return 1;
}

/* A message longer than the thread's buffer is cut at a character boundary and ends in "...": a
 * file name of two-byte characters, with and without one ASCII byte before them, so that one of
 * the two cuts falls inside a character. */
static void test_long_messages_are_cut_at_a_character(const char* directory) {
    static char path[2400];
    const char* prefix = "quorvane_wisdom_import: cannot open wisdom file '";
    int offset, i;
    for (offset = 0; offset < 2; ++offset) {
        const char* message;
        size_t length = (size_t)snprintf(path, sizeof path, "%s/%s", directory, offset ? "x" : "");
        for (i = 0; i < 1100; ++i) {
            path[length++] = (char)0xC3; /* U+00E9, two bytes */
            path[length++] = (char)0xA9;
        }
        path[length] = '\0';
        CHECK(quorvane_wisdom_import(path) == QUORVANE_ERROR_IO);
        message = quorvane_last_error_message();
        CHECK(strlen(message) <= 1023 && strlen(message) > 1000);
        CHECK(strncmp(message, prefix, strlen(prefix)) == 0);
        CHECK(strcmp(message + strlen(message) - 3, "...") == 0);
        CHECK(valid_utf8(message));
    }
}

/* A new, empty directory for the test's files; its name is written into directory. */
static int make_temporary_directory(char* directory, size_t size) {
#ifdef _WIN32
    char base[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof base, base);
    if (length == 0 || length > MAX_PATH)
        return 0;
    unsigned attempt;
    for (attempt = 0; attempt < 1000; ++attempt) { /* one left by a failed run may have this name */
        snprintf(directory, size, "%squorvane-c-wisdom-%lu-%u", base, (unsigned long)GetCurrentProcessId(), attempt);
        if (CreateDirectoryA(directory, NULL) != 0)
            return 1;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return 0;
    }
    return 0;
#else
    if (snprintf(directory, size, "/tmp/quorvane-c-wisdom-XXXXXX") >= (int)size)
        return 0;
    return mkdtemp(directory) != NULL;
#endif
}

/* 1 when the file of this UTF-8 name exists, looked up by the system's own form of the name (on
 * Windows UTF-16, so that a name written in the ANSI code page instead is not taken for it). */
static int exists_by_utf8_name(const char* path) {
#ifdef _WIN32
    wchar_t wide[512];
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, 512) == 0)
        return 0;
    return _waccess(wide, 0) == 0;
#else
    return access(path, F_OK) == 0;
#endif
}

static int make_calculator(int32_t n) {
    int16_t samples[64] = {0};
    double spectrum[33];
    quorvane_calculator* c = NULL;
    quorvane_status s = quorvane_calculator_create(n, samples, 64, spectrum, 33, &c);
    quorvane_calculator_destroy(c);
    return s == QUORVANE_OK;
}

/* 1 when an engine of n planned on FFTW's estimate finds n's measured plan in the wisdom (it then
 * takes that plan): whether this process's wisdom holds n, read without measuring anything. */
static int wisdom_has(int32_t n) {
    quorvane_real_spectrum* e = NULL;
    int measured;
    if (quorvane_real_spectrum_create_with_mode(n, QUORVANE_WINDOW_HANN, QUORVANE_PLANNING_ESTIMATE, &e) != QUORVANE_OK)
        return -1;
    measured = quorvane_real_spectrum_is_measured(e);
    quorvane_real_spectrum_destroy(e);
    return measured;
}

#ifndef _WIN32
/* Sets a record lock over the whole of the open file fd (F_SETLKW waits for it, F_SETLK does not).
 * It conflicts with the measurement claims, which are open file description locks on bytes of
 * that file. */
static int lock_whole_file(int fd, int command) {
    struct flock whole;
    memset(&whole, 0, sizeof whole);
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return fcntl(fd, command, &whole) == 0;
}

/* Waits until no process holds a measurement claim of the cache whose claims file is `claims`: 1
 * once none does, 0 after a minute (which stands for never). */
static int wait_for_the_claims(const char* claims) {
    const struct timespec pause = {0, 10000000};
    int i;
    for (i = 0; i < 6000; ++i) {
        int fd = open(claims, O_RDWR);
        int unheld = fd >= 0 && lock_whole_file(fd, F_SETLK);
        if (fd >= 0)
            close(fd);
        if (unheld)
            return 1;
        nanosleep(&pause, NULL);
    }
    return 0;
}

/* The detached measurement of the plan cache: its errors, what it refuses by starting nothing, a
 * claim that another process holds, and a measurement that ends with n in the cache while this
 * process's wisdom stays without it. */
static void test_detached_measurement(const char* directory) {
    const int32_t n = 132; /* planned nowhere else in this test */
    char cache[448], claims[512], log[512], absent[448];
    int started = -1;
    int held[2];
    pid_t holder;
    struct stat info;

    snprintf(cache, sizeof cache, "%s/cache", directory);
    snprintf(claims, sizeof claims, "%s.measuring", cache);
    snprintf(log, sizeof log, "%s.log", cache);
    snprintf(absent, sizeof absent, "%s/absent/wisdom", directory);

    CHECK(quorvane_plan_cache_measure_detached(NULL, n, &started) == QUORVANE_ERROR_NULL_REFERENCE);
    CHECK(started == 0);
    started = -1;
    CHECK(quorvane_plan_cache_measure_detached(cache, 0, &started) == QUORVANE_ERROR_INVALID_LENGTH);
    CHECK(started == 0);
    CHECK(contains(quorvane_last_error_message(), "quorvane_plan_cache_measure_detached: "));
    CHECK(contains(quorvane_last_error_message(), "at least 1, got 0"));
    CHECK(quorvane_plan_cache_measure_detached(cache, -64, NULL) == QUORVANE_ERROR_INVALID_LENGTH);
    CHECK(contains(quorvane_last_error_message(), "got -64"));
    started = -1;
    CHECK(quorvane_plan_cache_measure_detached("", n, &started) == QUORVANE_ERROR_IO);
    CHECK(started == 0);
    CHECK(contains(quorvane_last_error_message(), "path is empty"));

    /* Refused by starting nothing: a missing directory (which is not made) and a directory. */
    started = -1;
    CHECK(quorvane_plan_cache_measure_detached(absent, n, &started) == QUORVANE_OK);
    CHECK(started == 0);
    snprintf(absent, sizeof absent, "%s/absent", directory);
    CHECK(access(absent, F_OK) != 0);
    started = -1;
    CHECK(quorvane_plan_cache_measure_detached(directory, n, &started) == QUORVANE_OK);
    CHECK(started == 0);

    /* Another process holds the claim: nothing starts, and no log or cache appears. */
    CHECK(pipe(held) == 0);
    holder = fork();
    if (holder == 0) {
        char byte = 'h';
        int fd = open(claims, O_RDWR | O_CREAT, 0600);
        close(held[0]);
        if (fd < 0 || !lock_whole_file(fd, F_SETLKW) || write(held[1], &byte, 1) != 1)
            _exit(1);
        for (;;)
            pause(); /* until the parent kills it */
    }
    CHECK(holder > 0);
    if (holder > 0) {
        char byte = 0;
        int status = -1;
        close(held[1]);
        CHECK(read(held[0], &byte, 1) == 1 && byte == 'h');
        started = -1;
        CHECK(quorvane_plan_cache_measure_detached(cache, n, &started) == QUORVANE_OK);
        CHECK(started == 0);
        kill(holder, SIGKILL);
        close(held[0]);
        CHECK(waitpid(holder, &status, 0) == holder);
        CHECK(access(cache, F_OK) != 0 && access(log, F_OK) != 0);
    }

    /* A measurement started: n reaches the cache from the other process, and the log stays empty. */
    CHECK(wisdom_has(n) == 0);
    started = -1;
    CHECK(quorvane_plan_cache_measure_detached(cache, n, &started) == QUORVANE_OK);
    CHECK(started == 1);
    CHECK(wait_for_the_claims(claims));
    /* Nothing failed (an empty or no log), and this process measured nothing. */
    CHECK(stat(log, &info) != 0 || info.st_size == 0);
    CHECK(wisdom_has(n) == 0);
    started = -1;
    CHECK(quorvane_plan_cache_load(cache, &started) == QUORVANE_OK);
    CHECK(started == 1);
    CHECK(wisdom_has(n) == 1);

    remove(cache);
    remove(claims);
    remove(log);
    snprintf(cache, sizeof cache, "%s/cache.lock", directory);
    remove(cache);
}
#endif

#ifdef _WIN32
static DWORD WINAPI merge_on_a_thread(LPVOID path) {
    return (DWORD)quorvane_plan_cache_merge((const char*)path);
}

/* A merge takes the cache's lock (a LockFileEx lock on the first byte of path + ".lock"): while
 * another handle holds it, the merge waits, and it ends once the lock is let go. */
static void test_merge_waits_for_the_lock(const char* path) {
    char lock_path[600];
    OVERLAPPED at;
    HANDLE lock, merger;
    DWORD status = 0xFFFFFFFF;
    snprintf(lock_path, sizeof lock_path, "%s.lock", path);
    lock = CreateFileA(lock_path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, NULL);
    CHECK(lock != INVALID_HANDLE_VALUE);
    memset(&at, 0, sizeof at);
    CHECK(LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at));
    merger = CreateThread(NULL, 0, merge_on_a_thread, (LPVOID)path, 0, NULL);
    CHECK(merger != NULL);
    CHECK(WaitForSingleObject(merger, 300) == WAIT_TIMEOUT); /* held by this handle: it waits */
    CHECK(UnlockFileEx(lock, 0, 1, 0, &at));
    CHECK(WaitForSingleObject(merger, 30000) == WAIT_OBJECT_0);
    CHECK(GetExitCodeThread(merger, &status) && status == QUORVANE_OK);
    CloseHandle(merger);
    CloseHandle(lock);
}
#endif

int main(void) {
    char directory[400];
    char wisdom[512];
    char accented[512];
    char missing[512];
    char corrupt[512];
    FILE* file;
    int imported = -1;

    CHECK(quorvane_last_error_message() != NULL);
    CHECK(strcmp(quorvane_last_error_message(), "") == 0);

    if (!make_temporary_directory(directory, sizeof directory)) {
        fputs("cannot make a temporary directory\n", stderr);
        return 1;
    }
    snprintf(wisdom, sizeof wisdom, "%s/wisdom", directory);
    snprintf(missing, sizeof missing, "%s/missing", directory);
    snprintf(corrupt, sizeof corrupt, "%s/corrupt", directory);

    CHECK(make_calculator(64));
    CHECK(quorvane_wisdom_export(wisdom) == QUORVANE_OK);
    CHECK(quorvane_wisdom_import(wisdom) == QUORVANE_OK);
    CHECK(quorvane_wisdom_export(wisdom) == QUORVANE_OK); /* replaces the file just written */
    CHECK(quorvane_wisdom_import(wisdom) == QUORVANE_OK);

    /* A UTF-8 name is the name of the file on every system. */
    snprintf(accented, sizeof accented, "%s/wisdom-\xC3\xA9t\xC3\xA9", directory);
    CHECK(quorvane_wisdom_export(accented) == QUORVANE_OK);
    CHECK(exists_by_utf8_name(accented));
    CHECK(quorvane_wisdom_import(accented) == QUORVANE_OK);
#ifdef _WIN32
    { /* Windows names are UTF-16: a name that is not UTF-8 has no file name there. */
        char invalid[512];
        snprintf(invalid, sizeof invalid, "%s/wisdom-\xFF", directory);
        CHECK(quorvane_wisdom_export(invalid) == QUORVANE_ERROR_IO);
        CHECK(contains(quorvane_last_error_message(), "not valid UTF-8"));
        CHECK(quorvane_wisdom_import(invalid) == QUORVANE_ERROR_IO);
        CHECK(contains(quorvane_last_error_message(), "not valid UTF-8"));
    }
#endif

    CHECK(quorvane_wisdom_import(missing) == QUORVANE_ERROR_IO);
    CHECK(contains(quorvane_last_error_message(), missing));
    CHECK(contains(quorvane_last_error_message(), "No such file"));
    test_long_messages_are_cut_at_a_character(directory);

    file = fopen(corrupt, "w");
    CHECK(file != NULL);
    if (file != NULL) {
        fputs("(fftw-3.3.10 fftw_wisdom", file);
        fclose(file);
    }
    CHECK(quorvane_wisdom_import(corrupt) == QUORVANE_ERROR_IO);
    CHECK(contains(quorvane_last_error_message(), corrupt));

    CHECK(quorvane_wisdom_export(missing) == QUORVANE_OK); /* creates it */
    snprintf(missing, sizeof missing, "%s/no/such/dir", directory);
    CHECK(quorvane_wisdom_export(missing) == QUORVANE_ERROR_IO);
    CHECK(contains(quorvane_last_error_message(), missing));

    /* A target that is not a regular file is refused and left as it was. */
    CHECK(quorvane_wisdom_export(directory) == QUORVANE_ERROR_IO);
    CHECK(contains(quorvane_last_error_message(), "it is a directory, not a regular file"));
#ifdef _WIN32
    CHECK(quorvane_wisdom_export("NUL") == QUORVANE_ERROR_IO);
    CHECK(contains(quorvane_last_error_message(), "it is a device, not a regular file"));
#else
    {
        char fifo[512];
        struct stat info;
        snprintf(fifo, sizeof fifo, "%s/fifo", directory);
        CHECK(mkfifo(fifo, 0600) == 0);
        CHECK(quorvane_wisdom_export(fifo) == QUORVANE_ERROR_IO);
        CHECK(contains(quorvane_last_error_message(), "it is a FIFO, not a regular file"));
        CHECK(lstat(fifo, &info) == 0 && S_ISFIFO(info.st_mode));
        remove(fifo);
    }
#endif

    CHECK(quorvane_wisdom_import(NULL) == QUORVANE_ERROR_NULL_REFERENCE);
    CHECK(quorvane_wisdom_export(NULL) == QUORVANE_ERROR_NULL_REFERENCE);
    CHECK(contains(quorvane_last_error_message(), "NULL"));

    CHECK(quorvane_set_planning_time_limit(nan("")) == QUORVANE_ERROR_INVALID_ARGUMENT);
    CHECK(contains(quorvane_last_error_message(), "NaN"));
    CHECK(quorvane_set_planning_time_limit(0.5) == QUORVANE_OK);
    CHECK(make_calculator(30));
    CHECK(quorvane_set_planning_time_limit(-1.0) == QUORVANE_OK);
    CHECK(quorvane_set_planning_time_limit(HUGE_VAL) == QUORVANE_OK);

    CHECK(quorvane_wisdom_import_system(&imported) == QUORVANE_OK || access("/etc/fftw/wisdom", F_OK) == 0);
    CHECK(imported == (access("/etc/fftw/wisdom", F_OK) == 0));

#ifndef _WIN32 /* the cache makes its directories on POSIX systems only */
    {          /* The plan cache: a path by the XDG rules, a load of a cache not there yet, a merge, a load. */
        char cache[512], path[8];
        size_t length = 0;
        int loaded = -1;
        CHECK(quorvane_plan_cache_default_path(path, sizeof path, &length) == QUORVANE_ERROR_INDEX_OUT_OF_RANGE ||
              length == 0);
        CHECK(length == 0 || contains(quorvane_last_error_message(), "the buffer 8"));
        CHECK(quorvane_plan_cache_default_path(NULL, 8, NULL) == QUORVANE_ERROR_NULL_REFERENCE);
        snprintf(cache, sizeof cache, "%s/xdg/quorvane/wisdom", directory);
        CHECK(quorvane_plan_cache_load(cache, &loaded) == QUORVANE_OK);
        CHECK(loaded == 0);
        CHECK(quorvane_plan_cache_merge(cache) == QUORVANE_OK);
        CHECK(quorvane_plan_cache_load(cache, &loaded) == QUORVANE_OK);
        CHECK(loaded == 1);
        CHECK(quorvane_plan_cache_merge(NULL) == QUORVANE_ERROR_NULL_REFERENCE);
        CHECK(quorvane_plan_cache_load(NULL, NULL) == QUORVANE_ERROR_NULL_REFERENCE);
        /* An empty path names no file: refused, with no lock file made in the working directory. */
        CHECK(quorvane_plan_cache_merge("") == QUORVANE_ERROR_IO);
        CHECK(contains(quorvane_last_error_message(), "path is empty"));
        CHECK(access(".lock", F_OK) != 0);
        remove(".lock");
        CHECK(quorvane_plan_cache_load("", &loaded) == QUORVANE_ERROR_IO);
        remove(cache);
        snprintf(path, sizeof path, "%s", "");
        snprintf(cache, sizeof cache, "%s/xdg/quorvane/wisdom.lock", directory);
        remove(cache);
        snprintf(cache, sizeof cache, "%s/xdg/quorvane", directory);
        rmdir(cache);
        snprintf(cache, sizeof cache, "%s/xdg", directory);
        rmdir(cache);
    }
#endif

#ifndef _WIN32
    test_detached_measurement(directory);
#else
    test_merge_waits_for_the_lock(wisdom);
    { /* No fork(): nothing is ever measured detached, and the errors are the same. */
        int started = -1;
        CHECK(quorvane_plan_cache_measure_detached(wisdom, 132, &started) == QUORVANE_OK);
        CHECK(started == 0);
        CHECK(quorvane_plan_cache_measure_detached(wisdom, 0, &started) == QUORVANE_ERROR_INVALID_LENGTH);
        CHECK(quorvane_plan_cache_measure_detached(NULL, 132, &started) == QUORVANE_ERROR_NULL_REFERENCE);
    }
#endif

    /* Direct FFTW calls would go between these; the library's own calls work after them. */
    quorvane_planner_lock();
    quorvane_planner_unlock();
    CHECK(make_calculator(16));

    remove(corrupt);
    snprintf(missing, sizeof missing, "%s/missing", directory);
    remove(missing);
    remove(wisdom);
#ifdef _WIN32
    {
        wchar_t wide[512];
        if (MultiByteToWideChar(CP_UTF8, 0, accented, -1, wide, 512) != 0)
            _wremove(wide);
        RemoveDirectoryA(directory);
    }
#else
    remove(accented);
    rmdir(directory);
#endif
    return checks_result();
}
