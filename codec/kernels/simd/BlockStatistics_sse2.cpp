// Compiled for SSE2 alone.
#include <emmintrin.h>

#include <cstdint>

#include "codec/kernels/LineDifferencePairs.h"
#include "codec/kernels/simd/BlockKernelsSimd.h"

// The row-pair SADs of the portable kernel, one psadbw per pair of 16-byte rows.
int PreferFieldMotion16x16_SSE2(const uint8_t* block) {
  auto row = [block](int r) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * r)); };
  __m128i field = _mm_setzero_si128();
  __m128i frame = _mm_setzero_si128();
  // Each group of four rows gives two pairs to either sum, (0,2) and (1,3) against (0,1) and
  // (2,3), so both totals cover eight pairs and compare directly.
  for (int r = 0; r < 16; r += 4) {
    const __m128i a = row(r);
    const __m128i b = row(r + 1);
    const __m128i c = row(r + 2);
    const __m128i d = row(r + 3);
    field = _mm_add_epi64(field, _mm_add_epi64(_mm_sad_epu8(a, c), _mm_sad_epu8(b, d)));
    frame = _mm_add_epi64(frame, _mm_add_epi64(_mm_sad_epu8(a, b), _mm_sad_epu8(c, d)));
  }
  // psadbw leaves one sum in each 64-bit half, at most 8 * 8 * 255 = 16320 here, so the low 32
  // bits of each half hold it whole.
  auto total = [](__m128i sums) { return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)); };
  // A tie, such as a flat block where both totals are 0, gives 0.
  return total(field) < total(frame) ? 1 : 0;
}

namespace {

using Row = __m128i;

using line_pairs::kB;
using line_pairs::RowPair;

// Sources are loaded pair by pair between the stores, so destination must not overlap a row that a
// later pair still reads.
void LineDifferences(int16_t* destination, const int16_t* a, const int16_t* b, const RowPair (&pairs)[8]) {
  auto row = [a, b](int index) {
    // Index kB + 2, for example, is row 2 of b, at b + 16.
    const int16_t* at = index < kB ? a + index * 8 : b + (index - kB) * 8;
    return _mm_loadu_si128(reinterpret_cast<const Row*>(at));
  };
  for (int r = 0; r < 8; ++r) {
    const Row difference = _mm_sub_epi16(row(pairs[r].first), row(pairs[r].second));
    _mm_storeu_si128(reinterpret_cast<Row*>(destination + r * 8), difference);
  }
}

}  // namespace

// One wrapping subtraction per row of eight.
void FieldLineDiff8x8_SSE2(int16_t* destination, const int16_t* a, const int16_t* b) {
  LineDifferences(destination, a, b, line_pairs::kFieldPairs);
}

void FrameLineDiff8x8_SSE2(int16_t* destination, const int16_t* a, const int16_t* b) {
  LineDifferences(destination, a, b, line_pairs::kFramePairs);
}
