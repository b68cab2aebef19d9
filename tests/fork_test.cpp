// fork() and the library's lock. While another thread constructs and disposes calculators, each
// child can still construct one: without the fork handlers, a child forked while the lock was held
// would wait for it forever. And the thread that holds the lock itself may fork. Alarms turn a
// hang into a failure.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quorvane/FFTCalculator.h"
#include "quorvane/Planning.h"
#include "quorvane/SpectrumAnalyser.h"
#include "quorvane/quorvane.h"
#include "sanitized.h"

namespace {

using Quorvane::FFTCalculator;
using Quorvane::Runtime::DoubleArray;
using Quorvane::Runtime::Int16Array;

// True when a new calculator of length 32 computes a constant correctly.
bool ConstructAndCompute() {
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

// How a child that reports one verdict byte through the pipe `result` ended. Closes the pipe
// (the write end first, so that a child that exits without writing ends the read).
struct ChildVerdict {
    bool reaped = false;    // waitpid() returned the child
    bool answered = false;  // the child wrote its verdict
    char verdict = 0;
    int status = 0;
};

ChildVerdict AwaitVerdict(pid_t child, const int result[2]) {
    ChildVerdict outcome;
    close(result[1]);
    outcome.answered = read(result[0], &outcome.verdict, 1) == 1;
    close(result[0]);
    outcome.reaped = waitpid(child, &outcome.status, 0) == child;
    return outcome;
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
            const char verdict = ConstructAndCompute() ? 'y' : 'n';
            (void)!write(result[1], &verdict, 1);
            _exit(0);
        }
        const ChildVerdict outcome = AwaitVerdict(child, result);
        ASSERT_TRUE(outcome.reaped);
        if (WIFSIGNALED(outcome.status) && WTERMSIG(outcome.status) == SIGALRM) {
            ++hung;
        } else if (!outcome.answered || outcome.verdict != 'y') {
            ++failed;
        }
    }
    stop = true;
    churn.join();
    EXPECT_EQ(hung, 0) << "children that waited forever for the library's lock, of " << kForks;
    EXPECT_EQ(failed, 0) << "children that failed otherwise, of " << kForks;
}

// True while the thread sleeps in a futex wait: for the thread below, which takes no lock but the
// library's before it reaches FFTW, that means it waits for the library's lock.
bool WaitingOnALock(pid_t thread) {
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    return static_cast<bool>(file >> number) && number == SYS_futex;
}

// Call while this thread holds the library's lock; `unlock` lets go of it. True when a
// construction on another thread waited for the lock and finished once it was let go.
bool LockKeepsOutAnotherThreadUntil(void (*unlock)()) {
    std::atomic<pid_t> constructor{0};
    std::atomic<bool> constructed{false};
    std::thread constructing([&] {
        constructor = static_cast<pid_t>(syscall(SYS_gettid));
        constructed = ConstructAndCompute();
    });
    bool waited = false;
    for (int i = 0; i < 10000 && !waited && !constructed; ++i) {
        waited = constructor != 0 && WaitingOnALock(constructor);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waited = waited && !constructed;
    unlock();
    constructing.join();
    return waited && constructed;
}

std::optional<Quorvane::Planning::Lock> heldLock;

// The exit status of a child process that runs `body` and exits with what it returns; a child
// still running after `seconds` ends by SIGALRM.
int StatusOfChild(int (*body)(), unsigned seconds) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        alarm(seconds);
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return -1;
    }
    return status;
}

struct HeldLockCase {
    const char* name;
    void (*lock)();
    void (*unlock)();
};

const HeldLockCase kHeldLockCases[] = {
    {"Planning::Lock", [] { heldLock.emplace(); }, [] { heldLock.reset(); }},
    {"quorvane_planner_lock", quorvane_planner_lock, quorvane_planner_unlock},
};

const HeldLockCase* currentCase = nullptr;

// What ForkWhileHoldingTheLock found, by its exit status.
const char* const kForkOutcomes[] = {
    "all well",
    "fork() failed",
    "in the forked child, the lock let another thread in or no calculator could be made afterwards",
    "the forked child did not exit (a hang ends in its alarm)",
    "in the parent, the lock let another thread in or no calculator could be made afterwards",
};

