// The one way the module's objects take their locks, and the waits for a background measurement.
//
// Each object runs the library's code without the GIL, under a mutex of its own, so that a long
// computation leaves the interpreter running and two threads' calls on one object take turns. No
// thread may wait for that mutex while it holds the GIL: the thread holding the mutex may be
// waiting for the GIL (a push makes its output array under the lock), and neither would go on.
// An ObjectMutex is therefore locked by ObjectLock only, which lets go of the GIL first.
#ifndef QUORVANE_PYTHON_LOCKS_H
#define QUORVANE_PYTHON_LOCKS_H

#include <pybind11/pybind11.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace QuorvanePython {

class ObjectMutex {
public:
    ObjectMutex() = default;
    ObjectMutex(const ObjectMutex&) = delete;
    ObjectMutex& operator=(const ObjectMutex&) = delete;

private:
    friend class ObjectLock;
    std::mutex mutex_;
};

// Made with the GIL held: releases the GIL, then takes the mutex; at the end of its scope gives
// the mutex back, then takes the GIL again. Inside, a thread may take the GIL back for a moment
// (pybind11::gil_scoped_acquire), since no thread waits for the mutex with the GIL.
class ObjectLock {
public:
    explicit ObjectLock(ObjectMutex& mutex) : hold_(mutex.mutex_) {}
    ObjectLock(const ObjectLock&) = delete;
    ObjectLock& operator=(const ObjectLock&) = delete;

private:
    pybind11::gil_scoped_release unlocked_;  // first: the GIL goes before the mutex is taken
    std::lock_guard<std::mutex> hold_;
};

// One slice of a wait: waits at most `slice` (taking the object's lock itself) and returns
// whether the wait is over (the measurement has ended, or the object was released).
using WaitSlice = std::function<bool(std::chrono::milliseconds slice)>;

// Calls `slice` with slices of at most 50 ms until it reports the end or `timeout` seconds have
// passed (none: no limit), checking for signals with the GIL between slices, so that Ctrl-C ends
// the wait within about 50 ms. Returns whether the wait ended before the timeout. Throws
// pybind11::error_already_set with the exception a signal handler raised (KeyboardInterrupt).
// Called with the GIL held.
bool WaitInSlices(const WaitSlice& slice, std::optional<double> timeout);

// One slice of the wait for `measuring`'s background measurement (a Quorvane::RealSpectrum or
// SpectrumAnalyser), called without the GIL and under whatever lock the engine needs: waits at
// most `step` and returns whether nothing is pending any more.
template <typename Measuring>
bool MeasurementSlice(const Measuring& measuring, std::chrono::milliseconds step) {
    const auto start = std::chrono::steady_clock::now();
    if (measuring.WaitUntilMeasured(step)) {
        return true;
    }
    // The timed wait gives up only at its timeout: returning before it, it found nothing pending
    // (the measurement ended without a plan, the mode measures nothing, or the engine is released).
    return std::chrono::steady_clock::now() - start < step;
}

// One slice of the wait for the measurement of an object that other threads may call meanwhile:
// `ask(wait)` (MeasurementSlice() of the object's engine, say) runs under the object's lock for at
// most 5 ms; the rest of the slice is slept with neither the lock nor the GIL, so that the
// other threads' calls (a release() that ends the wait among them) take the lock between two asks.
template <typename Ask>
bool SharedMeasurementSlice(ObjectMutex& mutex, const Ask& ask, std::chrono::milliseconds step) {
    constexpr std::chrono::milliseconds kAsk{5};
    constexpr std::chrono::milliseconds kRest{20};
    {
        ObjectLock hold(mutex);
        if (ask(std::min(step, kAsk))) {
            return true;
        }
    }
    if (step > kAsk) {
        pybind11::gil_scoped_release unlocked;
        std::this_thread::sleep_for(std::min(step - kAsk, kRest));
    }
    return false;
}

// Waits as WaitInSlices() does, until `timeout` seconds have passed (none: no limit), for the
// measurement of an object that other threads may call meanwhile: each slice is a
// SharedMeasurementSlice() of `ask` under the object's `mutex`. Called with the GIL held.
template <typename Ask>
void WaitForSharedMeasurement(ObjectMutex& mutex, const Ask& ask, std::optional<double> timeout) {
    WaitInSlices([&](std::chrono::milliseconds step) { return SharedMeasurementSlice(mutex, ask, step); }, timeout);
}

// Waits as WaitInSlices() does, without a limit, for the measurement of `measuring`, which no other
// thread uses, and returns measuring.IsMeasured(). Called with the GIL held.
template <typename Measuring>
bool WaitForMeasurement(const Measuring& measuring) {
    WaitInSlices(
        [&measuring](std::chrono::milliseconds step) {
            pybind11::gil_scoped_release unlocked;
            return MeasurementSlice(measuring, step);
        },
        std::nullopt);
    return measuring.IsMeasured();
}

// Makes sure the process's wisdom has the plan of a transform of length n (what any engine of n
// plans), measured on the library's background planner while this thread waits in slices as
// WaitInSlices() does. On a signal's exception the measurement is abandoned and the exception
// thrown. Returns false, having waited, when the planner could not make the plan (the engine of
// n then measures it itself). Called with the GIL held.
bool MeasureIntoWisdom(std::int32_t n);

}  // namespace QuorvanePython

#endif
