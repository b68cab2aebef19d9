// Which compiled variant of a pass table runs on this processor. Each engine compiles its passes
// once per instruction set (the quorvane_add_passes() CMake function) into the namespaces
// Detail::Baseline and Detail::Avx2; this header is the one place that knows what the processor
// supports and how the variants are spelled.
#ifndef QUORVANE_CPU_DISPATCH_H
#define QUORVANE_CPU_DISPATCH_H

#include <cstddef>

namespace Quorvane::Detail {

namespace Baseline {
inline constexpr char kIsaName[] = "baseline";  // any x86-64 (SSE2) or other processor
}
namespace Avx2 {
inline constexpr char kIsaName[] = "avx2";
}

// Internal linkage: a copy compiled into an -mavx2 file can never be the one a baseline caller
// links to.
namespace {

// Whether this processor runs the AVX2 variants, asked once. False where none were compiled.
inline bool HasAvx2() noexcept {
#if defined(QUORVANE_HAVE_AVX2_PASSES)
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
#else
    return false;
#endif
}

// The fastest variant that this processor runs; `avx2` is null where it was not compiled.
template <typename Passes>
const Passes& SelectPasses(const Passes& baseline, const Passes* avx2) noexcept {
    return avx2 != nullptr && HasAvx2() ? *avx2 : baseline;
}

// Every compiled variant that this processor runs, into variants[0 .. capacity-1]; returns how many.
template <typename Passes>
std::size_t RunnableVariants(const Passes& baseline, const Passes* avx2, const Passes** variants,
                             std::size_t capacity) noexcept {
    std::size_t count = 0;
    if (count < capacity) {
        variants[count++] = &baseline;
    }
    if (count < capacity && avx2 != nullptr && HasAvx2()) {
        variants[count++] = avx2;
    }
    return count;
}

}  // namespace

}  // namespace Quorvane::Detail

#endif
