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

// The largest share of the tone's own response that its mirror images may add to either bin the
// ratio uses (at most about 0.45 dB on the level; see docs/accuracy.md for the errors measured).
constexpr double kImageTolerance = 5e-2;

// Local maxima below this fraction of the largest bin are rounding noise of the transform.
constexpr double kNoiseFloor = 1e-13;

// A spectrum whose bins all lie within this fraction of the largest is flat: no bin is a peak.
constexpr double kFlatTolerance = 1e-9;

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
    const double position = static_cast<double>(k) + sign * d;
    // A real signal's spectrum is the tone's response plus its mirror images at -t (folded at DC)
    // and at 2 (bins - 1) - t (folded at Nyquist), added with the tone's unknown phase, so a
    // magnitude spectrum cannot subtract them. The images also move the estimate itself, so their
    // share is bounded over every tone position t in k - 0.5 .. k + 0.5 that the maximum at k
    // allows: where it could move either bin used by more than kImageTolerance of the tone's own
    // share, the ratio above is not to be trusted.
    const double nyquist2 = 2.0 * static_cast<double>(bins - 1);
    for (const double j : {static_cast<double>(k), static_cast<double>(k) + sign}) {
        double image = 0.0;
        for (int step = -4; step <= 4; ++step) {
            const double t = static_cast<double>(k) + 0.125 * static_cast<double>(step);
            image = std::max(image, std::fabs(Response(terms, j + t)) + std::fabs(Response(terms, nyquist2 - t - j)));
        }
        if (image > kImageTolerance * std::fabs(Response(terms, j - position))) {
            return peak;
        }
    }
    peak.position = position;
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
    return StrongestPeaks(spectrum, bins, window, count, peaks, 0, bins - 1);
}

std::int32_t StrongestPeaks(const double* spectrum, std::int32_t bins, Window window, std::int32_t count, Peak* peaks,
                            std::int32_t firstBin, std::int32_t lastBin) {
    CheckSpectrum(spectrum, bins, "StrongestPeaks");
    if (firstBin < 0 || firstBin >= bins) {
        throw Runtime::IndexOutOfRangeException(firstBin, bins);
    }
    if (lastBin < firstBin || lastBin >= bins) {
        throw Runtime::IndexOutOfRangeException(lastBin, bins);
    }
    if (count < 0) {
        throw Runtime::InvalidLengthException(
            "StrongestPeaks: the count must not be negative, got " + std::to_string(count), count);
    }
    if (peaks == nullptr && count > 0) {
        throw Runtime::NullReferenceException("StrongestPeaks: the peaks pointer is null");
    }
    const Terms terms = TermsOf(window, "StrongestPeaks");
    const auto [lowest, highest] = std::minmax_element(spectrum, spectrum + bins);
    if (!(*highest > 0.0) || *highest - *lowest <= kFlatTolerance * *highest) {
        return 0;  // silent or flat
    }
    const double floor = kNoiseFloor * *highest;
    std::vector<std::int32_t> maxima;
    // A run of equal bins above both its neighbours is one maximum, at its first bin: a tone one
    // bin from DC gives |X[0]| = |X[1]| exactly for some phases.
    for (std::int32_t k = 0, end = 0; k < bins; k = end) {
        const double m = spectrum[k];
        end = k + 1;
        while (end < bins && spectrum[end] == m) {
            ++end;
        }
        const bool aboveLeft = k == 0 || m > spectrum[k - 1];
        const bool aboveRight = end == bins || m > spectrum[end];
        if (m > floor && aboveLeft && aboveRight && k >= firstBin && k <= lastBin) {
            maxima.push_back(k);
        }
    }
    // Only the first `count` are ordered (a noisy spectrum of B bins has about B/3 maxima); equal
    // magnitudes keep the order of their bins.
    const auto found = static_cast<std::int32_t>(std::min<std::size_t>(maxima.size(), static_cast<std::size_t>(count)));
    std::partial_sort(maxima.begin(), maxima.begin() + found, maxima.end(), [&](std::int32_t a, std::int32_t b) {
        return spectrum[a] > spectrum[b] || (spectrum[a] == spectrum[b] && a < b);
    });
    for (std::int32_t i = 0; i < found; ++i) {
        peaks[i] = Refine(spectrum, bins, maxima[static_cast<std::size_t>(i)], terms);
    }
    return found;
}

}  // namespace Quorvane
