// The windows' one definition: their cosine-sum coefficients and the periodic window they give.
// The engine builds its table of w[j] / sum(w) from it, and the analyser its window sums and the
// window's response to a tone between bins.
#ifndef QUORVANE_REALSPECTRUM_WINDOW_TERMS_H
#define QUORVANE_REALSPECTRUM_WINDOW_TERMS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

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

// cos(2 pi p / n) in long double for 0 <= p <= n/2, from an argument of at most pi/4: the entries
// of the windows' cosine table.
long double CosineOfSteps(std::size_t p, std::size_t n) noexcept;

// w[j] for j = 0 .. n/2 (n >= 1) of the periodic window, in long double. The cosines come from one
// table of cos(2 pi p / n) for p = 0 .. n/2, indexed by m*j mod n folded onto that half, so no
// phase comes from a large argument and the window is exactly symmetric: w[n - j] is w[j], bit
// for bit.
std::unique_ptr<long double[]> HalfPeriodicWindow(std::int32_t n, const CosineTerms& terms);

// w[j] for j = 0 .. n-1: the half window and its mirror image.
std::unique_ptr<long double[]> PeriodicWindow(std::int32_t n, const CosineTerms& terms);

// value / total rounded once to long double, as a correct division gives it, also where the
// build's long double division is not correct: the software IEEE quad division of emscripten's
// compiler-rt (WebAssembly) returns about twice the quotient of a power of two by a total whose
// significand is all ones (0.5L / (4 - ulp) gives 0.25L). For those operands the quotient is
// formed without a division. A total of 0 or a non-finite operand gives what the division does.
long double Quotient(long double value, long double total) noexcept;

// w[j] / sum(w) for j = 0 .. n-1 (n >= 1), the sum taken in long double in the order j = 0 .. n-1,
// each value Quotient(w[j], sum) rounded to double: the engine's table of weights.
std::unique_ptr<double[]> NormalisedWindow(std::int32_t n, const CosineTerms& terms);

class TableWork;  // window_terms.cpp

// The engine's table of weights for `window` at length n: NormalisedWindow, or null for the
// rectangular window and for n = 1, where the engine scales by 1/n instead. From N = 2^14 on the
// table is computed on a thread of its own, started here, so that the constructing thread plans
// the transform meanwhile: the constructor computes a share of the table's cosines itself first,
// and Take() helps with what is left (where no thread can be started, Take() computes it all);
// the table's bits are the same either way. The constructor throws std::invalid_argument for a
// window value outside the enumeration (naming `who`) and std::bad_alloc when the table's blocks
// cannot be allocated; Take() throws nothing. The destructor waits for a table not taken.
class WindowTask {
public:
    WindowTask(std::int32_t n, Window window, const char* who);
    // A copy of `weights` (the table of an engine of the same n and window) where the window has
    // one, so that nothing is computed; with null weights as the constructor above.
    WindowTask(std::int32_t n, Window window, const char* who, const double* weights);
    ~WindowTask();

    WindowTask(const WindowTask&) = delete;
    WindowTask& operator=(const WindowTask&) = delete;
    WindowTask(WindowTask&&) = delete;
    WindowTask& operator=(WindowTask&&) = delete;

    // The table; call once.
    std::unique_ptr<double[]> Take();

private:
    std::unique_ptr<double[]> copied_;  // the copy of another engine's table, if given
    std::unique_ptr<TableWork> work_;   // the table being computed, until taken
    std::thread thread_;                // joinable while the table's own thread runs
};

}  // namespace Quorvane::Detail

#endif
