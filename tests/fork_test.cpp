// fork() while another thread constructs and disposes calculators: each child can still
// construct one. Without the fork handlers, a child forked while the library's lock was held
// would wait for it forever; the alarm turns such a hang into a failure.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "quorvane/FFTCalculator.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUORVANE_SANITIZED 1
#endif
#endif

namespace {

using Quorvane::FFTCalculator;
using Quorvane::Runtime::DoubleArray;
using Quorvane::Runtime::Int16Array;

// In the child: true when a calculator of length 32 computes a constant correctly.
bool ConstructInChild() {
    Int16Array samples = Int16Array::New(32);
    DoubleArray spectrum = DoubleArray::New(17);
    for (std::int32_t i = 0; i < 32; ++i) {
        samples.Data()[i] = 16384;
    }
    FFTCalculator calculator(32, samples, spectrum);
    calculator.Calculate();
    calculator.Dispose();
    return spectrum.Data()[0] == 0.5;
}

TEST(Fork, ChildConstructsWhileAnotherThreadChurns) {
#ifdef QUORVANE_SANITIZED
    // clang 14's sanitizer allocators take no locks around fork() (AddressSanitizer gained its
    // fork handlers in LLVM 18): a child forked while the churning thread is inside malloc can
    // hang in the sanitizer's allocator, whatever the library does. The plain, static and
    // valgrind runs keep the test.
    GTEST_SKIP() << "the sanitizers' allocators are not fork-safe in this toolchain";
#endif
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop) {
            FFTCalculator calculator(64, Int16Array::New(64), DoubleArray::New(33));
            calculator.Dispose();
            // Lets the forking thread in: a mutex is not fair, and under valgrind, which runs
            // one thread at a time, this loop would otherwise take the lock again every time.
            std::this_thread::yield();
        }
    });
    std::fflush(nullptr);  // nothing buffered is written twice by the children
    constexpr int kForks = 40;
    int hung = 0;
    int failed = 0;
    for (int i = 0; i < kForks; ++i) {
        int result[2];
        ASSERT_EQ(pipe(result), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(10);
            // The verdict goes through the pipe: under valgrind the exit status also reports
            // the churning thread's memory, which the child has lost.
            const char verdict = ConstructInChild() ? 'y' : 'n';
            (void)!write(result[1], &verdict, 1);
            _exit(0);
        }
        close(result[1]);
        char verdict = 0;
        const bool answered = read(result[0], &verdict, 1) == 1;
        close(result[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
            ++hung;
        } else if (!answered || verdict != 'y') {
            ++failed;
        }
    }
    stop = true;
    churn.join();
    EXPECT_EQ(hung, 0) << "children that waited forever for the library's lock, of " << kForks;
    EXPECT_EQ(failed, 0) << "children that failed otherwise, of " << kForks;
}

}  // namespace
