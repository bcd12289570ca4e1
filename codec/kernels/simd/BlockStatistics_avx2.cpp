// Compiled for AVX2.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "codec/kernels/simd/BlockKernelsSimd.h"

namespace {

// Rows r and r + 1 of a strided block in one register.
__m256i LoadStridedPair(const uint16_t* block, int stride, int r) {
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(block + std::ptrdiff_t(r + 1) * stride),
                             reinterpret_cast<const __m128i*>(block + std::ptrdiff_t(r) * stride));
}

}  // namespace

void CopyStridedBlock8x8_AVX2(const uint16_t* source, int16_t* destination, int stride) {
  for (int r = 0; r < 8; r += 2) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + 8 * r), LoadStridedPair(source, stride, r));
  }
}

void SubtractStridedBlock8x8_AVX2(const int16_t* block, const uint16_t* strided, int16_t* destination, int stride) {
  for (int r = 0; r < 8; r += 2) {
    const __m256i values = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 8 * r));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + 8 * r),
                        _mm256_sub_epi16(values, LoadStridedPair(strided, stride, r)));
  }
}

namespace {

// The 32-bit sums of squares of sixteen words, in eight lanes. pmaddwd wraps only where both
// words of a pair are -32768, to 2^31, which the portable 32-bit sum reaches by wrapping too.
__m256i SquaresOf(__m256i values) { return _mm256_madd_epi16(values, values); }

// The wrapping sum of the eight lanes, shifted as the portable energy.
int EnergyOfSums(__m256i sums) {
  __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  sum = _mm_add_epi32(sum, _mm_unpackhi_epi64(sum, sum));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x55));
  return _mm_cvtsi128_si32(sum) >> 8;
}

}  // namespace

int BlockEnergy8x8_AVX2(const int16_t* block) {
  __m256i sums = _mm256_setzero_si256();
  for (int r = 0; r < 8; r += 2) {
    sums = _mm256_add_epi32(sums, SquaresOf(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 8 * r))));
  }
  return EnergyOfSums(sums);
}

int ResidualEnergy8x8_AVX2(const int16_t* block, const uint16_t* prediction, int16_t* destination, int stride) {
  __m256i sums = _mm256_setzero_si256();
  for (int r = 0; r < 8; r += 2) {
    const __m256i values = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 8 * r));
    const __m256i residual = _mm256_sub_epi16(values, LoadStridedPair(prediction, stride, r));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + 8 * r), residual);
    sums = _mm256_add_epi32(sums, SquaresOf(residual));
  }
  return EnergyOfSums(sums);
}
