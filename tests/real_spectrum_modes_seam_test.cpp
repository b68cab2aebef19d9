// RealSpectrum's planning modes through a link-time seam: this executable defines FFTW's planners,
// executors, fftw_destroy_plan, fftw_malloc and fftw_free itself, so the library's calls land here
// first (on any thread: the background planner's too). Each records the call and forwards to the
// real function. A measuring planner call (no FFTW_ESTIMATE, no FFTW_WISDOM_ONLY) can be held at
// a gate, which keeps the background measurement running for as long as a test needs. The
// background measurement runs in a process the planner forks: there the calls only forward (and
// wait at the gate, which lives in shared memory); the plan the engine then gets is made here from
// that process's wisdom ("wisdom-only (background)").
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fftw3.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "quorvane/Planning.h"
#include "quorvane/RealSpectrum.h"
#include "quorvane/SpectrumAnalyser.h"
#include "quorvane/quorvane.h"
#include "real_symbol.h"
#include "sanitized.h"

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define QUORVANE_UNDER_VALGRIND_CHECK 1
#endif
#endif

namespace {

// The gate, in memory that this process shares with the processes it forks (the measuring one
// among them).
struct Gate {
    std::atomic<int> hold{0};
    std::atomic<int> measuring{0};   // a measuring planner call is at the gate
    std::atomic<pid_t> measurer{0};  // the process of the last measuring call
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "the gate's atomics work across processes");

Gate& SharedGate() {
    static Gate* const gate = [] {
        void* memory = mmap(nullptr, sizeof(Gate), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            std::abort();
        }
        return new (memory) Gate;
    }();
    return *gate;
}

const pid_t testProcess = getpid();

// In another process (the measuring one, or a test's child) the seam only forwards: its record
// and its mutex are this process's (a copy of the mutex may have been taken when it forked).
bool Elsewhere() {
    return getpid() != testProcess;
}

void PassGate(unsigned flags) {
    if ((flags & (FFTW_ESTIMATE | FFTW_WISDOM_ONLY)) != 0) {
        return;
    }
    Gate& gate = SharedGate();
    gate.measurer.store(getpid());
    gate.measuring.store(1);
    while (gate.hold.load() != 0) {
        usleep(1000);
    }
    gate.measuring.store(0);
}

struct Seam {
    std::mutex mutex;
    std::condition_variable changed;
    std::thread::id testThread;
    std::vector<std::string> plans;     // "r2c n=64 estimate", ... and " (background)" off the test thread
    std::vector<std::string> executed;  // the name of the plan each execution ran
    std::map<fftw_plan, std::string> names;
    int livePlans = 0;
    int liveBlocks = 0;
    bool failTestThread = false;  // the test thread's planner calls return no plan
    std::vector<double*> executedIn;
    std::vector<double*> executedOut;
};

Seam seam;

std::string Rigour(unsigned flags) {
    if ((flags & FFTW_WISDOM_ONLY) != 0) {
        return "wisdom-only";
    }
    return (flags & FFTW_ESTIMATE) != 0 ? "estimate" : "measure";
}

// Records a planner call.
std::string Planning(const std::string& kind, int n, unsigned flags) {
    std::string name = kind + " n=" + std::to_string(n) + " " + Rigour(flags);
    if (std::this_thread::get_id() != seam.testThread) {
        name += " (background)";
    }
    seam.plans.push_back(name);
    return name;
}

void Made(fftw_plan plan, const std::string& name) {
    if (plan != nullptr) {
        seam.names[plan] = name;
        ++seam.livePlans;
    }
}

void Ran(fftw_plan plan, void* in, void* out) {
    if (Elsewhere()) {
        return;
    }
    const std::lock_guard<std::mutex> lock(seam.mutex);
    seam.executed.push_back(seam.names.count(plan) != 0 ? seam.names[plan] : "unknown plan");
    seam.executedIn.push_back(static_cast<double*>(in));
    seam.executedOut.push_back(static_cast<double*>(out));
}

}  // namespace

