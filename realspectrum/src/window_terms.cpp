#include "window_terms.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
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

namespace {

// cos(2*pi*p/n) for 0 <= p <= n/2, always from an argument of at most pi/4, where the sine and
// cosine need no argument reduction (which took most of the time of a large window): with
// u = 4p, the angle is u/n quarter turns, and its octant says which of the two it is and the
// steps of the reduced argument, `steps` / n quarter turns.
struct Octant {
    int octant;  // 0: cos, 1: sin, 2: -sin, 3: -cos
    std::size_t steps;
};

Octant OctantOf(std::size_t p, std::size_t n) noexcept {
    const std::size_t u = 4 * p;  // at most 2n
    if (2 * u <= n) {
        return {0, u};
    }
    if (u <= n) {
        return {1, n - u};
    }
    if (2 * u <= 3 * n) {
        return {2, u - n};
    }
    return {3, 2 * n - u};
}

// The first p past `octant`.
std::size_t OctantEnd(int octant, std::size_t n) noexcept {
    switch (octant) {
        case 0:
            return n / 8 + 1;  // 8p <= n
        case 1:
            return n / 4 + 1;  // 4p <= n
        case 2:
            return 3 * n / 8 + 1;  // 8p <= 3n
        default:
            return SIZE_MAX;
    }
}

long double ReducedArgument(std::size_t steps, std::size_t n) noexcept {
    const long double quarterTurn = 1.570796326794896619231321691639751442L;  // pi/2
    return quarterTurn * (static_cast<long double>(steps) / static_cast<long double>(n));
}

}  // namespace

