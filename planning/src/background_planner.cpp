#include "background_planner.h"

#include <pthread.h>
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "fftw_planner.h"

// The sanitizers' allocators in this toolchain (clang 14) take no lock around fork(): a child
// forked while another thread allocates can hang in them. Built with AddressSanitizer or
// ThreadSanitizer, the library therefore measures on the planner thread itself, as on Windows
// and in WebAssembly (no processes there; without pthreads no thread starts, and nothing is measured).
#if defined(_WIN32) || defined(__EMSCRIPTEN__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVANE_MEASURE_IN_THREAD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUORVANE_MEASURE_IN_THREAD 1
#endif
#endif

namespace Quorvane::Detail {

class Measurement {
public:
    enum State : int { kPending, kReady, kTaken, kEnded };

    Measurement(std::int32_t length, FftwWorkspace::Transform kind) noexcept : n(length), transform(kind) {}

    const std::int32_t n;
    const FftwWorkspace::Transform transform;
    // Pending -> Ready (the planner made the plan) -> Taken (the engine switched to it);
    // Pending -> Ended (no plan: it failed, the engine let go first, or the planner stopped).
    // The planner writes `plan` before it stores Ready (release); the engine reads it after
    // loading Ready (acquire).
    std::atomic<int> state{kPending};
    fftw_plan plan = nullptr;
    // The engine and the planner each hold one share; the last to let go deletes.
    std::atomic<int> shares{2};
    // Whether the engine has let go: the planner then skips the measurement, kills its measuring
    // process, or releases its plan.
    std::atomic<bool> abandoned{false};
    Measurement* next = nullptr;  // the planner's queue, under its mutex
};

namespace {

void Unshare(Measurement* m) noexcept {
    if (m->shares.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete m;
    }
}

// A plan of one transform with `flags` on scratch arrays of the engine's sizes (both from
// fftw_malloc, so aligned as the engine's): the engine executes it on its own arrays. Null on
// failure. Call with the planner lock held.
fftw_plan PlanOnScratch(std::int32_t n, FftwWorkspace::Transform transform, unsigned flags) noexcept {
    const auto count = static_cast<std::size_t>(n);
    const bool complex = transform == FftwWorkspace::Transform::Complex;
    const std::size_t inBytes = complex ? sizeof(fftw_complex) * count : sizeof(double) * count;
    const std::size_t outBytes = sizeof(fftw_complex) * (complex ? count : count / 2 + 1);
    void* const in = fftw_malloc(inBytes);
    void* const out = fftw_malloc(outBytes);
    fftw_plan plan = nullptr;
    if (in != nullptr && out != nullptr) {
        auto* const complexOut = static_cast<fftw_complex*>(out);
        plan = complex ? fftw_plan_dft_1d(n, static_cast<fftw_complex*>(in), complexOut, FFTW_FORWARD, flags)
                       : fftw_plan_dft_r2c_1d(n, static_cast<double*>(in), complexOut, flags);
    }
    fftw_free(out);
    fftw_free(in);
    return plan;
}

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
// Closes every descriptor but `keep`: the measuring process must not hold the caller's pipes,
// sockets or terminal open (a reader of one would otherwise wait for it).
void CloseAllBut(int keep) noexcept {
    // close_range (Linux 5.9) by its kernel number where the C library does not name it: glibc
    // 2.31, in the Debian 11 root that the packages are built against, has no SYS_close_range. A
    // kernel or emulator without it answers ENOSYS, and the loop below closes each descriptor.
#if defined(SYS_close_range) || defined(__NR_close_range)
#ifdef SYS_close_range
    constexpr long closeRange = SYS_close_range;
#else
    constexpr long closeRange = __NR_close_range;
#endif
    const auto last = ~0U;
    if ((keep == 0 || syscall(closeRange, 0U, static_cast<unsigned>(keep - 1), 0U) == 0) &&
        syscall(closeRange, static_cast<unsigned>(keep + 1), last, 0U) == 0) {
        return;
    }
#endif
    rlimit limit{};
    const long top = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                         ? static_cast<long>(limit.rlim_cur)
                         : 65536L;
    for (long fd = 0; fd < top; ++fd) {
        if (fd != keep) {
            close(static_cast<int>(fd));
        }
    }
}

#endif

#ifndef _WIN32
// True on the planner thread while it forks its measuring process: the planner's own fork
// handlers then leave its mutex alone (the thread holds the planner lock, and a user's fork()
// takes this mutex before that lock), and in the measuring process nothing is reset.
thread_local bool forkingMeasurer = false;
#endif

#ifndef QUORVANE_MEASURE_IN_THREAD

// Writes all of `bytes`; false on an error.
bool WriteAll(int fd, const char* bytes, std::size_t count) noexcept {
    while (count > 0) {
        const ssize_t written = write(fd, bytes, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

// The measuring process, forked by the planner thread while it holds the planner lock (so this
// copy of FFTW is consistent, and the copy of the lock is this thread's). It measures, writes all
// its wisdom and a NUL to `out`, and ends with _exit: nothing of the parent's (atexit handlers,
// stdio buffers, static destructors) runs here.
[[noreturn]] void RunMeasuringProcess(pid_t parent, std::int32_t n, FftwWorkspace::Transform transform,
                                      int out) noexcept {
#ifdef __linux__
    // Killed when the planner thread ends, which is at the latest when the parent process ends,
    // however it ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
        _exit(1);  // the parent has already gone
    }
    prctl(PR_SET_NAME, "quorvane-measure");
#else
    (void)parent;
#endif
    CloseAllBut(out);
    const fftw_plan plan = PlanOnScratch(n, transform, PlannerFlags());
    char* const wisdom = plan != nullptr ? fftw_export_wisdom_to_string() : nullptr;
    const bool written = wisdom != nullptr && WriteAll(out, wisdom, std::strlen(wisdom) + 1);
    _exit(written ? 0 : 1);
}
#endif

// The planner's queue and thread. Made as the library loads (on Windows at the first measurement),
// its thread at the first measurement, and never destroyed (a measurement's share may still be
// held by the thread when the library ends, and engines in static objects may be released after
// it has stopped). At exit and at dlclose the thread is stopped: its measuring process is killed,
// which takes milliseconds, and it is joined when it ends within a short wait.
class Planner {
public:
    Planner() {
#ifndef _WIN32  // no fork() there
        if (pthread_atfork(LockBeforeFork, UnlockInParent, ResetInChild) != 0) {
            std::fputs("quorvane: pthread_atfork failed\n", stderr);
            std::abort();
        }
#endif
    }

    Planner(const Planner&) = delete;
    Planner& operator=(const Planner&) = delete;

    static Planner& Get() {
        // In static storage, never destroyed: an engine released after the Stopper has run (one
        // in a static object) still reaches it.
        alignas(Planner) static unsigned char storage[sizeof(Planner)];
        static Planner* const planner = new (storage) Planner;
#ifndef _WIN32
        // Windows ends the process's other threads before it destroys a DLL's static objects, under
        // the loader lock, where stopping the thread cannot be waited for: the thread is left there.
        static const Stopper stopper{planner};
#endif
        return *planner;
    }

    bool Enqueue(Measurement* m) noexcept {
        const std::lock_guard<std::mutex> lock(mutex);
        if (stopped || (!running && !StartLocked())) {
            return false;
        }
        (tail == nullptr ? head : tail->next) = m;
        tail = m;
        wake.notify_one();
        return true;
    }

    void Wait(const Measurement* m) {
        std::unique_lock<std::mutex> lock(mutex);
        ended.wait(lock, [m] { return Ended(m); });
    }

    bool Wait(const Measurement* m, std::chrono::milliseconds timeout) {
        // now + timeout must not overflow the clock: a century is as good as no limit.
        constexpr std::chrono::milliseconds kForever = std::chrono::hours(24 * 365 * 100);
        if (timeout >= kForever) {
            Wait(m);
            return true;
        }
        std::unique_lock<std::mutex> lock(mutex);
        return ended.wait_for(lock, timeout, [m] { return Ended(m); });
    }

    // The engine has let go of `m` (abandoned is set): when it is being measured, its measuring
    // process is killed, so that its memory and processor time are given back at once.
    void Abandon(const Measurement* m) noexcept {
#ifndef _WIN32
        const std::lock_guard<std::mutex> lock(mutex);
        if (current == m) {
            KillMeasurerLocked();
            wake.notify_all();  // ends the pause before the fork
        }
#else
        (void)m;
#endif
    }

private:
#ifndef _WIN32
    // Stops the planner where the library ends (exit, dlclose): no measurement starts after it.
    struct Stopper {
        Planner* planner;
        ~Stopper() { planner->Stop(); }
    };

    void Stop() noexcept {
        std::unique_lock<std::mutex> lock(mutex);
        stopped = true;
        KillMeasurerLocked();
        wake.notify_all();
#ifdef QUORVANE_MEASURE_IN_THREAD
        // Here the thread measures in this process and cannot be interrupted: it is waited for,
        // since after dlclose it would run in unmapped code (the sanitizer builds only).
        ended.wait(lock, [this] { return !running || finished; });
        const bool done = running;
#else
        // With its measuring process killed, the thread ends in a few steps, however slowly it is
        // scheduled (under valgrind, on a loaded machine): it is waited for. Only in the planner
        // lock may it wait for another thread (a Measure construction, a time-limited plan): then
        // it gets a short while, and is otherwise left running, with this object, until the
        // process ends.
        bool done = running;
        while (done && !finished) {
            ended.wait(lock, [this] { return finished || inPlannerLock; });
            if (!finished) {
                done =
                    ended.wait_for(lock, std::chrono::milliseconds(200), [this] { return finished || !inPlannerLock; });
            }
        }
#endif
        EndAllLocked();
        lock.unlock();
        if (done) {
            pthread_join(thread, nullptr);
        }
    }

    // Kills the measuring process, if any. Call with the mutex held: the planner thread reaps the
    // process only after clearing `measurer` under the mutex, so the id cannot have been reused.
    void KillMeasurerLocked() noexcept {
        const pid_t pid = measurer.load();
        if (pid > 0) {
            kill(pid, SIGKILL);
        }
    }
#endif

    bool StartLocked() noexcept {
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) {
            return false;
        }
#ifdef _WIN32  // no POSIX signals to keep off the thread
        running = pthread_create(&thread, &attributes, Run, this) == 0;
#else
        // Not the creating thread's policy (an audio callback may run at SCHED_FIFO): the normal
        // one, SCHED_OTHER, which the thread then lowers to nice 19.
        sched_param normal{};
        normal.sched_priority = 0;
#ifndef __EMSCRIPTEN__  // no scheduling policies there (nor threads, without pthreads)
        pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(&attributes, SCHED_OTHER);
#endif
        pthread_attr_setschedparam(&attributes, &normal);
        // The thread inherits the creating thread's mask: block every signal, so that the
        // process's handlers never run on the library's thread (nor in its measuring process).
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        running = pthread_create(&thread, &attributes, Run, this) == 0;
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (running) {
            pthread_setname_np(thread, "quorvane-plan");  // as ps and debuggers show it
            finished = false;
        }
#endif
        pthread_attr_destroy(&attributes);
        return running;
    }

    static void* Run(void* self) {
        LowerThisThreadsPriority();
        static_cast<Planner*>(self)->Loop();
        return nullptr;
    }

    // The measurement is an optimisation that the engines do not wait for, so the thread (and
    // the measuring process it forks, which inherits its nice value) runs at the lowest priority:
    // where it shares a core with the engines' callers it takes only the time they leave. Linux
    // gives each thread its own nice value (setpriority on the thread's id; elsewhere among POSIX
    // systems that call would lower the whole process, so the thread keeps the default there and
    // only the measuring process is lowered). A lower priority does not change what FFTW measures
    // on an otherwise idle core.
    static void LowerThisThreadsPriority() noexcept {
#if defined(_WIN32)
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
#elif defined(__linux__)
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
#endif
    }

    void Loop() noexcept {
        for (;;) {
            Measurement* m = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return stopped || head != nullptr; });
                if (stopped) {
                    break;  // Stop() ends what is queued
                }
                m = head;
                head = m->next;
                if (head == nullptr) {
                    tail = nullptr;
                }
                current = m;
            }
            Measure(m);
            {
                const std::lock_guard<std::mutex> lock(mutex);
                current = nullptr;
            }
            ended.notify_all();
            Unshare(m);
        }
        {
            const std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        ended.notify_all();
    }

