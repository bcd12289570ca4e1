// Compiled for SSE2 alone.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "codec/kernels/simd/BlockKernelsSimd.h"

namespace {

using Row = __m128i;

// (s + ((p + n + 1) >> 1) + 1) >> 1 as two unsigned rounding word averages: exact on every word.
Row Smoothed(Row p, Row s, Row n) { return _mm_avg_epu16(s, _mm_avg_epu16(p, n)); }

}  // namespace

// Lines -4..3 of four columns, one 8-byte unit each; lines -3..2 rewritten.
void FilterTopEdge4_SSE2(uint16_t* samples, int stride) {
  Row lines[8];
  for (int i = 0; i < 8; ++i) {
    lines[i] = _mm_loadl_epi64(reinterpret_cast<const Row*>(samples + std::ptrdiff_t(i - 4) * stride));
  }
  for (int i = 1; i < 7; ++i) {
    _mm_storel_epi64(reinterpret_cast<Row*>(samples + std::ptrdiff_t(i - 4) * stride),
                     Smoothed(lines[i - 1], lines[i], lines[i + 1]));
  }
}

// Per line: columns -4..3 with their left and right neighbours as three overlapping loads.
void FilterLeftEdge8_SSE2(uint16_t* samples, int stride) {
  for (int line = 0; line < 8; ++line) {
    uint16_t* first = samples + std::ptrdiff_t(line) * stride - 4;
    auto load = [first](int offset) { return _mm_loadu_si128(reinterpret_cast<const Row*>(first + offset)); };
    const Row smoothed = Smoothed(load(-1), load(0), load(1));
    _mm_storeu_si128(reinterpret_cast<Row*>(first), smoothed);
  }
}