// Run in a child process of the test, which has no other thread: takes the lock, forks, and in
// both processes checks that the lock is still held by this thread (another thread's construction
// waits) and that a calculator can be made once it is let go. Returns an index of kForkOutcomes.
int ForkWhileHoldingTheLock() {
    currentCase->lock();
    const pid_t child = fork();  // this is where it waited forever for its own lock
    if (child < 0) {
        return 1;
    }
    if (child == 0) {
        alarm(20);
    }
    const bool held = LockKeepsOutAnotherThreadUntil(currentCase->unlock);
    const bool constructs = ConstructAndCompute();
    if (child == 0) {
        return held && constructs ? 0 : 2;
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return 3;
    }
    if (WEXITSTATUS(status) != 0) {
        return WEXITSTATUS(status);
    }
    return held && constructs ? 0 : 4;
}

// Unlike the test above, no other thread allocates while these processes fork, so the sanitizer
// builds run it too.
TEST(Fork, ThreadHoldingTheLockCanFork) {
    for (const HeldLockCase& c : kHeldLockCases) {
        SCOPED_TRACE(c.name);
        currentCase = &c;
        const int status = StatusOfChild(ForkWhileHoldingTheLock, 30);
        ASSERT_NE(status, -1);
        ASSERT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) << "fork() waited for the lock";
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        const int outcome = WEXITSTATUS(status);
        ASSERT_LT(outcome, 5);
        EXPECT_EQ(outcome, 0) << kForkOutcomes[outcome];
    }
}

// The rows of one push of `input` into `analyser` after a Reset().
std::vector<double> PushAll(Quorvane::SpectrumAnalyser& analyser, const std::vector<double>& input) {
    analyser.Reset();
    const auto count = static_cast<std::int32_t>(input.size());
    std::vector<double> rows(static_cast<std::size_t>(analyser.SpectraFor(count) * analyser.Bins()));
    analyser.Push(input.data(), count, rows.data(), static_cast<std::int32_t>(rows.size()));
    return rows;
}

// An analyser with worker threads, made and used before fork(), pushes in the child (which has
// none of those threads) and gives the parent's bits; a new one made there works too. (Its pool
// threads wait idle at the fork, so the sanitizer builds run this as well.)
TEST(Fork, AnalyserWithThreadsWorksInTheChild) {
    Quorvane::AnalyserOptions options;
    options.n = 256;
    options.hop = 64;
    options.threads = 3;
    options.averaging = Quorvane::Averaging::Mean;
    options.planning = Quorvane::PlanningMode::Estimate;
    Quorvane::SpectrumAnalyser analyser(options);
    std::vector<double> input(256 + 64 * 200);
    for (std::size_t j = 0; j < input.size(); ++j) {
        input[j] = static_cast<double>((j * 7919) % 1000) / 1000.0 - 0.5;
    }
    const std::vector<double> parent = PushAll(analyser, input);
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);
        char verdict = PushAll(analyser, input) == parent ? 'y' : 'n';
#ifndef QUORVANE_THREAD_SANITIZED  // no new threads in the child of a threaded process there
        Quorvane::SpectrumAnalyser fresh(options);
        if (verdict == 'y' && PushAll(fresh, input) != parent) {
            verdict = 'f';
        }
#endif
        (void)!write(result[1], &verdict, 1);
        std::exit(0);  // the analysers' destructors run
    }
    const ChildVerdict outcome = AwaitVerdict(child, result);
    ASSERT_TRUE(outcome.reaped);
    const int status = outcome.status;
    ASSERT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) << "the child's push hung";
    ASSERT_TRUE(outcome.answered) << "the child ended without a verdict, status " << status;
    EXPECT_NE(outcome.verdict, 'n') << "the analyser made before fork() gave other bits in the child";
    EXPECT_NE(outcome.verdict, 'f') << "an analyser made in the child gave other bits";
    // Its exit code is not checked: under valgrind it also reports the memory of the parent's
    // threads, which the child has lost.
    EXPECT_TRUE(WIFEXITED(status)) << "the child's exit, status " << status;
}

}  // namespace
