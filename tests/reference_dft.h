// An independent reference for the calculator: a direct DFT in long double of the scaled samples.
#ifndef QUORVANE_TESTS_REFERENCE_DFT_H
#define QUORVANE_TESTS_REFERENCE_DFT_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace QuorvaneTest {

// |X[k]| / N for k = 0 .. N/2 of x[j] = samples[j] / 32768, computed in long double with exact
// twiddle factors (a table indexed j*k mod N, so no phase comes from a large argument). Lengths
// up to 256 and all that are not powers of two use the direct sum; larger powers of two use an
// iterative radix-2 FFT, whose error in long double is still far below that of a double FFT.
inline std::vector<long double> ReferenceMagnitudes(const std::vector<std::int16_t>& samples) {
    const std::size_t n = samples.size();
    const long double pi = 3.141592653589793238462643383279502884L;
    std::vector<long double> cosTable(n), sinTable(n);
    for (std::size_t m = 0; m < n; ++m) {
        const long double angle = 2.0L * pi * static_cast<long double>(m) / static_cast<long double>(n);
        cosTable[m] = std::cos(angle);
        sinTable[m] = std::sin(angle);
    }
    std::vector<long double> magnitudes(n / 2 + 1);
    const bool powerOfTwo = n != 0 && (n & (n - 1)) == 0;
    if (powerOfTwo && n > 256) {
        std::vector<long double> re(n), im(n, 0.0L);
        for (std::size_t j = 0, reversed = 0; j < n; ++j) {  // bit-reversed order
            re[reversed] = static_cast<long double>(samples[j]) / 32768.0L;
            std::size_t bit = n >> 1;
            for (; reversed & bit; bit >>= 1) {
                reversed ^= bit;
            }
            reversed |= bit;
        }
        for (std::size_t half = 1; half < n; half *= 2) {
            const std::size_t stride = n / (2 * half);
            for (std::size_t start = 0; start < n; start += 2 * half) {
                for (std::size_t j = 0; j < half; ++j) {
                    const long double wr = cosTable[j * stride];
                    const long double wi = -sinTable[j * stride];
                    const std::size_t a = start + j;
                    const std::size_t b = a + half;
                    const long double tr = re[b] * wr - im[b] * wi;
                    const long double ti = re[b] * wi + im[b] * wr;
                    re[b] = re[a] - tr;
                    im[b] = im[a] - ti;
                    re[a] += tr;
                    im[a] += ti;
                }
            }
        }
        for (std::size_t k = 0; k < magnitudes.size(); ++k) {
            magnitudes[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]) / static_cast<long double>(n);
        }
        return magnitudes;
    }
    for (std::size_t k = 0; k < magnitudes.size(); ++k) {
        long double re = 0.0L;
        long double im = 0.0L;
        std::size_t m = 0;  // j*k mod n
        for (std::size_t j = 0; j < n; ++j) {
            const long double x = static_cast<long double>(samples[j]) / 32768.0L;
            re += x * cosTable[m];
            im -= x * sinTable[m];
            m += k;
            if (m >= n) {
                m -= n;
            }
        }
        magnitudes[k] = std::sqrt(re * re + im * im) / static_cast<long double>(n);
    }
    return magnitudes;
}

// Root mean square of the scaled samples.
inline double RmsLevel(const std::vector<std::int16_t>& samples) {
    long double sum = 0.0L;
    for (const std::int16_t s : samples) {
        const long double x = static_cast<long double>(s) / 32768.0L;
        sum += x * x;
    }
    return samples.empty() ? 0.0 : static_cast<double>(std::sqrt(sum / static_cast<long double>(samples.size())));
}

// A bound on the error of one bin: FFTW's transform error grows like eps * log2(N) relative to the
// signal's L2 norm, which after division by N is eps * log2(N) * rms per bin; the final square
// root and division add a few ulps of the value itself.
inline double MagnitudeTolerance(std::size_t n, double rms, double value) {
    const double eps = 2.220446049250313e-16;
    const double log2n = std::max(1.0, std::log2(static_cast<double>(n)));
    return 4.0 * eps * log2n * rms + 4.0 * eps * value;
}

}  // namespace QuorvaneTest

#endif
