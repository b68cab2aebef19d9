// What every engine in the library shares with FFTW: the planner lock, the flags new plans are
// made with, and a release that never waits for another thread's planning.
//
// FFTW allows only fftw_execute on several threads at once; its planner, plan destruction,
// allocator and wisdom functions must run on one thread at a time. Every such call in the library
// is made while holding a PlannerLock.
//
// Releases that find the lock taken are queued (a lock-free list, never behind the planner lock)
// and run by the thread that holds the lock, before it lets go of it, or by the next thread that
// takes it. fork() is safe: the lock is taken around it (pthread_atfork), so the child starts
// with FFTW in a consistent state and the lock free. A thread that holds the lock itself may fork
// too: the lock is left as it is, and in the child that thread still holds it until it lets go.
#ifndef QUORVANE_FFTW_PLANNER_H
#define QUORVANE_FFTW_PLANNER_H

#include <fftw3.h>

#include <cstddef>

namespace Quorvane::Detail {

// Holds the library's FFTW lock for its lifetime. Blocks until the lock is free. Runs the queued
// releases after taking the lock and again before letting go of it. Not recursive: a thread that
// holds one must not take another, nor construct or release anything that takes it.
class PlannerLock {
public:
    PlannerLock();
    ~PlannerLock();

    PlannerLock(const PlannerLock&) = delete;
    PlannerLock& operator=(const PlannerLock&) = delete;
    PlannerLock(PlannerLock&&) = delete;
    PlannerLock& operator=(PlannerLock&&) = delete;
};

// What PlannerLock's constructor and destructor do, for the public Planning::Lock.
void LockPlanner();
void UnlockPlanner() noexcept;

#ifndef _WIN32
// For another fork() prepare handler of the library, whose own mutex is never held while waiting
// for the planner lock: takes the planner lock for the fork (unless this thread holds it), before
// that mutex, so that every thread takes the two in one order. The planner lock's own prepare
// handler then finds it taken, and its parent and child handlers let go of it as usual.
void LockPlannerForFork() noexcept;
#endif

// The planner flags for a new plan: FFTW_MEASURE unless the caller configured otherwise.
// Call with a PlannerLock held.
unsigned PlannerFlags() noexcept;

// Sets FFTW's time limit (fftw_set_timelimit) and records whether one is in effect, which FFTW
// cannot be asked. Call with a PlannerLock held.
void SetPlannerTimeLimit(double seconds) noexcept;
bool PlannerTimeLimited() noexcept;

// Asks the kernel to back a large block (from fftw_malloc) with huge pages where it can: a
// transform of millions of points otherwise spends much of its first run in page faults. Only
// advice; harmless where unsupported.
void AdviseHugePages(void* block, std::size_t bytes) noexcept;

// Gives a plan and up to two fftw_malloc blocks back to FFTW, in that order (plan, first,
// second); any of them may be null. Never waits for another thread's planning: when the planner
// is busy, the release is handed to the thread that holds the lock. Must not be called while
// holding a PlannerLock on this thread. (Only when the queue's node cannot be allocated does it
// wait for the lock instead.)
void ReleaseWithoutWaiting(fftw_plan plan, void* first, void* second) noexcept;

#ifdef QUORVANE_PLANNER_TEST_HOOK
// Only in a test's own build of fftw_planner.cpp, never in the library: called by
// ReleaseWithoutWaiting between its failed try_lock and the push of its release onto the queue,
// so that a test can let go of the lock exactly there.
extern void (*afterFailedTryLockForTest)();
#endif

}  // namespace Quorvane::Detail

#endif