extern "C" {

void* fftw_malloc(std::size_t bytes) {
    static const auto real = Real<void* (*)(std::size_t)>("fftw_malloc");
    void* block = real(bytes);
    if (Elsewhere()) {
        return block;
    }
    const std::lock_guard<std::mutex> lock(seam.mutex);
    seam.liveBlocks += block != nullptr ? 1 : 0;
    return block;
}

void fftw_free(void* block) {
    static const auto real = Real<void (*)(void*)>("fftw_free");
    if (block != nullptr && !Elsewhere()) {
        const std::lock_guard<std::mutex> lock(seam.mutex);
        --seam.liveBlocks;
        seam.changed.notify_all();
    }
    real(block);
}

fftw_plan fftw_plan_dft_1d(int n, fftw_complex* in, fftw_complex* out, int sign, unsigned flags) {
    static const auto real = Real<fftw_plan (*)(int, fftw_complex*, fftw_complex*, int, unsigned)>("fftw_plan_dft_1d");
    PassGate(flags);
    if (Elsewhere()) {
        return real(n, in, out, sign, flags);
    }
    bool fail = false;
    const std::string name = [&] {
        const std::lock_guard<std::mutex> lock(seam.mutex);
        fail = seam.failTestThread && std::this_thread::get_id() == seam.testThread;
        return Planning("c2c", n, flags);
    }();
    const fftw_plan plan = fail ? nullptr : real(n, in, out, sign, flags);
    const std::lock_guard<std::mutex> lock(seam.mutex);
    Made(plan, name);
    return plan;
}

fftw_plan fftw_plan_dft_r2c_1d(int n, double* in, fftw_complex* out, unsigned flags) {
    static const auto real = Real<fftw_plan (*)(int, double*, fftw_complex*, unsigned)>("fftw_plan_dft_r2c_1d");
    PassGate(flags);
    if (Elsewhere()) {
        return real(n, in, out, flags);
    }
    bool fail = false;
    const std::string name = [&] {
        const std::lock_guard<std::mutex> lock(seam.mutex);
        fail = seam.failTestThread && std::this_thread::get_id() == seam.testThread;
        return Planning("r2c", n, flags);
    }();
    const fftw_plan plan = fail ? nullptr : real(n, in, out, flags);
    const std::lock_guard<std::mutex> lock(seam.mutex);
    Made(plan, name);
    return plan;
}

void fftw_destroy_plan(fftw_plan plan) {
    static const auto real = Real<void (*)(fftw_plan)>("fftw_destroy_plan");
    if (!Elsewhere()) {
        const std::lock_guard<std::mutex> lock(seam.mutex);
        seam.names.erase(plan);
        --seam.livePlans;
        seam.changed.notify_all();
    }
    real(plan);
}

void fftw_execute_dft(const fftw_plan plan, fftw_complex* in, fftw_complex* out) {
    static const auto real = Real<void (*)(fftw_plan, fftw_complex*, fftw_complex*)>("fftw_execute_dft");
    Ran(plan, in, out);
    real(plan, in, out);
}

void fftw_execute_dft_r2c(const fftw_plan plan, double* in, fftw_complex* out) {
    static const auto real = Real<void (*)(fftw_plan, double*, fftw_complex*)>("fftw_execute_dft_r2c");
    Ran(plan, in, out);
    real(plan, in, out);
}

}  // extern "C"

namespace {

using Quorvane::PlanningMode;
using Quorvane::RealSpectrum;
using Quorvane::Window;
using Names = std::vector<std::string>;

// The plan the background planner hands over: made here from the measuring process's wisdom, or,
// built with a sanitizer, measured on the planner thread itself.
#ifdef QUORVANE_SANITIZED
const std::string kBackground = " measure (background)";
#else
const std::string kBackground = " wisdom-only (background)";
#endif

class PlanningModesSeam : public ::testing::Test {
protected:
    void SetUp() override {
        {
            const Quorvane::Planning::Lock lock;
            fftw_forget_wisdom();
        }
        const std::lock_guard<std::mutex> lock(seam.mutex);
        seam.testThread = std::this_thread::get_id();
        seam.plans.clear();
        seam.executed.clear();
        seam.executedIn.clear();
        seam.executedOut.clear();
        ResetGate();
    }
    // A measuring process killed at the gate leaves it as it was.
    static void ResetGate() {
        SharedGate().hold.store(0);
        SharedGate().measuring.store(0);
        SharedGate().measurer.store(0);
    }
    void TearDown() override {
        Release();
        AwaitNothingLive();
    }

