// The passes for any x86-64 (SSE2) or other processor.
#define QUORVANE_PASSES_ISA Baseline
#include "real_passes_impl.h"
