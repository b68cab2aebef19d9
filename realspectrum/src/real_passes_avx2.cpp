// The passes for processors with AVX2; compiled with -mavx2 and called only where it is supported.
#define QUORVANE_PASSES_ISA Avx2
#include "real_passes_impl.h"
