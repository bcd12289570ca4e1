// Compiled for SSE2 alone.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "codec/kernels/HalfPelValue.h"
#include "codec/kernels/simd/BlockKernelsSimd.h"

namespace {

using half_pel::Kind;
using Row = __m128i;

Row LoadRow(const uint16_t* at) { return _mm_loadu_si128(reinterpret_cast<const Row*>(at)); }

// The eight samples of row r of the kind's value before the vertical step: the sample itself,
// or for H and HV the rounding average with the sample to its left.
template <Kind K>
Row HorizontalValue(const uint16_t* row) {
  if constexpr (K == Kind::H || K == Kind::HV) return _mm_avg_epu16(LoadRow(row - 1), LoadRow(row));
  return LoadRow(row);
}

template <Kind K>
void Interpolate8x8(const uint16_t* reference, uint16_t* destination, int referenceStride, int destinationStride) {
  constexpr bool kVertical = K == Kind::V || K == Kind::HV;
  Row previous = kVertical ? HorizontalValue<K>(reference - referenceStride) : _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    const Row current = HorizontalValue<K>(reference + std::ptrdiff_t(r) * referenceStride);
    const Row value = kVertical ? _mm_avg_epu16(previous, current) : current;
    previous = current;
    _mm_storeu_si128(reinterpret_cast<Row*>(destination + std::ptrdiff_t(r) * destinationStride), value);
  }
}

}  // namespace

void Interp8x8Copy_SSE2(const uint16_t* r, uint16_t* d, int rs, int ds) { Interpolate8x8<Kind::Copy>(r, d, rs, ds); }
void Interp8x8HalfH_SSE2(const uint16_t* r, uint16_t* d, int rs, int ds) { Interpolate8x8<Kind::H>(r, d, rs, ds); }
void Interp8x8HalfV_SSE2(const uint16_t* r, uint16_t* d, int rs, int ds) { Interpolate8x8<Kind::V>(r, d, rs, ds); }
void Interp8x8HalfHV_SSE2(const uint16_t* r, uint16_t* d, int rs, int ds) { Interpolate8x8<Kind::HV>(r, d, rs, ds); }

void Interp4x4Copy_SSE2(const uint16_t* reference, uint16_t* destination, int referenceStride, int destinationStride) {
  for (int r = 0; r < 4; ++r) {
    const Row row = _mm_loadl_epi64(reinterpret_cast<const Row*>(reference + std::ptrdiff_t(r) * referenceStride));
    _mm_storel_epi64(reinterpret_cast<Row*>(destination + std::ptrdiff_t(r) * destinationStride), row);
  }
}

namespace {

// The 4x4 chroma interpolators round half away from the centre 2048 rather than up. Around the
// centre that is the plain halved (or quartered) sum, rounded up above the centre and down
// below it; a sum past the top of the sample range ends at 4095, as the portable clamp does.
// Saturating adds keep every 16-bit input exact: a sum that saturates is past the top anyway.
constexpr short kTopSample = 4095;

// (pair sum + (pair sum >= 4096)) / 2, at most 4095.
Row CentredHalf(Row sum) {
  const Row aboveCentre = _mm_min_epi16(_mm_srli_epi16(sum, 12), _mm_set1_epi16(1));
  return _mm_min_epi16(_mm_srli_epi16(_mm_adds_epu16(sum, aboveCentre), 1), _mm_set1_epi16(kTopSample));
}

// (sum of four + 1 + (sum >= 8192)) / 4, at most 4095.
Row CentredQuarter(Row sum) {
  const Row one = _mm_set1_epi16(1);
  const Row aboveCentre = _mm_min_epi16(_mm_srli_epi16(sum, 13), one);
  return _mm_min_epi16(_mm_srli_epi16(_mm_adds_epu16(sum, _mm_add_epi16(aboveCentre, one)), 2),
                       _mm_set1_epi16(kTopSample));
}

// Two rows of four samples in one register, the first in the low half.
Row LoadRowPair(const uint16_t* first, std::ptrdiff_t stride) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const Row*>(first)),
                            _mm_loadl_epi64(reinterpret_cast<const Row*>(first + stride)));
}

void StoreRowPair(Row rows, uint16_t* first, std::ptrdiff_t stride) {
  _mm_storel_epi64(reinterpret_cast<Row*>(first), rows);
  _mm_storel_epi64(reinterpret_cast<Row*>(first + stride), _mm_unpackhi_epi64(rows, rows));
}

// The chroma values of two rows from the pair starting at sample.
template <Kind K>
Row ChromaRowPair(const uint16_t* sample, std::ptrdiff_t stride) {
  if constexpr (K == Kind::H) {
    return CentredHalf(_mm_adds_epu16(LoadRowPair(sample - 1, stride), LoadRowPair(sample, stride)));
  } else if constexpr (K == Kind::V) {
    return CentredHalf(_mm_adds_epu16(LoadRowPair(sample - stride, stride), LoadRowPair(sample, stride)));
  } else {
    const Row above = _mm_adds_epu16(LoadRowPair(sample - stride - 1, stride), LoadRowPair(sample - stride, stride));
    const Row level = _mm_adds_epu16(LoadRowPair(sample - 1, stride), LoadRowPair(sample, stride));
    return CentredQuarter(_mm_adds_epu16(above, level));
  }
}

template <Kind K>
void InterpolateChroma4x4(const uint16_t* reference, uint16_t* destination, int referenceStride,
                          int destinationStride) {
  for (int r = 0; r < 4; r += 2) {
    const Row rows = ChromaRowPair<K>(reference + std::ptrdiff_t(r) * referenceStride, referenceStride);
    StoreRowPair(rows, destination + std::ptrdiff_t(r) * destinationStride, destinationStride);
  }
}

}  // namespace

void Interp4x4HalfH_SSE2(const uint16_t* r, uint16_t* d, int rs, int ds) { InterpolateChroma4x4<Kind::H>(r, d, rs, ds); }
void Interp4x4HalfV_SSE2(const uint16_t* r, uint16_t* d, int rs, int ds) { InterpolateChroma4x4<Kind::V>(r, d, rs, ds); }
void Interp4x4HalfHV_SSE2(const uint16_t* r, uint16_t* d, int rs, int ds) {
  InterpolateChroma4x4<Kind::HV>(r, d, rs, ds);
}
