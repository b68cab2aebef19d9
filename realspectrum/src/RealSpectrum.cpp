#include "quorvane/RealSpectrum.h"

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "fftw_planner.h"
#include "quorvane/runtime/errors.h"
#include "real_passes.h"

namespace Quorvane {

static_assert(std::is_same_v<fftw_plan, fftw_plan_s*>, "FFTW's plan type is not fftw_plan_s*");
static_assert(sizeof(fftw_complex) == 2 * sizeof(double), "a complex element is two doubles");

namespace {

// The cosine-sum coefficients a_0, a_1, ... of each window (see the header).
struct CosineSum {
    long double a[5];
    int terms;
};

CosineSum Coefficients(Window window) {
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
    throw std::invalid_argument("RealSpectrum: window value " + std::to_string(static_cast<int>(window)) +
                                " is not one of the Window enumeration");
}

// w[j] / sum(w) for j = 0 .. n-1, in long double, each rounded once to double. The cosines come
// from one table of cos(2*pi*p/n) for p = 0 .. n/2, indexed by m*j mod n folded onto that half,
// so no phase comes from a large argument and the window is exactly symmetric.
std::unique_ptr<double[]> NormalisedWindow(std::int32_t n, const CosineSum& sum) {
    const auto count = static_cast<std::size_t>(n);
    const long double pi = 3.141592653589793238462643383279502884L;
    std::unique_ptr<long double[]> cosines(new long double[count / 2 + 1]);
    for (std::size_t p = 0; p <= count / 2; ++p) {
        cosines[p] = std::cos(2.0L * pi * static_cast<long double>(p) / static_cast<long double>(count));
    }
    const auto value = [&](std::size_t j) {
        long double w = 0.0L;
        for (int m = 0; m < sum.terms; ++m) {
            const std::size_t phase = (static_cast<std::size_t>(m) * j) % count;
            const long double c = cosines[phase <= count / 2 ? phase : count - phase];
            w += (m % 2 == 0 ? sum.a[m] : -sum.a[m]) * c;
        }
        return w;
    };
    long double total = 0.0L;
    for (std::size_t j = 0; j < count; ++j) {
        total += value(j);
    }
    std::unique_ptr<double[]> weights(new double[count]);
    for (std::size_t j = 0; j < count; ++j) {
        weights[j] = static_cast<double>(value(j) / total);
    }
    return weights;
}

// FFTW's real-input transform builds on a complex transform of half the length, so for even N
// above 128 it takes 0.5 to 0.8 of the complex transform's time. For odd N it has no such half
// and measures anywhere from 0.5 to 3 times the complex transform's time, and for small N its
// overheads dominate: there both plans are made and timed, and the faster is kept.
bool RealTransformIsSurelyFaster(std::int32_t n) noexcept {
    return n % 2 == 0 && n > 128;
}

// The shortest of a few rounds of repeated executions, per execution, in nanoseconds.
double ExecutionTime(fftw_plan plan, std::int32_t n) noexcept {
    const int repetitions = std::max(1, 4096 / n);
    fftw_execute(plan);  // touch the arrays and the code once
    double best = std::numeric_limits<double>::infinity();
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < repetitions; ++i) {
            fftw_execute(plan);
        }
        const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count() / repetitions);
    }
    return best;
}

}  // namespace

