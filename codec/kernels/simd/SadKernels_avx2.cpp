// Compiled for AVX2: the mean-removed 16x16 SAD. The two sums come from psadbw against zero; the
// differences block + mean - prediction lie within -510..510 and their magnitudes, summed per 16-bit
// lane over 16 rows, stay below 8192, so 16-bit lanes hold every step exactly.
#include <immintrin.h>

#include <cstdint>

#include "codec/kernels/simd/SadKernelsSimd.h"

namespace {

__m128i Load16(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

int SumOf64BitLanes(__m256i v) {
  const __m128i sum = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return _mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sum, sum));
}

}  // namespace

uint32_t SadMeanRemoved16x16_AVX2(const uint8_t* block, const uint8_t* prediction, int blockStride) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i blockSums = zero;
  __m256i predictionSums = zero;
  for (int r = 0; r < 16; r += 2) {
    const __m256i rows = _mm256_set_m128i(Load16(block + (r + 1) * blockStride), Load16(block + r * blockStride));
    const __m256i predicted = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prediction + 16 * r));
    blockSums = _mm256_add_epi64(blockSums, _mm256_sad_epu8(rows, zero));
    predictionSums = _mm256_add_epi64(predictionSums, _mm256_sad_epu8(predicted, zero));
  }
  // An arithmetic shift: the mean is rounded towards minus infinity, as in the portable kernel.
  const int mean = (SumOf64BitLanes(predictionSums) - SumOf64BitLanes(blockSums)) >> 8;
  const __m256i meanWords = _mm256_set1_epi16(int16_t(mean));
  __m256i magnitudes = zero;
  for (int r = 0; r < 16; ++r) {
    const __m256i samples = _mm256_cvtepu8_epi16(Load16(block + r * blockStride));
    const __m256i predicted = _mm256_cvtepu8_epi16(Load16(prediction + 16 * r));
    const __m256i difference = _mm256_sub_epi16(_mm256_add_epi16(samples, meanWords), predicted);
    magnitudes = _mm256_add_epi16(magnitudes, _mm256_abs_epi16(difference));
  }
  const __m256i words = _mm256_madd_epi16(magnitudes, _mm256_set1_epi16(1));
  const __m128i quads = _mm_add_epi32(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
  const __m128i pairs = _mm_add_epi32(quads, _mm_unpackhi_epi64(quads, quads));
  return uint32_t(_mm_cvtsi128_si32(pairs) + _mm_cvtsi128_si32(_mm_shuffle_epi32(pairs, 1)));
}
