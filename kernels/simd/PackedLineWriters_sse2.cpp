// Compiled for SSE2 alone; shares no inline code with the baseline files. Writers of packed
// 4:2:2 pictures from planes, the byte-pair swap and the interleaved-chroma pair, each giving its
// portable kernel's bytes over its footprint: whole blocks, then the last pairs through the
// portable row routines. Loads and stores are unaligned throughout.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "kernels/PackedLineKernels.h"
#include "kernels/simd/PackedLineKernelsSimd.h"

namespace {

__m128i LoadBytes(const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
void StoreBytes(uint8_t* at, __m128i value) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), value); }
__m128i LoadHalf(const uint8_t* at) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)); }

__m128i LaneLowBytes() { return _mm_set1_epi16(0x00FF); }

enum class WriterOrder { Uyvy, Yuyv };

// 16 luma samples and 8 chroma pairs (U, V, U, V, ... as bytes) into 32 packed bytes.
template <WriterOrder Layout>
void StorePairs(uint8_t* destination, __m128i luma, __m128i chroma) {
  if (Layout == WriterOrder::Uyvy) {
    StoreBytes(destination, _mm_unpacklo_epi8(chroma, luma));
    StoreBytes(destination + 16, _mm_unpackhi_epi8(chroma, luma));
  } else {
    StoreBytes(destination, _mm_unpacklo_epi8(luma, chroma));
    StoreBytes(destination + 16, _mm_unpackhi_epi8(luma, chroma));
  }
}

// `pairs` pairs of one line from its planes: 16 pixels a step, then the portable writer.
template <WriterOrder Layout>
void PlanarLineToPairs(uint8_t* destination, const uint8_t* y, const uint8_t* u, const uint8_t* v, ptrdiff_t pairs) {
  ptrdiff_t pair = 0;
  for (; pair + 8 <= pairs; pair += 8) {
    const __m128i chroma = _mm_unpacklo_epi8(LoadHalf(u + pair), LoadHalf(v + pair));
    StorePairs<Layout>(destination + 4 * pair, LoadBytes(y + 2 * pair), chroma);
  }
  if (pair == pairs) return;
  const int rest = int(2 * (pairs - pair));
  if (Layout == WriterOrder::Uyvy) {
    portable::PlanarToUyvy8(destination + 4 * pair, y + 2 * pair, u + pair, v + pair, rest);
  } else {
    portable::PlanarToYuyv8(destination + 4 * pair, y + 2 * pair, u + pair, v + pair, rest);
  }
}

template <WriterOrder Layout, PlanarChroma Chroma>
void PlanarPictureToPairs(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaStride, int sourceHeight,
                          uint8_t* destination, int width, int height, int destinationStride) {
  const PackedPictureWork work = PlanarPictureWorkOf(lumaStride, sourceHeight, width, height);
  const ptrdiff_t chromaStride = lumaStride / 2;
  for (ptrdiff_t line = 0; line < work.lines; ++line) {
    const ptrdiff_t chromaRow = Chroma == PlanarChroma::EveryLine ? line : line / 2;
    PlanarLineToPairs<Layout>(destination + line * destinationStride, y + line * lumaStride,
                              u + chromaRow * chromaStride, v + chromaRow * chromaStride, work.pairs);
  }
}

// The rounded-up averages of neighbouring bytes 2j and 2j + 1, in the low byte of lane j.
__m128i AverageNeighbours(__m128i bytes) {
  return _mm_and_si128(_mm_avg_epu8(bytes, _mm_srli_epi16(bytes, 8)), LaneLowBytes());
}

// U and V of 16 UYVY pairs (64 bytes): each as 16 bytes.
void SplitChroma(const uint8_t* line, __m128i& u, __m128i& v) {
  const __m128i mask = LaneLowBytes();
  __m128i chroma[2];
  for (int half = 0; half < 2; ++half) {
    const __m128i s0 = LoadBytes(line + 32 * half), s1 = LoadBytes(line + 32 * half + 16);
    chroma[half] = _mm_packus_epi16(_mm_and_si128(s0, mask), _mm_and_si128(s1, mask));
  }
  u = _mm_packus_epi16(_mm_and_si128(chroma[0], mask), _mm_and_si128(chroma[1], mask));
  v = _mm_packus_epi16(_mm_srli_epi16(chroma[0], 8), _mm_srli_epi16(chroma[1], 8));
}

