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

// Byte orders: in UYVY the luma bytes are the lanes' high bytes, in YUY2 their low bytes.
enum class Packed { Uyvy, Yuyv };

template <Packed Order>
__m128i LumaOf(__m128i first, __m128i second) {
  return Order == Packed::Uyvy ? HighBytesOf(first, second) : LowBytesOf(first, second);
}

// The chroma bytes of two registers in order: U, V, U, V, ...
template <Packed Order>
__m128i ChromaOf(__m128i first, __m128i second) {
  return Order == Packed::Uyvy ? LowBytesOf(first, second) : HighBytesOf(first, second);
}

template <Packed Order>
void PortablePairs(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v, int pixels) {
  if (Order == Packed::Uyvy) {
    portable::UyvyToPlanar8(source, y, u, v, pixels);
  } else {
    portable::YuyvToPlanar8(source, y, u, v, pixels);
  }
}

// ---- Planar 4:2:2: one line, 32 pixels a step, then one step of 16, then the last pairs. A
// null U or V plane: luma only.

template <Packed Order, bool Aligned>
void LineTo422(const uint8_t* source, const uint8_t* nextLine, uint8_t* y, uint8_t* u, uint8_t* v, int pixels) {
  using simd_blocks::Load;
  using simd_blocks::Store;
  const bool chroma = u && v;
  int x = 0;
  for (; x + 32 <= pixels; x += 32) {
    PrefetchNextLine(nextLine, 2 * x);
    const uint8_t* at = source + 2 * x;
    const __m128i s0 = Load<Aligned>(at), s1 = Load<Aligned>(at + 16);
    const __m128i s2 = Load<Aligned>(at + 32), s3 = Load<Aligned>(at + 48);
    Store<Aligned>(y + x, LumaOf<Order>(s0, s1));
    Store<Aligned>(y + x + 16, LumaOf<Order>(s2, s3));
    if (!chroma) continue;
    const __m128i chroma0 = ChromaOf<Order>(s0, s1), chroma1 = ChromaOf<Order>(s2, s3);
    Store<Aligned>(u + x / 2, LowBytesOf(chroma0, chroma1));
    Store<Aligned>(v + x / 2, HighBytesOf(chroma0, chroma1));
  }
  if (x + 16 <= pixels) {
    const uint8_t* at = source + 2 * x;
    const __m128i s0 = Load<Aligned>(at), s1 = Load<Aligned>(at + 16);
    Store<Aligned>(y + x, LumaOf<Order>(s0, s1));
    if (chroma) {
      const __m128i pairs = ChromaOf<Order>(s0, s1);
      simd_blocks::StoreLow(u + x / 2, LowBytesOf(pairs, pairs));
      simd_blocks::StoreLow(v + x / 2, HighBytesOf(pairs, pairs));
    }
    x += 16;
  }
  if (x < pixels) PortablePairs<Order>(source + 2 * x, y + x, chroma ? u + x / 2 : u, chroma ? v + x / 2 : v, pixels - x);
}

