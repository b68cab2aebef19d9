#include "analysis.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Spectrum {

namespace {

constexpr double kPi = 3.14159265358979323846;

double Sinc(double d) {
    return d == 0.0 ? 1.0 : std::sin(kPi * d) / (kPi * d);
}

// The cosine-sum coefficients a_m of each window, w[j] = sum_m (-1)^m a_m cos(2 pi m j / N): the
// same windows as the engine's.
std::vector<double> Coefficients(WindowKind window) {
    switch (window) {
        case WindowKind::Hann:
            return {0.5, 0.5};
        case WindowKind::Hamming:
            return {0.54, 0.46};
        case WindowKind::BlackmanHarris:
            return {0.35875, 0.48829, 0.14128, 0.01168};
        case WindowKind::FlatTop:
            return {0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368};
        case WindowKind::Rectangular:
            break;
    }
    return {1.0};
}

}  // namespace

double WindowResponse(WindowKind window, double d) {
    const std::vector<double> a = Coefficients(window);
    double response = a[0] * Sinc(d);
    for (std::size_t m = 1; m < a.size(); ++m) {
        const auto shift = static_cast<double>(m);
        response += 0.5 * a[m] * (Sinc(d - shift) + Sinc(d + shift));
    }
    return response / a[0];
}

double BinFrequency(std::size_t k, std::size_t n, double sampleRate) {
    return static_cast<double>(k) * sampleRate / static_cast<double>(n);
}

double ToDbfs(double magnitude) {
    return magnitude > 0.0 ? 20.0 * std::log10(magnitude) : -std::numeric_limits<double>::infinity();
}

double AmplitudeOfBin(double magnitude, std::size_t k, std::size_t n) noexcept {
    const std::size_t unpairedFrom = (n + 1) / 2;  // ceil(n/2): N/2 for even n; past the last bin for odd n
    return k >= 1 && k < unpairedFrom ? 2.0 * magnitude : magnitude;
}

double BinDbfs(double magnitude, std::size_t k, std::size_t n) {
    return ToDbfs(AmplitudeOfBin(magnitude, k, n));
}

Bin DescribeBin(const std::vector<double>& spectrum, std::size_t k, std::size_t n, double sampleRate) {
    return Bin{k, BinFrequency(k, n, sampleRate), spectrum[k], BinDbfs(spectrum[k], k, n)};
}

Peak RefinePeak(const std::vector<double>& spectrum, std::size_t k, std::size_t n, double sampleRate,
                WindowKind window) {
    const Bin bin = DescribeBin(spectrum, k, n, sampleRate);
    Peak peak{bin, 0.0, bin.frequencyHz, bin.magnitude, bin.dbfs};
    if (k == 0 || k + 1 >= spectrum.size() || !(bin.magnitude > 0.0)) {
        return peak;
    }
    const double left = spectrum[k - 1], centre = spectrum[k], right = spectrum[k + 1];
    // Neighbours equal to within rounding say nothing about the side: no single tone gives that
    // except one exactly on the bin (and which way to go would flip with the last bits).
    if (std::fabs(right - left) <= 1e-9 * centre) {
        return peak;
    }
    const double ratio = std::min(1.0, std::max(left, right) / centre);
    const double sign = right >= left ? 1.0 : -1.0;

    // |R(1 - d)| / |R(d)| grows from |R(1)| at d = 0 to 1 at d = 0.5: bisect for the ratio seen.
    double low = 0.0, high = 0.5;
    for (int i = 0; i < 60; ++i) {
        const double d = 0.5 * (low + high);
        (std::fabs(WindowResponse(window, 1.0 - d)) / std::fabs(WindowResponse(window, d)) < ratio ? low : high) = d;
    }
    const double d = 0.5 * (low + high);
    peak.offsetBins = sign * d;
    peak.frequencyHz = (static_cast<double>(k) + peak.offsetBins) * sampleRate / static_cast<double>(n);
    peak.magnitude = centre / std::fabs(WindowResponse(window, d));
    peak.dbfs = BinDbfs(peak.magnitude, k, n);
    return peak;
}

std::vector<Peak> StrongestPeaks(const std::vector<double>& spectrum, std::size_t n, double sampleRate,
                                 std::size_t count, WindowKind window) {
    std::vector<std::size_t> maxima;
    for (std::size_t k = 0; k < spectrum.size(); ++k) {
        const double m = spectrum[k];
        const bool aboveLeft = k == 0 || m > spectrum[k - 1];
        const bool aboveRight = k + 1 == spectrum.size() || m > spectrum[k + 1];
        if (m > 0.0 && aboveLeft && aboveRight) {
            maxima.push_back(k);
        }
    }
    // Only the first `count` are ordered (a noisy spectrum of N bins has about N/3 maxima); equal
    // magnitudes keep the order of their bins.
    const std::size_t kept = std::min(count, maxima.size());
    std::partial_sort(maxima.begin(), maxima.begin() + static_cast<std::ptrdiff_t>(kept), maxima.end(),
                      [&](std::size_t a, std::size_t b) {
                          return spectrum[a] > spectrum[b] || (spectrum[a] == spectrum[b] && a < b);
                      });
    maxima.resize(kept);
    std::vector<Peak> peaks;
    for (const std::size_t k : maxima) {
        peaks.push_back(RefinePeak(spectrum, k, n, sampleRate, window));
    }
    return peaks;
}

void SpectrumAverage::Add(const double* spectrum) noexcept {
    for (std::size_t k = 0; k < sumOfSquares_.size(); ++k) {
        sumOfSquares_[k] += spectrum[k] * spectrum[k];
    }
    ++count_;
}

std::vector<double> SpectrumAverage::Result() const {
    std::vector<double> average(sumOfSquares_.size());
    const double blocks = static_cast<double>(std::max<std::int64_t>(1, count_));
    for (std::size_t k = 0; k < average.size(); ++k) {
        average[k] = std::sqrt(sumOfSquares_[k] / blocks);
    }
    return average;
}

}  // namespace Spectrum