long double CosineOfSteps(std::size_t p, std::size_t n) noexcept {
    const Octant o = OctantOf(p, n);
    const long double x = ReducedArgument(o.steps, n);
    switch (o.octant) {
        case 0:
            return std::cos(x);
        case 1:
            return std::sin(x);
        case 2:
            return -std::sin(x);
        default:
            return -std::cos(x);
    }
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
// cosine where it is a sine: CosineTable keeps it apart.
std::size_t ComputedCosines(std::size_t n) noexcept {
    return (n % 2 == 0 ? n / 4 : n / 2) + 1;
}

// cosines[p] = CosineOfSteps(p, n) for p in [begin, end), the same operations on the same values,
// in two passes over each octant's entries: the arguments, written in place, then a loop of
// calls of one function on them. Entry by entry (the division feeding each call) the calls took
// 1.8 times as long: at 2^22, 72 against 41 ms for the 2^20 entries.
void ComputeCosines(long double* cosines, std::size_t n, std::size_t begin, std::size_t end) noexcept {
    for (std::size_t p = begin; p < end;) {
        const int octant = OctantOf(p, n).octant;
        const std::size_t stop = std::min(end, OctantEnd(octant, n));
        for (std::size_t q = p; q < stop; ++q) {
            cosines[q] = ReducedArgument(OctantOf(q, n).steps, n);
        }
        switch (octant) {
            case 0:
                for (std::size_t q = p; q < stop; ++q) {
                    cosines[q] = std::cos(cosines[q]);
                }
                break;
            case 1:
                for (std::size_t q = p; q < stop; ++q) {
                    cosines[q] = std::sin(cosines[q]);
                }
                break;
            case 2:
                for (std::size_t q = p; q < stop; ++q) {
                    cosines[q] = -std::sin(cosines[q]);
                }
                break;
            default:
                for (std::size_t q = p; q < stop; ++q) {
                    cosines[q] = -std::cos(cosines[q]);
                }
                break;
        }
        p = stop;
    }
}

// The table of cos(2 pi p / n) for p = 0 .. n/2 read from its computed entries, the others
// through the mirror: the values a whole table written out would hold, without writing it (at
// 2^22, 16 MB fewer to write and fault in).
struct CosineTable {
    const long double* computed;  // entries 0 .. last
    std::size_t n;
    std::size_t last;          // ComputedCosines(n) - 1
    long double atZero;        // entry 0, kept apart since the window in place replaces it
    long double threeEighths;  // entry 3n/8 where 8 divides n

    long double operator[](std::size_t p) const noexcept {
        if (p <= last) {
            return computed[p];
        }
        return 8 * p != 3 * n ? -computed[n / 2 - p] : threeEighths;
    }
};

// The sign-folded coefficients of a window with a fixed number of terms, and term 0's part of
// every sample's sum: 0 + t0 c(0), the same value for every sample since term 0's phase is 0.
template <std::size_t Terms>
struct SignedTerms {
    long double t[Terms];
    long double first;

    SignedTerms(const CosineTerms& terms, const CosineTable& cosines) noexcept : t{} {
        static_assert(Terms >= 1 && Terms <= kMaxCosineTerms, "a window has 1 to 5 terms");
        for (std::size_t m = 0; m < Terms; ++m) {
            t[m] = m % 2 == 0 ? terms.a[m] : -terms.a[m];
        }
        first = 0.0L + t[0] * cosines.atZero;
    }
};

// w[j] for j in [begin, end), within 0 .. n/2, with a fixed number of terms, so that the loop over
// them unrolls and the phases stay in registers; each sample's sum is formed in the same order as
// with any other count: 0 + t0 c(0) + t1 c(j) + t2 c(2j mod n) + ... Term 1's phase is j itself,
// which for j <= n/2 needs no folding; the later terms step their phases by m, wrapping at n. In
// place (window == cosines.computed) with at most two terms and every entry computed (an odd n),
// where w[j] reads only the table's values at 0 and j, both read before w[j] is written.
template <std::size_t Terms>
void FillHalfWindow(long double* window, const CosineTable& cosines, const CosineTerms& terms, std::size_t begin,
                    std::size_t end) noexcept {
    const SignedTerms<Terms> s(terms, cosines);
    if constexpr (Terms == 1) {
        for (std::size_t j = begin; j < end; ++j) {
            window[j] = s.first;
        }
    } else {
        // Term m at sample j needs cos(2*pi*(m*j mod n)/n), from the table folded onto its half.
        const std::size_t n = cosines.n;
        const std::size_t half = n / 2;
        std::size_t phases[Terms] = {};
        std::size_t steps[Terms] = {};
        for (std::size_t m = 2; m < Terms; ++m) {
            steps[m] = m % n;
            phases[m] = (m * begin) % n;  // m * begin < 5 * 2^30
        }
        for (std::size_t j = begin; j < end; ++j) {
            long double w = s.first + s.t[1] * cosines[j];
            for (std::size_t m = 2; m < Terms; ++m) {
                const std::size_t phase = phases[m];
                w += s.t[m] * cosines[phase <= half ? phase : n - phase];
                phases[m] = phase + steps[m];
                if (phases[m] >= n) {
                    phases[m] -= n;
                }
            }
            window[j] = w;
        }
    }
}

// For an even n: w[j] and w[n/2 - j] for j in [begin, end), within 0 .. n/4, each formed as
// FillHalfWindow forms it. Their terms read the same entries: where term m of w[j] has the folded
// phase q, that of w[n/2 - j] has q for an even m and n/2 - q for an odd one (m n/2 is 0 or n/2
// modulo n), which the table reads through the mirror from the same computed entry. So each
// entry is loaded once for two samples: with more than two terms the table is read all over, and
// this halves the memory it streams. With at most two terms the pair reads only entry j, so the
// window can be written over the table (window == cosines.computed): w[j] replaces entry j after
// both are formed, and w[n/2 - j] lands past the computed entries (or is w[j] itself at j = n/4).
template <std::size_t Terms>
void FillHalfWindowInPairs(long double* window, const CosineTable& cosines, const CosineTerms& terms, std::size_t begin,
                           std::size_t end) noexcept {
    const SignedTerms<Terms> s(terms, cosines);
    const std::size_t n = cosines.n;
    const std::size_t half = n / 2;
    std::size_t phases[Terms] = {};
    std::size_t steps[Terms] = {};
    for (std::size_t m = 2; m < Terms; ++m) {
        steps[m] = m % n;
        phases[m] = (m * begin) % n;
    }
    for (std::size_t j = begin; j < end; ++j) {
        long double low = s.first;
        long double high = s.first;
        if constexpr (Terms >= 2) {
            low = s.first + s.t[1] * cosines[j];
            high = s.first + s.t[1] * cosines[half - j];
        }
        for (std::size_t m = 2; m < Terms; ++m) {
            const std::size_t phase = phases[m];
            const std::size_t q = phase <= half ? phase : n - phase;
            low += s.t[m] * cosines[q];
            high += s.t[m] * cosines[m % 2 == 0 ? q : half - q];
            phases[m] = phase + steps[m];
            if (phases[m] >= n) {
                phases[m] -= n;
            }
        }
        window[j] = low;
        window[half - j] = high;
    }
}

// The half window's samples [begin, end), as FillHalfWindow or, in pairs, FillHalfWindowInPairs
// gives them.
void FillWindow(long double* window, const CosineTable& cosines, const CosineTerms& terms, bool inPairs,
                std::size_t begin, std::size_t end) noexcept {
    switch (terms.terms) {
        case 1:
            return inPairs ? FillHalfWindowInPairs<1>(window, cosines, terms, begin, end)
                           : FillHalfWindow<1>(window, cosines, terms, begin, end);
        case 2:
            return inPairs ? FillHalfWindowInPairs<2>(window, cosines, terms, begin, end)
                           : FillHalfWindow<2>(window, cosines, terms, begin, end);
        case 3:
            return inPairs ? FillHalfWindowInPairs<3>(window, cosines, terms, begin, end)
                           : FillHalfWindow<3>(window, cosines, terms, begin, end);
        case 4:
            return inPairs ? FillHalfWindowInPairs<4>(window, cosines, terms, begin, end)
                           : FillHalfWindow<4>(window, cosines, terms, begin, end);
        default:
            return inPairs ? FillHalfWindowInPairs<kMaxCosineTerms>(window, cosines, terms, begin, end)
                           : FillHalfWindow<kMaxCosineTerms>(window, cosines, terms, begin, end);
    }
}

// Whole 2 MB pages of a large block advised onto huge pages: a table of millions of entries
// otherwise takes a page fault per 4 kB when first written, which at 2^22 cost about a fifth of
// the table's time. Only advice, for a block that is freed whole.
void AdviseHugePages(void* block, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
    if (last > first) {
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#else
    (void)block;
    (void)bytes;
#endif
}

std::unique_ptr<double[]> NewTable(std::size_t count) {
    std::unique_ptr<double[]> table(new double[count]);
    AdviseHugePages(table.get(), count * sizeof(double));
    return table;
}

// The memory of the engine's table from start to end: first n/2 + 1 long doubles (the cosines, or
// the half window), then the n double weights written over them. 16 (n/2 + 1) bytes hold 8n, so
// the weights need no block of their own: at 2^20, 8 MB fewer for a new process to fault in and
// zero, which costs about as much as computing them.
class TableBlock {
public:
    explicit TableBlock(std::size_t count)
        : block_(NewTable(2 * (count / 2 + 1))), values_(new (block_.get()) long double[count / 2 + 1]) {}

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

}  // namespace

// The table's work for one n and window, in steps that one or two threads share: the computed
// cosines, then the half window, in chunks that either thread takes; then, on one of them, the sum
// and the weights (the sum's order is fixed, and the weights are written over the half window).
// The values do not depend on which thread computed what. With at most two terms the cosines lie
// in the half window's own block and the window is written over them; with more, a sample reads
// entries all over the table, which then has a block of its own (n/4 + 1 long doubles for an
// even n). The constructor allocates every block (std::bad_alloc); the rest throws nothing.
class TableWork {
public:
    TableWork(std::size_t count, const CosineTerms& terms)
        : count_(count),
          terms_(terms),
          window_(count),
          separate_(terms.terms > 2 ? new long double[ComputedCosines(count)] : nullptr),
          cosineValues_(separate_ != nullptr ? separate_.get() : window_.Values()),
          cosines_{cosineValues_, count, ComputedCosines(count) - 1, CosineOfSteps(0, count), 0.0L},
          inPairs_(count % 2 == 0),
          cosineSteps_(terms.terms == 1 ? 0 : ComputedCosines(count)),  // one term needs no table
          windowSteps_(inPairs_ ? cosines_.last + 1 : count / 2 + 1),
          chunk_(std::clamp<std::size_t>(ComputedCosines(count) / 64, 256, 4096)) {
        if (separate_ != nullptr) {
            AdviseHugePages(separate_.get(), ComputedCosines(count) * sizeof(long double));
        }
        if (count % 8 == 0) {
            cosines_.threeEighths = CosineOfSteps(3 * count / 8, count);
        }
    }

    TableWork(const TableWork&) = delete;
    TableWork& operator=(const TableWork&) = delete;

    // Computes chunks of the cosines until it has computed at least `atLeast` of them, or none is
    // left.
    void ComputeSomeCosines(std::size_t atLeast) noexcept {
        for (std::size_t computed = 0; computed < atLeast;) {
            const std::size_t chunk = CosineChunk();
            if (chunk == 0) {
                return;
            }
            computed += chunk;
        }
    }

    // Everything up to the half window; returns once it is complete.
    void HelpWithWindow() noexcept {
        while (CosineChunk() != 0) {
        }
        WaitFor(cosineChunks_, cosineSteps_);
        while (WindowChunk() != 0) {
        }
        WaitFor(windowChunks_, windowSteps_);
    }

    // Everything left; returns once the weights are complete.
    void Help() noexcept {
        HelpWithWindow();
        std::unique_lock<std::mutex> lock(mutex_);
        if (normalising_) {
            changed_.wait(lock, [this] { return weights_ != nullptr; });
            return;
        }
        normalising_ = true;
        lock.unlock();
        std::unique_ptr<double[]> weights = NormalisedFromHalf(count_, std::move(window_));
        lock.lock();
        weights_ = std::move(weights);
        changed_.notify_all();
    }

    // After HelpWithWindow(), before Help().
    const long double* HalfWindow() const noexcept { return window_.Values(); }
    // After Help().
    std::unique_ptr<double[]> TakeWeights() noexcept { return std::move(weights_); }

private:
    // A loop's steps, handed out chunk_ at a time.
    struct Steps {
        std::atomic<std::size_t> next{0};
        std::size_t done = 0;  // under mutex_
    };

    // One chunk of the cosines, if any is left; how many it computed.
    std::size_t CosineChunk() noexcept {
        const std::size_t begin = cosineChunks_.next.fetch_add(chunk_, std::memory_order_relaxed);
        if (begin >= cosineSteps_) {
            return 0;
        }
        const std::size_t end = std::min(cosineSteps_, begin + chunk_);
        ComputeCosines(cosineValues_, count_, begin, end);
        Finished(cosineChunks_, end - begin, cosineSteps_);
        return end - begin;
    }

    // One chunk of the half window's steps, if any is left; how many steps it took.
    std::size_t WindowChunk() noexcept {
        const std::size_t begin = windowChunks_.next.fetch_add(chunk_, std::memory_order_relaxed);
        if (begin >= windowSteps_) {
            return 0;
        }
        const std::size_t end = std::min(windowSteps_, begin + chunk_);
        FillWindow(window_.Values(), cosines_, terms_, inPairs_, begin, end);
        Finished(windowChunks_, end - begin, windowSteps_);
        return end - begin;
    }

    // The mutex orders the chunk's writes before any thread's reads after WaitFor.
    void Finished(Steps& steps, std::size_t finished, std::size_t size) noexcept {
        const std::lock_guard<std::mutex> lock(mutex_);
        steps.done += finished;
        if (steps.done == size) {
            changed_.notify_all();
        }
    }

    void WaitFor(const Steps& steps, std::size_t size) noexcept {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&steps, size] { return steps.done == size; });
    }

    std::size_t count_;
    CosineTerms terms_;
    TableBlock window_;
    std::unique_ptr<long double[]> separate_;  // the cosines' own block, with more than two terms
    long double* cosineValues_;
    CosineTable cosines_;
    bool inPairs_;
    std::size_t cosineSteps_;
    std::size_t windowSteps_;
    std::size_t chunk_;
    Steps cosineChunks_;
    Steps windowChunks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool normalising_ = false;           // under mutex_: a thread has taken the sum and the weights
    std::unique_ptr<double[]> weights_;  // under mutex_ until Help() returns
};