    // Makes the plan and publishes it; never holds this mutex and the planner lock together.
    void Measure(Measurement* m) noexcept {
        fftw_plan plan = nullptr;
        if (!m->abandoned.load(std::memory_order_acquire)) {
            plan = MeasuredPlan(m);
        }
        m->plan = plan;
        int pending = Measurement::kPending;
        if (plan == nullptr ||
            !m->state.compare_exchange_strong(pending, Measurement::kReady, std::memory_order_acq_rel)) {
            m->plan = nullptr;
            m->state.store(Measurement::kEnded, std::memory_order_release);
            if (plan != nullptr) {
                ReleaseWithoutWaiting(plan, nullptr, nullptr);
            }
            return;
        }
        // The engine may have let go between the check above and the publication: it then saw
        // Ready and released the plan itself (DropMeasurement), or it is about to.
    }

#ifdef QUORVANE_MEASURE_IN_THREAD
    // Windows has no fork() (nor do the sanitizer builds use it): the thread measures itself,
    // holding the planner lock for the whole plan. The process's exit does not wait for it.
    fftw_plan MeasuredPlan(const Measurement* m) noexcept {
        try {
            const PlannerLock lock;
            return PlanOnScratch(m->n, m->transform, PlannerFlags());
        } catch (...) {  // the lock could not be taken (std::system_error)
            return nullptr;
        }
    }
#else
    // The measuring runs in a process of its own, which hands its wisdom back over a pipe; this
    // thread holds the planner lock only to fork it (a millisecond) and to import that wisdom and
    // make the plan from it. While the process measures, the thread waits in read() holding
    // nothing, so the process's fork(), exit and other threads' planning never wait for it.
    fftw_plan MeasuredPlan(const Measurement* m) noexcept {
        try {
            std::string wisdom;
            if (!MeasureInChild(m, wisdom)) {
                return nullptr;
            }
            const InPlannerLock section(*this);
            if (!section.entered) {
                return nullptr;  // the library ends: nothing to import for
            }
            const PlannerLock lock;
            if (m->abandoned.load(std::memory_order_acquire) || fftw_import_wisdom_from_string(wisdom.c_str()) == 0) {
                return nullptr;  // an abandoned measurement changes nothing
            }
            fftw_plan plan = PlanOnScratch(m->n, m->transform, PlannerFlags() | FFTW_WISDOM_ONLY);
            if (plan == nullptr && PlannerTimeLimited()) {
                // FFTW records no wisdom of a plan whose measuring the time limit cut short: measure
                // here, within that limit.
                plan = PlanOnScratch(m->n, m->transform, PlannerFlags());
            }
            return plan;
        } catch (...) {  // no memory for the text, or the lock could not be taken
            return nullptr;
        }
    }

