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
