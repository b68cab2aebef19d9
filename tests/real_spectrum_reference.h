// An independent reference for RealSpectrum: the window from its textbook coefficients and a direct
// DFT of the windowed input, both in long double, and the error bound the engine is held to.
#ifndef QUORVANE_TESTS_REAL_SPECTRUM_REFERENCE_H
#define QUORVANE_TESTS_REAL_SPECTRUM_REFERENCE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quorvane/RealSpectrum.h"

namespace QuorvaneTest {

inline constexpr long double kReferencePi = 3.141592653589793238462643383279502884L;
inline constexpr double kReferenceEps = 2.220446049250313e-16;

// The periodic cosine-sum windows from their textbook coefficients, in long double.
inline std::vector<long double> ReferenceWindow(std::size_t n, Quorvane::Window window) {
    std::vector<long double> a;
    switch (window) {
        case Quorvane::Window::Rectangular:
            a = {1.0L};
            break;
        case Quorvane::Window::Hann:
            a = {0.5L, 0.5L};
            break;
        case Quorvane::Window::Hamming:
            a = {0.54L, 0.46L};
            break;
        case Quorvane::Window::BlackmanHarris:
            a = {0.35875L, 0.48829L, 0.14128L, 0.01168L};
            break;
        case Quorvane::Window::FlatTop:
            a = {0.21557895L, 0.41663158L, 0.277263158L, 0.083578947L, 0.006947368L};
            break;
    }
    if (n == 1) {
        return {1.0L};  // w[0] / sum(w) is 1 for every window
    }
    std::vector<long double> w(n, 0.0L);
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t m = 0; m < a.size(); ++m) {
            const long double c =
                std::cos(2.0L * kReferencePi * static_cast<long double>((m * j) % n) / static_cast<long double>(n));
            w[j] += (m % 2 == 0 ? a[m] : -a[m]) * c;
        }
    }
    return w;
}

// The value a sample stands for: int16_t scaled by 2^-15, float and double as they are.
inline long double ValueOf(std::int16_t x) {
    return static_cast<long double>(x) / 32768.0L;
}
inline long double ValueOf(float x) {
    return static_cast<long double>(x);
}
inline long double ValueOf(double x) {
    return static_cast<long double>(x);
}

// A sum with Neumaier's compensation: accurate to about one rounding whatever the number of terms,
// even where long double is no wider than double (valgrind computes it as double).
class CompensatedSum {
public:
    void Add(long double term) {
        const long double total = sum_ + term;
        compensation_ += std::fabs(sum_) >= std::fabs(term) ? (sum_ - total) + term : (term - total) + sum_;
        sum_ = total;
    }
    long double Value() const { return sum_ + compensation_; }

private:
    long double sum_ = 0.0L;
    long double compensation_ = 0.0L;
};

// |X_w[k]| / sum(w) for k = 0 .. N/2, and the error bound of each bin: the calculator's bound,
// eps * log2(N) * rms, taken of the windowed signal and scaled by N / sum(w) as the output is.
struct Reference {
    std::vector<long double> magnitudes;
    long double level;  // rms(w*x) * N / sum(w)
    double unit;        // eps * log2(N) * level
    double Tolerance(std::size_t k) const {
        return 4.0 * unit + 4.0 * kReferenceEps * static_cast<double>(magnitudes[k]);
    }
};

template <typename Sample>
inline Reference WindowedReference(const std::vector<Sample>& input, Quorvane::Window window) {
    const std::size_t n = input.size();
    const std::vector<long double> w = ReferenceWindow(n, window);
    std::vector<long double> x(n), cosTable(n), sinTable(n);
    CompensatedSum windowSum;
    long double energy = 0.0L;
    for (std::size_t j = 0; j < n; ++j) {
        x[j] = ValueOf(input[j]) * w[j];
        windowSum.Add(w[j]);
        energy += x[j] * x[j];
        const long double angle = 2.0L * kReferencePi * static_cast<long double>(j) / static_cast<long double>(n);
        cosTable[j] = std::cos(angle);
        sinTable[j] = std::sin(angle);
    }
    const long double sum = windowSum.Value();
    Reference reference;
    reference.magnitudes.resize(n / 2 + 1);
    for (std::size_t k = 0; k < reference.magnitudes.size(); ++k) {
        CompensatedSum re;
        CompensatedSum im;
        for (std::size_t j = 0, m = 0; j < n; ++j) {  // m = j*k mod n
            re.Add(x[j] * cosTable[m]);
            im.Add(-x[j] * sinTable[m]);
            m += k;
            if (m >= n) {
                m -= n;
            }
        }
        reference.magnitudes[k] = std::hypot(re.Value(), im.Value()) / sum;
    }
    const long double rms = std::sqrt(energy / static_cast<long double>(n));
    const double log2n = std::max(1.0, std::log2(static_cast<double>(n)));
    reference.level = rms * static_cast<long double>(n) / sum;
    reference.unit = kReferenceEps * log2n * static_cast<double>(reference.level);
    return reference;
}

}  // namespace QuorvaneTest

#endif
