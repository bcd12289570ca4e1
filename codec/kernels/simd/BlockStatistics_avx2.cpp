// Compiled for AVX2.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "codec/kernels/CopyStridedRows.h"
#include "codec/kernels/simd/BlockKernelsSimd.h"

namespace {

// Rows r and r + 1 of a strided block in one register.
__m256i LoadStridedPair(const uint16_t* block, int stride, int r) {
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(block + std::ptrdiff_t(r + 1) * stride),
                             reinterpret_cast<const __m128i*>(block + std::ptrdiff_t(r) * stride));
}

}  // namespace

void CopyStridedBlock8x8_AVX2(const uint16_t* source, int16_t* destination, int stride) {
  CopyStridedRows(source, destination, stride);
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

// The wrapping sum of the eight 32-bit lanes.
uint32_t SumOfLanes(__m256i lanes) {
  __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
  sum = _mm_add_epi32(sum, _mm_unpackhi_epi64(sum, sum));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x55));
  return uint32_t(_mm_cvtsi128_si32(sum));
}

// The wrapping sum of the lanes, shifted as the portable energy.
int EnergyOfSums(__m256i sums) { return int32_t(SumOfLanes(sums)) >> 8; }

// The activity measure of the 64 values in rows (two rows per register), in 16-bit lanes: S,
// the sum of x >> 4, lies within -16384..16320 and each a = S - 4x within -32764..32700 for
// values within -4095..4095. pmaddwd then gives each pair's a * a + b * b exactly as 32
// unsigned bits, whose high part (>> 6) and low 6 bits are summed apart: the sum of all squares
// passes 2^32, and (sum + 32) >> 6 = sum of high parts + ((sum of low parts + 32) >> 6).
int ActivityOfRows(const __m256i (&rows)[4]) {
  __m256i s = _mm256_add_epi16(_mm256_add_epi16(_mm256_srai_epi16(rows[0], 4), _mm256_srai_epi16(rows[1], 4)),
                               _mm256_add_epi16(_mm256_srai_epi16(rows[2], 4), _mm256_srai_epi16(rows[3], 4)));
  // Every word becomes the sum of all sixteen.
  s = _mm256_add_epi16(s, _mm256_permute2x128_si256(s, s, 0x01));
  s = _mm256_add_epi16(s, _mm256_shuffle_epi32(s, 0x4E));
  s = _mm256_add_epi16(s, _mm256_shuffle_epi32(s, 0xB1));
  s = _mm256_add_epi16(s, _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, 0xB1), 0xB1));
  const __m256i lowBits = _mm256_set1_epi32(63);
  __m256i high = _mm256_setzero_si256();
  __m256i low = _mm256_setzero_si256();
  for (const __m256i& values : rows) {
    const __m256i a = _mm256_sub_epi16(s, _mm256_slli_epi16(values, 2));
    const __m256i squares = _mm256_madd_epi16(a, a);
    high = _mm256_add_epi32(high, _mm256_srli_epi32(squares, 6));
    low = _mm256_add_epi32(low, _mm256_and_si256(squares, lowBits));
  }
  const uint32_t t = SumOfLanes(high) + ((SumOfLanes(low) + 32) >> 6);
  return int((t + 2048) >> 12) + 1;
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

int BlockActivity8x8_AVX2(const int16_t* block) {
  __m256i rows[4];
  for (int p = 0; p < 4; ++p) rows[p] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 16 * p));
  return ActivityOfRows(rows);
}

int GatherActivity8x8_AVX2(const uint16_t* source, int16_t* destination, int stride) {
  __m256i rows[4];
  for (int p = 0; p < 4; ++p) {
    rows[p] = LoadStridedPair(source, stride, 2 * p);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + 16 * p), rows[p]);
  }
  return ActivityOfRows(rows);
}