void LumaOfPairs(const uint8_t* line, uint8_t* y, ptrdiff_t pairs16) {
  for (ptrdiff_t half = 0; half < 2 * pairs16; ++half) {
    const __m128i s0 = LoadBytes(line + 32 * half), s1 = LoadBytes(line + 32 * half + 16);
    StoreBytes(y + 16 * half, _mm_packus_epi16(_mm_srli_epi16(s0, 8), _mm_srli_epi16(s1, 8)));
  }
}

// A line pair of UYVY into interleaved chroma rows: 16 pairs (32 pixels) of both lines a step.
void LinePairToInterleaved(const uint8_t* a, const uint8_t* b, uint8_t* yA, uint8_t* yB, uint8_t* u, uint8_t* v,
                           ptrdiff_t pairs) {
  ptrdiff_t pair = 0;
  for (; pair + 16 <= pairs; pair += 16) {
    LumaOfPairs(a + 4 * pair, yA + 2 * pair, 1);
    LumaOfPairs(b + 4 * pair, yB + 2 * pair, 1);
    __m128i uA, vA, uB, vB;
    SplitChroma(a + 4 * pair, uA, vA);
    SplitChroma(b + 4 * pair, uB, vB);
    // Line A's averages at the even samples, line B's at the odd ones.
    StoreBytes(u + pair, _mm_or_si128(AverageNeighbours(uA), _mm_slli_epi16(AverageNeighbours(uB), 8)));
    StoreBytes(v + pair, _mm_or_si128(AverageNeighbours(vA), _mm_slli_epi16(AverageNeighbours(vB), 8)));
  }
  UyvyLineToInterleavedChroma(a, yA, u, v, 0, pair, pairs);
  UyvyLineToInterleavedChroma(b, yB, u, v, 1, pair, pairs);
}

// 8 chroma values of a line's pairs 2M .. 2M + 15 from its own samples s(M - 1) .. s(M + 7):
// pair 2m takes the rounded average of s(m - 1) and s(m), pair 2m + 1 takes s(m). As 16-bit
// lanes, values in their low bytes: two registers of 8 pairs each.
__m128i OwnSamples(const uint8_t* at, ptrdiff_t parity) {
  const __m128i samples = LoadBytes(at);
  return parity == 0 ? _mm_and_si128(samples, LaneLowBytes()) : _mm_srli_epi16(samples, 8);
}

void InterleavedPairChroma(const uint8_t* row, ptrdiff_t m, ptrdiff_t parity, __m128i& first, __m128i& second) {
  const __m128i own = OwnSamples(row + 2 * m, parity);
  // s(m - 1) .. s(m + 6) from one sample earlier; at the row's start pair 0 takes s(0).
  const __m128i previous = m == 0 ? _mm_insert_epi16(_mm_slli_si128(own, 2), row[parity], 0)
                                  : OwnSamples(row + 2 * m - 2, parity);
  const __m128i between = _mm_avg_epu16(own, previous);
  first = _mm_unpacklo_epi16(between, own);
  second = _mm_unpackhi_epi16(between, own);
}

