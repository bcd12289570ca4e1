// Compiled for SSE alone: the 8x8 SADs on the MMX registers (psadbw, pavgb on 8 bytes). Each empties
// the MMX state before it returns, so floating-point code after it is unaffected.
#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

#include "codec/kernels/simd/SadKernelsSimd.h"

namespace {

enum class Shift { Copy, H, V, HV };

__m64 Load8(const uint8_t* at) {
  __m64 value;
  std::memcpy(&value, at, sizeof(value));
  return value;
}

template <Shift K>
uint32_t Sad8x8Of(const uint8_t* reference, const uint8_t* block, int stride) {
  auto value = [reference, stride](int r) -> __m64 {
    const uint8_t* at = reference + r * stride;
    if constexpr (K == Shift::H || K == Shift::HV) return _mm_avg_pu8(Load8(at - 1), Load8(at));
    return Load8(at);
  };
  __m64 sum = _mm_setzero_si64();
  __m64 above = (K == Shift::V || K == Shift::HV) ? value(-1) : _mm_setzero_si64();
  for (int r = 0; r < 8; ++r) {
    const __m64 current = value(r);
    __m64 shifted = current;
    if constexpr (K == Shift::V || K == Shift::HV) shifted = _mm_avg_pu8(above, current);
    above = current;
    sum = _mm_add_pi32(sum, _mm_sad_pu8(shifted, Load8(block + 8 * r)));
  }
  const uint32_t result = uint32_t(_mm_cvtsi64_si32(sum));
  _mm_empty();
  return result;
}

}  // namespace

uint32_t Sad8x8_SSE(const uint8_t* r, const uint8_t* b, int s) { return Sad8x8Of<Shift::Copy>(r, b, s); }
uint32_t Sad8x8HalfH_SSE(const uint8_t* r, const uint8_t* b, int s) { return Sad8x8Of<Shift::H>(r, b, s); }
uint32_t Sad8x8HalfV_SSE(const uint8_t* r, const uint8_t* b, int s) { return Sad8x8Of<Shift::V>(r, b, s); }
uint32_t Sad8x8HalfHV_SSE(const uint8_t* r, const uint8_t* b, int s) { return Sad8x8Of<Shift::HV>(r, b, s); }
