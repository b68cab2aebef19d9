// The analyser's view of the windows: their cosine-sum coefficients (as RealSpectrum.h lists them)
// and the sums that the Density scaling and the peak refinement need.
#ifndef QUORVANE_ANALYSER_WINDOW_SUMS_H
#define QUORVANE_ANALYSER_WINDOW_SUMS_H

#include <cstdint>

#include "quorvane/RealSpectrum.h"

namespace Quorvane::Detail {

struct CosineTerms {
    double a[5];
    int terms;
};

// a_0, a_1, ... of w[j] = sum_m (-1)^m a_m cos(2 pi m j / N); std::invalid_argument for a value
// outside the enumeration.
CosineTerms CosineCoefficients(Window window);

// (sum_j w[j])^2 / sum_j w[j]^2 for the periodic window of length n, in long double; 1 for n = 1
// (where the engine takes w[0] as 1 for every window).
long double SquaredSumOverSumOfSquares(Window window, std::int32_t n);

}  // namespace Quorvane::Detail

#endif
