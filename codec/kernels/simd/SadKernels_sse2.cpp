// Compiled for SSE2 alone; the 16-wide forms come from SadRows16Body.h.
#include <emmintrin.h>

#include <cstdint>

#include "codec/kernels/simd/SadKernelsSimd.h"
#include "codec/kernels/simd/SadRows16Body.h"

namespace {

Row LoadRow(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const Row*>(at)); }
Row LoadHalf(const uint8_t* at) { return _mm_loadl_epi64(reinterpret_cast<const Row*>(at)); }
Row Pair(Row low, Row high) { return _mm_unpacklo_epi64(low, high); }

// The eight rows of 8 reference bytes at one half-pel kind, two rows to a register.
template <Shift K>
uint32_t Sad8x8Of(const uint8_t* reference, const uint8_t* block, int stride) {
  // Row r of the kind's value (r = -1 the row above, used by V and HV only).
  auto value = [reference, stride](int r) -> Row {
    const uint8_t* at = reference + r * stride;
    if constexpr (K == Shift::H || K == Shift::HV) return _mm_avg_epu8(LoadHalf(at - 1), LoadHalf(at));
    return LoadHalf(at);
  };
  Row sum = _mm_setzero_si128();
  Row previous = (K == Shift::V || K == Shift::HV) ? value(-1) : _mm_setzero_si128();
  for (int r = 0; r < 8; r += 2) {
    const Row first = value(r);
    const Row second = value(r + 1);
    Row values = Pair(first, second);
    if constexpr (K == Shift::V || K == Shift::HV) values = _mm_avg_epu8(Pair(previous, first), values);
    previous = second;
    sum = _mm_add_epi32(sum, _mm_sad_epu8(values, LoadRow(block + 8 * r)));
  }
  return uint32_t(_mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sum, sum)));
}

}  // namespace

uint32_t Sad8x8_SSE2(const uint8_t* r, const uint8_t* b, int s) { return Sad8x8Of<Shift::Copy>(r, b, s); }
uint32_t Sad8x8HalfH_SSE2(const uint8_t* r, const uint8_t* b, int s) { return Sad8x8Of<Shift::H>(r, b, s); }
uint32_t Sad8x8HalfV_SSE2(const uint8_t* r, const uint8_t* b, int s) { return Sad8x8Of<Shift::V>(r, b, s); }
uint32_t Sad8x8HalfHV_SSE2(const uint8_t* r, const uint8_t* b, int s) { return Sad8x8Of<Shift::HV>(r, b, s); }

SAD_ROWS16_ENTRY_POINTS(SSE2)
