#include "locks.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "quorvane/RealSpectrum.h"

namespace py = pybind11;

namespace QuorvanePython {

bool WaitInSlices(const WaitSlice& slice, std::optional<double> timeout) {
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds kSlice{50};
    // Beyond about 30,000 years a timeout is no limit (and would overflow the clock).
    const bool limited = timeout && *timeout < 1e12;
    const Clock::time_point deadline =
        limited ? Clock::now() + std::chrono::microseconds(static_cast<std::int64_t>(std::ceil(*timeout * 1e6)))
                : Clock::time_point::max();
    for (;;) {
        std::chrono::milliseconds step = kSlice;
        if (limited) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            step = std::clamp(left, std::chrono::milliseconds{0}, kSlice);
        }
        if (slice(step)) {
            return true;
        }
        if (PyErr_CheckSignals() != 0) {
            throw py::error_already_set();
        }
        if (limited && Clock::now() >= deadline) {
            return false;
        }
    }
}

bool MeasureIntoWisdom(std::int32_t n) {
    std::unique_ptr<Quorvane::RealSpectrum> probe;
    {
        py::gil_scoped_release unlocked;
        // The rectangular window computes no table: the probe is FFTW's arrays and the estimate
        // plan, and the measurement it starts (none when the wisdom has n already).
        probe = std::make_unique<Quorvane::RealSpectrum>(n, Quorvane::Window::Rectangular,
                                                         Quorvane::PlanningMode::EstimateThenMeasure);
    }
    try {
        const bool measured = WaitForMeasurement(*probe);
        py::gil_scoped_release unlocked;
        probe.reset();
        return measured;
    } catch (...) {
        py::gil_scoped_release unlocked;
        probe.reset();  // never waits: the pending measurement is abandoned
        throw;
    }
}

}  // namespace QuorvanePython