void InterleavedLineToYuyv(uint8_t* destination, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                           ptrdiff_t chromaLength, ptrdiff_t parity, ptrdiff_t pairs) {
  ptrdiff_t pair = 0;
  // A step reads the line's samples m .. m + 7 at row bytes 2m .. 2m + 15, all inside the row.
  for (; pair + 16 <= pairs && pair + 16 <= chromaLength; pair += 16) {
    __m128i u0, u1, v0, v1;
    InterleavedPairChroma(u, pair / 2, parity, u0, u1);
    InterleavedPairChroma(v, pair / 2, parity, v0, v1);
    const __m128i chroma0 = _mm_or_si128(u0, _mm_slli_epi16(v0, 8));
    const __m128i chroma1 = _mm_or_si128(u1, _mm_slli_epi16(v1, 8));
    StorePairs<WriterOrder::Yuyv>(destination + 4 * pair, LoadBytes(y + 2 * pair), chroma0);
    StorePairs<WriterOrder::Yuyv>(destination + 4 * pair + 32, LoadBytes(y + 2 * pair + 16), chroma1);
  }
  InterleavedChromaLineToYuyv(destination, y, u, v, chromaLength, parity, pair, pairs);
}

}  // namespace

void SwapBytePairsSse2(const void* source, void* destination, int count) {
  if (count <= 0) return;
  const uint8_t* from = static_cast<const uint8_t*>(source);
  uint8_t* to = static_cast<uint8_t*>(destination);
  const ptrdiff_t bytes = (ptrdiff_t(count) + 3) / 4 * 4;
  ptrdiff_t done = 0;
  for (; done + 16 <= bytes; done += 16) {
    const __m128i words = LoadBytes(from + done);
    StoreBytes(to + done, _mm_or_si128(_mm_slli_epi16(words, 8), _mm_srli_epi16(words, 8)));
  }
  if (done < bytes) portable::SwapBytePairs(from + done, to + done, int(bytes - done));
}

void Planar420ToYuyvPictureSse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaStride,
                                int sourceHeight, uint8_t* destination, int width, int height,
                                int destinationStride) {
  PlanarPictureToPairs<WriterOrder::Yuyv, PlanarChroma::EveryLinePair>(y, u, v, lumaStride, sourceHeight, destination,
                                                                 width, height, destinationStride);
}

void Planar422ToYuyvPictureSse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaStride,
                                int sourceHeight, uint8_t* destination, int width, int height,
                                int destinationStride) {
  PlanarPictureToPairs<WriterOrder::Yuyv, PlanarChroma::EveryLine>(y, u, v, lumaStride, sourceHeight, destination, width,
                                                             height, destinationStride);
}

void Planar422ToUyvyPictureSse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaStride,
                                int sourceHeight, uint8_t* destination, int width, int height,
                                int destinationStride) {
  PlanarPictureToPairs<WriterOrder::Uyvy, PlanarChroma::EveryLine>(y, u, v, lumaStride, sourceHeight, destination, width,
                                                             height, destinationStride);
}

void UyvyToInterleavedChromaPictureSse2(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y,
                                        uint8_t* u, uint8_t* v, int targetWidth, int targetHeight) {
  const PackedPictureWork work =
      PreparePackedPicture(width, height, y, u, v, targetWidth, targetHeight, PlanarChroma::EveryLinePair);
  const ptrdiff_t chromaStride = targetWidth / 2;
  for (ptrdiff_t pair = 0; pair < work.lines / 2; ++pair) {
    const uint8_t* a = source + 2 * pair * sourceStride;
    uint8_t* yA = y + 2 * pair * targetWidth;
    LinePairToInterleaved(a, a + sourceStride, yA, yA + targetWidth, u + pair * chromaStride, v + pair * chromaStride,
                          work.pairs);
  }
}

void InterleavedChromaToYuyvPictureSse2(const uint8_t* y, const uint8_t* u, const uint8_t* v, int lumaStride,
                                        int sourceHeight, uint8_t* destination, int width, int height,
                                        int destinationStride) {
  const PackedPictureWork work = PlanarPictureWorkOf(lumaStride, sourceHeight, width, height);
  const ptrdiff_t chromaStride = lumaStride / 2;
  for (ptrdiff_t line = 0; line < work.lines; ++line) {
    InterleavedLineToYuyv(destination + line * destinationStride, y + line * lumaStride, u + line / 2 * chromaStride,
                          v + line / 2 * chromaStride, chromaStride, line % 2, work.pairs);
  }
}
