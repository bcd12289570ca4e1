// Compiled for AVX2.
#include <immintrin.h>

#include <cstdint>

#include "codec/kernels/simd/BlockKernelsSimd.h"
#include "codec/kernels/simd/DequantizeLowRows.h"

// Two rows to a register; the low 16 bits of each product, as the portable kernel keeps them.
void DequantizeBlock8x8_AVX2(const int16_t* levels, const int16_t* table, int16_t* output) {
  for (int r = 0; r < 8; r += 2) {
    const __m256i product = _mm256_mullo_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(levels + 8 * r)),
                                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + 8 * r)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + 8 * r), product);
  }
}

// As the SSE2 form: gathering the four rows into one 32-byte register took more shuffles than
// the multiplications it saved, and timed slower than the portable kernel.
void DequantizeBlockLow8x8_AVX2(const int16_t* levels, const int16_t* table, int16_t* output) {
  DequantizeLowRows(levels, table, output);
}
