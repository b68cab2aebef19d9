// The names by which Python code picks the library's windows, scalings, averages and channel
// mixes, and back.
#ifndef QUORVANE_PYTHON_NAMES_H
#define QUORVANE_PYTHON_NAMES_H

#include <string>

#include "quorvane/RealSpectrum.h"
#include "quorvane/SpectrumAnalyser.h"

namespace QuorvanePython {

// "rect", "hann", "hamming", "blackman-harris", "flattop" (quorvane-spectrum's --window names),
// and scipy's "boxcar" and "blackmanharris" (and "rectangular"). ValueError naming `who` and the
// names otherwise.
Quorvane::Window WindowFromName(const std::string& name, const char* who);
// "magnitude", "amplitude", "power", "density".
Quorvane::Scaling ScalingFromName(const std::string& name);
// "none", "mean", "exponential", "peak-hold".
Quorvane::Averaging AveragingFromName(const std::string& name);
// "one", "mean".
Quorvane::ChannelMix MixFromName(const std::string& name);
// "measure", "estimate", "estimate-then-measure"; ValueError naming `who` otherwise.
Quorvane::PlanningMode PlanningFromName(const std::string& name, const char* who);
const char* NameOf(Quorvane::PlanningMode mode) noexcept;

const char* NameOf(Quorvane::Window window) noexcept;
const char* NameOf(Quorvane::Scaling scaling) noexcept;
const char* NameOf(Quorvane::Averaging averaging) noexcept;
const char* NameOf(Quorvane::ChannelMix mix) noexcept;

}  // namespace QuorvanePython

#endif
