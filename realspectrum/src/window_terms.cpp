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

std::unique_ptr<long double[]> PeriodicWindow(std::int32_t n, const CosineTerms& terms) {
    const auto count = static_cast<std::size_t>(n);
    const long double pi = 3.141592653589793238462643383279502884L;
    std::unique_ptr<long double[]> cosines(new long double[count / 2 + 1]);
    for (std::size_t p = 0; p <= count / 2; ++p) {
        cosines[p] = std::cos(2.0L * pi * static_cast<long double>(p) / static_cast<long double>(count));
    }
    std::unique_ptr<long double[]> window(new long double[count]);
    for (std::size_t j = 0; j < count; ++j) {
        long double w = 0.0L;
        for (int m = 0; m < terms.terms; ++m) {
            const std::size_t phase = (static_cast<std::size_t>(m) * j) % count;
            const long double c = cosines[phase <= count / 2 ? phase : count - phase];
            w += (m % 2 == 0 ? terms.a[m] : -terms.a[m]) * c;
        }
        window[j] = w;
    }
    return window;
}

}  // namespace Quorvane::Detail
