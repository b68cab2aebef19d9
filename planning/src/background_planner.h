// The library's background planner: one thread that measures the plans of engines that started
// on FFTW's estimate, so that they can switch to the measured plan between two of their calls.
//
// A Measurement is shared by the engine that asked for it and the planner thread; whichever of
// the two lets go of it last frees it. The engine never waits for the planner: it polls the state
// (one atomic load) at the start of each computation, and a release while the measurement is
// queued or running only marks it abandoned (the planner then skips it, or gives the plan it made
// back to FFTW itself).
//
// The thread is started on the first measurement, with every signal blocked and at SCHED_OTHER
// whatever its creator's policy (PTHREAD_EXPLICIT_SCHED), and lowers itself to nice 19 (Linux).
// On POSIX systems it does not measure itself: holding the planner lock for a millisecond, it
// forks a measuring process (a copy of FFTW in a consistent state, since no other thread is inside
// FFTW), which measures, writes FFTW's wisdom and a NUL to a pipe and _exit()s; the thread waits
// in read() holding nothing, then imports that wisdom and makes the plan from it under the lock.
// So exit, a caller's fork() and other threads' planning never wait for a measurement. Why a forked
// process and not a separate executable: nothing to install or find beside the library in each
// package. Why not a thread that is never joined: FFTW's planner mutates its global state for the
// whole plan, so the lock (and with it fork()) would be held for the whole measurement.
//
// A measurement let go of while it runs has its process killed (SIGKILL) and changes nothing. At
// exit and at dlclose the planner is stopped: the measuring process is killed, the queued
// measurements end unmeasured, and the thread is joined (it only waits for the pipe, the queue,
// or the lock while it forks or imports; there it gets 200 ms, and where another thread holds the
// lock past that, the thread is left until the process ends). On Linux the measuring process is also killed
// when the planner thread ends in any other way (PR_SET_PDEATHSIG). fork(): the child has no
// planner thread and forgets the parent's measuring process (it closes its copy of the pipe and
// never signals that process); every measurement pending in it ends unmeasured, and the child's
// first new measurement starts a thread of its own. On Windows (no fork) the thread measures
// itself holding the lock, and is never stopped or waited for. Built with AddressSanitizer or
// ThreadSanitizer it measures itself too (their allocators are not fork-safe), and the library's
// end waits for it there, since it cannot be interrupted and must not outlive dlclose.
//
// With a time limit (Planning::SetTimeLimit) a measurement that the limit cut short leaves FFTW no
// wisdom of N to hand back; the thread then measures N itself, under the lock, within the limit.
#ifndef QUORVANE_BACKGROUND_PLANNER_H
#define QUORVANE_BACKGROUND_PLANNER_H

#include <fftw3.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "quorvane/detail/FftwWorkspace.h"

namespace Quorvane::Detail {

class Measurement;

// Queues a measurement of one transform of length n with the library's planner flags, on arrays
// of the planner's own (the engine's arrays are never touched). Returns null when no measurement
// can be made: the planner has been stopped (the process is exiting or the library unloading), the
// thread cannot be started, or there is no memory for the record. Must not be called while holding
// a PlannerLock.
Measurement* StartMeasurement(std::int32_t n, FftwWorkspace::Transform transform) noexcept;

// For the engine that started it. Compute, Release, IsMeasured and the waits of one engine never
// run at once (the engines' thread rules).

// The measured plan when the planner has made it; null while it is pending, and when it ended
// without a plan (then EndedWithoutPlan() is true). After a non-null return the plan is the
// caller's.
fftw_plan TakeMeasuredPlan(Measurement* m) noexcept;
// Whether the measurement is no longer pending: made (Ready) or ended without a plan.
bool Ended(const Measurement* m) noexcept;
// Whether it ended without a plan: final, unlike a null from TakeMeasuredPlan, after which the
// planner may still publish the plan.
bool EndedWithoutPlan(const Measurement* m) noexcept;
// Whether the plan is made and not yet taken.
bool Ready(const Measurement* m) noexcept;
// Waits until Ended(m).
void WaitUntilEnded(const Measurement* m);
// Waits until Ended(m) or the timeout has passed; returns Ended(m).
bool WaitUntilEnded(const Measurement* m, std::chrono::milliseconds timeout);
// Lets go of the engine's share. A plan made and not taken goes back to FFTW through the
// non-waiting release; a measurement still pending is abandoned (the planner skips it, kills its
// measuring process, or gives its plan back). Never waits for the measurement: while it is pending
// this takes the planner's mutex, which nothing holds for longer than a queue operation or a
// kill(); after the switch it takes no lock.
void DropMeasurement(Measurement* m) noexcept;

// Plans one transform of length n with the library's flags, under the planner lock, so that
// FFTW's wisdom holds it, and gives the plan back; false when FFTW made no plan. For a measuring
// process.
bool MeasureIntoWisdom(std::int32_t n, FftwWorkspace::Transform transform) noexcept;

// Runs work(context) in a detached process and returns once it has started, without waiting for
// the work: a grandchild of this process in a session of its own, which init reaps, with standard
// input and output on /dev/null, standard error appended to `logPath` (created with mode 0600;
// /dev/null when it cannot be opened), every other inherited descriptor but `keep` closed, no
// signal blocked, at nice 19 and SCHED_IDLE. Forked under the planner lock (as the measuring
// process is), so its FFTW is consistent; it has this thread alone. False when it could not be
// started, and always on Windows and in WebAssembly (no fork()). `work` must not return to the
// caller's code: the process _exit()s after it.
bool StartDetached(int keep, const std::string& logPath, void (*work)(void*), void* context) noexcept;

}  // namespace Quorvane::Detail

#endif
