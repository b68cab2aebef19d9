// Refined peaks: the two-bin ratio method on the window's own response.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "quorvane/SpectrumAnalyser.h"
#include "quorvane/runtime/errors.h"
#include "window_terms.h"

namespace Quorvane {

namespace {

constexpr double kPi = 3.14159265358979323846;

double Sinc(double d) noexcept {
    return d == 0.0 ? 1.0 : std::sin(kPi * d) / (kPi * d);
}

// The window's coefficients in double, as the response is evaluated.
struct Terms {
    double a[5];
    int terms;
};

Terms TermsOf(Window window, const char* function) {
    const Detail::CosineTerms exact = Detail::CosineCoefficients(window, function);
    Terms terms{{}, exact.terms};
    for (int m = 0; m < exact.terms; ++m) {
        terms.a[m] = static_cast<double>(exact.a[m]);  // each coefficient is the double nearest its decimal
    }
    return terms;
}

double Response(const Terms& terms, double d) noexcept {
    double response = terms.a[0] * Sinc(d);
    for (int m = 1; m < terms.terms; ++m) {
        const auto shift = static_cast<double>(m);
        response += 0.5 * terms.a[m] * (Sinc(d - shift) + Sinc(d + shift));
    }
    return response / terms.a[0];
}

void CheckSpectrum(const double* spectrum, std::int32_t bins, const char* function) {
    if (spectrum == nullptr) {
        throw Runtime::NullReferenceException(std::string(function) + ": the spectrum pointer is null");
    }
    if (bins < 1) {
        throw Runtime::InvalidLengthException(
            std::string(function) + ": a spectrum has at least 1 bin, got " + std::to_string(bins), bins);
    }
}

// RefinePeak once the arguments are known to be good.
Peak Refine(const double* spectrum, std::int32_t bins, std::int32_t k, const Terms& terms) noexcept {
    const double centre = spectrum[k];
    Peak peak{k, static_cast<double>(k), centre, false};
    if (k == 0 || k + 1 >= bins || !(centre > 0.0)) {
        return peak;
    }
    const double left = spectrum[k - 1], right = spectrum[k + 1];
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
        (std::fabs(Response(terms, 1.0 - d)) / std::fabs(Response(terms, d)) < ratio ? low : high) = d;
    }
    const double d = 0.5 * (low + high);
    peak.position = static_cast<double>(k) + sign * d;
    peak.level = centre / std::fabs(Response(terms, d));
    peak.refined = true;
    return peak;
}

}  // namespace

double WindowResponse(Window window, double d) {
    return Response(TermsOf(window, "WindowResponse"), d);
}

Peak RefinePeak(const double* spectrum, std::int32_t bins, std::int32_t k, Window window) {
    CheckSpectrum(spectrum, bins, "RefinePeak");
    if (k < 0 || k >= bins) {
        throw Runtime::IndexOutOfRangeException(k, bins);
    }
    return Refine(spectrum, bins, k, TermsOf(window, "RefinePeak"));
}

std::int32_t StrongestPeaks(const double* spectrum, std::int32_t bins, Window window, std::int32_t count, Peak* peaks) {
    CheckSpectrum(spectrum, bins, "StrongestPeaks");
    if (count < 0) {
        throw Runtime::InvalidLengthException(
            "StrongestPeaks: the count must not be negative, got " + std::to_string(count), count);
    }
    if (peaks == nullptr && count > 0) {
        throw Runtime::NullReferenceException("StrongestPeaks: the peaks pointer is null");
    }
    const Terms terms = TermsOf(window, "StrongestPeaks");
    std::vector<std::int32_t> maxima;
    for (std::int32_t k = 0; k < bins; ++k) {
        const double m = spectrum[k];
        const bool aboveLeft = k == 0 || m > spectrum[k - 1];
        const bool aboveRight = k + 1 == bins || m > spectrum[k + 1];
        if (m > 0.0 && aboveLeft && aboveRight) {
            maxima.push_back(k);
        }
    }
    std::stable_sort(maxima.begin(), maxima.end(),
                     [&](std::int32_t a, std::int32_t b) { return spectrum[a] > spectrum[b]; });
    const auto found = static_cast<std::int32_t>(std::min<std::size_t>(maxima.size(), static_cast<std::size_t>(count)));
    for (std::int32_t i = 0; i < found; ++i) {
        peaks[i] = Refine(spectrum, bins, maxima[static_cast<std::size_t>(i)], terms);
    }
    return found;
}

}  // namespace Quorvane
