#include "fftw_planner.h"

#ifndef _WIN32
#include <pthread.h>
#include <sys/mman.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

namespace Quorvane::Detail {

namespace {

// One release that found the planner busy: what ReleaseWithoutWaiting was given.
struct PendingRelease {
    fftw_plan plan;
    void* first;
    void* second;
    PendingRelease* next;
};

std::mutex plannerMutex;

// True while this thread holds plannerMutex. Only ever read by its own thread: the fork handlers
// use it to tell a fork() by the holder from one by any other thread.
thread_local bool holdsPlanner = false;

// Queued releases, newest first. Threads only ever push one node or take the whole list, so
// there is no ABA hazard.
std::atomic<PendingRelease*> pendingReleases{nullptr};

void Release(fftw_plan plan, void* first, void* second) noexcept {
    if (plan != nullptr) {
        fftw_destroy_plan(plan);
    }
    fftw_free(first);
    fftw_free(second);
}

// Runs every queued release, oldest first. Call with the planner mutex held.
void RunPendingReleases() noexcept {
    PendingRelease* list = pendingReleases.exchange(nullptr);
    while (list != nullptr) {
        PendingRelease* oldestFirst = nullptr;
        while (list != nullptr) {
            PendingRelease* next = list->next;
            list->next = oldestFirst;
            oldestFirst = list;
            list = next;
        }
        while (oldestFirst != nullptr) {
            PendingRelease* next = oldestFirst->next;
            Release(oldestFirst->plan, oldestFirst->first, oldestFirst->second);
            delete oldestFirst;
            oldestFirst = next;
        }
        list = pendingReleases.exchange(nullptr);
    }
}

void Acquire() {
    plannerMutex.lock();
    holdsPlanner = true;
}

bool TryAcquire() noexcept {
    if (!plannerMutex.try_lock()) {
        return false;
    }
    holdsPlanner = true;
    return true;
}

// Lets go of the planner mutex, leaving no release behind: one queued after the last run of the
// queue, by a thread whose try_lock found the mutex still held, is picked up here, or by whoever
// takes the mutex next (which also runs the queue before letting go).
void UnlockAndRunPendingReleases() noexcept {
    for (;;) {
        RunPendingReleases();
        holdsPlanner = false;
        plannerMutex.unlock();
        // Pairs with the fence in ReleaseWithoutWaiting: either that thread's try_lock sees the
        // mutex free, or this load sees its node.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (pendingReleases.load() == nullptr || !TryAcquire()) {
            return;
        }
    }
}

#ifndef _WIN32
// True from the fork prepare handler's lock to the parent or child handler's unlock, on the
// forking thread only.
thread_local bool lockedForFork = false;

// fork(): the child gets a copy of FFTW's state and of the lock, and only the forking thread.
// Holding the lock across fork() means no other thread is inside FFTW at that moment, so the
// child's copy is consistent and its lock can be released. When the forking thread holds the
// lock already (a Planning::Lock), that is true as it stands: the handlers leave the lock alone,
// and in both processes that thread still holds it and lets go of it as usual. The lock is taken
// once per fork: the background planner's handler takes it first (LockPlannerForFork), and this
// one then finds it taken.
void LockBeforeFork() noexcept {
    if (holdsPlanner || lockedForFork) {
        return;
    }
    plannerMutex.lock();
    lockedForFork = true;
}

void UnlockAfterFork() noexcept {
    if (!lockedForFork) {
        return;
    }
    lockedForFork = false;
    UnlockAndRunPendingReleases();
}
#endif

// Registers the handlers above, once; later calls do nothing. First called while the library
// loads, so that no fork() can find the registration half done on another thread: a child forked
// then would wait for it forever.
void RegisterForkHandlers() noexcept {
#ifndef _WIN32
    static const int registered = pthread_atfork(LockBeforeFork, UnlockAfterFork, UnlockAfterFork);
    if (registered != 0) {
        // Only ENOMEM, as the library loads: without the handlers a child of a multi-threaded
        // parent could deadlock later, so refuse to run on.
        std::fputs("quorvane: pthread_atfork failed\n", stderr);
        std::abort();
    }
#endif  // Windows has no fork(): nothing to guard.
}

// While the library loads (before main, or in dlopen), when no other thread uses it yet.
[[maybe_unused]] const bool forkHandlersRegistered = (RegisterForkHandlers(), true);

}  // namespace

#ifndef _WIN32
void LockPlannerForFork() noexcept {
    LockBeforeFork();
}
#endif

#ifdef QUORVANE_PLANNER_TEST_HOOK
void (*afterFailedTryLockForTest)() = nullptr;
#endif

void LockPlanner() {
    RegisterForkHandlers();
    Acquire();
    RunPendingReleases();
}

void UnlockPlanner() noexcept {
    UnlockAndRunPendingReleases();
}

PlannerLock::PlannerLock() {
    LockPlanner();
}

PlannerLock::~PlannerLock() {
    UnlockPlanner();
}

unsigned PlannerFlags() noexcept {
    return FFTW_MEASURE;
}

namespace {
bool timeLimited = false;  // under the planner lock
}  // namespace

void SetPlannerTimeLimit(double seconds) noexcept {
    fftw_set_timelimit(seconds);
    timeLimited = seconds >= 0.0;  // FFTW_NO_TIMELIMIT is -1
}

bool PlannerTimeLimited() noexcept {
    return timeLimited;
}

void AdviseHugePages(void* block, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
    if (block != nullptr && last > first) {
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#else
    (void)block;
    (void)bytes;
#endif
}

void ReleaseWithoutWaiting(fftw_plan plan, void* first, void* second) noexcept {
    RegisterForkHandlers();
    if (TryAcquire()) {
        Release(plan, first, second);
        UnlockAndRunPendingReleases();
        return;
    }
#ifdef QUORVANE_PLANNER_TEST_HOOK
    if (afterFailedTryLockForTest != nullptr) {
        afterFailedTryLockForTest();
    }
#endif
    auto* node = new (std::nothrow) PendingRelease{plan, first, second, nullptr};
    if (node == nullptr) {
        // No memory for the queue: wait for the planner rather than lose the release.
        Acquire();
        Release(plan, first, second);
        UnlockAndRunPendingReleases();
        return;
    }
    node->next = pendingReleases.load();
    while (!pendingReleases.compare_exchange_weak(node->next, node)) {
    }
    // The holder may have run the queue and let go between the try_lock above and the push:
    // try once more, so that the release is never left queued with nobody to run it. (This
    // relies on try_lock failing only when the mutex is held, as glibc's does.)
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (TryAcquire()) {
        UnlockAndRunPendingReleases();
    }
}

}  // namespace Quorvane::Detail
