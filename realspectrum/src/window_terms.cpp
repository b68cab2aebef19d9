#include "window_terms.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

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

namespace {

// Whether |total| is the long double just below a power of two (its significand all ones): the
// divisor that the software quad division gets wrong with a power of two over it.
bool JustBelowPowerOfTwo(long double total) noexcept {
    int exponent = 0;
    return std::fabs(std::frexp(total, &exponent)) == std::nextafter(1.0L, 0.0L);
}

bool PowerOfTwo(long double value) noexcept {
    int exponent = 0;
    return std::fabs(std::frexp(value, &exponent)) == 0.5L;
}

}  // namespace

// With |total| = (1 - 2^-p) 2^e (p significand bits) and |value| = 2^k, the exact quotient is
// 2^(k-e) (1 + 2^-p + 2^-2p + ...): above the midpoint between 2^(k-e) and the next long double
// up, by 2^(k-e-2p), so it rounds to that next one. Any correct division gives the same bits.
long double Quotient(long double value, long double total) noexcept {
    if (!JustBelowPowerOfTwo(total) || !PowerOfTwo(value)) {
        return value / total;
    }
    int exponent = 0;
    std::frexp(total, &exponent);
    const long double magnitude = std::nextafter(std::ldexp(std::fabs(value), -exponent), HUGE_VALL);
    return std::signbit(value) != std::signbit(total) ? -magnitude : magnitude;
}

namespace {

// The entries of the table of cos(2 pi p / n), p = 0 .. n/2, that call the long double cosine
// or sine: p = 0 .. n/4 for an even n, every p for an odd n. For an even n the second quarter is
// the first one negated, and bit for bit so: p and n/2 - p take the same argument in octants that
// negate each other (the cosine of the first octant against that of the fourth, the sine of the
// second against that of the third). The one exception is 8p = 3n, whose mirror 8p = n is a
// cosine where it is a sine: MirrorCosines computes it.
std::size_t ComputedCosines(std::size_t n) noexcept {
    return (n % 2 == 0 ? n / 4 : n / 2) + 1;
}

// cosines[p] = CosineOfSteps(p, n) for p in [begin, end).
void ComputeCosines(long double* cosines, std::size_t n, std::size_t begin, std::size_t end) noexcept {
    for (std::size_t p = begin; p < end; ++p) {
        cosines[p] = CosineOfSteps(p, n);
    }
}

// The entries after the computed ones (an even n), from them.
void MirrorCosines(long double* cosines, std::size_t n) noexcept {
    if (n % 2 != 0) {
        return;
    }
    const std::size_t half = n / 2;
    for (std::size_t p = ComputedCosines(n); p <= half; ++p) {
        cosines[p] = 8 * p != 3 * n ? -cosines[half - p] : CosineOfSteps(p, n);
    }
}

// w[j] for j = 0 .. n/2 with a fixed number of terms, so that the loop over them unrolls and the
// phases stay in registers; each sample's sum is formed in the same order as with any other count:
// 0 + t0 c(0) + t1 c(j) + t2 c(2j mod n) + ... Term 0's phase is always 0, so its partial sum is
// the same value for every sample and is formed once; term 1's phase is j itself, which for
// j <= n/2 needs no folding. The later terms step their phases by m, wrapping at n.
template <std::size_t Terms>
void FillHalfWindow(long double* window, const long double* cosines, std::size_t count, const CosineTerms& terms) {
    static_assert(Terms >= 1, "a window has at least one term");
    const std::size_t half = count / 2;
    long double signedTerms[Terms] = {};
    for (std::size_t m = 0; m < Terms; ++m) {
        signedTerms[m] = m % 2 == 0 ? terms.a[m] : -terms.a[m];
    }
    const long double first = 0.0L + signedTerms[0] * cosines[0];
    if constexpr (Terms == 1) {
        for (std::size_t j = 0; j <= half; ++j) {
            window[j] = first;
        }
    } else {
        // Term m at sample j needs cos(2*pi*(m*j mod n)/n), from the table folded onto its half.
        std::size_t phases[Terms] = {};
        std::size_t steps[Terms] = {};
        for (std::size_t m = 2; m < Terms; ++m) {
            steps[m] = m % count;
        }
        for (std::size_t j = 0; j <= half; ++j) {
            long double w = first + signedTerms[1] * cosines[j];
            for (std::size_t m = 2; m < Terms; ++m) {
                const std::size_t phase = phases[m];
                w += signedTerms[m] * cosines[phase <= half ? phase : count - phase];
                phases[m] = phase + steps[m];
                if (phases[m] >= count) {
                    phases[m] -= count;
                }
            }
            window[j] = w;
        }
    }
}

// w[j] for j = 0 .. n/2 from the whole table of cosines; in place (window == cosines) with at
// most two terms, where w[j] reads only the table's values at 0 and j, both read before w[j] is
// written.
void FillWindow(long double* window, const long double* cosines, std::size_t count, const CosineTerms& terms) {
    switch (terms.terms) {
        case 1:
            FillHalfWindow<1>(window, cosines, count, terms);
            break;
        case 2:
            FillHalfWindow<2>(window, cosines, count, terms);
            break;
        case 3:
            FillHalfWindow<3>(window, cosines, count, terms);
            break;
        case 4:
            FillHalfWindow<4>(window, cosines, count, terms);
            break;
        default:
            FillHalfWindow<kMaxCosineTerms>(window, cosines, count, terms);
            break;
    }
}

// The memory of the engine's table from start to end: first n/2 + 1 long doubles (the cosines, or
// the half window), then the n double weights written over them. 16 (n/2 + 1) bytes hold 8n, so
// the weights need no block of their own: at 2^20, 8 MB fewer for a new process to fault in and
// zero, which costs about as much as computing them.
class TableBlock {
public:
    explicit TableBlock(std::size_t count)
        : block_(new double[2 * (count / 2 + 1)]), values_(new (block_.get()) long double[count / 2 + 1]) {}

