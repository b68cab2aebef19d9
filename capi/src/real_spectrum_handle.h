// The C handle of a Quorvane::RealSpectrum, shared by the C interface's engine files.
#ifndef QUORVANE_REAL_SPECTRUM_HANDLE_H
#define QUORVANE_REAL_SPECTRUM_HANDLE_H

#include <atomic>
#include <cstdint>

#include "quorvane/RealSpectrum.h"
#include "quorvane/quorvane.h"

namespace Quorvane::Detail {
// Engines made and not yet destroyed, for quorvane_real_spectrum_live_count().
inline std::atomic<std::int64_t> liveRealSpectra{0};
}  // namespace Quorvane::Detail

struct quorvane_real_spectrum {
    // Counted once the engine is made, so a constructor that throws leaves the count as it was.
    quorvane_real_spectrum(std::int32_t n, Quorvane::Window window) : engine(n, window) { Counted(); }
    quorvane_real_spectrum(std::int32_t n, Quorvane::Window window, Quorvane::PlanningMode mode)
        : engine(n, window, mode) {
        Counted();
    }
    ~quorvane_real_spectrum() { Quorvane::Detail::liveRealSpectra.fetch_sub(1, std::memory_order_relaxed); }
    quorvane_real_spectrum(const quorvane_real_spectrum&) = delete;
    quorvane_real_spectrum& operator=(const quorvane_real_spectrum&) = delete;

    Quorvane::RealSpectrum engine;

private:
    static void Counted() noexcept { Quorvane::Detail::liveRealSpectra.fetch_add(1, std::memory_order_relaxed); }
};

#endif