    static void Hold() { SharedGate().hold.store(1); }
    static void Release() { SharedGate().hold.store(0); }
    // Until a measurement is at the gate; returns its process. A minute stands for "never".
    static pid_t AwaitMeasuring() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (SharedGate().measuring.load() == 0) {
            if (std::chrono::steady_clock::now() > end) {
                ADD_FAILURE() << "no measurement reached the gate within a minute";
                return 0;
            }
            usleep(1000);
        }
        return SharedGate().measurer.load();
    }
    // Until every plan and block FFTW handed out is back (the planner thread may still be giving
    // back what an engine let go of). A minute stands for "never": a leak, not a slow machine.
    static void AwaitNothingLive() {
        std::unique_lock<std::mutex> lock(seam.mutex);
        EXPECT_TRUE(seam.changed.wait_for(lock, std::chrono::minutes(1),
                                          [] { return seam.livePlans == 0 && seam.liveBlocks == 0; }))
            << seam.livePlans << " plans and " << seam.liveBlocks << " blocks still live";
    }
    static Names Plans() {
        const std::lock_guard<std::mutex> lock(seam.mutex);
        return seam.plans;
    }
    static Names Executed() {
        const std::lock_guard<std::mutex> lock(seam.mutex);
        return seam.executed;
    }
    // An analyser of N = 64, hop 16 on three engines that start on the estimate and switch.
    static Quorvane::AnalyserOptions ThreeEnginesEstimateThenMeasure() {
        Quorvane::AnalyserOptions options;
        options.n = 64;
        options.hop = 16;
        options.threads = 3;
        options.planning = PlanningMode::EstimateThenMeasure;
        return options;
    }
    // Pushes all of input and counts the executions of that push, by plan.
    static std::map<std::string, int> PushAndCountPlans(Quorvane::SpectrumAnalyser& analyser,
                                                        const std::vector<double>& input) {
        {
            const std::lock_guard<std::mutex> lock(seam.mutex);
            seam.executed.clear();
        }
        const auto count = static_cast<std::int32_t>(input.size());
        std::vector<double> rows(static_cast<std::size_t>(analyser.SpectraFor(count) * analyser.Bins()));
        analyser.Push(input.data(), count, rows.data(), static_cast<std::int32_t>(rows.size()));
        std::map<std::string, int> kinds;
        for (const std::string& name : Executed()) {
            ++kinds[name];
        }
        return kinds;
    }
};

std::vector<double> Compute(RealSpectrum& engine) {
    std::vector<double> input(static_cast<std::size_t>(engine.Length()));
    for (std::size_t j = 0; j < input.size(); ++j) {
        input[j] = std::sin(0.37 * static_cast<double>(j * j % 101));
    }
    std::vector<double> spectrum(static_cast<std::size_t>(engine.Bins()));
    engine.Compute(input.data(), engine.Length(), spectrum.data(), engine.Bins());
    return spectrum;
}

TEST_F(PlanningModesSeam, EachModeMakesThePlansItSaysOnTheThreadItSays) {
    struct Case {
        PlanningMode mode;
        std::int32_t n;
        Names plans;  // after the construction and the wait
    };
    const Case cases[] = {
        {PlanningMode::Measure, 64, {"r2c n=64 measure"}},
        {PlanningMode::Estimate, 64, {"r2c n=64 wisdom-only", "r2c n=64 estimate"}},
        {PlanningMode::Estimate, 63, {"c2c n=63 wisdom-only", "c2c n=63 estimate"}},
        {PlanningMode::EstimateThenMeasure,
         64,
         {"r2c n=64 wisdom-only", "r2c n=64 estimate", "r2c n=64" + kBackground}},
        {PlanningMode::EstimateThenMeasure,
         63,
         {"c2c n=63 wisdom-only", "c2c n=63 estimate", "c2c n=63" + kBackground}},
    };
    for (const Case& c : cases) {
        SetUp();
        {
            RealSpectrum engine(c.n, Window::Hann, c.mode);
            engine.WaitUntilMeasured();
            Compute(engine);
        }
        AwaitNothingLive();
        EXPECT_EQ(Plans(), c.plans) << "N = " << c.n;
    }
}

