// Compiled for SSE2 alone.
#include <emmintrin.h>

#include <cstdint>

#include "codec/kernels/simd/BlockKernelsSimd.h"
#include "codec/kernels/simd/DequantizeLowRows.h"

namespace {

using Row = __m128i;

// The low 16 bits of each level times its step: the portable truncated product.
Row ProductRow(const int16_t* levels, const int16_t* table, int r) {
  return _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const Row*>(levels + 8 * r)),
                         _mm_loadu_si128(reinterpret_cast<const Row*>(table + 8 * r)));
}

}  // namespace

void DequantizeBlock8x8_SSE2(const int16_t* levels, const int16_t* table, int16_t* output) {
  for (int r = 0; r < 8; ++r) _mm_storeu_si128(reinterpret_cast<Row*>(output + 8 * r), ProductRow(levels, table, r));
}

void DequantizeBlockLow8x8_SSE2(const int16_t* levels, const int16_t* table, int16_t* output) {
  DequantizeLowRows(levels, table, output);
}
