/*
 * Passes the same two candidates, the baseline table and the AVX2 table or null, to the helpers
 * behind both selection and listing.
 */
#include "cpu_dispatch.h"
#include "real_passes.h"

namespace Quorvane::Detail {

namespace {

#if defined(QUORVANE_HAVE_AVX2_PASSES)
const RealSpectrumPasses* const kAvx2OrNull = &Avx2::kRealPasses;
#else
const RealSpectrumPasses* const kAvx2OrNull = nullptr;
#endif

}  // namespace

const RealSpectrumPasses& SelectedRealPasses() noexcept {
    // Initialised by the first call only; threads that arrive during it wait, then share the
    // result.
    static const RealSpectrumPasses& selected = SelectPasses(Baseline::kRealPasses, kAvx2OrNull);
    return selected;
}

std::size_t RunnableRealPasses(const RealSpectrumPasses** variants, std::size_t capacity) noexcept {
    return RunnableVariants(Baseline::kRealPasses, kAvx2OrNull, variants, capacity);
}

}  // namespace Quorvane::Detail
