#include "real_passes.h"

namespace Quorvane::Detail {

namespace {

#if defined(QUORVANE_HAVE_AVX2_PASSES)
bool HasAvx2() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}
#endif

}  // namespace

const RealSpectrumPasses& SelectedRealPasses() noexcept {
#if defined(QUORVANE_HAVE_AVX2_PASSES)
    static const RealSpectrumPasses& selected = HasAvx2() ? Avx2::kRealPasses : Baseline::kRealPasses;
    return selected;
#else
    return Baseline::kRealPasses;
#endif
}

std::size_t RunnableRealPasses(const RealSpectrumPasses** variants, std::size_t capacity) noexcept {
    std::size_t count = 0;
    if (count < capacity) {
        variants[count++] = &Baseline::kRealPasses;
    }
#if defined(QUORVANE_HAVE_AVX2_PASSES)
    if (count < capacity && HasAvx2()) {
        variants[count++] = &Avx2::kRealPasses;
    }
#endif
    return count;
}

}  // namespace Quorvane::Detail