std::unique_ptr<long double[]> HalfPeriodicWindow(std::int32_t n, const CosineTerms& terms) {
    const auto count = static_cast<std::size_t>(n);
    TableWork work(count, terms);
    work.HelpWithWindow();
    std::unique_ptr<long double[]> half(new long double[count / 2 + 1]);
    std::copy(work.HalfWindow(), work.HalfWindow() + count / 2 + 1, half.get());
    return half;
}

std::unique_ptr<long double[]> PeriodicWindow(std::int32_t n, const CosineTerms& terms) {
    const auto count = static_cast<std::size_t>(n);
    TableWork work(count, terms);
    work.HelpWithWindow();
    const long double* const half = work.HalfWindow();
    std::unique_ptr<long double[]> window(new long double[count]);
    for (std::size_t j = 0; j < count; ++j) {
        window[j] = half[j <= count / 2 ? j : count - j];
    }
    return window;
}

std::unique_ptr<double[]> NormalisedWindow(std::int32_t n, const CosineTerms& terms) {
    TableWork work(static_cast<std::size_t>(n), terms);
    work.Help();
    return work.TakeWeights();
}

namespace {

// From this length on the table (about 1 ms of work at 2^14) is worth a thread's start.
constexpr std::int32_t kWindowThreadFrom = 1 << 14;
constexpr std::int32_t kShareHereFrom = 1 << 21;

// The constructing thread's share of the cosines before it plans, in fortieths. Below 2^21 none:
// FFTW's estimate plan takes longer than the whole table, and this thread takes what is left once
// it has planned. From 2^21 on, the table (16 MB and more) no longer fits a cache, and what
// follows the cosines on the window's thread (the window, longer with more terms, then the sum
// and the weights, which only one thread can do) takes about as long as the plan: a tenth with one
// or two terms, 7/40 with more. An odd n has twice the cosines, but its plan (a complex transform)
// takes twice as long as well: 1/20. Measured at 2^20 to 2^22 (docs/planning-modes.md); the
// shares only balance the threads.
std::size_t FortiethsHere(std::int32_t n, int terms) noexcept {
    if (n < kShareHereFrom) {
        return 0;
    }
    if (n % 2 != 0) {
        return 2;
    }
    return terms <= 2 ? 4 : 7;
}

// WebAssembly builds have no threads (libc++'s std::async did not even throw there when its thread
// could not start, and waited for ever): they compute on this thread.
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

WindowTask::WindowTask(std::int32_t n, Window window, const char* who) : WindowTask(n, window, who, nullptr) {}

WindowTask::WindowTask(std::int32_t n, Window window, const char* who, const double* weights) {
    const CosineTerms terms = CosineCoefficients(window, who);
    if (window == Window::Rectangular || n <= 1) {
        return;  // unweighted: no table
    }
    if (weights != nullptr) {
        copied_ = NewTable(static_cast<std::size_t>(n));
        std::copy(weights, weights + n, copied_.get());
        return;
    }
    work_ = std::make_unique<TableWork>(static_cast<std::size_t>(n), terms);
    if (!kWindowThread || n < kWindowThreadFrom) {
        return;  // Take() computes it all
    }
    // The cosines are most of the work. The new thread takes chunks of them from the start; this
    // one computes its share (FortiethsHere) before it goes on to plan, and in Take() whatever is
    // left, chunks of the half window too; the sum and the weights fall to whichever thread gets
    // there first, usually the new one while this one still plans. The thread ends before the
    // engine's constructor returns (Take() joins it, or the destructor when the planning throws),
    // so none outlives the engine or the library.
    {
        const SignalsBlocked blocked;
        try {
            thread_ = std::thread([work = work_.get()] { work->Help(); });
        } catch (const std::system_error&) {  // no thread: Take() computes it all
        }
    }
    work_->ComputeSomeCosines(ComputedCosines(static_cast<std::size_t>(n)) * FortiethsHere(n, terms.terms) / 40);
}

WindowTask::~WindowTask() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::unique_ptr<double[]> WindowTask::Take() {
    if (copied_ != nullptr) {
        return std::move(copied_);
    }
    if (work_ == nullptr) {
        return nullptr;
    }
    work_->Help();
    if (thread_.joinable()) {
        thread_.join();
    }
    std::unique_ptr<double[]> weights = work_->TakeWeights();
    work_.reset();
    return weights;
}

}  // namespace Quorvane::Detail