TEST_F(PlanningModesSeam, TheSwitchComesBetweenTwoCallsAtTheFirstCallAfterThePlanIsMade) {
    Hold();
    RealSpectrum engine(64, Window::Hann, PlanningMode::EstimateThenMeasure);
    const std::vector<double> first = Compute(engine);
    AwaitMeasuring();  // the background planner is measuring N = 64 now
    Compute(engine);
    EXPECT_FALSE(engine.IsMeasured());
    Release();
    EXPECT_TRUE(engine.WaitUntilMeasured(std::chrono::hours(1)));
    EXPECT_TRUE(engine.IsMeasured());
    {
        // The estimate plan is still there until the next call switches.
        const std::lock_guard<std::mutex> lock(seam.mutex);
        EXPECT_EQ(seam.livePlans, 2);
    }
    const std::vector<double> switched = Compute(engine);
    {
        const std::lock_guard<std::mutex> lock(seam.mutex);
        EXPECT_EQ(seam.livePlans, 1);  // the switching call gave the estimate back
    }
    Compute(engine);
    // One plan per call, whole: the estimate up to the first call after the measured plan was made.
    EXPECT_EQ(Executed(),
              (Names{"r2c n=64 estimate", "r2c n=64 estimate", "r2c n=64" + kBackground, "r2c n=64" + kBackground}));
    // The measured plan, made on the planner's own arrays, runs on the engine's.
    EXPECT_EQ(seam.executedIn.front(), seam.executedIn.back());
    EXPECT_EQ(seam.executedOut.front(), seam.executedOut.back());
    // The two plans agree to within rounding.
    ASSERT_EQ(first.size(), switched.size());
    for (std::size_t k = 0; k < first.size(); ++k) {
        EXPECT_NEAR(first[k], switched[k], 1e-15) << "bin " << k;
    }
}

// Whether process `pid` has ended (gone, or a zombie nobody has reaped yet).
bool Ended(pid_t pid) {
    if (kill(pid, 0) != 0 && errno == ESRCH) {
        return true;
    }
    std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (stat == nullptr) {
        return true;
    }
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    const char* close = read ? std::strrchr(line, ')') : nullptr;
    return close == nullptr || close[2] == 'Z';
}

// Until process `pid` has ended; false when it has not within a minute.
bool AwaitEnded(pid_t pid) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!Ended(pid)) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        usleep(1000);
    }
    return true;
}

// Runs `body` in a child process and returns its exit status; -1 when it has not ended within a
// minute (it is killed then), so that a hang becomes a failure.
int InChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        _exit(body());
    }
    if (child < 0) {
        return -2;
    }
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        usleep(1000);
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#ifdef QUORVANE_UNDER_VALGRIND_CHECK
    // Under valgrind (scripts/memcheck.sh, --error-exitcode=99) a forked child ends with 99 when
    // memory that only this process's other threads referenced is reported lost at its exit: those
    // threads do not exist in the child. It ended; the tests that need more than that read it
    // from the child through a pipe.
    if (code == 99 && RUNNING_ON_VALGRIND) {
        return 0;
    }
#endif
    return code;
}

TEST_F(PlanningModesSeam, ReleaseDuringTheMeasurementEndsItsProcessAndChangesNothing) {
    // Released while its measurement runs: Release() returns at once, the measuring process is
    // killed, and neither its wisdom nor a plan reaches this process.
    Hold();
    auto engine = std::make_unique<RealSpectrum>(64, Window::Hann, PlanningMode::EstimateThenMeasure);
    const pid_t measurer = AwaitMeasuring();
    Compute(*engine);
    engine->Release();  // would hang here if it waited for the planner
    EXPECT_FALSE(engine->IsMeasured());
    engine->WaitUntilMeasured();  // released: returns at once
    engine.reset();
#ifdef QUORVANE_SANITIZED
    // Built with a sanitizer, the library measures on its planner thread (those allocators are not
    // fork-safe): the measurement finishes there, and the thread gives its plan back.
    EXPECT_EQ(measurer, getpid());
    Release();
    AwaitNothingLive();
    EXPECT_EQ(Executed(), (Names{"r2c n=64 estimate"}));
    return;
#endif
    ASSERT_NE(measurer, getpid()) << "the measurement runs in this process";
    const std::string wisdom = Quorvane::Planning::WisdomText();
    EXPECT_TRUE(AwaitEnded(measurer)) << "the measuring process " << measurer << " still runs a minute after release";
    AwaitNothingLive();
    EXPECT_EQ(Plans(), (Names{"r2c n=64 wisdom-only", "r2c n=64 estimate"}));
    EXPECT_EQ(Executed(), (Names{"r2c n=64 estimate"}));
    EXPECT_EQ(Quorvane::Planning::WisdomText(), wisdom);
}

