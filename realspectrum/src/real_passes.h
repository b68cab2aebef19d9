// The passes that RealSpectrum::Compute() runs around the transform: a fill that converts,
// scales and windows the samples into FFTW's input, and a magnitude pass over FFTW's interleaved
// complex output (real part, imaginary part, real part, ...).
#ifndef QUORVANE_REAL_PASSES_H
#define QUORVANE_REAL_PASSES_H

#include <cstddef>
#include <cstdint>

namespace Quorvane::Detail {

// One sample type's fills, for j in [0, count):
//   scaled:    in[j] = x[j] * scale
//   weighted:  in[j] = v[j] * weights[j], where v[j] = x[j] * 2^-15 for int16_t (exact) and x[j]
//              for float and double
// The *Interleaved forms write in[2j] instead and set in[2j+1] = 0.0 (a complex input).
// For int16_t the caller folds 2^-15 into `scale` itself.
template <typename Sample>
struct RealFillPasses {
    using ScaledFn = void (*)(double* in, const Sample* x, double scale, std::size_t count) noexcept;
    using WeightedFn = void (*)(double* in, const Sample* x, const double* weights, std::size_t count) noexcept;
    ScaledFn scaled;
    ScaledFn scaledInterleaved;
    WeightedFn weighted;
    WeightedFn weightedInterleaved;
};

// spectrum[k] = sqrt(out[2k]^2 + out[2k+1]^2) for k in [0, count), correctly rounded while the
// larger of the two is from 2^-500 to 2^500 in magnitude; beyond, computed on both scaled by a
// power of two, so that it is finite and within an ulp or two for every finite pair.
using RealMagnitudeFn = void (*)(double* spectrum, const double* out, std::size_t count) noexcept;

struct RealSpectrumPasses {
    RealFillPasses<std::int16_t> int16;
    RealFillPasses<float> float32;
    RealFillPasses<double> float64;
    RealMagnitudeFn magnitude;
    const char* isa;
};

inline const RealFillPasses<std::int16_t>& FillsFor(const RealSpectrumPasses& passes, const std::int16_t*) noexcept {
    return passes.int16;
}
inline const RealFillPasses<float>& FillsFor(const RealSpectrumPasses& passes, const float*) noexcept {
    return passes.float32;
}
inline const RealFillPasses<double>& FillsFor(const RealSpectrumPasses& passes, const double*) noexcept {
    return passes.float64;
}

// The fastest variant that this processor runs, chosen once.
const RealSpectrumPasses& SelectedRealPasses() noexcept;

// Every variant compiled in, with the ones this processor cannot run left out.
std::size_t RunnableRealPasses(const RealSpectrumPasses** variants, std::size_t capacity) noexcept;

#define QUORVANE_DECLARE_REAL_PASSES(isa)        \
    namespace isa {                              \
    extern const RealSpectrumPasses kRealPasses; \
    }

QUORVANE_DECLARE_REAL_PASSES(Baseline)
#if defined(QUORVANE_HAVE_AVX2_PASSES)
QUORVANE_DECLARE_REAL_PASSES(Avx2)
#endif

#undef QUORVANE_DECLARE_REAL_PASSES

}  // namespace Quorvane::Detail

#endif
