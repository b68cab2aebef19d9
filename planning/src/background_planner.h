// The library's background planner: one thread that measures the plans of engines that started
// on FFTW's estimate, so that they can switch to the measured plan between two of their calls.
//
// A Measurement is shared by the engine that asked for it and the planner thread; whichever of
// the two lets go of it last frees it. The engine never waits for the planner: it polls the state
// (one atomic load) at the start of each computation, and a release while the measurement is
// queued or running only marks it abandoned (the planner then skips it, or gives the plan it made
// back to FFTW itself).
//
// The thread is started on the first measurement, runs with every signal blocked, and is stopped
// and joined when the library is unloaded or the process exits (the measurement it is running is
// finished first; the queued ones end unmeasured), so that no thread is left running in the
// library's code after dlclose. fork(): the child has no planner thread; every measurement still
// pending in it ends unmeasured, and the child's first new measurement starts a thread of its own.
#ifndef QUORVANE_BACKGROUND_PLANNER_H
#define QUORVANE_BACKGROUND_PLANNER_H

#include <fftw3.h>

#include <chrono>
#include <cstdint>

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
// non-waiting release; a measurement still pending is abandoned (the planner skips it or gives
// its plan back). Never waits.
void DropMeasurement(Measurement* m) noexcept;

}  // namespace Quorvane::Detail

#endif
