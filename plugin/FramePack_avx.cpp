// 128-bit forms of the packing row kernels (compiled with AVX: VEX-encoded SSE4.1 arithmetic).
// MAXPS returns its second operand when the first is NaN, so max(v, 0) makes NaN 0 as the
// portable rule does; CVTPS2DQ rounds to nearest even under the default rounding mode.
#include <immintrin.h>

#include "plugin/FramePack.h"

namespace quorplug::avx {

namespace {

inline __m128i ScaledInts(__m128 pixel, __m128 scale) {
  __m128 v = _mm_mul_ps(pixel, scale);
  v = _mm_max_ps(v, _mm_setzero_ps());
  v = _mm_min_ps(v, scale);
  return _mm_cvtps_epi32(v);
}

}  // namespace

void PackRowRgba(uint8_t* packed, float* copy, const float* source, int count) {
  const __m128 scale = _mm_set1_ps(255.0f);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 p0 = _mm_loadu_ps(source + 4 * i);
    const __m128 p1 = _mm_loadu_ps(source + 4 * i + 4);
    const __m128 p2 = _mm_loadu_ps(source + 4 * i + 8);
    const __m128 p3 = _mm_loadu_ps(source + 4 * i + 12);
    _mm_storeu_ps(copy + 4 * i, p0);
    _mm_storeu_ps(copy + 4 * i + 4, p1);
    _mm_storeu_ps(copy + 4 * i + 8, p2);
    _mm_storeu_ps(copy + 4 * i + 12, p3);
    const __m128i w01 = _mm_packs_epi32(ScaledInts(p0, scale), ScaledInts(p1, scale));
    const __m128i w23 = _mm_packs_epi32(ScaledInts(p2, scale), ScaledInts(p3, scale));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(packed + 4 * i), _mm_packus_epi16(w01, w23));
  }
  portable::PackRowRgba(packed + 4 * i, copy + 4 * i, source + 4 * i, count - i);
}

void PackRowA46l(uint8_t* packed, float* copy, const float* source, int count) {
  const __m128 scale = _mm_set1_ps(65535.0f);
  int i = 0;
  for (; i + 2 <= count; i += 2) {
    const __m128 p0 = _mm_loadu_ps(source + 4 * i);
    const __m128 p1 = _mm_loadu_ps(source + 4 * i + 4);
    _mm_storeu_ps(copy + 4 * i, p0);
    _mm_storeu_ps(copy + 4 * i + 4, p1);
    // R, G, B, A to B, G, R, A.
    const __m128 b0 = _mm_shuffle_ps(p0, p0, _MM_SHUFFLE(3, 0, 1, 2));
    const __m128 b1 = _mm_shuffle_ps(p1, p1, _MM_SHUFFLE(3, 0, 1, 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(packed + 8 * i),
                     _mm_packus_epi32(ScaledInts(b0, scale), ScaledInts(b1, scale)));
  }
  portable::PackRowA46l(packed + 8 * i, copy + 4 * i, source + 4 * i, count - i);
}

}  // namespace quorplug::avx