    long double* Values() const noexcept { return values_; }
    unsigned char* Bytes() const noexcept { return reinterpret_cast<unsigned char*>(block_.get()); }
    // The block, once the weights have been written over the long doubles.
    std::unique_ptr<double[]> TakeWeights() noexcept { return std::move(block_); }

private:
    static_assert(sizeof(long double) <= 2 * sizeof(double), "n/2 + 1 long doubles fit in n + 2 doubles");
    static_assert(alignof(long double) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "new double[] aligns long doubles");
    std::unique_ptr<double[]> block_;
    long double* values_;
};

// The half window from the whole table of cosines (n/2 + 1 entries). With at most two terms it
// takes the table's place (at 2^20, 8 MB fewer to fault in).
TableBlock WindowFromTable(std::size_t count, const CosineTerms& terms, TableBlock cosines) {
    if (terms.terms <= 2) {
        FillWindow(cosines.Values(), cosines.Values(), count, terms);
        return cosines;
    }
    TableBlock window(count);
    FillWindow(window.Values(), cosines.Values(), count, terms);
    return window;
}

// w[j] / sum(w) for j = 0 .. n-1 from the half window, written over it.
std::unique_ptr<double[]> NormalisedFromHalf(std::size_t count, TableBlock window) {
    const std::size_t half = count / 2;
    const long double* const values = window.Values();
    // In the order j = 0 .. n-1, as the values lie in the whole window. (No call in these loops: a
    // long double live across a call cannot stay in an x87 register, and a total kept in memory
    // through them made them several times slower.)
    long double total = 0.0L;
    for (std::size_t j = 0; j <= half; ++j) {
        total += values[j];
    }
    for (std::size_t j = half + 1; j < count; ++j) {
        total += values[count - j];
    }
    // Weight j goes to bytes 8j .. 8j+7, which belong to long double j/2: read at or before step
    // j, and the step reads its own value before it writes. The copies through bytes keep the
    // compiler from moving a read of one type past a write of the other.
    // Quotient() is a division but for a total just below a power of two; tested once here, so
    // that the loop divides with no call.
    const bool checkedQuotient = JustBelowPowerOfTwo(total);
    unsigned char* const bytes = window.Bytes();
    for (std::size_t j = 0; j <= half; ++j) {
        long double value;
        std::memcpy(&value, bytes + j * sizeof(long double), sizeof value);
        const auto weight = static_cast<double>(checkedQuotient ? Quotient(value, total) : value / total);
        std::memcpy(bytes + j * sizeof(double), &weight, sizeof weight);
    }
    std::unique_ptr<double[]> weights = window.TakeWeights();
    for (std::size_t j = half + 1; j < count; ++j) {
        weights[j] = weights[count - j];
    }
    return weights;
}

// The whole table of cosines, p = 0 .. n/2, on this thread.
TableBlock CosineTable(std::size_t count) {
    TableBlock cosines(count);
    ComputeCosines(cosines.Values(), count, 0, ComputedCosines(count));
    MirrorCosines(cosines.Values(), count);
    return cosines;
}

}  // namespace

