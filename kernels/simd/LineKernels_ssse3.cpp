// Compiled for SSSE3 alone; shares no inline code with the baseline files. The midpoint comes
// from two rounded averages, which need no wider lanes: A + (A - B) / 8 is
// (9 (s[k] + s[k + 1]) - (s[k - 1] + s[k + 2])) / 16 before rounding.
#include <tmmintrin.h>

#include <cstdint>

#include "kernels/simd/LineKernelsSimd.h"
#include "kernels/simd/ScalerRowBlocks.h"

namespace {

__m128i Samples(const uint16_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// window[0..10] is s[i - 1] to s[i + 9]; out gets s[i], mid, ..., s[i + 7], mid.
void DoubleBlock(const uint16_t* window, uint16_t* out) {
  const __m128i at = Samples(window + 1);
  const __m128i inner = _mm_avg_epu16(at, Samples(window + 2));
  const __m128i outer = _mm_avg_epu16(Samples(window), Samples(window + 3));
  __m128i midpoints = _mm_add_epi16(inner, _mm_srai_epi16(_mm_sub_epi16(inner, outer), 3));
  midpoints = _mm_min_epi16(_mm_max_epi16(midpoints, _mm_setzero_si128()), _mm_set1_epi16(4095));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(at, midpoints));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi16(at, midpoints));
}

}  // namespace

uint16_t* Up2Line16Ssse3(uint16_t* destination, int destinationLength, const uint16_t* source, int sourceLength) {
  return scaler_blocks::DoubleInBlocks(destination, destinationLength, source, sourceLength, DoubleBlock);
}
