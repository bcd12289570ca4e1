// Compiled for SSE2 alone; shares no inline code with the baseline files. Sixteen UYVY bytes are
// four pixel pairs; read as 16-bit lanes, each lane's low byte is a chroma sample (U, V, U, V, ...)
// and its high byte a luma sample, so a mask or a shift and an unsigned pack part them.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "kernels/PackedLineKernels.h"
#include "kernels/simd/PackedLineKernelsSimd.h"
#include "kernels/simd/SimdBlocks.h"

namespace {

__m128i LowBytes() { return _mm_set1_epi16(0x00FF); }

// The high bytes of the lanes of two registers, in order.
__m128i HighBytesOf(__m128i first, __m128i second) {
  return _mm_packus_epi16(_mm_srli_epi16(first, 8), _mm_srli_epi16(second, 8));
}

// The low bytes of the lanes of two registers, in order.
__m128i LowBytesOf(__m128i first, __m128i second) {
  return _mm_packus_epi16(_mm_and_si128(first, LowBytes()), _mm_and_si128(second, LowBytes()));
}

// The same block of the next line is asked for while this one is converted; the hint keeps it
// out of the outer caches, since each line is read once.
void PrefetchNextLine(const uint8_t* nextLine, ptrdiff_t offset) {
  if (nextLine) _mm_prefetch(reinterpret_cast<const char*>(nextLine + offset), _MM_HINT_NTA);
}

// ---- Planar 4:2:2: one line, 32 pixels a step, then one step of 16, then the last pairs.

template <bool Aligned>
void LineTo422(const uint8_t* source, const uint8_t* nextLine, uint8_t* y, uint8_t* u, uint8_t* v, int pixels) {
  using simd_blocks::Load;
  using simd_blocks::Store;
  int x = 0;
  for (; x + 32 <= pixels; x += 32) {
    PrefetchNextLine(nextLine, 2 * x);
    const uint8_t* at = source + 2 * x;
    const __m128i s0 = Load<Aligned>(at), s1 = Load<Aligned>(at + 16);
    const __m128i s2 = Load<Aligned>(at + 32), s3 = Load<Aligned>(at + 48);
    Store<Aligned>(y + x, HighBytesOf(s0, s1));
    Store<Aligned>(y + x + 16, HighBytesOf(s2, s3));
    const __m128i chroma0 = LowBytesOf(s0, s1), chroma1 = LowBytesOf(s2, s3);
    Store<Aligned>(u + x / 2, LowBytesOf(chroma0, chroma1));
    Store<Aligned>(v + x / 2, HighBytesOf(chroma0, chroma1));
  }
  if (x + 16 <= pixels) {
    const uint8_t* at = source + 2 * x;
    const __m128i s0 = Load<Aligned>(at), s1 = Load<Aligned>(at + 16);
    Store<Aligned>(y + x, HighBytesOf(s0, s1));
    const __m128i chroma = LowBytesOf(s0, s1);
    simd_blocks::StoreLow(u + x / 2, LowBytesOf(chroma, chroma));
    simd_blocks::StoreLow(v + x / 2, HighBytesOf(chroma, chroma));
    x += 16;
  }
  if (x < pixels) portable::UyvyToPlanar8(source + 2 * x, y + x, u + x / 2, v + x / 2, pixels - x);
}

// ---- Planar 4:2:0: a line pair, A above B, whose chroma rows are averaged, rounding up.

struct LinePair {
  const uint8_t* a;
  const uint8_t* b;
  const uint8_t* nextA;  // null for the last pair
  const uint8_t* nextB;
  uint8_t* yA;
  uint8_t* yB;
  uint8_t* u;
  uint8_t* v;
};

// Luma of 16 pixels of both lines, and their 8 averaged chroma pairs (U, V, U, V, ...).
template <bool Aligned>
__m128i LumaAndAveragedChroma(const LinePair& p, int x) {
  using simd_blocks::Load;
  const __m128i a0 = Load<Aligned>(p.a + 2 * x), a1 = Load<Aligned>(p.a + 2 * x + 16);
  const __m128i b0 = Load<Aligned>(p.b + 2 * x), b1 = Load<Aligned>(p.b + 2 * x + 16);
  simd_blocks::Store<Aligned>(p.yA + x, HighBytesOf(a0, a1));
  simd_blocks::Store<Aligned>(p.yB + x, HighBytesOf(b0, b1));
  // Averaging whole registers before parting them saves a pack: the chroma bytes' averages
  // are the same wherever they sit.
  return LowBytesOf(_mm_avg_epu8(a0, b0), _mm_avg_epu8(a1, b1));
}

template <bool Aligned>
void LinePairTo420(const LinePair& p, int pixels) {
  int x = 0;
  for (; x + 32 <= pixels; x += 32) {
    PrefetchNextLine(p.nextA, 2 * x);
    PrefetchNextLine(p.nextB, 2 * x);
    const __m128i chroma0 = LumaAndAveragedChroma<Aligned>(p, x);
    const __m128i chroma1 = LumaAndAveragedChroma<Aligned>(p, x + 16);
    simd_blocks::Store<Aligned>(p.u + x / 2, LowBytesOf(chroma0, chroma1));
    simd_blocks::Store<Aligned>(p.v + x / 2, HighBytesOf(chroma0, chroma1));
  }
  if (x + 16 <= pixels) {
    const __m128i chroma = LumaAndAveragedChroma<Aligned>(p, x);
    simd_blocks::StoreLow(p.u + x / 2, LowBytesOf(chroma, chroma));
    simd_blocks::StoreLow(p.v + x / 2, HighBytesOf(chroma, chroma));
    x += 16;
  }
  for (int k = x / 2; k < pixels / 2; ++k) {
    p.yA[2 * k] = p.a[4 * k + 1];
    p.yA[2 * k + 1] = p.a[4 * k + 3];
    p.yB[2 * k] = p.b[4 * k + 1];
    p.yB[2 * k + 1] = p.b[4 * k + 3];
    p.u[k] = uint8_t((p.a[4 * k] + p.b[4 * k] + 1) >> 1);
    p.v[k] = uint8_t((p.a[4 * k + 2] + p.b[4 * k + 2] + 1) >> 1);
  }
}

}  // namespace