TEST_F(PlanningModesSeam, AMeasuredPlanNotYetTakenIsFreedWithItsEngine) {
    {
        RealSpectrum engine(64, Window::Hann, PlanningMode::EstimateThenMeasure);
        ASSERT_TRUE(engine.WaitUntilMeasured(std::chrono::hours(1)));
        const std::lock_guard<std::mutex> lock(seam.mutex);
        EXPECT_EQ(seam.livePlans, 2);  // the estimate and the published plan, not taken
    }
    AwaitNothingLive();
}

// A process ends at exit() while its measurement is held at the gate, with the engine released
// or still alive, and its measuring process ends with it.
TEST_F(PlanningModesSeam, ExitDoesNotWaitForTheMeasurement) {
#ifdef QUORVANE_SANITIZED
    GTEST_SKIP() << "built with a sanitizer, the library measures on its planner thread (those "
                    "allocators are not fork-safe), and exit waits for that measurement there";
#endif
    for (const bool released : {true, false}) {
        SCOPED_TRACE(released ? "engine released before exit()" : "engine alive at exit()");
        ResetGate();
        Hold();
        const int status = InChild([released] {
            static std::unique_ptr<RealSpectrum> engine;  // destroyed at exit, if not before
            engine = std::make_unique<RealSpectrum>(64, Window::Hann, PlanningMode::EstimateThenMeasure);
            Compute(*engine);
            if (AwaitMeasuring() == 0) {
                return 2;
            }
            if (released) {
                engine.reset();
            }
            std::exit(0);  // static destructors and atexit handlers run
        });
        EXPECT_EQ(status, 0) << (status == -1 ? "the process had not ended a minute after exit()" : "");
        const pid_t measurer = SharedGate().measurer.load();
        ASSERT_GT(measurer, 0);
        EXPECT_TRUE(AwaitEnded(measurer)) << "the measuring process outlives its parent";
        Release();
    }
}

// fork() on another thread returns while a measurement is held, and the child can plan, compute
// and exit at once, even with a measurement of its own.
TEST_F(PlanningModesSeam, ForkDuringTheMeasurementReturnsAndTheChildPlans) {
#ifdef QUORVANE_SANITIZED
    GTEST_SKIP() << "built with a sanitizer, the library measures on its planner thread (those "
                    "allocators are not fork-safe), so fork() waits for the measurement there";
#endif
    Hold();
    RealSpectrum engine(64, Window::Hann, PlanningMode::EstimateThenMeasure);
    ASSERT_NE(AwaitMeasuring(), 0);
    // A hang in fork() would not return to report it.
    signal(SIGALRM, [](int) {
        const char message[] = "fork() has not returned a minute into a measurement\n";
        (void)!write(2, message, sizeof message - 1);
        _exit(1);
    });
    alarm(60);
    std::fflush(nullptr);
    const pid_t child = fork();
    alarm(0);
    signal(SIGALRM, SIG_DFL);
    ASSERT_GE(child, 0);
    if (child == 0) {
        RealSpectrum estimate(48, Window::Rectangular, PlanningMode::Estimate);
        std::vector<double> ones(48, 1.0);
        std::vector<double> spectrum(25);
        estimate.Compute(ones.data(), 48, spectrum.data(), 25);
        const bool right = std::fabs(spectrum[0] - 1.0) < 1e-12 && std::fabs(spectrum[1]) < 1e-12;
#ifndef QUORVANE_THREAD_SANITIZED
        RealSpectrum own(80, Window::Hann, PlanningMode::EstimateThenMeasure);  // its own planner
        Compute(own);
#endif
        std::exit(right ? 0 : 3);
    }
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < end) {
        usleep(1000);
    }
    if (!Ended(child)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        ADD_FAILURE() << "the child had not ended a minute after fork()";
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's status " << status;
    }
    Release();
    EXPECT_TRUE(engine.WaitUntilMeasured(std::chrono::hours(1)));
}

