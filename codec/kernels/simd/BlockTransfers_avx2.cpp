// Compiled for AVX2.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "codec/kernels/simd/BlockKernelsSimd.h"

namespace {

// (x + 8) >> 4, saturated: see the SSE2 packers.
__m256i RoundedHighBits(__m256i samples) {
  return _mm256_srli_epi16(_mm256_adds_epu16(samples, _mm256_set1_epi16(8)), 4);
}

// Narrows a and b to bytes in the order a, b (packus interleaves the 128-bit lanes).
__m256i PackInOrder(__m256i a, __m256i b) {
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(RoundedHighBits(a), RoundedHighBits(b)), 0xD8);
}

__m256i LoadRowPair(const uint16_t* upper, const uint16_t* lower) {
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(lower), reinterpret_cast<const __m128i*>(upper));
}

// Rows of 16 samples, two rows into 32 bytes.
void Pack16Wide(const uint16_t* source, uint8_t* destination, int stride, int rows) {
  for (int r = 0; r < rows; r += 2) {
    const auto* upper = reinterpret_cast<const __m256i*>(source + std::ptrdiff_t(r) * stride);
    const auto* lower = reinterpret_cast<const __m256i*>(source + std::ptrdiff_t(r + 1) * stride);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + 16 * r),
                        PackInOrder(_mm256_loadu_si256(upper), _mm256_loadu_si256(lower)));
  }
}

}  // namespace

void Pack16x16To8Bit_AVX2(const uint16_t* source, uint8_t* destination, int stride) {
  Pack16Wide(source, destination, stride, 16);
}

void Pack16x8To8Bit_AVX2(const uint16_t* source, uint8_t* destination, int stride) {
  Pack16Wide(source, destination, stride, 8);
}

// Rows of 8 samples, four rows into 32 bytes: rows r and r + 1 in one register, r + 2 and r + 3
// in the other.
void Pack8x8To8Bit_AVX2(const uint16_t* source, uint8_t* destination, int stride) {
  for (int r = 0; r < 8; r += 4) {
    auto row = [source, stride, r](int k) { return source + std::ptrdiff_t(r + k) * stride; };
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + 8 * r),
                        PackInOrder(LoadRowPair(row(0), row(1)), LoadRowPair(row(2), row(3))));
  }
}

namespace {

// Two plane rows to a register, the block's matching 32 contiguous bytes beside them; `add`
// takes the plane's samples in, else the block alone is limited.
template <bool Add>
void LimitIntoPlane(uint16_t* plane, const int16_t* block, int stride) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i maxSample = _mm256_set1_epi16(4095);
  for (int r = 0; r < 8; r += 2) {
    auto* upper = reinterpret_cast<__m128i*>(plane + std::ptrdiff_t(r) * stride);
    auto* lower = reinterpret_cast<__m128i*>(plane + std::ptrdiff_t(r + 1) * stride);
    __m256i values = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 8 * r));
    // The wrapping sum read as signed, then limited: the portable arithmetic.
    if constexpr (Add) values = _mm256_add_epi16(_mm256_loadu2_m128i(lower, upper), values);
    _mm256_storeu2_m128i(lower, upper, _mm256_min_epi16(_mm256_max_epi16(values, zero), maxSample));
  }
}

}  // namespace

void AddBlockClip8x8_AVX2(uint16_t* plane, const int16_t* block, int stride) {
  LimitIntoPlane<true>(plane, block, stride);
}

void PutBlockClip8x8_AVX2(const int16_t* block, uint16_t* plane, int stride) {
  LimitIntoPlane<false>(plane, block, stride);
}
