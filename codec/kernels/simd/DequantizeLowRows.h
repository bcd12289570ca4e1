// The low dequantiser's rows, written once for the SSE2 and AVX2 files: words 0-3 of rows 0-3,
// an 8-byte load and store per row, so that no other word is read or written. Internal linkage,
// so that the two instruction levels never share a copy.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace {

void DequantizeLowRows(const int16_t* levels, const int16_t* table, int16_t* output) {
  for (int r = 0; r < 4; ++r) {
    const __m128i product = _mm_mullo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(levels + 8 * r)),
                                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(table + 8 * r)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(output + 8 * r), product);
  }
}

}  // namespace