// The ids of this process's threads named `name`.
std::vector<pid_t> ThreadsNamed(const std::string& name) {
    std::vector<pid_t> ids;
    DIR* tasks = opendir("/proc/self/task");
    while (const dirent* entry = tasks != nullptr ? readdir(tasks) : nullptr) {
        std::FILE* comm = std::fopen(("/proc/self/task/" + std::string(entry->d_name) + "/comm").c_str(), "r");
        char line[64] = {};
        if (comm != nullptr && std::fgets(line, sizeof line, comm) != nullptr &&
            std::string(line, std::strcspn(line, "\n")) == name) {
            ids.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
        }
        if (comm != nullptr) {
            std::fclose(comm);
        }
    }
    if (tasks != nullptr) {
        closedir(tasks);
    }
    return ids;
}

// An engine made first on a SCHED_FIFO thread (an audio callback's): the planner thread and the
// measuring process run at SCHED_OTHER and nice 19 all the same. In a new process, so that its
// planner thread is started from that thread.
TEST_F(PlanningModesSeam, TheMeasuringRunsAtTheLowestPriorityWhateverItsCreatorsPolicy) {
    Hold();
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const int status = InChild([&report] {
        std::string problems;
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attributes, SCHED_FIFO);
        sched_param realTime{};
        realTime.sched_priority = 5;
        pthread_attr_setschedparam(&attributes, &realTime);
        RealSpectrum* engine = nullptr;
        pthread_t audio{};
        const int made = pthread_create(
            &audio, &attributes,
            [](void* out) -> void* {
                *static_cast<RealSpectrum**>(out) =
                    new RealSpectrum(64, Window::Hann, PlanningMode::EstimateThenMeasure);
                return nullptr;
            },
            &engine);
        if (made != 0) {
            return 77;  // SCHED_FIFO not permitted
        }
        pthread_join(audio, nullptr);
        const pid_t measurer = AwaitMeasuring();
        const std::vector<pid_t> planner = ThreadsNamed("quorvane-plan");
        if (planner.size() != 1) {
            problems += std::to_string(planner.size()) + " planner threads; ";
        }
        const auto check = [&problems](const char* what, pid_t id) {
            const int policy = sched_getscheduler(id);
            if (policy != SCHED_OTHER) {
                problems += std::string(what) + " runs at policy " + std::to_string(policy) + ", not SCHED_OTHER; ";
            }
            errno = 0;
            const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(id));
            if (nice != 19 || errno != 0) {
                problems += std::string(what) + " runs at nice " + std::to_string(nice) + ", not 19; ";
            }
        };
        for (const pid_t id : planner) {
            check("the planner thread", id);
        }
        if (measurer != 0 && measurer != getpid()) {  // in this process in the sanitizer builds
            check("the measuring process", measurer);
        }
        (void)!write(report[1], problems.data(), problems.size());
        delete engine;
        return 0;
    });
    close(report[1]);
    if (status == 77) {
        close(report[0]);
        GTEST_SKIP() << "this process may not start a SCHED_FIFO thread (not root, or no real-time budget)";
    }
    std::string problems;
    char buffer[256];
    for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;) {
        problems.append(buffer, static_cast<std::size_t>(got));
    }
    close(report[0]);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(problems, "");
}

// What `fd` names in process `pid` ("pipe:[123]", a path), from /proc; "" when it is not open.
std::string DescriptorTarget(pid_t pid, const std::string& fd) {
    char target[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + fd;
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// The descriptors below `limit` that process `pid` holds, as "N -> what it names", in order. Under
// valgrind the process also holds valgrind's own, above the limit valgrind reports to it.
std::vector<std::string> DescriptorsOf(pid_t pid, int limit) {
    std::vector<std::string> held;
    DIR* fds = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    while (const dirent* entry = fds != nullptr ? readdir(fds) : nullptr) {
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) < limit) {
            held.push_back(std::string(entry->d_name) + " -> " + DescriptorTarget(pid, entry->d_name));
        }
    }
    if (fds != nullptr) {
        closedir(fds);
    }
    std::sort(held.begin(), held.end());
    return held;
}

// Makes close_range fail with ENOSYS in this process and in those it forks from now on, as on a
// kernel before Linux 5.9 or under an emulator that lacks it. False when that could not be done.
bool TakeCloseRangeAway() {
#ifdef __NR_close_range
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
        return false;
    }
    // On an open descriptor: valgrind answers a range beyond its own limit itself.
    const int probe = open("/dev/null", O_RDONLY);
    const auto number = static_cast<unsigned>(probe);
    const bool refused = probe >= 0 && syscall(__NR_close_range, number, number, 0U) == -1 && errno == ENOSYS;
    close(probe);
    return refused;
