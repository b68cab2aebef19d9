#include "quorvane/RealSpectrum.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "quorvane/runtime/errors.h"
#include "real_passes.h"
#include "window_terms.h"

namespace Quorvane {

namespace {

// w[j] / sum(w) for j = 0 .. n-1, summed in long double, each rounded once to double.
std::unique_ptr<double[]> NormalisedWindow(std::int32_t n, const Detail::CosineTerms& terms) {
    const auto count = static_cast<std::size_t>(n);
    const std::unique_ptr<long double[]> window = Detail::PeriodicWindow(n, terms);
    long double total = 0.0L;
    for (std::size_t j = 0; j < count; ++j) {
        total += window[j];
    }
    std::unique_ptr<double[]> weights(new double[count]);
    for (std::size_t j = 0; j < count; ++j) {
        weights[j] = static_cast<double>(window[j] / total);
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

}  // namespace

RealSpectrum::RealSpectrum(std::int32_t n, Window window)
    : n_(CheckedLength(n)),
      window_(window),
      complexTransform_(TransformFor(n) == Detail::FftwWorkspace::Transform::Complex),
      scale_(0.0),
      sampleScale_(0.0),
      weights_(PrepareWeights(n, window)),
      fft(n, TransformFor(n)) {}

std::unique_ptr<double[]> RealSpectrum::PrepareWeights(std::int32_t n, Window window) {
    const Detail::CosineTerms coefficients = Detail::CosineCoefficients(window, "RealSpectrum");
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
    fftw_execute(fft.Plan());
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
