/*
 * Ties each compiled variant's two passes into a table and passes both tables, the AVX2 one null
 * when not built in, to the selection helpers.
 */
#include "cpu_dispatch.h"
#include "spectrum_passes.h"

namespace Quorvane::Detail {

namespace {

const SpectrumPasses kBaseline{Baseline::FillPass, Baseline::MagnitudePass, Baseline::kIsaName};
#if defined(QUORVANE_HAVE_AVX2_PASSES)
const SpectrumPasses kAvx2{Avx2::FillPass, Avx2::MagnitudePass, Avx2::kIsaName};
const SpectrumPasses* const kAvx2OrNull = &kAvx2;
#else
const SpectrumPasses* const kAvx2OrNull = nullptr;
#endif

}  // namespace

const SpectrumPasses& SelectedPasses() noexcept {
    // Initialised once, on the first call, even with several threads racing; later calls reuse the
    // reference.
    static const SpectrumPasses& selected = SelectPasses(kBaseline, kAvx2OrNull);
    return selected;
}

std::size_t RunnablePasses(const SpectrumPasses** variants, std::size_t capacity) noexcept {
    return RunnableVariants(kBaseline, kAvx2OrNull, variants, capacity);
}

}  // namespace Quorvane::Detail