#else
    return true;  // the library cannot call it here either
#endif
}

// The measuring process holds none of its caller's descriptors, whatever their numbers (0 to 2
// below its own pipe, and the highest one the caller may open above it), with close_range and
// without it (then each descriptor is closed in turn): only the pipe it hands its wisdom back on.
// A reader of a pipe the caller holds (a shell's `$(...)`, `| tee`) would otherwise wait for the
// measurement too. Each case runs in a new process, which may take close_range away from itself.
TEST_F(PlanningModesSeam, TheMeasuringProcessHoldsOnlyItsOwnPipe) {
#ifdef QUORVANE_SANITIZED
    GTEST_SKIP() << "built with a sanitizer, the library measures on its planner thread (no process)";
#endif
    for (const bool closeRange : {true, false}) {
        SCOPED_TRACE(closeRange ? "with close_range" : "without close_range");
        ResetGate();
        Hold();
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const int status = InChild([&report, closeRange] {
            if (!closeRange && !TakeCloseRangeAway()) {
                return 77;
            }
            std::string problems;
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            const int top = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, rlim_t{1} << 20));
            // The report goes through the highest descriptor: were it held, the reader would wait.
            const int high = fcntl(report[1], F_DUPFD, top - 1);
            if (high != top - 1) {
                problems += "descriptor " + std::to_string(top - 1) + " could not be opened; ";
            }
            const std::string callerPipe = DescriptorTarget(getpid(), std::to_string(report[1]));
            {
                RealSpectrum engine(64, Window::Hann, PlanningMode::EstimateThenMeasure);
                const pid_t measurer = AwaitMeasuring();
                const std::vector<std::string> held = DescriptorsOf(measurer, top);
                if (held.size() != 1 || held[0].find(" -> pipe:") == std::string::npos ||
                    held[0].find(callerPipe) != std::string::npos) {
                    problems += "the measuring process holds";
                    for (const std::string& descriptor : held) {
                        problems += " [" + descriptor + "]";
                    }
                    problems += " (the caller's pipe is " + callerPipe + "); ";
                }
                Release();
                if (!engine.WaitUntilMeasured(std::chrono::minutes(1))) {
                    problems += "no measured plan came back; ";
                }
            }
            (void)!write(high >= 0 ? high : report[1], problems.data(), problems.size());
            return 0;
        });
        close(report[1]);
        std::string problems;
        char buffer[256];
        for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;) {
            problems.append(buffer, static_cast<std::size_t>(got));
        }
        close(report[0]);
        if (status == 77) {
            GTEST_SKIP() << "this process may not install a seccomp filter";
        }
        EXPECT_EQ(status, 0);
        EXPECT_EQ(problems, "");
    }
}

// The analyser's engines on three threads switch together, at the start of a push: every push
// runs one kind of plan on all its engines (the estimate, or the measured plan and the same plan
// taken from the wisdom), and the push after the wait runs only measured plans.
TEST_F(PlanningModesSeam, AnalyserEnginesSwitchTogetherAtTheStartOfAPush) {
    Hold();
    Quorvane::SpectrumAnalyser analyser(ThreeEnginesEstimateThenMeasure());
    std::vector<double> input(64 + 16 * 40);
    for (std::size_t j = 0; j < input.size(); ++j) {
        input[j] = std::sin(0.37 * static_cast<double>(j * j % 101));
    }
    const auto push = [&] { return PushAndCountPlans(analyser, input); };
    AwaitMeasuring();
    EXPECT_EQ(push(), (std::map<std::string, int>{{"r2c n=64 estimate", 41}}));
    EXPECT_FALSE(analyser.IsMeasured());
    Release();
    EXPECT_TRUE(analyser.WaitUntilMeasured(std::chrono::hours(1)));
    EXPECT_TRUE(analyser.IsMeasured());
    // The first engine runs the measured plan, the others the same plan from the wisdom (which
    // engines take how many blocks depends on the scheduling).
    std::map<std::string, int> switched = push();
    const int measured = switched["r2c n=64" + kBackground] + switched["r2c n=64 wisdom-only"];
    EXPECT_EQ(measured, 44) << "the switching push ran other plans too";
    EXPECT_EQ(switched.count("r2c n=64 estimate"), 0U);
    EXPECT_EQ(push().count("r2c n=64 estimate"), 0U);
}