// One line with the aligned path where every pointer allows it.
template <Packed Order>
void LineTo422Placed(const uint8_t* source, const uint8_t* nextLine, uint8_t* y, uint8_t* u, uint8_t* v,
                     int pixels) {
  if (simd_blocks::Aligned16(source, y) && (!u || !v || simd_blocks::Aligned16(u, v))) {
    LineTo422<Order, true>(source, nextLine, y, u, v, pixels);
  } else {
    LineTo422<Order, false>(source, nextLine, y, u, v, pixels);
  }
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

// Luma of 16 pixels of both lines (B's only where its row is given), and their 8 averaged
// chroma pairs (U, V, U, V, ...).
template <Packed Order, bool Aligned>
__m128i LumaAndAveragedChroma(const LinePair& p, int x) {
  using simd_blocks::Load;
  const __m128i a0 = Load<Aligned>(p.a + 2 * x), a1 = Load<Aligned>(p.a + 2 * x + 16);
  const __m128i b0 = Load<Aligned>(p.b + 2 * x), b1 = Load<Aligned>(p.b + 2 * x + 16);
  simd_blocks::Store<Aligned>(p.yA + x, LumaOf<Order>(a0, a1));
  if (p.yB) simd_blocks::Store<Aligned>(p.yB + x, LumaOf<Order>(b0, b1));
  // Averaging whole registers before parting them saves a pack: the chroma bytes' averages
  // are the same wherever they sit.
  return ChromaOf<Order>(_mm_avg_epu8(a0, b0), _mm_avg_epu8(a1, b1));
}

// The pair's luma rows and averaged chroma over `pixels` (even) pixels. With a null B row only
// line A's luma and the chroma; the caller then writes B's row.
template <Packed Order, bool Aligned>
void LinePairTo420(const LinePair& p, int pixels) {
  constexpr int kLuma0 = Order == Packed::Uyvy ? 1 : 0;
  constexpr int kChroma0 = 1 - kLuma0;
  int x = 0;
  for (; x + 32 <= pixels; x += 32) {
    PrefetchNextLine(p.nextA, 2 * x);
    PrefetchNextLine(p.nextB, 2 * x);
    const __m128i chroma0 = LumaAndAveragedChroma<Order, Aligned>(p, x);
    const __m128i chroma1 = LumaAndAveragedChroma<Order, Aligned>(p, x + 16);
    simd_blocks::Store<Aligned>(p.u + x / 2, LowBytesOf(chroma0, chroma1));
    simd_blocks::Store<Aligned>(p.v + x / 2, HighBytesOf(chroma0, chroma1));
  }
  if (x + 16 <= pixels) {
    const __m128i chroma = LumaAndAveragedChroma<Order, Aligned>(p, x);
    simd_blocks::StoreLow(p.u + x / 2, LowBytesOf(chroma, chroma));
    simd_blocks::StoreLow(p.v + x / 2, HighBytesOf(chroma, chroma));
    x += 16;
  }
  for (int k = x / 2; k < pixels / 2; ++k) {
    p.yA[2 * k] = p.a[4 * k + kLuma0];
    p.yA[2 * k + 1] = p.a[4 * k + kLuma0 + 2];
    if (p.yB) {
      p.yB[2 * k] = p.b[4 * k + kLuma0];
      p.yB[2 * k + 1] = p.b[4 * k + kLuma0 + 2];
    }
    p.u[k] = uint8_t((p.a[4 * k + kChroma0] + p.b[4 * k + kChroma0] + 1) >> 1);
    p.v[k] = uint8_t((p.a[4 * k + kChroma0 + 2] + p.b[4 * k + kChroma0 + 2] + 1) >> 1);
  }
}

template <Packed Order>
void LinePairTo420Placed(const LinePair& p, int pixels) {
  if (simd_blocks::Aligned16(p.a, p.b, p.yA, p.u, p.v) && (!p.yB || simd_blocks::Aligned16(p.yB))) {
    LinePairTo420<Order, true>(p, pixels);
  } else {
    LinePairTo420<Order, false>(p, pixels);
  }
}

// Two packed lines at a stride into luma rows at Y and Y + width and one averaged chroma row,
// ceil(width / 2) pairs. B's row goes after A's, so that for an odd width the sample where they
// meet is B's first, as in the portable kernel.
template <Packed Order>
void LinePairAveraged(const uint8_t* source, int width, int sourceStride, uint8_t* y, uint8_t* u, uint8_t* v) {
  if (width <= 0) return;
  const int pixels = (width + 1) / 2 * 2;
  const LinePair p{source, source + sourceStride, nullptr, nullptr, y, nullptr, u, v};
  LinePairTo420Placed<Order>(p, pixels);
  LineTo422Placed<Order>(source + sourceStride, nullptr, y + width, nullptr, nullptr, pixels);
}

// Packed pictures into 4:2:0 by line pairs: chroma averaged over the pair, or line A's.
template <Packed Order, bool Averaged>
void PictureTo420(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u, uint8_t* v,
                  int targetWidth, int targetHeight) {
  const PackedPictureWork work =
      PreparePackedPicture(width, height, y, u, v, targetWidth, targetHeight, PlanarChroma::EveryLinePair);
  const ptrdiff_t chromaStride = targetWidth / 2;
  const ptrdiff_t pairs = work.lines / 2;
  const int pixels = int(2 * work.pairs);
  for (ptrdiff_t pair = 0; pair < pairs; ++pair) {
    const uint8_t* a = source + 2 * pair * sourceStride;
    const bool last = pair + 1 == pairs;
    uint8_t* yA = y + 2 * pair * targetWidth;
    uint8_t* uRow = u + pair * chromaStride;
    uint8_t* vRow = v + pair * chromaStride;
    if (Averaged) {
      const LinePair p{a,  a + sourceStride, last ? nullptr : a + 2 * sourceStride, last ? nullptr : a + 3 * sourceStride,
                       yA, yA + targetWidth, uRow,                                  vRow};
      LinePairTo420Placed<Order>(p, pixels);
    } else {
      LineTo422Placed<Order>(a, last ? nullptr : a + 2 * sourceStride, yA, uRow, vRow, pixels);
      LineTo422Placed<Order>(a + sourceStride, last ? nullptr : a + 3 * sourceStride, yA + targetWidth, nullptr,
                             nullptr, pixels);
    }
  }
}

template <Packed Order>
void PictureTo422(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u, uint8_t* v,
                  int targetWidth, int targetHeight, PackedFill fill) {
  const PackedPictureWork work =
      PreparePackedPicture(width, height, y, u, v, targetWidth, targetHeight, PlanarChroma::EveryLine, fill);
  const ptrdiff_t chromaStride = targetWidth / 2;
  for (ptrdiff_t line = 0; line < work.lines; ++line) {
    const uint8_t* from = source + line * sourceStride;
    const uint8_t* next = line + 1 < work.lines ? from + sourceStride : nullptr;
    LineTo422Placed<Order>(from, next, y + line * targetWidth, u + line * chromaStride, v + line * chromaStride,
                           int(2 * work.pairs));
  }
}

}  // namespace

