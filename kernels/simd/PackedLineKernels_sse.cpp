// Compiled for SSE alone; shares no inline code with the baseline files. 64-bit (MMX) code:
// every routine clears the MMX state (_mm_empty) before it returns, so that floating-point code
// after it works.
#include <mmintrin.h>
#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/PackedLineKernels.h"
#include "kernels/simd/PackedLineKernelsSimd.h"

namespace {

__m64 Load8(const uint8_t* at) {
  __m64 value;
  memcpy(&value, at, sizeof(value));
  return value;
}

__m64 Load4(const uint8_t* at) {
  int value;
  memcpy(&value, at, sizeof(value));
  return _mm_cvtsi32_si64(value);
}

// Non-temporal where the address allows it (8-byte units), plain otherwise.
void Store8(uint8_t* at, __m64 value) {
  if (reinterpret_cast<uintptr_t>(at) % 8 == 0) {
    _mm_stream_pi(reinterpret_cast<__m64*>(at), value);
  } else {
    memcpy(at, &value, sizeof(value));
  }
}

// 16 pixels of one line: 16 luma and 8 of each chroma into 32 UYVY bytes.
void PairsOf16(uint8_t* destination, const uint8_t* y, const uint8_t* u, const uint8_t* v) {
  const __m64 chroma0 = _mm_unpacklo_pi8(Load4(u), Load4(v));
  const __m64 chroma1 = _mm_unpacklo_pi8(Load4(u + 4), Load4(v + 4));
  const __m64 luma0 = Load8(y), luma1 = Load8(y + 8);
  Store8(destination, _mm_unpacklo_pi8(chroma0, luma0));
  Store8(destination + 8, _mm_unpackhi_pi8(chroma0, luma0));
  Store8(destination + 16, _mm_unpacklo_pi8(chroma1, luma1));
  Store8(destination + 24, _mm_unpackhi_pi8(chroma1, luma1));
}

// The high and low bytes of the four 16-bit lanes of two registers, in order.
__m64 HighBytes64(__m64 first, __m64 second) {
  return _mm_packs_pu16(_mm_srli_pi16(first, 8), _mm_srli_pi16(second, 8));
}

__m64 LowBytes64(__m64 first, __m64 second) {
  const __m64 mask = _mm_set1_pi16(0x00FF);
  return _mm_packs_pu16(_mm_and_si64(first, mask), _mm_and_si64(second, mask));
}

void Store8Plain(uint8_t* at, __m64 value) { memcpy(at, &value, sizeof(value)); }

}  // namespace

void Planar420ToUyvyPictureSse(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaStride, int sourceHeight,
                               uint8_t* destination, int width, int height, int destinationStride) {
  const PackedPictureWork work = PlanarPictureWorkOf(lumaStride, sourceHeight, width, height);
  const ptrdiff_t chromaStride = lumaStride / 2;
  for (ptrdiff_t line = 0; line < work.lines; ++line) {
    const uint8_t* lumaRow = y + line * lumaStride;
    const uint8_t* uRow = u + line / 2 * chromaStride;
    const uint8_t* vRow = v + line / 2 * chromaStride;
    uint8_t* out = destination + line * destinationStride;
    ptrdiff_t pair = 0;
    for (; pair + 8 <= work.pairs; pair += 8) PairsOf16(out + 4 * pair, lumaRow + 2 * pair, uRow + pair, vRow + pair);
    if (pair < work.pairs) {
      portable::PlanarToUyvy8(out + 4 * pair, lumaRow + 2 * pair, uRow + pair, vRow + pair,
                              int(2 * (work.pairs - pair)));
    }
  }
  _mm_sfence();
  _mm_empty();
}

void UyvyRowToPlanar8Sse(const uint8_t* source, int count, uint8_t* y, uint8_t* u, uint8_t* v) {
  if (count < 2) return;
  // Whole groups of 8 pairs, as the portable kernel converts them.
  const ptrdiff_t groups = (count / 2 + 7) / 8;
  const bool chroma = u && v;
  for (ptrdiff_t group = 0; group < groups; ++group) {
    const uint8_t* at = source + 32 * group;
    const __m64 s0 = Load8(at), s1 = Load8(at + 8), s2 = Load8(at + 16), s3 = Load8(at + 24);
    Store8Plain(y + 16 * group, HighBytes64(s0, s1));
    Store8Plain(y + 16 * group + 8, HighBytes64(s2, s3));
    if (!chroma) continue;
    const __m64 pairs0 = LowBytes64(s0, s1), pairs1 = LowBytes64(s2, s3);  // U, V, U, V, ...
    Store8Plain(u + 8 * group, LowBytes64(pairs0, pairs1));
    Store8Plain(v + 8 * group, HighBytes64(pairs0, pairs1));
  }
  _mm_empty();
}
