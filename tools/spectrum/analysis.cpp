#include "analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "engine.h"
#include "quorvane/SpectrumAnalyser.h"

namespace Spectrum {

Levels LevelsOf(std::vector<double> magnitude, std::int32_t n) {
    // The Amplitude scaling does not depend on the window (only Density does).
    const Quorvane::SpectrumScale scale(n, Quorvane::Window::Rectangular, Quorvane::Scaling::Amplitude);
    Levels levels{std::move(magnitude), {}};
    levels.amplitude.resize(levels.magnitude.size());
    const auto length = static_cast<std::int32_t>(levels.magnitude.size());
    scale.Apply(levels.magnitude.data(), length, levels.amplitude.data(), length);
    return levels;
}

double BinFrequency(std::size_t k, std::size_t n, double sampleRate) {
    return static_cast<double>(k) * sampleRate / static_cast<double>(n);
}

double ToDbfs(double amplitude) {
    return amplitude > 0.0 ? 20.0 * std::log10(amplitude) : -std::numeric_limits<double>::infinity();
}

Bin DescribeBin(const Levels& levels, std::size_t k, std::size_t n, double sampleRate) {
    return Bin{k, BinFrequency(k, n, sampleRate), levels.magnitude[k], ToDbfs(levels.amplitude[k])};
}

std::vector<Peak> StrongestPeaks(const Levels& levels, std::size_t n, double sampleRate, std::size_t count,
                                 WindowKind window) {
    const auto bins = static_cast<std::int32_t>(levels.magnitude.size());
    const auto wanted = static_cast<std::int32_t>(std::min(count, levels.magnitude.size()));
    std::vector<Quorvane::Peak> found(static_cast<std::size_t>(wanted));
    found.resize(static_cast<std::size_t>(
        Quorvane::StrongestPeaks(levels.magnitude.data(), bins, LibraryWindow(window), wanted, found.data())));
    const Quorvane::SpectrumScale amplitude(static_cast<std::int32_t>(n), Quorvane::Window::Rectangular,
                                            Quorvane::Scaling::Amplitude);
    std::vector<Peak> peaks;
    for (const Quorvane::Peak& p : found) {
        const Bin bin = DescribeBin(levels, static_cast<std::size_t>(p.bin), n, sampleRate);
        peaks.push_back(
            Peak{bin, p.position * sampleRate / static_cast<double>(n), p.level, ToDbfs(amplitude.Of(p.bin, p.level))});
    }
    return peaks;
}

}  // namespace Spectrum
