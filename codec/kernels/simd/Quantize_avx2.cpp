// Compiled for AVX2.
#include <immintrin.h>

#include <cstdint>

#include "codec/kernels/Quantize.h"
#include "codec/kernels/simd/BlockKernelsSimd.h"

namespace {

using Rows = __m256i;  // two rows of eight words

constexpr int kRowPairs = 4;

Rows LoadRows(const void* at) { return _mm256_loadu_si256(static_cast<const Rows*>(at)); }

// Bit i set for each of the 64 words that is not zero.
uint64_t NonZeroWords(const Rows (&levels)[kRowPairs]) {
  const Rows zero = _mm256_setzero_si256();
  uint64_t zeroWords = 0;
  for (int half = 0; half < 2; ++half) {
    const Rows first = _mm256_cmpeq_epi16(levels[2 * half], zero);
    const Rows second = _mm256_cmpeq_epi16(levels[2 * half + 1], zero);
    // packs interleaves the 128-bit lanes of its operands; the permute puts words 0..31 back in order.
    const Rows bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(first, second), 0xD8);
    zeroWords |= uint64_t(uint32_t(_mm256_movemask_epi8(bytes))) << (32 * half);
  }
  return ~zeroWords;
}

}  // namespace

// The SSSE3 form's arithmetic, two rows at a time: |x| by vpabsw, zeroed below its threshold
// (an unsigned compare by saturating subtraction), times the scale by the rounding high
// multiply and signed again; -32768 gives 0. The levels are kept in registers for the class and
// the accumulator, which an all-zero block leaves untouched.
int QuantizeAndClassify8x8_AVX2(const int16_t* coefficients, const uint16_t* table, int16_t* levels,
                                uint16_t* accumulator) {
  const uint16_t* thresholds = table;
  const uint16_t* scales = table + 64;
  const Rows zero = _mm256_setzero_si256();
  const Rows lowest = _mm256_set1_epi16(int16_t(-32768));
  Rows quantised[kRowPairs];
  for (int p = 0; p < kRowPairs; ++p) {
    const Rows x = LoadRows(coefficients + 16 * p);
    const Rows m = _mm256_abs_epi16(x);
    const Rows reaches = _mm256_cmpeq_epi16(_mm256_subs_epu16(LoadRows(thresholds + 16 * p), m), zero);
    const Rows kept = _mm256_andnot_si256(_mm256_cmpeq_epi16(x, lowest), reaches);
    const Rows q = _mm256_and_si256(_mm256_mulhrs_epi16(m, LoadRows(scales + 16 * p)), kept);
    quantised[p] = _mm256_sign_epi16(q, x);
    _mm256_storeu_si256(reinterpret_cast<Rows*>(levels + 16 * p), quantised[p]);
  }
  const uint64_t nonZero = NonZeroWords(quantised);
  if (nonZero == 0) return 0;
  for (int p = 0; p < kRowPairs; ++p) {
    Rows* at = reinterpret_cast<Rows*>(accumulator + 16 * p);
    _mm256_storeu_si256(at, _mm256_or_si256(LoadRows(at), _mm256_abs_epi16(quantised[p])));
  }
  return QuantBlockClass(nonZero);
}