RealSpectrum::RealSpectrum(std::int32_t n, Window window)
    : n_(n),
      window_(window),
      complexTransform_(false),
      scale_(0.0),
      sampleScale_(0.0),
      in_(nullptr),
      out_(nullptr),
      plan_(nullptr) {
    if (n_ < 1) {
        throw Runtime::InvalidLengthException(
            "RealSpectrum: the block length N must be at least 1, got " + std::to_string(n_), n_);
    }
    const CosineSum coefficients = Coefficients(window);
    // For N = 1 every window's single value cancels in w[0] / sum(w) (Hann's is 0): the
    // spectrum is |x[0]|, as with the rectangular window.
    if (window == Window::Rectangular || n_ == 1) {
        scale_ = 1.0 / static_cast<double>(n_);
        sampleScale_ = std::ldexp(scale_, -15);  // exact: a power of two times a double
    } else {
        weights_ = NormalisedWindow(n_, coefficients);
    }

    // Both arrays are sized for the complex transform, so that either plan can use them.
    // 64-bit arithmetic: 16 * N overflows 32 bits from N = 2^28 on.
    const std::size_t bytes = sizeof(fftw_complex) * static_cast<std::size_t>(n_);
    const bool timeBoth = !RealTransformIsSurelyFaster(n_);
    fftw_plan real = nullptr;
    fftw_plan complex = nullptr;
    {
        const Detail::PlannerLock lock;
        in_ = static_cast<double*>(fftw_malloc(bytes));
        if (in_ == nullptr) {
            throw std::bad_alloc();
        }
        out_ = static_cast<double*>(fftw_malloc(bytes));
        if (out_ == nullptr) {
            fftw_free(in_);
            throw std::bad_alloc();
        }
        Detail::AdviseHugePages(in_, bytes);
        Detail::AdviseHugePages(out_, bytes);
        auto* complexOut = reinterpret_cast<fftw_complex*>(out_);
        real = fftw_plan_dft_r2c_1d(n_, in_, complexOut, Detail::PlannerFlags());
        if (timeBoth || real == nullptr) {
            complex = fftw_plan_dft_1d(n_, reinterpret_cast<fftw_complex*>(in_), complexOut, FFTW_FORWARD,
                                       Detail::PlannerFlags());
        }
        if (real == nullptr && complex == nullptr) {
            fftw_free(out_);
            fftw_free(in_);
            throw std::runtime_error("RealSpectrum: FFTW could not plan a transform of length N = " +
                                     std::to_string(n_));
        }
    }
    // The arrays' contents do not matter to the timing; zeros keep it free of NaN slow paths.
    std::fill(in_, in_ + 2 * static_cast<std::size_t>(n_), 0.0);
    fftw_plan unused = nullptr;
    if (real != nullptr && complex != nullptr) {
        complexTransform_ = ExecutionTime(complex, n_) < ExecutionTime(real, n_);
        unused = complexTransform_ ? real : complex;
    } else {
        complexTransform_ = real == nullptr;
    }
    plan_ = complexTransform_ ? complex : real;
    Detail::ReleaseWithoutWaiting(unused, nullptr, nullptr);
}

RealSpectrum::~RealSpectrum() {
    Release();
}

void RealSpectrum::Release() noexcept {
    if (plan_ == nullptr) {
        return;  // already released
    }
    Detail::ReleaseWithoutWaiting(plan_, out_, in_);
    plan_ = nullptr;
    out_ = nullptr;
    in_ = nullptr;
    weights_.reset();
}

void RealSpectrum::Check(const void* input, std::int32_t inputLength, const double* spectrum,
                         std::int32_t spectrumLength) const {
    if (plan_ == nullptr) {
        throw Runtime::ObjectDisposedException("RealSpectrum");
    }
    if (input == nullptr) {
        throw Runtime::NullReferenceException("RealSpectrum::Compute: the input pointer is null");
    }
    if (spectrum == nullptr) {
        throw Runtime::NullReferenceException("RealSpectrum::Compute: the spectrum pointer is null");
    }
    if (inputLength < 0) {
        throw Runtime::InvalidLengthException(
            "RealSpectrum::Compute: the input length must not be negative, got " + std::to_string(inputLength),
            inputLength);
    }
    if (spectrumLength < 0) {
        throw Runtime::InvalidLengthException(
            "RealSpectrum::Compute: the spectrum length must not be negative, got " + std::to_string(spectrumLength),
            spectrumLength);
    }
    if (inputLength < n_) {
        throw Runtime::IndexOutOfRangeException(inputLength, inputLength);
    }
    if (spectrumLength < Bins()) {
        throw Runtime::IndexOutOfRangeException(spectrumLength, spectrumLength);
    }
}

template <typename Sample>
void RealSpectrum::ComputeFrom(const Sample* input, std::int32_t inputLength, double* spectrum,
                               std::int32_t spectrumLength) {
    Check(input, inputLength, spectrum, spectrumLength);
    const Detail::RealSpectrumPasses& passes = Detail::SelectedRealPasses();
    const Detail::RealFillPasses<Sample>& fills = Detail::FillsFor(passes, input);
    const auto count = static_cast<std::size_t>(n_);
    if (weights_ == nullptr) {
        const double scale = std::is_same_v<Sample, std::int16_t> ? sampleScale_ : scale_;
        (complexTransform_ ? fills.scaledInterleaved : fills.scaled)(in_, input, scale, count);
    } else {
        (complexTransform_ ? fills.weightedInterleaved : fills.weighted)(in_, input, weights_.get(), count);
    }
    fftw_execute(plan_);
    passes.magnitude(spectrum, out_, static_cast<std::size_t>(Bins()));
}

void RealSpectrum::Compute(const std::int16_t* input, std::int32_t inputLength, double* spectrum,
                           std::int32_t spectrumLength) {
    ComputeFrom(input, inputLength, spectrum, spectrumLength);
}

void RealSpectrum::Compute(const float* input, std::int32_t inputLength, double* spectrum,
                           std::int32_t spectrumLength) {
    ComputeFrom(input, inputLength, spectrum, spectrumLength);
}

void RealSpectrum::Compute(const double* input, std::int32_t inputLength, double* spectrum,
                           std::int32_t spectrumLength) {
    ComputeFrom(input, inputLength, spectrum, spectrumLength);
}

}  // namespace Quorvane