void Packed422ToPlanar8Sse2(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y, uint8_t* u,
                            uint8_t* v, int targetWidth, int targetHeight) {
  PictureTo422<Packed::Uyvy>(source, width, height, sourceStride, y, u, v, targetWidth, targetHeight,
                             PackedFill::WhenSizesDiffer);
}

void Packed422To420PictureSse2(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y,
                               uint8_t* u, uint8_t* v, int targetWidth, int targetHeight) {
  PictureTo420<Packed::Uyvy, true>(source, width, height, sourceStride, y, u, v, targetWidth, targetHeight);
}

void Packed422To420PictureSse2B(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y,
                                uint8_t* u, uint8_t* v, int targetWidth, int targetHeight) {
  PictureTo420<Packed::Uyvy, true>(source, width, height, sourceStride, y, u, v, targetWidth, targetHeight);
}

void YuyvToPlanar420PictureSse2(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y,
                                uint8_t* u, uint8_t* v, int targetWidth, int targetHeight) {
  PictureTo420<Packed::Yuyv, false>(source, width, height, sourceStride, y, u, v, targetWidth, targetHeight);
}

void YuyvToPlanar422PictureSse2(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y,
                                uint8_t* u, uint8_t* v, int targetWidth, int targetHeight) {
  PictureTo422<Packed::Yuyv>(source, width, height, sourceStride, y, u, v, targetWidth, targetHeight,
                             PackedFill::WhenPictureSmaller);
}

void UyvyRowToPlanar8Sse2(const uint8_t* source, int count, uint8_t* y, uint8_t* u, uint8_t* v) {
  // Whole groups of 8 pairs, as the portable kernel converts them.
  if (count < 2) return;
  const int pixels = (count / 2 + 7) / 8 * 16;
  LineTo422Placed<Packed::Uyvy>(source, nullptr, y, u, v, pixels);
}

void UyvyPairToPlanar420Sse2(const uint8_t* source, int width, int sourceStride, uint8_t* y, uint8_t* u, uint8_t* v) {
  LinePairAveraged<Packed::Uyvy>(source, width, sourceStride, y, u, v);
}

void YuyvPairToPlanar420Sse2(const uint8_t* source, int width, int sourceStride, uint8_t* y, uint8_t* u, uint8_t* v) {
  LinePairAveraged<Packed::Yuyv>(source, width, sourceStride, y, u, v);
}
