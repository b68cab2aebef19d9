#include "quorvane/FFTCalculator.h"

#include <fftw3.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "fftw_planner.h"
#include "spectrum_passes.h"

namespace Quorvane {

static_assert(std::is_same_v<fftw_complex, double[2]>, "FFTW's complex type is not double[2]");
static_assert(std::is_same_v<fftw_plan, fftw_plan_s*>, "FFTW's plan type is not fftw_plan_s*");
static_assert(sizeof(fftw_complex) == 16, "a complex element is two doubles");

FFTCalculator::FFTCalculator(std::int32_t NumeroDeMuestras, Runtime::Int16Array BufferEntrada,
                             Runtime::DoubleArray BufferSalida)
    : Object(), mNumSamples(NumeroDeMuestras), in(nullptr), out(nullptr), p(nullptr) {
    if (mNumSamples < 1) {
        throw Runtime::InvalidLengthException(
            "FFTCalculator: the block length N must be at least 1, got " + std::to_string(mNumSamples), mNumSamples);
    }
    // 64-bit arithmetic: 16 * N overflows 32 bits from N = 2^28 on.
    const std::size_t bytes = sizeof(fftw_complex) * static_cast<std::size_t>(mNumSamples);
    {
        const Detail::PlannerLock lock;
        in = static_cast<Complex*>(fftw_malloc(bytes));
        if (in == nullptr) {
            throw std::bad_alloc();
        }
        out = static_cast<Complex*>(fftw_malloc(bytes));
        if (out == nullptr) {
            fftw_free(in);
            throw std::bad_alloc();
        }
        Detail::AdviseHugePages(in, bytes);
        Detail::AdviseHugePages(out, bytes);
        const Plan plan = fftw_plan_dft_1d(mNumSamples, in, out, FFTW_FORWARD, Detail::PlannerFlags());
        if (plan == nullptr) {
            fftw_free(out);
            fftw_free(in);
            throw std::runtime_error("FFTCalculator: FFTW could not plan a transform of length N = " +
                                     std::to_string(mNumSamples));
        }
        p.store(plan, std::memory_order_relaxed);
    }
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
    const Plan plan = p.load(std::memory_order_relaxed);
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
    passes.fill(&in[0][0], samples.Data(), static_cast<std::size_t>(filled));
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
    passes.magnitude(spectrum.Data(), &out[0][0], static_cast<std::size_t>(written), n);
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
    // Exactly one of several threads disposing at once gets the plan, and with it the arrays.
    const Plan plan = p.exchange(nullptr, std::memory_order_acq_rel);
    if (plan == nullptr) {
        return;  // already released
    }
    Detail::ReleaseWithoutWaiting(plan, out, in);
    out = nullptr;
    in = nullptr;
}

}  // namespace Quorvane
