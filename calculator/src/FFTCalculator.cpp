#include "quorvane/FFTCalculator.h"

#include <fftw3.h>

#include <algorithm>
#include <string>

#include "spectrum_passes.h"

namespace Quorvane {

namespace {

// N, once it is known to be a length FFTW can plan.
std::int32_t CheckedLength(std::int32_t n) {
    if (n < 1) {
        throw Runtime::InvalidLengthException(
            "FFTCalculator: the block length N must be at least 1, got " + std::to_string(n), n);
    }
    return n;
}

}  // namespace

FFTCalculator::FFTCalculator(std::int32_t NumeroDeMuestras, Runtime::Int16Array BufferEntrada,
                             Runtime::DoubleArray BufferSalida)
    : Object(),
      mNumSamples(NumeroDeMuestras),
      fft(CheckedLength(NumeroDeMuestras), Detail::FftwWorkspace::Transform::Complex) {
    mBufin = std::move(BufferEntrada);
    mBufout = std::move(BufferSalida);
}

FFTCalculator::~FFTCalculator() {
    ReleaseResources();
}

void FFTCalculator::Calculate() {
    CalculateInto(mBufin, mBufout);
}

void FFTCalculator::CalculateInto(const Runtime::Int16Array& samples, const Runtime::DoubleArray& spectrum) {
    const fftw_plan plan = fft.Plan();
    if (plan == nullptr) {
        throw Runtime::ObjectDisposedException("FFTCalculator");
    }
    const std::int32_t n = mNumSamples;

    // Fill: as far as the sample array reaches, then fail at its length, before the transform.
    if (samples.IsNull()) {
        throw Runtime::NullReferenceException("FFTCalculator::Calculate: the sample array is null");
    }
    const std::int32_t samplesLength = samples.Length();
    const std::int32_t filled = std::min(n, samplesLength);
    const Detail::SpectrumPasses& passes = Detail::SelectedPasses();
    passes.fill(fft.In(), samples.Data(), static_cast<std::size_t>(filled));
    if (filled < n) {
        throw Runtime::IndexOutOfRangeException(filled, samplesLength);
    }

    fftw_execute(plan);

    // Magnitudes: as far as the spectrum array reaches, then fail at its length.
    if (spectrum.IsNull()) {
        throw Runtime::NullReferenceException("FFTCalculator::Calculate: the spectrum array is null");
    }
    const std::int32_t bins = n / 2 + 1;
    const std::int32_t spectrumLength = spectrum.Length();
    const std::int32_t written = std::min(bins, spectrumLength);
    passes.magnitude(spectrum.Data(), fft.Out(), static_cast<std::size_t>(written), n);
    if (written < bins) {
        throw Runtime::IndexOutOfRangeException(written, spectrumLength);
    }
}

void FFTCalculator::Dispose(bool disposing) {
    if (disposing) {
        ReleaseResources();
    } else {
        Object::Finalize();
    }
}

void FFTCalculator::Dispose() {
    Dispose(true);
    Runtime::GC::SuppressFinalize(*this);
}

void FFTCalculator::ReleaseResources() noexcept {
    // Exactly one of several threads disposing at once releases; the others find it done.
    fft.Release();
}

}  // namespace Quorvane
