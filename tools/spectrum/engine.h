// The code that turns one block of samples into its magnitude spectrum, and the threads that the
// library's analyser computes many blocks on.
#ifndef QUORVANE_SPECTRUM_ENGINE_H
#define QUORVANE_SPECTRUM_ENGINE_H

#include <cstdint>
#include <memory>

#include "options.h"
#include "quorvane/RealSpectrum.h"

namespace Spectrum {

class Engine {
public:
    virtual ~Engine() = default;
    Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // block: N samples at full scale 1.0; spectrum: N/2 + 1 magnitudes |X_w[k]| / sum(w).
    virtual void Compute(const double* block, double* spectrum) = 0;
    // Whether Compute() runs a measured plan (its own, or the wisdom's).
    virtual bool IsMeasured() const noexcept { return true; }
};

// Plans for blocks of n samples: Measure (FFTW_MEASURE: from microseconds to seconds) or, for
// Estimate and EstimateThenMeasure, the wisdom's plan or FFTW_ESTIMATE's (the real engine only;
// the calculator engine always measures). The engine never measures in the background.
std::unique_ptr<Engine> MakeEngine(EngineKind kind, WindowKind window, std::int32_t n, Quorvane::PlanningMode mode);

// The library's planning mode for --planning.
Quorvane::PlanningMode LibraryMode(PlanningOptions::Mode mode) noexcept;

// The library's window of that name.
Quorvane::Window LibraryWindow(WindowKind window) noexcept;

// The threads to use when --threads is not given: the cores this process may use, at most 8.
int DefaultThreads() noexcept;

// What the calculator engine feeds FFTCalculator: x * 2^15 rounded to the nearest integer (halves
// to even) and clipped to -32768 .. 32767.
std::int16_t ToInt16Sample(double x) noexcept;

}  // namespace Spectrum

#endif
