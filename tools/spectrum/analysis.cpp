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

}  // namespace

double BinFrequency(std::size_t k, std::size_t n, double sampleRate) {
    return static_cast<double>(k) * sampleRate / static_cast<double>(n);
}

double ToDbfs(double magnitude) {
    return magnitude > 0.0 ? 20.0 * std::log10(magnitude) : -std::numeric_limits<double>::infinity();
}

Bin DescribeBin(const std::vector<double>& spectrum, std::size_t k, std::size_t n, double sampleRate) {
    return Bin{k, BinFrequency(k, n, sampleRate), spectrum[k], ToDbfs(spectrum[k])};
}

Peak RefinePeak(const std::vector<double>& spectrum, std::size_t k, std::size_t n, double sampleRate,
                WindowKind window) {
    const Bin bin = DescribeBin(spectrum, k, n, sampleRate);
    Peak peak{bin, 0.0, bin.frequencyHz, bin.magnitude, bin.dbfs};
    if (k == 0 || k + 1 >= spectrum.size() || !(bin.magnitude > 0.0)) {
        return peak;
    }
    const double left = spectrum[k - 1], centre = spectrum[k], right = spectrum[k + 1];
    double d = 0.0;
    double level = centre;
    if (window == WindowKind::Rectangular || window == WindowKind::Hann) {
        const double side = std::max(left, right);
        const double sign = right >= left ? 1.0 : -1.0;
        const double r = std::min(1.0, side / centre);
        double offset = window == WindowKind::Rectangular ? r / (1.0 + r) : (2.0 * r - 1.0) / (1.0 + r);
        offset = std::min(0.5, std::max(0.0, offset));
        const double response =
            window == WindowKind::Rectangular ? Sinc(offset) : Sinc(offset) / (1.0 - offset * offset);
        d = sign * offset;
        level = centre / response;
    } else {
        if (!(left > 0.0 && right > 0.0)) {
            return peak;
        }
        const double a = ToDbfs(left), b = ToDbfs(centre), c = ToDbfs(right);
        const double curvature = a - 2.0 * b + c;
        if (!(curvature < 0.0)) {
            return peak;
        }
        d = std::min(0.5, std::max(-0.5, 0.5 * (a - c) / curvature));
        level = std::pow(10.0, (b - 0.25 * (a - c) * d) / 20.0);
    }
    peak.offsetBins = d;
    peak.frequencyHz = (static_cast<double>(k) + d) * sampleRate / static_cast<double>(n);
    peak.magnitude = level;
    peak.dbfs = ToDbfs(level);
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
    std::stable_sort(maxima.begin(), maxima.end(),
                     [&](std::size_t a, std::size_t b) { return spectrum[a] > spectrum[b]; });
    if (maxima.size() > count) {
        maxima.resize(count);
    }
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
