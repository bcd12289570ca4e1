// Compiled for SSSE3.
#include <tmmintrin.h>

#include <cstdint>

#include "codec/kernels/Quantize.h"
#include "codec/kernels/simd/BlockKernelsSimd.h"

namespace {

using Row = __m128i;

Row LoadRow(const void* at) { return _mm_loadu_si128(static_cast<const Row*>(at)); }

// Bit i set for each word i of the 64 that is zero.
uint64_t ZeroWords(const int16_t* levels) {
  const Row zero = _mm_setzero_si128();
  uint64_t mask = 0;
  for (int pair = 0; pair < 4; ++pair) {
    const Row upper = _mm_cmpeq_epi16(LoadRow(levels + 16 * pair), zero);
    const Row lower = _mm_cmpeq_epi16(LoadRow(levels + 16 * pair + 8), zero);
    mask |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_packs_epi16(upper, lower))) & 0xFFFF) << (16 * pair);
  }
  return mask;
}

}  // namespace

// |x| by pabsw, zeroed below its threshold (an unsigned compare by saturating subtraction),
// times the scale by the rounding high multiply and signed again. -32768, whose magnitude has
// no signed lane, gives 0.
int QuantizeBlock8x8_SSSE3(const int16_t* coefficients, const uint16_t* thresholds, const int16_t* scales,
                           int16_t* levels) {
  const Row zero = _mm_setzero_si128();
  const Row lowest = _mm_set1_epi16(int16_t(-32768));
  for (int r = 0; r < 8; ++r) {
    const Row x = LoadRow(coefficients + 8 * r);
    const Row m = _mm_abs_epi16(x);
    const Row reaches = _mm_cmpeq_epi16(_mm_subs_epu16(LoadRow(thresholds + 8 * r), m), zero);
    const Row kept = _mm_andnot_si128(_mm_cmpeq_epi16(x, lowest), reaches);
    const Row q = _mm_and_si128(_mm_mulhrs_epi16(m, LoadRow(scales + 8 * r)), kept);
    _mm_storeu_si128(reinterpret_cast<Row*>(levels + 8 * r), _mm_sign_epi16(q, x));
  }
  return 64 - __builtin_popcountll(ZeroWords(levels));
}

int ClassifyQuantBlock8x8_SSSE3(const int16_t* levels, uint16_t* accumulator) {
  for (int r = 0; r < 8; ++r) {
    Row* at = reinterpret_cast<Row*>(accumulator + 8 * r);
    _mm_storeu_si128(at, _mm_or_si128(LoadRow(at), _mm_abs_epi16(LoadRow(levels + 8 * r))));
  }
  return QuantBlockClass(~ZeroWords(levels));
}

int QuantizeAndClassify8x8_SSSE3(const int16_t* coefficients, const uint16_t* table, int16_t* levels,
                                 uint16_t* accumulator) {
  const int16_t* scales = reinterpret_cast<const int16_t*>(table + 64);
  if (QuantizeBlock8x8_SSSE3(coefficients, table, scales, levels) == 0) return 0;
  return ClassifyQuantBlock8x8_SSSE3(levels, accumulator);
}