// When the wisdom has lost N by the time the measurer's plan is made (ForgetWisdom), the other
// engines cannot have it: every engine keeps the estimate, so no push mixes two plans.
TEST_F(PlanningModesSeam, AnalyserEnginesKeepTheEstimateWhenTheWisdomLostN) {
    Quorvane::SpectrumAnalyser analyser(ThreeEnginesEstimateThenMeasure());
    ASSERT_TRUE(analyser.WaitUntilMeasured(std::chrono::hours(1)));
    {
        const Quorvane::Planning::Lock lock;
        fftw_forget_wisdom();
    }
    std::vector<double> input(64 + 16 * 40, 0.25);
    for (int push = 0; push < 2; ++push) {
        const std::map<std::string, int> kinds = PushAndCountPlans(analyser, input);
        EXPECT_EQ(kinds.size(), 1U) << "push " << push << " ran several plans";
        EXPECT_EQ(kinds.count("r2c n=64 estimate"), 1U) << "push " << push;
    }
}

// The push that switches plans makes the other engines then, and may fail there: through the C
// interface QUORVANE_ERROR_OUT_OF_MEMORY with FFTW's failure in the message, nothing consumed or
// written and the estimate plans kept; the next push switches.
TEST_F(PlanningModesSeam, AFailedSwitchConsumesNothingAndTheNextPushSwitches) {
    quorvane_analyser_options options;
    ASSERT_EQ(quorvane_analyser_default_options(64, 16, &options), QUORVANE_OK);
    options.threads = 2;
    options.planning = QUORVANE_PLANNING_ESTIMATE_THEN_MEASURE;
    quorvane_analyser* analyser = nullptr;
    ASSERT_EQ(quorvane_analyser_create(&options, &analyser), QUORVANE_OK);
    int measured = 0;
    ASSERT_EQ(quorvane_analyser_wait_until_measured(analyser, -1, &measured), QUORVANE_OK);
    ASSERT_EQ(measured, 1);
    std::vector<double> input(64 + 16 * 9);
    for (std::size_t j = 0; j < input.size(); ++j) {
        input[j] = std::sin(0.37 * static_cast<double>(j * j % 101));
    }
    const auto count = static_cast<std::int32_t>(input.size());
    std::vector<double> rows(10 * 33, -12345.5);
    const auto length = static_cast<std::int32_t>(rows.size());
    {
        const std::lock_guard<std::mutex> lock(seam.mutex);
        seam.failTestThread = true;
        seam.executed.clear();
    }
    std::int32_t written = -1;
    EXPECT_EQ(quorvane_analyser_push_double(analyser, input.data(), count, rows.data(), length, &written),
              QUORVANE_ERROR_OUT_OF_MEMORY);
    EXPECT_NE(std::string(quorvane_last_error_message())
                  .find("quorvane_analyser_push_double: FFTW could not plan a real-input transform of length N = 64"),
              std::string::npos)
        << quorvane_last_error_message();
    {
        const std::lock_guard<std::mutex> lock(seam.mutex);
        seam.failTestThread = false;
    }
    EXPECT_EQ(written, -1);
    EXPECT_EQ(rows, std::vector<double>(rows.size(), -12345.5));
    EXPECT_TRUE(Executed().empty()) << "a block was computed";
    std::int64_t blocks = -1;
    std::vector<double> latest(33);
    EXPECT_EQ(quorvane_analyser_latest(analyser, latest.data(), 33, &blocks), QUORVANE_OK);
    EXPECT_EQ(blocks, 0);

    EXPECT_EQ(quorvane_analyser_push_double(analyser, input.data(), count, rows.data(), length, &written), QUORVANE_OK);
    EXPECT_EQ(written, 10);
    for (const std::string& name : Executed()) {
        EXPECT_NE(name, "r2c n=64 estimate") << "the second push did not switch";
    }
    RealSpectrum reference(64, Window::Hann, PlanningMode::Estimate);  // the measured plan, from the wisdom
    std::vector<double> first(33);
    reference.Compute(input.data(), 64, first.data(), 33);
    for (std::size_t k = 0; k < first.size(); ++k) {
        EXPECT_NEAR(rows[k], first[k], 1e-15) << "bin " << k;
    }
    quorvane_analyser_destroy(analyser);
}

}  // namespace
