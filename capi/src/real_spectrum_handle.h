// The C handle of a Quorvane::RealSpectrum, shared by the C interface's engine files.
#ifndef QUORVANE_REAL_SPECTRUM_HANDLE_H
#define QUORVANE_REAL_SPECTRUM_HANDLE_H

#include <cstdint>

#include "quorvane/RealSpectrum.h"
#include "quorvane/quorvane.h"

struct quorvane_real_spectrum {
    quorvane_real_spectrum(std::int32_t n, Quorvane::Window window) : engine(n, window) {}
    quorvane_real_spectrum(std::int32_t n, Quorvane::Window window, Quorvane::PlanningMode mode)
        : engine(n, window, mode) {}
    Quorvane::RealSpectrum engine;
};

#endif
