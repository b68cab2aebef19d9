// The two passes that Calculate() runs around the transform. Both walk FFTW's interleaved complex
// arrays as runs of doubles: real part, imaginary part, real part, ...
#ifndef QUORVANE_SPECTRUM_PASSES_H
#define QUORVANE_SPECTRUM_PASSES_H

#include <cstddef>
#include <cstdint>

namespace Quorvane::Detail {

// in[2i] = samples[i] * 2^-15 and in[2i+1] = 0.0 for i in [0, count).
using FillPassFn = void (*)(double* in, const std::int16_t* samples, std::size_t count) noexcept;

// spectrum[k] = sqrt(out[2k]^2 + out[2k+1]^2) / n for k in [0, count).
using MagnitudePassFn = void (*)(double* spectrum, const double* out, std::size_t count, std::int32_t n) noexcept;

struct SpectrumPasses {
    FillPassFn fill;
    MagnitudePassFn magnitude;
    const char* isa;
};

// The fastest variant that this processor runs, chosen once.
const SpectrumPasses& SelectedPasses() noexcept;

// Every variant compiled in, with the ones this processor cannot run left out.
std::size_t RunnablePasses(const SpectrumPasses** variants, std::size_t capacity) noexcept;

#define QUORVANE_DECLARE_PASSES(isa)                                                                     \
    namespace isa {                                                                                      \
    void FillPass(double* in, const std::int16_t* samples, std::size_t count) noexcept;                  \
    void MagnitudePass(double* spectrum, const double* out, std::size_t count, std::int32_t n) noexcept; \
    }

QUORVANE_DECLARE_PASSES(Baseline)
#if defined(QUORVANE_HAVE_AVX2_PASSES)
QUORVANE_DECLARE_PASSES(Avx2)
#endif

#undef QUORVANE_DECLARE_PASSES

}  // namespace Quorvane::Detail

#endif
