// Compiled for SSE4.1 alone; shares no inline code with the baseline files.
#include <smmintrin.h>

#include <cstdint>

#include "kernels/simd/ScalerRowBlocks.h"
#include "kernels/simd/SimdBlocks.h"
#include "kernels/simd/VerticalKernelsSimd.h"

namespace {

// Eight midpoints in 16-bit lanes from the lanes of the four rows; 9 x 510 + 7 fits a lane.
__m128i Midpoints(__m128i r0, __m128i r1, __m128i r2, __m128i r3) {
  const __m128i inner = _mm_add_epi16(r1, r2);
  const __m128i nine = _mm_add_epi16(_mm_slli_epi16(inner, 3), inner);
  const __m128i sum = _mm_add_epi16(_mm_sub_epi16(nine, _mm_add_epi16(r0, r3)), _mm_set1_epi16(7));
  return _mm_srai_epi16(sum, 4);
}

template <bool Aligned>
void MidRowBlock(std::bool_constant<Aligned>, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2,
                 const uint8_t* r3, uint8_t* out) {
  using simd_blocks::Load;
  const __m128i a = Load<Aligned>(r0), b = Load<Aligned>(r1), c = Load<Aligned>(r2), d = Load<Aligned>(r3);
  const __m128i zero = _mm_setzero_si128();
  const __m128i low = Midpoints(_mm_cvtepu8_epi16(a), _mm_cvtepu8_epi16(b), _mm_cvtepu8_epi16(c),
                                _mm_cvtepu8_epi16(d));
  const __m128i high = Midpoints(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                                 _mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(d, zero));
  simd_blocks::Store<Aligned>(out, _mm_packus_epi16(low, high));
}

}  // namespace

void MidRow4Tap8Sse41(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, const uint8_t* r3,
                      uint8_t* destination, int count) {
  scaler_blocks::FourRowsInBlocks<16>(r0, r1, r2, r3, destination, count,
                                      [](auto aligned, auto... rows) { MidRowBlock(aligned, rows...); });
}
