// Compiled for AVX2.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "codec/kernels/simd/BlockKernelsSimd.h"

namespace {

// Rows r and r + 1 of a strided block in one register.
__m256i LoadStridedPair(const uint16_t* block, int stride, int r) {
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(block + std::ptrdiff_t(r + 1) * stride),
                             reinterpret_cast<const __m128i*>(block + std::ptrdiff_t(r) * stride));
}

}  // namespace

void CopyStridedBlock8x8_AVX2(const uint16_t* source, int16_t* destination, int stride) {
  for (int r = 0; r < 8; r += 2) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + 8 * r), LoadStridedPair(source, stride, r));
  }
}

void SubtractStridedBlock8x8_AVX2(const int16_t* block, const uint16_t* strided, int16_t* destination, int stride) {
  for (int r = 0; r < 8; r += 2) {
    const __m256i values = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 8 * r));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + 8 * r),
                        _mm256_sub_epi16(values, LoadStridedPair(strided, stride, r)));
  }
}
