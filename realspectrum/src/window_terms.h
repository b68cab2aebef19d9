// The windows' one definition: their cosine-sum coefficients and the periodic window they give.
// The engine builds its table of w[j] / sum(w) from it, and the analyser its window sums and the
// window's response to a tone between bins.
#ifndef QUORVANE_REALSPECTRUM_WINDOW_TERMS_H
#define QUORVANE_REALSPECTRUM_WINDOW_TERMS_H

#include <cstdint>
#include <memory>

#include "quorvane/RealSpectrum.h"

namespace Quorvane::Detail {

// a_0, a_1, ... of w[j] = sum_m (-1)^m a_m cos(2 pi m j / N), as RealSpectrum.h lists them.
constexpr int kMaxCosineTerms = 5;
struct CosineTerms {
    long double a[kMaxCosineTerms];
    int terms;
};

// The coefficients of `window`; std::invalid_argument("<who>: window value V is not one of the
// Window enumeration") for a value outside it.
CosineTerms CosineCoefficients(Window window, const char* who);

// w[j] for j = 0 .. n-1 (n >= 1) of the periodic window, in long double. The cosines come from one
// table of cos(2 pi p / n) for p = 0 .. n/2, indexed by m*j mod n folded onto that half, so no
// phase comes from a large argument and the window is exactly symmetric. Holds 16 * (1.5 n + 1)
// bytes while it runs.
std::unique_ptr<long double[]> PeriodicWindow(std::int32_t n, const CosineTerms& terms);

}  // namespace Quorvane::Detail

#endif