std::unique_ptr<long double[]> HalfPeriodicWindow(std::int32_t n, const CosineTerms& terms) {
    const auto count = static_cast<std::size_t>(n);
    const TableBlock window = WindowFromTable(count, terms, CosineTable(count));
    std::unique_ptr<long double[]> half(new long double[count / 2 + 1]);
    std::copy(window.Values(), window.Values() + count / 2 + 1, half.get());
    return half;
}

std::unique_ptr<long double[]> PeriodicWindow(std::int32_t n, const CosineTerms& terms) {
    const auto count = static_cast<std::size_t>(n);
    const TableBlock half = WindowFromTable(count, terms, CosineTable(count));
    std::unique_ptr<long double[]> window(new long double[count]);
    for (std::size_t j = 0; j < count; ++j) {
        window[j] = half.Values()[j <= count / 2 ? j : count - j];
    }
    return window;
}

std::unique_ptr<double[]> NormalisedWindow(std::int32_t n, const CosineTerms& terms) {
    const auto count = static_cast<std::size_t>(n);
    return NormalisedFromHalf(count, WindowFromTable(count, terms, CosineTable(count)));
}

namespace {

// From this length on the table (about 1 ms of work at 2^14) is worth a thread's start.
constexpr std::int32_t kWindowThreadFrom = 1 << 14;

// WebAssembly builds have no threads, and libc++'s std::async does not throw there when its
// thread cannot start: it waits for the task that never ran, for ever. They compute on this thread.
#ifdef __EMSCRIPTEN__
constexpr bool kWindowThread = false;
#else
constexpr bool kWindowThread = true;
#endif

// Every signal blocked on the calling thread for its lifetime, so that a thread started meanwhile
// inherits the full mask and the process's signal handlers never run on it (as with the planner
// thread).
class SignalsBlocked {
public:
    SignalsBlocked() noexcept {
#ifndef _WIN32
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous_);
#endif
    }
    ~SignalsBlocked() {
#ifndef _WIN32
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
#endif
    }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
#ifndef _WIN32
    sigset_t previous_;
#endif
};

}  // namespace

WindowTask::WindowTask(std::int32_t n, Window window, const char* who)
    : n_(n), terms_(CosineCoefficients(window, who)), weighted_(window != Window::Rectangular && n > 1) {
    if (!kWindowThread || !weighted_ || n < kWindowThreadFrom) {
        return;
    }
    // The cosines are most of the work: the new thread computes the upper seven eighths of those
    // that call the cosine or sine, this one the lowest eighth before it goes on to plan; the
    // thread then waits for that part and makes the window and its weights from the whole table.
    // FFTW's estimate plan of a large N takes about as long as the thread's share and the rest of
    // the table (at 2^20 on two cores, measured: about 23 ms for the plan, 22 ms for all the
    // cosines and 8 ms for the rest), so with an eighth here the two threads end at about the same
    // time; with half here this thread planned for 12 ms after the table was done. The thread
    // ends before the engine's constructor returns (Take(), or the future's destructor when the
    // planning throws), so none outlives the engine or the library.
    const auto count = static_cast<std::size_t>(n);
    const std::size_t computed = ComputedCosines(count);
    const std::size_t split = computed / 8;
    TableBlock cosines(count);
    long double* const table = cosines.Values();
    std::future<void> lowerPart = lowerPart_.get_future();
    {
        const SignalsBlocked blocked;
        try {
            table_ =
                std::async(std::launch::async, [count, computed, split, terms = terms_, cosines = std::move(cosines),
                                                lowerPart = std::move(lowerPart)]() mutable {
                    ComputeCosines(cosines.Values(), count, split, computed);
                    lowerPart.wait();
                    MirrorCosines(cosines.Values(), count);
                    return NormalisedFromHalf(count, WindowFromTable(count, terms, std::move(cosines)));
                });
        } catch (const std::system_error&) {  // no thread (and no table): Take() computes it all
            return;
        }
    }
    ComputeCosines(table, count, 0, split);
    lowerPart_.set_value();
}

std::unique_ptr<double[]> WindowTask::Take() {
    if (table_.valid()) {
        return table_.get();
    }
    return weighted_ ? NormalisedWindow(n_, terms_) : nullptr;
}

}  // namespace Quorvane::Detail
