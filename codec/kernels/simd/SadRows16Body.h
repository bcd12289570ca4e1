// The 16-wide SADs and predictions, written once for the SSE2 and SSE3 files: each file includes
// this with its own reference-row load and defines its level's entry points with
// SAD_ROWS16_ENTRY_POINTS. Everything here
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

// One 16-wide SAD or prediction entry point over the file's LoadRow.
#define SAD_ROWS16_SAD(Name, Rows, Kind) \
  uint32_t Name(const uint8_t* r, const uint8_t* b, int s) { return SadRows16<Rows, Shift::Kind, LoadRow>(r, b, s); }
#define SAD_ROWS16_PREDICT(Name, Kind) \
  void Name(const uint8_t* r, uint8_t* d, int rs, int ds) { PredictRows16<Shift::Kind, LoadRow>(r, d, rs, ds); }

// Defines the level's 16-wide SADs and predictions (Sad16x8_<Level> ... Pred16x16HalfHV_<Level>,
// declared in SadKernelsSimd.h) over the file's own LoadRow, which must be declared before.
#define SAD_ROWS16_ENTRY_POINTS(Level)                  \
  SAD_ROWS16_SAD(Sad16x8_##Level, 8, Copy)              \
  SAD_ROWS16_SAD(Sad16x8HalfH_##Level, 8, H)            \
  SAD_ROWS16_SAD(Sad16x8HalfV_##Level, 8, V)            \
  SAD_ROWS16_SAD(Sad16x8HalfHV_##Level, 8, HV)          \
  SAD_ROWS16_SAD(Sad16x16_##Level, 16, Copy)            \
  SAD_ROWS16_SAD(Sad16x16HalfH_##Level, 16, H)          \
  SAD_ROWS16_SAD(Sad16x16HalfV_##Level, 16, V)          \
  SAD_ROWS16_SAD(Sad16x16HalfHV_##Level, 16, HV)        \
  SAD_ROWS16_PREDICT(Pred16x16Copy_##Level, Copy)       \
  SAD_ROWS16_PREDICT(Pred16x16HalfH_##Level, H)         \
  SAD_ROWS16_PREDICT(Pred16x16HalfV_##Level, V)         \
  SAD_ROWS16_PREDICT(Pred16x16HalfHV_##Level, HV)
