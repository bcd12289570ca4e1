// Compiled for SSE3 alone; shares no inline code with the baseline files. The midpoint comes
// from two rounded averages, which need no wider lanes: A - (B - A) / 8 is
// (9 (r1 + r2) - (r0 + r3)) / 16 before rounding.
#include <pmmintrin.h>

#include <cstdint>

#include "kernels/simd/ScalerRowBlocks.h"
#include "kernels/simd/SimdBlocks.h"
#include "kernels/simd/VerticalKernelsSimd.h"

namespace {

__m128i Midpoints(__m128i r0, __m128i r1, __m128i r2, __m128i r3) {
  const __m128i inner = _mm_avg_epu16(r1, r2);
  const __m128i outer = _mm_avg_epu16(r0, r3);
  const __m128i mid = _mm_sub_epi16(inner, _mm_srai_epi16(_mm_sub_epi16(outer, inner), 3));
  return _mm_min_epi16(_mm_max_epi16(mid, _mm_setzero_si128()), _mm_set1_epi16(4095));
}

template <bool Aligned>
void MidRowBlock(std::bool_constant<Aligned>, const uint16_t* r0, const uint16_t* r1, const uint16_t* r2,
                 const uint16_t* r3, uint16_t* out) {
  using simd_blocks::Load;
  for (int half = 0; half < 16; half += 8) {
    const __m128i mid = Midpoints(Load<Aligned>(r0 + half), Load<Aligned>(r1 + half), Load<Aligned>(r2 + half),
                                  Load<Aligned>(r3 + half));
    simd_blocks::Store<Aligned>(out + half, mid);
  }
}

}  // namespace

void MidRow4Tap16Sse3(const uint16_t* r0, const uint16_t* r1, const uint16_t* r2, const uint16_t* r3,
                      uint16_t* destination, int count) {
  scaler_blocks::FourRowsInBlocks<16>(r0, r1, r2, r3, destination, count,
                                      [](auto aligned, auto... rows) { MidRowBlock(aligned, rows...); });
}
