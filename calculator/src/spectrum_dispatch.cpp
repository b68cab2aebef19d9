#include "spectrum_passes.h"

namespace Quorvane::Detail {

namespace {

const SpectrumPasses kBaseline{Baseline::FillPass, Baseline::MagnitudePass, "baseline"};
#if defined(QUORVANE_HAVE_AVX2_PASSES)
const SpectrumPasses kAvx2{Avx2::FillPass, Avx2::MagnitudePass, "avx2"};

bool HasAvx2() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}
#endif

}  // namespace

const SpectrumPasses& SelectedPasses() noexcept {
#if defined(QUORVANE_HAVE_AVX2_PASSES)
    static const SpectrumPasses& selected = HasAvx2() ? kAvx2 : kBaseline;
    return selected;
#else
    return kBaseline;
#endif
}

std::size_t RunnablePasses(const SpectrumPasses** variants, std::size_t capacity) noexcept {
    std::size_t count = 0;
    if (count < capacity) {
        variants[count++] = &kBaseline;
    }
#if defined(QUORVANE_HAVE_AVX2_PASSES)
    if (count < capacity && HasAvx2()) {
        variants[count++] = &kAvx2;
    }
#endif
    return count;
}

}  // namespace Quorvane::Detail