void Packed422ToPlanar8Sse2(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u,
                            uint8_t* v, int targetWidth, int targetHeight) {
  const PackedPictureWork work =
      PreparePackedPicture(width, height, y, u, v, targetWidth, targetHeight, PlanarChroma::EveryLine);
  const ptrdiff_t chromaStride = targetWidth / 2;
  for (ptrdiff_t line = 0; line < work.lines; ++line) {
    const uint8_t* from = source + line * sourceStride;
    const uint8_t* next = line + 1 < work.lines ? from + sourceStride : nullptr;
    uint8_t* yLine = y + line * targetWidth;
    uint8_t* uLine = u + line * chromaStride;
    uint8_t* vLine = v + line * chromaStride;
    if (simd_blocks::Aligned16(from, yLine, uLine, vLine)) {
      LineTo422<true>(from, next, yLine, uLine, vLine, 2 * work.pairs);
    } else {
      LineTo422<false>(from, next, yLine, uLine, vLine, 2 * work.pairs);
    }
  }
}

void Packed422To420PictureSse2(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y,
                               uint8_t* u, uint8_t* v, int targetWidth, int targetHeight) {
  const PackedPictureWork work =
      PreparePackedPicture(width, height, y, u, v, targetWidth, targetHeight, PlanarChroma::EveryLinePair);
  const ptrdiff_t chromaStride = targetWidth / 2;
  const ptrdiff_t pairs = work.lines / 2;
  for (ptrdiff_t pair = 0; pair < pairs; ++pair) {
    const uint8_t* a = source + 2 * pair * sourceStride;
    const bool last = pair + 1 == pairs;
    const LinePair p{a,
                     a + sourceStride,
                     last ? nullptr : a + 2 * sourceStride,
                     last ? nullptr : a + 3 * sourceStride,
                     y + 2 * pair * targetWidth,
                     y + (2 * pair + 1) * targetWidth,
                     u + pair * chromaStride,
                     v + pair * chromaStride};
    if (simd_blocks::Aligned16(p.a, p.b, p.yA, p.yB, p.u, p.v)) {
      LinePairTo420<true>(p, 2 * work.pairs);
    } else {
      LinePairTo420<false>(p, 2 * work.pairs);
    }
  }
}
