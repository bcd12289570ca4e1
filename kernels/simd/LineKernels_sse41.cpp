// Compiled for SSE4.1 alone; shares no inline code with the baseline files.
#include <smmintrin.h>

#include <cstdint>

#include "kernels/simd/LineKernelsSimd.h"
#include "kernels/simd/ScalerRowBlocks.h"
#include "kernels/simd/SimdBlocks.h"

namespace {

__m128i Widened(const uint8_t* at) { return _mm_cvtepu8_epi16(simd_blocks::LoadLow(at)); }

// window[0..10] is s[i - 1] to s[i + 9]; out gets s[i], mid, ..., s[i + 7], mid.
void DoubleBlock(const uint8_t* window, uint8_t* out) {
  const __m128i before = Widened(window), at = Widened(window + 1);
  const __m128i next = Widened(window + 2), after = Widened(window + 3);
  const __m128i inner = _mm_add_epi16(at, next);
  const __m128i nine = _mm_add_epi16(_mm_slli_epi16(inner, 3), inner);
  const __m128i sum = _mm_add_epi16(_mm_sub_epi16(nine, _mm_add_epi16(before, after)), _mm_set1_epi16(7));
  const __m128i midpoints = _mm_packus_epi16(_mm_srai_epi16(sum, 4), _mm_setzero_si128());
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(simd_blocks::LoadLow(window + 1), midpoints));
}

}  // namespace

uint8_t* Up2Line8Sse41(uint8_t* destination, int destinationLength, const uint8_t* source, int sourceLength) {
  return scaler_blocks::DoubleInBlocks(destination, destinationLength, source, sourceLength, DoubleBlock);
}
