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
#include <signal.h>
#endif
#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#include "fftw_planner.h"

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
    // Whether the engine has let go: the planner then skips the measurement or releases its plan.
    std::atomic<bool> abandoned{false};
    Measurement* next = nullptr;  // the planner's queue, under its mutex
};

namespace {

void Unshare(Measurement* m) noexcept {
    if (m->shares.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete m;
    }
}

// The planner's queue and thread. It lives in a function-local static: made on the first
// measurement, destroyed (the thread stopped and joined) at exit or when the library is
// unloaded, after which no measurement starts.
class Planner {
public:
    Planner() {
#ifndef _WIN32  // no fork() there
        // After the planner lock's handlers (registered at the first PlannerLock, which every
        // engine takes before it asks for a measurement), so that fork() takes this mutex first and
        // the planner lock second; the planner thread never holds both.
        if (pthread_atfork(LockBeforeFork, UnlockInParent, ResetInChild) != 0) {
            std::fputs("quorvane: pthread_atfork failed\n", stderr);
            std::abort();
        }
#endif
    }

    ~Planner() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopped = true;
        }
        wake.notify_all();
        if (running) {
            pthread_join(thread, nullptr);
            running = false;
        }
        const std::lock_guard<std::mutex> lock(mutex);
        EndAllLocked();
    }

    Planner(const Planner&) = delete;
    Planner& operator=(const Planner&) = delete;

    static Planner& Get() {
#ifdef _WIN32
        // Never destroyed: Windows ends the process's other threads before it destroys a DLL's
        // static objects, under the loader lock, where stopping the thread cannot be waited for.
        static Planner* const planner = new Planner;
        return *planner;
#else
        static Planner planner;
        return planner;
#endif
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

private:
    bool StartLocked() noexcept {
#ifdef _WIN32  // no POSIX signals to keep off the thread
        running = pthread_create(&thread, nullptr, Run, this) == 0;
#else
        // The thread inherits the creating thread's mask: block every signal, so that the
        // process's handlers never run on the library's thread.
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        running = pthread_create(&thread, nullptr, Run, this) == 0;
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (running) {
            pthread_setname_np(thread, "quorvane-plan");  // as ps and debuggers show it
        }
#endif
        return running;
    }

    static void* Run(void* self) {
        LowerThisThreadsPriority();
        static_cast<Planner*>(self)->Loop();
        return nullptr;
    }

    // The measurement is an optimisation that the engines do not wait for, so the thread runs at
    // the lowest priority: where it shares a core with the engines' callers (one core, or more
    // runnable threads than cores) it takes only the time they leave, instead of half of it.
    // Linux gives each thread its own nice value (setpriority on the thread's id; elsewhere among
    // POSIX systems that call would lower the whole process, so they keep the default). A lower
    // priority does not change what FFTW measures on an otherwise idle core.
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
                    return;  // the destructor ends what is queued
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
    }

    // Makes the plan and publishes it; never holds this mutex and the planner lock together.
    static void Measure(Measurement* m) noexcept {
        fftw_plan plan = nullptr;
        if (!m->abandoned.load(std::memory_order_acquire)) {
            plan = MeasuredPlan(m->n, m->transform);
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

    // A plan made with the library's flags on scratch arrays of the engine's sizes (both from
    // fftw_malloc, so aligned as the engine's): the engine executes it on its own arrays. Null on
    // failure.
    static fftw_plan MeasuredPlan(std::int32_t n, FftwWorkspace::Transform transform) noexcept {
        const auto count = static_cast<std::size_t>(n);
        const bool complex = transform == FftwWorkspace::Transform::Complex;
        const std::size_t inBytes = complex ? sizeof(fftw_complex) * count : sizeof(double) * count;
        const std::size_t outBytes = sizeof(fftw_complex) * (complex ? count : count / 2 + 1);
        try {
            const PlannerLock lock;
            void* const in = fftw_malloc(inBytes);
            void* const out = fftw_malloc(outBytes);
            fftw_plan plan = nullptr;
            if (in != nullptr && out != nullptr) {
                auto* const complexOut = static_cast<fftw_complex*>(out);
                plan = complex ? fftw_plan_dft_1d(n, static_cast<fftw_complex*>(in), complexOut, FFTW_FORWARD,
                                                  PlannerFlags())
                               : fftw_plan_dft_r2c_1d(n, static_cast<double*>(in), complexOut, PlannerFlags());
            }
            fftw_free(out);
            fftw_free(in);
            return plan;
        } catch (...) {  // the lock could not be taken (std::system_error)
            return nullptr;
        }
    }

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

    // fork(): holding the mutex across it keeps the queue consistent in the child.
    static void LockBeforeFork() noexcept {
        Get().mutex.lock();
    }
    static void UnlockInParent() noexcept {
        Get().mutex.unlock();
    }
    // The child has only the forking thread: no planner thread. What the parent's thread was
    // measuring, and everything queued, ends unmeasured (a plan the parent's thread had made but
    // not yet published stays in the child's memory unreleased); the next measurement the child
    // asks for starts a thread of its own.
    static void ResetInChild() noexcept {
        Planner& planner = Get();
        planner.running = false;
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

    std::mutex mutex;
    std::condition_variable wake;   // the queue has work, or the planner stops
    std::condition_variable ended;  // a measurement ended
    Measurement* head = nullptr;
    Measurement* tail = nullptr;
    Measurement* current = nullptr;  // what the thread is measuring
    bool stopped = false;
    bool running = false;
    pthread_t thread{};
};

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

void DropMeasurement(Measurement* m) noexcept {
    m->abandoned.store(true, std::memory_order_release);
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
