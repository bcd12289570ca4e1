// Compiled for AVX2.
#include <immintrin.h>

#include <cstdint>

#include "codec/kernels/simd/BlockKernelsSimd.h"

// Two rows to a register; the low 16 bits of each product, as the portable kernel keeps them.
void DequantizeBlock8x8_AVX2(const int16_t* levels, const int16_t* table, int16_t* output) {
  for (int r = 0; r < 8; r += 2) {
    const __m256i product = _mm256_mullo_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(levels + 8 * r)),
                                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + 8 * r)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + 8 * r), product);
  }
}

// The low 4x4 corner: words 0-3 of rows 0-3 gathered into one register by 64-bit lanes, then
// scattered back by 8-byte stores, so that no other word is read or written.
void DequantizeBlockLow8x8_AVX2(const int16_t* levels, const int16_t* table, int16_t* output) {
  auto corner = [](const int16_t* block) {
    auto row = [block](int r) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + 8 * r)); };
    return _mm256_set_m128i(_mm_unpacklo_epi64(row(2), row(3)), _mm_unpacklo_epi64(row(0), row(1)));
  };
  const __m256i product = _mm256_mullo_epi16(corner(levels), corner(table));
  const __m128i low = _mm256_castsi256_si128(product);
  const __m128i high = _mm256_extracti128_si256(product, 1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(output), low);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(output + 8), _mm_unpackhi_epi64(low, low));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(output + 16), high);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(output + 24), _mm_unpackhi_epi64(high, high));
}
