#include "quorvane/RealSpectrum.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "quorvane/runtime/errors.h"
#include "real_passes.h"

namespace Quorvane {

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

// FFTW's real-input transform of an even N builds on a complex transform of half the length and
// needs no scratch memory. For an odd N it has no such half: it copies through a buffer that it
// allocates on every execution and is no faster than the complex transform, which for an odd N
// with small prime factors allocates nothing. The kind is a function of N alone, so every engine
// of an N in every process makes the same kind of plan (and, from the same wisdom, the same plan).
Detail::FftwWorkspace::Transform TransformFor(std::int32_t n) noexcept {
    return n % 2 == 0 ? Detail::FftwWorkspace::Transform::RealToComplex : Detail::FftwWorkspace::Transform::Complex;
}

// N, once it is known to be a length FFTW can plan.
std::int32_t CheckedLength(std::int32_t n) {
    if (n < 1) {
        throw Runtime::InvalidLengthException(
            "RealSpectrum: the block length N must be at least 1, got " + std::to_string(n), n);
    }
    return n;
}

PlanningMode CheckedMode(PlanningMode mode) {
    switch (mode) {
        case PlanningMode::Measure:
        case PlanningMode::Estimate:
        case PlanningMode::EstimateThenMeasure:
            return mode;
    }
    throw std::invalid_argument("RealSpectrum: planning mode value " + std::to_string(static_cast<int>(mode)) +
                                " is not one of the PlanningMode enumeration");
}

Detail::FftwWorkspace::Planning WorkspacePlanning(PlanningMode mode) noexcept {
    switch (mode) {
        case PlanningMode::Estimate:
            return Detail::FftwWorkspace::Planning::Estimate;
        case PlanningMode::EstimateThenMeasure:
            return Detail::FftwWorkspace::Planning::EstimateThenMeasure;
        case PlanningMode::Measure:
            break;
    }
    return Detail::FftwWorkspace::Planning::Measure;
}

}  // namespace

RealSpectrum::RealSpectrum(std::int32_t n, Window window) : RealSpectrum(n, window, PlanningMode::Measure) {}

RealSpectrum::RealSpectrum(std::int32_t n, Window window, PlanningMode mode)
    : n_(CheckedLength(n)),
      window_(window),
      mode_(CheckedMode(mode)),
      complexTransform_(TransformFor(n) == Detail::FftwWorkspace::Transform::Complex),
      scale_(0.0),
      sampleScale_(0.0),
      weights_(PrepareWeights(n, window)),
      fft(n, TransformFor(n), WorkspacePlanning(mode)) {}

std::unique_ptr<double[]> RealSpectrum::PrepareWeights(std::int32_t n, Window window) {
    const CosineSum coefficients = Coefficients(window);
    // For N = 1 every window's single value cancels in w[0] / sum(w) (Hann's is 0): the
    // spectrum is |x[0]|, as with the rectangular window.
    if (window == Window::Rectangular || n == 1) {
        scale_ = 1.0 / static_cast<double>(n);
        sampleScale_ = std::ldexp(scale_, -15);  // exact: a power of two times a double
        return nullptr;
    }
    return NormalisedWindow(n, coefficients);
}

RealSpectrum::~RealSpectrum() {
    Release();
}

void RealSpectrum::Release() noexcept {
    // Only the call that released the plan drops the window table: two threads may release at once.
    if (fft.Release()) {
        weights_.reset();
    }
}

bool RealSpectrum::IsMeasured() const noexcept {
    return fft.Measured();
}

bool RealSpectrum::WaitUntilMeasured(std::chrono::milliseconds timeout) const {
    return fft.WaitUntilMeasured(timeout);
}

void RealSpectrum::WaitUntilMeasured() const {
    fft.WaitUntilMeasured();
}

void RealSpectrum::Check(const void* input, std::int32_t inputLength, const double* spectrum,
                         std::int32_t spectrumLength) const {
    if (fft.Plan() == nullptr) {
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
    double* const in = fft.In();
    if (weights_ == nullptr) {
        const double scale = std::is_same_v<Sample, std::int16_t> ? sampleScale_ : scale_;
        (complexTransform_ ? fills.scaledInterleaved : fills.scaled)(in, input, scale, count);
    } else {
        (complexTransform_ ? fills.weightedInterleaved : fills.weighted)(in, input, weights_.get(), count);
    }
    fft.Execute();
    passes.magnitude(spectrum, fft.Out(), static_cast<std::size_t>(Bins()));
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
