// Compiled for AVX2.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "codec/kernels/simd/BlockKernelsSimd.h"

// Two plane rows to a register, the block's matching 32 contiguous bytes beside them.
void AddBlockClip8x8_AVX2(uint16_t* plane, const int16_t* block, int stride) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i maxSample = _mm256_set1_epi16(4095);
  for (int r = 0; r < 8; r += 2) {
    auto* upper = reinterpret_cast<__m128i*>(plane + std::ptrdiff_t(r) * stride);
    auto* lower = reinterpret_cast<__m128i*>(plane + std::ptrdiff_t(r + 1) * stride);
    const __m256i samples = _mm256_loadu2_m128i(lower, upper);
    const __m256i residuals = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 8 * r));
    const __m256i sum = _mm256_add_epi16(samples, residuals);
    _mm256_storeu2_m128i(lower, upper, _mm256_min_epi16(_mm256_max_epi16(sum, zero), maxSample));
  }
}
