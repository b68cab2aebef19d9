/*
 * Holds the cosine coefficients of each window and derives from them the squared sum over the sum
 * of squares, rebuilding the window sample by sample without storing it.
 */
#include "window_sums.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace Quorvane::Detail {

CosineTerms CosineCoefficients(Window window) {
    switch (window) {
        case Window::Rectangular:
            return {{1.0}, 1};
        case Window::Hann:
            return {{0.5, 0.5}, 2};
        case Window::Hamming:
            return {{0.54, 0.46}, 2};
        case Window::BlackmanHarris:
            return {{0.35875, 0.48829, 0.14128, 0.01168}, 4};
        case Window::FlatTop:
            return {{0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368}, 5};
    }
    throw std::invalid_argument("window value " + std::to_string(static_cast<int>(window)) +
                                " is not one of the Window enumeration");
}

long double SquaredSumOverSumOfSquares(Window window, std::int32_t n) {
    // Looked up before the length 1 shortcut, so a value outside the enumeration throws for every
    // n.
    const CosineTerms terms = CosineCoefficients(window);
    if (n == 1) {
        return 1.0L;
    }
    const long double pi = 3.141592653589793238462643383279502884L;
    long double sum = 0.0L, squares = 0.0L;
    for (std::int32_t j = 0; j < n; ++j) {
        long double w = 0.0L;
        for (int m = 0; m < terms.terms; ++m) {
            // m*j mod n keeps the argument small, so the phase is exact.
            const auto phase = static_cast<long double>((static_cast<std::int64_t>(m) * j) % n);
            const long double c = std::cos(2.0L * pi * phase / static_cast<long double>(n));
            w += (m % 2 == 0 ? 1.0L : -1.0L) * static_cast<long double>(terms.a[m]) * c;
        }
        sum += w;
        squares += w * w;
    }
    // Hann with n = 4 has samples 0, 0.5, 1, 0.5: the sum is 2, the squares add to 1.5, and the
    // result is 4 / 1.5, about 2.67.
    return sum * sum / squares;
}

}  // namespace Quorvane::Detail
