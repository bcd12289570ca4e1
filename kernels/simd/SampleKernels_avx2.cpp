// Compiled for AVX2 alone; shares no inline code with the baseline files.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "kernels/simd/SampleKernelsSimd.h"

namespace {

// Packing works per 128-bit lane; this puts the four 8-byte quarters back in sample order.
constexpr int kQuartersInOrder = 0xD8;  // quarters 0, 2, 1, 3

__m256i LoadWords256(const uint16_t* source) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
}

__m128i LoadWords128(const uint16_t* source) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
}

// 32 samples: the wrapping (x + 8) >> 4 in signed lanes, saturated to bytes.
__m256i NarrowWrapping32(const uint16_t* source) {
  const __m256i eight = _mm256_set1_epi16(8);
  const __m256i low = _mm256_srai_epi16(_mm256_add_epi16(LoadWords256(source), eight), 4);
  const __m256i high = _mm256_srai_epi16(_mm256_add_epi16(LoadWords256(source + 16), eight), 4);
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), kQuartersInOrder);
}

// The same with a saturating addition.
__m256i NarrowSaturating32(const uint16_t* source) {
  const __m256i eight = _mm256_set1_epi16(8);
  const __m256i low = _mm256_srai_epi16(_mm256_adds_epi16(LoadWords256(source), eight), 4);
  const __m256i high = _mm256_srai_epi16(_mm256_adds_epi16(LoadWords256(source + 16), eight), 4);
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), kQuartersInOrder);
}

__m128i NarrowWrapping(__m128i low, __m128i high) {
  const __m128i eight = _mm_set1_epi16(8);
  low = _mm_srai_epi16(_mm_add_epi16(low, eight), 4);
  high = _mm_srai_epi16(_mm_add_epi16(high, eight), 4);
  return _mm_packus_epi16(low, high);
}

void Store32(uint8_t* destination, __m256i bytes) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination), bytes);
}

}  // namespace

uint8_t* WordsTo8BitAvx2(uint8_t* destination, const uint16_t* source, int count) {
  if (count <= 0) return destination;
  // Whole groups of 8, the last partial one included, as the portable kernel converts them.
  const ptrdiff_t total = (ptrdiff_t(count) + 7) / 8 * 8;
  const ptrdiff_t blocks = total / 32;
  for (ptrdiff_t block = 0; block < blocks; ++block) {
    Store32(destination + block * 32, NarrowWrapping32(source + block * 32));
  }
  uint8_t* to = destination + blocks * 32;
  const uint16_t* from = source + blocks * 32;
  if (total & 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), NarrowWrapping(LoadWords128(from), LoadWords128(from + 8)));
    to += 16;
    from += 16;
  }
  if (total & 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), NarrowWrapping(LoadWords128(from), _mm_setzero_si128()));
    to += 8;
  }
  return to;
}

uint8_t* WordsTo8BitAvx2B(uint8_t* destination, const uint16_t* source, int count) {
  if (count <= 0) return destination;
  const ptrdiff_t blocks = count / 32;
  for (ptrdiff_t block = 0; block < blocks; ++block) {
    Store32(destination + block * 32, NarrowSaturating32(source + block * 32));
  }
  return destination + blocks * 32;
}
