/*
 * Implements the two engines behind MakeEngine() and the translation from the tool's options to
 * the library's enums. One engine quantises a block to 16 bits and computes it through arrays
 * shared with an FFTCalculator; the other hands the doubles straight to a RealSpectrum. Both take
 * n samples and write n / 2 + 1 magnitudes to the caller's buffer, so 4096 samples need room for
 * 2049.
 */
#include "engine.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "quorvane/FFTCalculator.h"
#include "quorvane/RealSpectrum.h"

namespace Spectrum {

namespace {

class CalculatorEngine final : public Engine {
public:
    explicit CalculatorEngine(std::int32_t n)
        : samples_(Quorvane::Runtime::Int16Array::New(n)),
          spectrum_(Quorvane::Runtime::DoubleArray::New(n / 2 + 1)),
          calculator_(n, samples_, spectrum_) {}

    void Compute(const double* block, double* spectrum) override {
        std::int16_t* samples = samples_.Data();
        const std::int32_t n = samples_.Length();
        for (std::int32_t j = 0; j < n; ++j) {
            samples[j] = ToInt16Sample(block[j]);
        }
        calculator_.Calculate();
        std::copy(spectrum_.Data(), spectrum_.Data() + spectrum_.Length(), spectrum);
    }

private:
    Quorvane::Runtime::Int16Array samples_;
    Quorvane::Runtime::DoubleArray spectrum_;
    // Must stay declared after the two arrays: members are built in declaration order, and this
    // one is constructed from them.
    Quorvane::FFTCalculator calculator_;
};

class RealEngine final : public Engine {
public:
    // EstimateThenMeasure is reduced to Estimate here, so a caller who wants the measurement has
    // to arrange it separately, going by IsMeasured().
    RealEngine(std::int32_t n, WindowKind window, Quorvane::PlanningMode mode)
        : n_(n),
          spectrum_(n, LibraryWindow(window),
                    mode == Quorvane::PlanningMode::Measure ? mode : Quorvane::PlanningMode::Estimate) {}

    void Compute(const double* block, double* spectrum) override { spectrum_.Compute(block, n_, spectrum, n_ / 2 + 1); }
    bool IsMeasured() const noexcept override { return spectrum_.IsMeasured(); }

private:
    std::int32_t n_;
    Quorvane::RealSpectrum spectrum_;
};

}  // namespace

Quorvane::PlanningMode LibraryMode(PlanningOptions::Mode mode) noexcept {
    switch (mode) {
        case PlanningOptions::Mode::Measure:
            return Quorvane::PlanningMode::Measure;
        case PlanningOptions::Mode::Estimate:
            return Quorvane::PlanningMode::Estimate;
        case PlanningOptions::Mode::EstimateThenMeasure:
            break;
    }
    // Reached for EstimateThenMeasure, and also for a value outside the enumerators.
    return Quorvane::PlanningMode::EstimateThenMeasure;
}

Quorvane::Window LibraryWindow(WindowKind window) noexcept {
    switch (window) {
        case WindowKind::Hann:
            return Quorvane::Window::Hann;
        case WindowKind::Hamming:
            return Quorvane::Window::Hamming;
        case WindowKind::BlackmanHarris:
            return Quorvane::Window::BlackmanHarris;
        case WindowKind::FlatTop:
            return Quorvane::Window::FlatTop;
        case WindowKind::Rectangular:
            break;
    }
    return Quorvane::Window::Rectangular;
}

int DefaultThreads() noexcept {
    // The cores this process may run on (taskset, cgroups' cpusets), else all the machine's.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int cores = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
                          ? CPU_COUNT(&allowed)
                          : static_cast<int>(std::thread::hardware_concurrency());  // 0 when unknown
    // The lower bound turns an unknown count of 0 into one thread; the upper one holds a 64-core
    // machine to 8.
    return std::min(8, std::max(1, cores));
}

std::int16_t ToInt16Sample(double x) noexcept {
    const double scaled = std::nearbyint(x * 32768.0);
    // The argument order settles NaN: std::max returns its first argument when the comparison is
    // false, so NaN becomes -32768 instead of reaching the cast, where it would be undefined.
    return static_cast<std::int16_t>(std::min(32767.0, std::max(-32768.0, scaled)));
}

// The calculator engine takes neither window nor mode, so both are ignored for that kind.
std::unique_ptr<Engine> MakeEngine(EngineKind kind, WindowKind window, std::int32_t n, Quorvane::PlanningMode mode) {
    if (kind == EngineKind::Calculator) {
        return std::make_unique<CalculatorEngine>(n);
    }
    return std::make_unique<RealEngine>(n, window, mode);
}

}  // namespace Spectrum
