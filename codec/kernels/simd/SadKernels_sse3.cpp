// Compiled for SSE3: the 16-wide SADs and predictions of SadRows16Body.h with the reference rows
// loaded by lddqu, which some processors serve from two aligned loads and so spare the penalty of
// a load across a cache line; the values loaded are the same.
#include <pmmintrin.h>

#include <cstdint>

#include "codec/kernels/simd/SadKernelsSimd.h"
#include "codec/kernels/simd/SadRows16Body.h"

namespace {

Row LoadRow(const uint8_t* at) { return _mm_lddqu_si128(reinterpret_cast<const Row*>(at)); }

}  // namespace

SAD_ROWS16_ENTRY_POINTS(SSE3)
