// Compiled for SSE4.1.
#include <smmintrin.h>

#include <cstddef>
#include <cstdint>

#include "codec/kernels/simd/BlockKernelsSimd.h"

// Per line, columns -4..3 in one register: the neighbours are the register shifted by a word
// either way, and a word blend keeps columns -4 and 3 as they were.
void FilterLeftEdge4_SSE41(uint16_t* samples, int stride) {
  for (int line = 0; line < 4; ++line) {
    auto* first = reinterpret_cast<__m128i*>(samples + std::ptrdiff_t(line) * stride - 4);
    const __m128i s = _mm_loadu_si128(first);
    const __m128i smoothed = _mm_avg_epu16(s, _mm_avg_epu16(_mm_slli_si128(s, 2), _mm_srli_si128(s, 2)));
    _mm_storeu_si128(first, _mm_blend_epi16(smoothed, s, 0x81));
  }
}
