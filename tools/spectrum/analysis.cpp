#include "analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Spectrum {

double BinFrequency(std::size_t k, std::size_t n, double sampleRate) {
    return static_cast<double>(k) * sampleRate / static_cast<double>(n);
}

double ToDbfs(double magnitude) {
    return magnitude > 0.0 ? 20.0 * std::log10(magnitude) : -std::numeric_limits<double>::infinity();
}

Bin DescribeBin(const std::vector<double>& spectrum, std::size_t k, std::size_t n, double sampleRate) {
    return Bin{k, BinFrequency(k, n, sampleRate), spectrum[k], ToDbfs(spectrum[k])};
}

std::vector<Bin> StrongestPeaks(const std::vector<double>& spectrum, std::size_t n, double sampleRate,
                                std::size_t count) {
    std::vector<Bin> peaks;
    for (std::size_t k = 0; k < spectrum.size(); ++k) {
        const double m = spectrum[k];
        const bool aboveLeft = k == 0 || m > spectrum[k - 1];
        const bool aboveRight = k + 1 == spectrum.size() || m > spectrum[k + 1];
        if (m > 0.0 && aboveLeft && aboveRight) {
            peaks.push_back(DescribeBin(spectrum, k, n, sampleRate));
        }
    }
    // Strongest first, equal ones in bin order; only the first `count` need sorting.
    const auto stronger = [](const Bin& a, const Bin& b) {
        return a.magnitude > b.magnitude || (a.magnitude == b.magnitude && a.index < b.index);
    };
    const std::size_t kept = std::min(count, peaks.size());
    std::partial_sort(peaks.begin(), peaks.begin() + static_cast<std::ptrdiff_t>(kept), peaks.end(), stronger);
    peaks.resize(kept);
    return peaks;
}

}  // namespace Spectrum
