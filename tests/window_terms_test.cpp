// The window tables against the plain per-sample form they replaced, bit for bit: every sample's
// cosines computed from its own phase, the whole window summed and divided. The tables take
// their shortcuts (the cosine table's mirrored quarter, the window's mirrored half) only where
// the values are the same bits, so any difference here is a fault of a shortcut.
#include "window_terms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ios>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif
#endif

namespace {

using Quorvane::Window;
using Quorvane::Detail::CosineCoefficients;
using Quorvane::Detail::CosineOfSteps;
using Quorvane::Detail::CosineTerms;
using Quorvane::Detail::Quotient;

std::vector<long double> PlainWindow(std::size_t n, const CosineTerms& terms) {
    std::vector<long double> window(n);
    for (std::size_t j = 0; j < n; ++j) {
        long double w = 0.0L;
        for (int m = 0; m < terms.terms; ++m) {
            const std::size_t phase = (static_cast<std::size_t>(m) * j) % n;
            const long double c = CosineOfSteps(phase <= n / 2 ? phase : n - phase, n);
            w += (m % 2 == 0 ? terms.a[m] : -terms.a[m]) * c;
        }
        window[j] = w;
    }
    return window;
}

std::vector<double> PlainNormalisedWindow(std::size_t n, const CosineTerms& terms) {
    const std::vector<long double> window = PlainWindow(n, terms);
    long double total = 0.0L;
    for (long double w : window) {
        total += w;
    }
    std::vector<double> weights(n);
    for (std::size_t j = 0; j < n; ++j) {
        weights[j] = static_cast<double>(Quotient(window[j], total));
    }
    return weights;
}

// Every residue of n modulo 8 (the cosine table's mirror depends on it, 8p = 3n on n % 8 == 0),
// the small lengths where the terms' phases wrap more than once, and the lengths engines use.
std::vector<std::int32_t> Lengths() {
    std::vector<std::int32_t> lengths;
    for (std::int32_t n = 1; n <= 40; ++n) {
        lengths.push_back(n);
    }
    for (std::int32_t n : {64, 96, 100, 1000, 1001, 4095, 4096, 4410, 44100, 65536, 65537}) {
        lengths.push_back(n);
    }
    return lengths;
}

const Window kWindows[] = {Window::Rectangular, Window::Hann, Window::Hamming, Window::BlackmanHarris, Window::FlatTop};

// Positions where two arrays differ in bits (long double compares its 80 value bits only).
template <typename T>
std::vector<std::size_t> DifferingBits(const T* actual, const std::vector<T>& expected) {
    std::vector<std::size_t> differing;
    for (std::size_t j = 0; j < expected.size(); ++j) {
        const bool same = sizeof(T) == sizeof(double) ? std::memcmp(&actual[j], &expected[j], sizeof(T)) == 0
                                                      : std::memcmp(&actual[j], &expected[j], 10) == 0;
        if (!same) {
            differing.push_back(j);
        }
    }
    return differing;
}

TEST(WindowTables, AreTheSameBitsAsThePlainForm) {
    for (const Window window : kWindows) {
        const CosineTerms terms = CosineCoefficients(window, "test");
        for (const std::int32_t n : Lengths()) {
            const auto count = static_cast<std::size_t>(n);
            const std::vector<long double> plain = PlainWindow(count, terms);
            const std::unique_ptr<long double[]> full = Quorvane::Detail::PeriodicWindow(n, terms);
            const std::vector<std::size_t> windowDiffers = DifferingBits(full.get(), plain);
            EXPECT_TRUE(windowDiffers.empty())
                << "window " << static_cast<int>(window) << ", N = " << n << ": " << windowDiffers.size()
                << " samples differ, the first at j = " << windowDiffers.front();
            const std::unique_ptr<long double[]> half = Quorvane::Detail::HalfPeriodicWindow(n, terms);
            const std::vector<std::size_t> halfDiffers = DifferingBits(
                half.get(),
                std::vector<long double>(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(count / 2 + 1)));
            EXPECT_TRUE(halfDiffers.empty()) << "half window " << static_cast<int>(window) << ", N = " << n;

            const std::vector<double> weights = PlainNormalisedWindow(count, terms);
            const std::unique_ptr<double[]> table = Quorvane::Detail::NormalisedWindow(n, terms);
            const std::vector<std::size_t> weightsDiffer = DifferingBits(table.get(), weights);
            EXPECT_TRUE(weightsDiffer.empty())
                << "weights " << static_cast<int>(window) << ", N = " << n << ": " << weightsDiffer.size()
                << " differ, the first at j = " << weightsDiffer.front() << ": " << table[weightsDiffer.front()]
                << " against " << weights[weightsDiffer.front()];
        }
    }
}

// A power of two over a total whose significand is all ones: the quotient is just above the
// power of two value / 2^e (with total just below 2^e) and rounds to the next long double up, where
// WebAssembly's software quad division returned about twice it. The other cases divide.
TEST(WindowQuotient, IsTheCorrectlyRoundedQuotientOfAPowerOfTwoByATotalJustBelowOne) {
#ifdef RUNNING_ON_VALGRIND
    if (RUNNING_ON_VALGRIND) {
        GTEST_SKIP() << "valgrind computes x87 long double arithmetic in double precision";
    }
#endif
    const auto below = [](long double x) { return std::nextafter(x, 0.0L); };
    const auto up = [](long double x) { return std::nextafter(x, 2 * x); };  // away from 0
    struct Case {
        long double value;
        long double total;
        long double expected;
    };
    const Case cases[] = {
        {0.5L, below(4.0L), up(0.125L)},  // the weights of Hann at N = 8 at j = 2 and 6
        {1.0L, below(4.0L), up(0.25L)},   // and at j = 4
        {1.0L, below(2.0L), up(0.5L)},
        {1.0L, below(1.0L), up(1.0L)},
        {-0.25L, below(8.0L), up(-1.0L / 32)},
        {0.25L, -below(8.0L), up(-1.0L / 32)},
        {std::ldexp(1.0L, -40), below(std::ldexp(1.0L, 30)), up(std::ldexp(1.0L, -70))},
        {0.5L, 4.0L, 0.125L},                                   // a power of two over one
        {0.0L, below(4.0L), 0.0L},                              // the window's zero at j = 0
        {below(0.5L), below(4.0L), below(0.5L) / below(4.0L)},  // not a power of two: divided
        {0.5L, std::nextafter(4.0L, 8.0L), 0.5L / std::nextafter(4.0L, 8.0L)},
    };
    for (const Case& c : cases) {
        const long double quotient = Quotient(c.value, c.total);
        EXPECT_EQ(quotient, c.expected) << std::hexfloat << c.value << " / " << c.total << " gives " << quotient;
    }
    const std::unique_ptr<double[]> hann8 =
        Quorvane::Detail::NormalisedWindow(8, CosineCoefficients(Window::Hann, "test"));
    EXPECT_EQ(hann8[2], 0.125);
    EXPECT_EQ(hann8[4], 0.25);
    EXPECT_EQ(hann8[6], 0.125);
}

// The engine's table through WindowTask: from 2^14 on its cosines and its half window are computed
// in chunks shared by the constructing thread and a thread of its own; below, all on the
// constructing thread; the same bits either way, and none where the engine scales by 1/n.
TEST(WindowTask, GivesTheNormalisedWindowOnEitherThreadAndNoneWhereUnweighted) {
    struct Case {
        std::int32_t n;
        Window window;
        bool weighted;
    };
    const Case cases[] = {
        {(1 << 14) - 1, Window::Hann, true},      // on the constructing thread
        {1 << 14, Window::BlackmanHarris, true},  // the first length on a thread of its own
        {(1 << 14) + 2, Window::Hamming, true},   // n % 4 == 2: the computed quarter ends mid-step
        {65536, Window::FlatTop, true},           // the cosines in a block of their own, read in pairs
        {65542, Window::BlackmanHarris, true},    // and with n % 4 == 2
        {65537, Window::Hann, true},              // odd: every cosine computed, none mirrored
        {65539, Window::FlatTop, true},           // odd, and the half window sample by sample
        {65536, Window::Rectangular, false},
        {1, Window::Hann, false},
    };
    for (const Case& c : cases) {
        Quorvane::Detail::WindowTask task(c.n, c.window, "test");
        const std::unique_ptr<double[]> table = task.Take();
        ASSERT_EQ(table != nullptr, c.weighted) << "N = " << c.n;
        if (c.weighted) {
            const std::vector<double> weights =
                PlainNormalisedWindow(static_cast<std::size_t>(c.n), CosineCoefficients(c.window, "test"));
            EXPECT_TRUE(DifferingBits(table.get(), weights).empty()) << "N = " << c.n;
        }
    }
}

TEST(WindowTask, AWindowOutsideTheEnumerationIsRejectedBeforeAnyThreadStarts) {
    try {
        Quorvane::Detail::WindowTask task(1 << 16, static_cast<Window>(9), "RealSpectrum");
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("RealSpectrum: window value 9"), std::string::npos) << e.what();
    }
}

}  // namespace
