#include "window_terms.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace Quorvane::Detail {

CosineTerms CosineCoefficients(Window window, const char* who) {
    switch (window) {
        case Window::Rectangular:
            return {{1.0L}, 1};
        case Window::Hann:
            return {{0.5L, 0.5L}, 2};
        case Window::Hamming:
            return {{0.54L, 0.46L}, 2};
        case Window::BlackmanHarris:
            return {{0.35875L, 0.48829L, 0.14128L, 0.01168L}, 4};
        case Window::FlatTop:
            return {{0.21557895L, 0.41663158L, 0.277263158L, 0.083578947L, 0.006947368L}, 5};
    }
    throw std::invalid_argument(std::string(who) + ": window value " + std::to_string(static_cast<int>(window)) +
                                " is not one of the Window enumeration");
}

namespace {

// cos(2*pi*p/n) for 0 <= p <= n/2, always from an argument of at most pi/4, where the sine and
// cosine need no argument reduction (which took most of the time of a large window): with
// u = 4p, the angle is u/n quarter turns, and its octant says which of the two it is.
long double CosineOfSteps(std::size_t p, std::size_t n) noexcept {
    const long double quarterTurn = 1.570796326794896619231321691639751442L;  // pi/2
    const auto ratio = [n](std::size_t numerator) {
        return static_cast<long double>(numerator) / static_cast<long double>(n);
    };
    const std::size_t u = 4 * p;  // at most 2n
    if (2 * u <= n) {
        return std::cos(quarterTurn * ratio(u));
    }
    if (u <= n) {
        return std::sin(quarterTurn * ratio(n - u));
    }
    if (2 * u <= 3 * n) {
        return -std::sin(quarterTurn * ratio(u - n));
    }
    return -std::cos(quarterTurn * ratio(2 * n - u));
}

}  // namespace

std::unique_ptr<long double[]> PeriodicWindow(std::int32_t n, const CosineTerms& terms) {
    const auto count = static_cast<std::size_t>(n);
    std::unique_ptr<long double[]> cosines(new long double[count / 2 + 1]);
    for (std::size_t p = 0; p <= count / 2; ++p) {
        cosines[p] = CosineOfSteps(p, count);
    }
    // Term m at sample j needs cos(2*pi*(m*j mod n)/n): each term's phase steps by m, wrapping at n.
    std::size_t phases[kMaxCosineTerms] = {};
    std::unique_ptr<long double[]> window(new long double[count]);
    for (std::size_t j = 0; j < count; ++j) {
        long double w = 0.0L;
        for (int m = 0; m < terms.terms; ++m) {
            const std::size_t phase = phases[m];
            const long double c = cosines[phase <= count / 2 ? phase : count - phase];
            w += (m % 2 == 0 ? terms.a[m] : -terms.a[m]) * c;
            phases[m] = phase + static_cast<std::size_t>(m) % count;
            if (phases[m] >= count) {
                phases[m] -= count;
            }
        }
        window[j] = w;
    }
    return window;
}

}  // namespace Quorvane::Detail
