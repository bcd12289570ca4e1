// Compiled for SSE4.1 alone; shares no inline code with the baseline files. The multiply-add of
// unsigned by signed bytes (pmaddubsw) weighs two rows at once.
#include <smmintrin.h>

#include <cstdint>

#include "kernels/simd/ScalerRowBlocks.h"
#include "kernels/simd/SimdBlocks.h"
#include "kernels/simd/VerticalKernelsSimd.h"

namespace {

// Eight midpoints in 16-bit lanes from two registers of byte pairs (r1, r0) and (r2, r3): each
// pair times (9, -1), added, which multiplies and adds in one step; 9 x 255 + 9 x 255 + 7 fits a
// lane.
__m128i Midpoints(__m128i inner1Outer0, __m128i inner2Outer3) {
  const __m128i weights = _mm_set1_epi16(int16_t(0xFF09));  // bytes 9, -1
  const __m128i sum =
      _mm_add_epi16(_mm_maddubs_epi16(inner1Outer0, weights), _mm_maddubs_epi16(inner2Outer3, weights));
  return _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(7)), 4);
}

template <bool Aligned>
void MidRowBlock(std::bool_constant<Aligned>, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2,
                 const uint8_t* r3, uint8_t* out) {
  using simd_blocks::Load;
  const __m128i a = Load<Aligned>(r0), b = Load<Aligned>(r1), c = Load<Aligned>(r2), d = Load<Aligned>(r3);
  const __m128i low = Midpoints(_mm_unpacklo_epi8(b, a), _mm_unpacklo_epi8(c, d));
  const __m128i high = Midpoints(_mm_unpackhi_epi8(b, a), _mm_unpackhi_epi8(c, d));
  simd_blocks::Store<Aligned>(out, _mm_packus_epi16(low, high));
}

}  // namespace

void MidRow4Tap8Sse41(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3,
                      uint8_t* destination, int count) {
  scaler_blocks::FourRowsInBlocks<16>(r0, r1, r2, r3, destination, count,
                                      [](auto aligned, auto... rows) { MidRowBlock(aligned, rows...); });
}
