// The 16-wide SADs and predictions, written once for the SSE2 and SSE3 files: each file includes
// this with its own reference-row load and instantiates the templates for its level. Everything here
// has internal linkage, so the two instruction levels never share a copy.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace {

using Row = __m128i;
using RowLoad = Row (*)(const uint8_t* at);

enum class Shift { Copy, H, V, HV };

Row LoadBlockRow(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const Row*>(at)); }

// Walks the reference rows of one half-pel kind, carrying the row above from step to step.
template <Shift K, RowLoad Load>
struct HalfPelRows {
  const uint8_t* row;
  int stride;
  Row above{};  // the previous row's value: its samples (V) or its horizontal averages (HV)

  HalfPelRows(const uint8_t* reference, int referenceStride) : row(reference), stride(referenceStride) {
    if constexpr (K == Shift::V) above = Load(row - stride);
    if constexpr (K == Shift::HV) above = _mm_avg_epu8(Load(row - stride - 1), Load(row - stride));
  }

  [[gnu::always_inline]] Row Next() {
    Row value;
    if constexpr (K == Shift::Copy) {
      value = Load(row);
    } else if constexpr (K == Shift::H) {
      value = _mm_avg_epu8(Load(row - 1), Load(row));
    } else if constexpr (K == Shift::V) {
      const Row current = Load(row);
      value = _mm_avg_epu8(above, current);
      above = current;
    } else {
      const Row current = _mm_avg_epu8(Load(row - 1), Load(row));
      value = _mm_avg_epu8(above, current);
      above = current;
    }
    row += stride;
    return value;
  }
};

template <int Rows, Shift K, RowLoad Load>
uint32_t SadRows16(const uint8_t* reference, const uint8_t* block, int referenceStride) {
  HalfPelRows<K, Load> rows(reference, referenceStride);
  Row sum = _mm_setzero_si128();
  for (int r = 0; r < Rows; ++r) sum = _mm_add_epi32(sum, _mm_sad_epu8(rows.Next(), LoadBlockRow(block + 16 * r)));
  return uint32_t(_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sum, sum)));
}

template <Shift K, RowLoad Load>
void PredictRows16(const uint8_t* reference, uint8_t* destination, int referenceStride, int destinationStride) {
  HalfPelRows<K, Load> rows(reference, referenceStride);
  for (int r = 0; r < 16; ++r) {
    _mm_storeu_si128(reinterpret_cast<Row*>(destination + r * destinationStride), rows.Next());
  }
}

}  // namespace