    // Marks where the thread holds or waits for the planner lock, which Stop() does not wait for
    // without limit; not entered once the planner has stopped.
    struct InPlannerLock {
        Planner& planner;
        bool entered;
        explicit InPlannerLock(Planner& p) noexcept : planner(p) {
            const std::lock_guard<std::mutex> lock(planner.mutex);
            entered = !planner.stopped;
            planner.inPlannerLock = entered;
        }
        ~InPlannerLock() {
            if (entered) {
                {
                    const std::lock_guard<std::mutex> lock(planner.mutex);
                    planner.inPlannerLock = false;
                }
                planner.ended.notify_all();
            }
        }
        InPlannerLock(const InPlannerLock&) = delete;
        InPlannerLock& operator=(const InPlannerLock&) = delete;
    };

    // From this N on the measuring process is forked after a pause: longer measurements, whose
    // engines' arrays take a fork() milliseconds to deal with.
    static constexpr std::int32_t kPauseFrom = 1 << 14;
    static constexpr std::chrono::milliseconds kPause{50};

    // Forks the measuring process and reads its wisdom (without the final NUL) into `wisdom`.
    // False when it could not start, failed, or was killed.
    bool MeasureInChild(const Measurement* m, std::string& wisdom) {
        if (m->n >= kPauseFrom) {
            // The engine's first call faults its arrays in; a fork() at the same moment would
            // hold those faults up (by 10 ms and more at 2^20).
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait_for(lock, kPause, [this, m] { return stopped || m->abandoned.load(); });
            if (stopped || m->abandoned.load()) {
                return false;
            }
        }
        int fds[2] = {-1, -1};
        pid_t pid = -1;
        {
            // The pipe is made and its writing end closed here under the lock, which a user's
            // fork() also takes: no other child ever holds the writing end, whose closing in the
            // measuring process is what ends the read below.
            const InPlannerLock section(*this);
            if (!section.entered) {
                return false;
            }
            const PlannerLock lock;
            if (pipe2(fds, O_CLOEXEC) != 0) {
                return false;
            }
            const pid_t parent = getpid();
            forkingMeasurer = true;
            pid = fork();
            forkingMeasurer = false;
            if (pid == 0) {
                RunMeasuringProcess(parent, m->n, m->transform, fds[1]);
            }
            close(fds[1]);
            if (pid < 0) {
                close(fds[0]);
                return false;
            }
            measurer.store(pid);
            measurerPipe.store(fds[0]);
        }
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (stopped || m->abandoned.load()) {
                KillMeasurerLocked();  // let go of (or stopped) between the check and the fork
            }
        }
        bool complete = true;
        char buffer[4096];
        for (;;) {
            const ssize_t got = read(fds[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            try {
                wisdom.append(buffer, static_cast<std::size_t>(got));
            } catch (...) {  // no memory: this measurement is lost
                complete = false;
                kill(pid, SIGKILL);  // not reaped yet
            }
        }
        {
            const std::lock_guard<std::mutex> lock(mutex);
            measurer.store(0);
            measurerPipe.store(-1);
            close(fds[0]);
        }
        // Reaped here whatever it ended with. (A program that reaps every child, wait() or
        // waitpid(-1), may reap it first: then this fails with ECHILD, and the text tells.)
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        // The NUL at its end says that the text is whole: its exit status is not enough, since a
        // tool such as valgrind may change it.
        if (!complete || wisdom.empty() || wisdom.back() != '\0') {
            return false;
        }
        wisdom.pop_back();
        return true;
    }
#endif

    // Ends every queued measurement unmeasured and drops the planner's shares. Call with the
    // mutex held.
    void EndAllLocked() noexcept {
        while (head != nullptr) {
            Measurement* m = head;
            head = m->next;
            EndUnmeasured(m);
        }
        tail = nullptr;
        ended.notify_all();
    }

    // A plan already published (Ready) stays for the engine to take.
    static void EndUnmeasured(Measurement* m) noexcept {
        int pending = Measurement::kPending;
        m->state.compare_exchange_strong(pending, Measurement::kEnded, std::memory_order_acq_rel);
        Unshare(m);
    }

#ifndef _WIN32
    // fork(): holding the mutex across it keeps the queue consistent in the child. The planner
    // lock is taken first, as a thread that holds it (a Planning::Lock) and forks takes them; no
    // thread waits for the lock holding this mutex. The planner thread's own fork of its measuring
    // process (which holds the planner lock) leaves the mutex alone.
    static void LockBeforeFork() noexcept {
        if (!forkingMeasurer) {
            LockPlannerForFork();
            Get().mutex.lock();
        }
    }
    static void UnlockInParent() noexcept {
        if (!forkingMeasurer) {
            Get().mutex.unlock();
        }
    }
    // The child has only the forking thread: no planner thread. What the parent's thread was
    // measuring, and everything queued, ends unmeasured; the parent's measuring process and its
    // pipe are the parent's (the child closes its copy of the pipe and never signals that
    // process); the next measurement the child asks for starts a thread of its own.
    static void ResetInChild() noexcept {
        if (forkingMeasurer) {
            return;
        }
        Planner& planner = Get();
        planner.running = false;
        planner.measurer.store(0);
        const int pipe = planner.measurerPipe.exchange(-1);
        if (pipe >= 0) {
            close(pipe);
        }
        // The condition variables may still count the parent's waiting threads, which the child
        // does not have, and which could take a notification meant for the child's own: new ones,
        // made over the old without destroying them (there is nothing of theirs to give back).
        new (&planner.wake) std::condition_variable();
        new (&planner.ended) std::condition_variable();
        if (planner.current != nullptr) {
            EndUnmeasured(planner.current);
            planner.current = nullptr;
        }
        planner.EndAllLocked();
        planner.mutex.unlock();
    }
#endif

    std::mutex mutex;
    std::condition_variable wake;   // the queue has work, or the planner stops
    std::condition_variable ended;  // a measurement ended, or the thread did
    Measurement* head = nullptr;
    Measurement* tail = nullptr;
    Measurement* current = nullptr;  // what the thread is measuring
    bool stopped = false;
    bool running = false;
    bool finished = false;  // the thread has left its loop
#ifndef QUORVANE_MEASURE_IN_THREAD
    bool inPlannerLock = false;  // the thread holds, or waits for, the planner lock
#endif
    pthread_t thread{};
#ifndef _WIN32
    // The measuring process and the reading end of its pipe while it runs; 0 and -1 otherwise.
    // Set by the planner thread under the planner lock, cleared under the mutex.
    std::atomic<pid_t> measurer{0};
    std::atomic<int> measurerPipe{-1};
#endif
};

#ifndef _WIN32
// Made while the library loads, when no other thread uses it yet: a child forked while another
// thread was making it (and registering its fork handlers) would wait for that forever.
[[maybe_unused]] Planner& plannerAtLoad = Planner::Get();
#endif

}  // namespace

Measurement* StartMeasurement(std::int32_t n, FftwWorkspace::Transform transform) noexcept {
    auto* m = new (std::nothrow) Measurement(n, transform);
    if (m == nullptr) {
        return nullptr;
    }
    bool queued = false;
    try {
        queued = Planner::Get().Enqueue(m);
    } catch (...) {  // the planner's first construction failed
    }
    if (!queued) {
        delete m;
        return nullptr;
    }
    return m;
}

fftw_plan TakeMeasuredPlan(Measurement* m) noexcept {
    int ready = Measurement::kReady;
    if (m->state.load(std::memory_order_acquire) != ready ||
        !m->state.compare_exchange_strong(ready, Measurement::kTaken, std::memory_order_acq_rel)) {
        return nullptr;
    }
    return m->plan;
}

bool Ended(const Measurement* m) noexcept {
    return m->state.load(std::memory_order_acquire) != Measurement::kPending;
}

bool EndedWithoutPlan(const Measurement* m) noexcept {
    return m->state.load(std::memory_order_acquire) == Measurement::kEnded;
}

bool Ready(const Measurement* m) noexcept {
    return m->state.load(std::memory_order_acquire) == Measurement::kReady;
}

void WaitUntilEnded(const Measurement* m) {
    if (!Ended(m)) {
        Planner::Get().Wait(m);
    }
}

bool WaitUntilEnded(const Measurement* m, std::chrono::milliseconds timeout) {
    return Ended(m) || Planner::Get().Wait(m, timeout);
}

bool MeasureIntoWisdom(std::int32_t n, FftwWorkspace::Transform transform) noexcept {
    try {
        const PlannerLock lock;
        const fftw_plan plan = PlanOnScratch(n, transform, PlannerFlags());
        if (plan == nullptr) {
            return false;
        }
        fftw_destroy_plan(plan);
        return true;
    } catch (...) {  // the lock could not be taken
        return false;
    }
}

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
bool StartDetached(int keep, const std::string& logPath, void (*work)(void*), void* context) noexcept {
    // The grandchild writes one byte here once it runs: the intermediate child's exit status alone
    // cannot tell, since a caller that ignores SIGCHLD (or reaps every child) leaves waitpid() none.
    int started[2] = {-1, -1};
    pid_t child = -1;
    try {
        // Forked under the planner lock, as the measuring process is: FFTW is consistent in the
        // child, and the child's copy of the lock is this thread's, let go of at the end of the
        // scope on both sides. A user's fork() takes the lock too, so no other child gets the
        // pipe's writing end, which this process closes before letting go.
        const PlannerLock lock;
        if (pipe2(started, O_CLOEXEC) != 0) {
            return false;
        }
        child = fork();
        if (child != 0) {
            close(started[1]);
        }
    } catch (...) {  // the lock could not be taken
        return false;
    }
    if (child != 0) {
        bool running = false;
        if (child > 0) {
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
            char byte = 0;
            ssize_t got = 0;
            while ((got = read(started[0], &byte, 1)) < 0 && errno == EINTR) {
            }
            running = got == 1;
        }
        close(started[0]);
        return running;
    }
    // The child leaves the caller's session and exits once it has forked the grandchild, which
    // nobody waits for and init reaps.
    close(started[0]);
    setsid();
    if (fork() != 0) {
        _exit(0);
    }
    const char byte = 1;
    (void)!write(started[1], &byte, 1);
#ifdef __linux__
    prctl(PR_SET_NAME, "quorvane-measure");
#endif
    // Nothing of the caller's but `keep` (moved above 0-2 first): no pipe that the caller's reader
    // reads to its end, no socket, no terminal. Nobody waits for the result, so the process takes
    // only idle time.
    if (keep >= 0 && keep <= 2) {
        keep = fcntl(keep, F_DUPFD, 3);
    }
    CloseAllBut(keep);
    setpriority(PRIO_PROCESS, 0, 19);
#ifdef SCHED_IDLE
    const sched_param idle{};
    sched_setscheduler(0, SCHED_IDLE, &idle);
#endif
    // 0, 1 and 2 are free: /dev/null takes 0 and the log 1, then each goes where it belongs.
    const int null = open("/dev/null", O_RDWR);
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (null >= 0) {
        dup2(log >= 0 ? log : null, 2);
        dup2(null, 1);
    }
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    work(context);
    _exit(0);
}
#else
bool StartDetached(int, const std::string&, void (*)(void*), void*) noexcept {
    return false;  // no fork() here
}
#endif

void DropMeasurement(Measurement* m) noexcept {
    m->abandoned.store(true);
    if (m->state.load() == Measurement::kPending) {
        Planner::Get().Abandon(m);  // after a switch (never pending) no lock is taken
    }
    // Whichever of the engine and the planner moves the state off Pending decides who releases the
    // plan: the planner's publication (Ready) hands it to the engine, which releases it here.
    int pending = Measurement::kPending;
    if (!m->state.compare_exchange_strong(pending, Measurement::kEnded, std::memory_order_acq_rel)) {
        int ready = Measurement::kReady;
        if (pending == Measurement::kReady &&
            m->state.compare_exchange_strong(ready, Measurement::kTaken, std::memory_order_acq_rel)) {
            ReleaseWithoutWaiting(m->plan, nullptr, nullptr);
        }
    }
    Unshare(m);
}

}  // namespace Quorvane::Detail
