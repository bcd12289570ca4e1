// Compiled for SSE2 alone.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "codec/kernels/simd/BlockKernelsSimd.h"

namespace {

using Row = __m128i;

Row LoadRow(const void* at) { return _mm_loadu_si128(static_cast<const Row*>(at)); }
void StoreRow(void* at, Row value) { _mm_storeu_si128(static_cast<Row*>(at), value); }

constexpr int kRows = 8;
constexpr short kMaxSample = 4095;

// (x + 8) >> 4 of eight samples: the saturating add keeps the top samples at 4095, which the
// narrowing saturates to 255 as the portable min() does.
Row RoundedHighBits(Row samples) { return _mm_srli_epi16(_mm_adds_epu16(samples, _mm_set1_epi16(8)), 4); }

// Rows of 16 samples into 16 bytes each.
void Pack16Wide(const uint16_t* source, uint8_t* destination, int stride, int rows) {
  for (int r = 0; r < rows; ++r) {
    const uint16_t* row = source + std::ptrdiff_t(r) * stride;
    StoreRow(destination + 16 * r,
             _mm_packus_epi16(RoundedHighBits(LoadRow(row)), RoundedHighBits(LoadRow(row + 8))));
  }
}

}  // namespace

// Eight stores written out: as a loop the compiler turns them into a string store, which is
// slower on a block of 128 bytes.
template <size_t... R>
void StoreZeroRows(int16_t* block, std::index_sequence<R...>) {
  const Row zero = _mm_setzero_si128();
  (StoreRow(block + 8 * R, zero), ...);
}

void ClearBlock8x8_SSE2(int16_t* block) { StoreZeroRows(block, std::make_index_sequence<kRows>()); }

void CopyBlock8x8_SSE2(int16_t* destination, const int16_t* source) {
  for (int r = 0; r < kRows; ++r) StoreRow(destination + 8 * r, LoadRow(source + 8 * r));
}

void AddBlockClip8x8_SSE2(uint16_t* plane, const int16_t* block, int stride) {
  const Row zero = _mm_setzero_si128();
  const Row maxSample = _mm_set1_epi16(kMaxSample);
  for (int r = 0; r < kRows; ++r) {
    uint16_t* row = plane + std::ptrdiff_t(r) * stride;
    // The wrapping sum read as signed, then limited: the portable arithmetic.
    const Row sum = _mm_add_epi16(LoadRow(row), LoadRow(block + 8 * r));
    StoreRow(row, _mm_min_epi16(_mm_max_epi16(sum, zero), maxSample));
  }
}

void OrBlock8x8_SSE2(const int16_t* block, uint16_t* accumulator) {
  for (int r = 0; r < kRows; ++r) {
    StoreRow(accumulator + 8 * r, _mm_or_si128(LoadRow(accumulator + 8 * r), LoadRow(block + 8 * r)));
  }
}

void Pack16x16To8Bit_SSE2(const uint16_t* source, uint8_t* destination, int stride) {
  Pack16Wide(source, destination, stride, 16);
}

void Pack16x8To8Bit_SSE2(const uint16_t* source, uint8_t* destination, int stride) {
  Pack16Wide(source, destination, stride, 8);
}

// Two rows of 8 samples into 16 bytes.
void Pack8x8To8Bit_SSE2(const uint16_t* source, uint8_t* destination, int stride) {
  for (int r = 0; r < kRows; r += 2) {
    const Row upper = RoundedHighBits(LoadRow(source + std::ptrdiff_t(r) * stride));
    const Row lower = RoundedHighBits(LoadRow(source + std::ptrdiff_t(r + 1) * stride));
    StoreRow(destination + 8 * r, _mm_packus_epi16(upper, lower));
  }
}
