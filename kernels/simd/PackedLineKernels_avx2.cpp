// Compiled for AVX2 alone. V210 lines two groups (12 pixels, 32 bytes) to a register, one group
// in each 128-bit lane: a byte shuffle puts the two bytes holding each 10-bit code into a 16-bit
// lane, a multiply by 2^(6 - s) moves each code (at bit s of its two bytes: 0, 2 or 4) to bits
// 6-15 and drops the bits above it; shifts then give the 8-bit or 12-bit samples.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/PackedLineKernels.h"
#include "kernels/simd/PackedLineKernelsSimd.h"

namespace {

constexpr char Z = char(0x80);  // a shuffle index that gives 0

// Within a group's 16 bytes: Y0..Y5, then 0, 0.
__m256i LumaBytes() {
  return _mm256_setr_epi8(1, 2, 4, 5, 6, 7, 9, 10, 12, 13, 14, 15, Z, Z, Z, Z,  //
                          1, 2, 4, 5, 6, 7, 9, 10, 12, 13, 14, 15, Z, Z, Z, Z);
}
__m256i LumaScale() { return _mm256_setr_epi16(16, 64, 4, 16, 64, 4, 0, 0, 16, 64, 4, 16, 64, 4, 0, 0); }

// U0, U1, U2, 0, V0, V1, V2, 0.
__m256i ChromaBytes() {
  return _mm256_setr_epi8(0, 1, 5, 6, 10, 11, Z, Z, 2, 3, 8, 9, 13, 14, Z, Z,  //
                          0, 1, 5, 6, 10, 11, Z, Z, 2, 3, 8, 9, 13, 14, Z, Z);
}
__m256i ChromaScale() { return _mm256_setr_epi16(64, 16, 4, 0, 4, 64, 16, 0, 64, 16, 4, 0, 4, 64, 16, 0); }

// The high 8 bytes of the register, stored at any address.
void StoreHigh(void* destination, __m128i bytes) {
  _mm_storeh_pi(static_cast<__m64*>(destination), _mm_castsi128_ps(bytes));
}

// Two groups' codes, each at bits 6-15 of its 16-bit lane with lower bits of no meaning.
struct AlignedCodes {
  __m256i luma;
  __m256i chroma;
};

AlignedCodes AlignCodes(const uint8_t* source) {
  const __m256i groups = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
  return {_mm256_mullo_epi16(_mm256_shuffle_epi8(groups, LumaBytes()), LumaScale()),
          _mm256_mullo_epi16(_mm256_shuffle_epi8(groups, ChromaBytes()), ChromaScale())};
}

__m256i SamplesTo8Bits(const AlignedCodes& codes, bool luma) {
  if (!luma) return _mm256_srli_epi16(codes.chroma, 8);
  // (code + 2) >> 2 clamped to 255 is (lane + 128) >> 8 with a saturating add: the bits below
  // the code never carry into it.
  return _mm256_srli_epi16(_mm256_adds_epu16(codes.luma, _mm256_set1_epi16(128)), 8);
}

// After the packs each lane holds two groups' bytes, 8 apiece: Y0..Y5 0 0 for luma, U0 U1 U2 0
// V0 V1 V2 0 for chroma; the first lane groups 0 and 2, the second 1 and 3. Swapping the middle
// quarters puts groups 0, 1 in the first lane and 2, 3 in the second; these shuffles then close
// the gaps: luma in bytes 0..11 of each lane, chroma U in bytes 0..5 and V in 8..13.
__m256i CloseLumaGaps() {
  return _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, Z, Z, Z, Z,  //
                          0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, Z, Z, Z, Z);
}
__m256i CloseChromaGaps() {
  return _mm256_setr_epi8(0, 1, 2, 8, 9, 10, Z, Z, 4, 5, 6, 12, 13, 14, Z, Z,  //
                          0, 1, 2, 8, 9, 10, Z, Z, 4, 5, 6, 12, 13, 14, Z, Z);
}
constexpr int kMiddleQuartersSwapped = 0xD8;  // quarters 0, 2, 1, 3

// A block of 24 pixels (four groups, 64 bytes). Its stores write up to 4 luma and 2 chroma
// samples past it, which the caller has converted again after it.
template <bool Chroma>
void BlockTo8Bits(const uint8_t* source, uint8_t* y, uint8_t* u, uint8_t* v) {
  const AlignedCodes first = AlignCodes(source);
  const AlignedCodes second = AlignCodes(source + 32);
  const __m256i luma = _mm256_permute4x64_epi64(
      _mm256_packus_epi16(SamplesTo8Bits(first, true), SamplesTo8Bits(second, true)), kMiddleQuartersSwapped);
  const __m256i lumaBytes = _mm256_shuffle_epi8(luma, CloseLumaGaps());
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y), _mm256_castsi256_si128(lumaBytes));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y + 12), _mm256_extracti128_si256(lumaBytes, 1));
  if constexpr (Chroma) {
    const __m256i chroma = _mm256_permute4x64_epi64(
        _mm256_packus_epi16(SamplesTo8Bits(first, false), SamplesTo8Bits(second, false)), kMiddleQuartersSwapped);
    const __m256i chromaBytes = _mm256_shuffle_epi8(chroma, CloseChromaGaps());
    const __m128i low = _mm256_castsi256_si128(chromaBytes);
    const __m128i high = _mm256_extracti128_si256(chromaBytes, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u), low);
    StoreHigh(v, low);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + 6), high);
    StoreHigh(v + 6, high);
  }
}

// A block of 12 pixels (two groups, 32 bytes); its stores write up to 4 luma and 1 chroma
// samples past it.
template <bool Chroma>
void BlockTo12Bits(const uint8_t* source, uint16_t* y, uint16_t* u, uint16_t* v) {
  const AlignedCodes codes = AlignCodes(source);
  const __m256i mask = _mm256_set1_epi16(0x0FFC);
  const __m256i luma = _mm256_and_si256(_mm256_srli_epi16(codes.luma, 4), mask);
  // Y0..Y5 of the first lane, then of the second: dwords 0-2 and 4-6.
  const __m256i lumaInOrder = _mm256_permutevar8x32_epi32(luma, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(y), lumaInOrder);
  if constexpr (Chroma) {
    const __m256i chroma = _mm256_and_si256(_mm256_srli_epi16(codes.chroma, 4), mask);
    const __m128i first = _mm256_castsi256_si128(chroma);
    const __m128i second = _mm256_extracti128_si256(chroma, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u), first);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + 3), second);
    StoreHigh(v, first);
    StoreHigh(v + 3, second);
  }
}

constexpr ptrdiff_t kGroupPixels = 6;
constexpr ptrdiff_t kGroupBytes = 16;

// Blocks while at least one more group follows (converted after the block, it covers what the
// block's stores wrote past it); a last whole block through scratch rows; then the portable
// kernel for the last pairs.
template <ptrdiff_t BlockPixels, typename Sample, void (*Block)(const uint8_t*, Sample*, Sample*, Sample*),
          void (*BlockLumaOnly)(const uint8_t*, Sample*, Sample*, Sample*),
          void (*Rest)(const void*, Sample*, Sample*, Sample*, int)>
void Pack10Line(const void* source, Sample* y, Sample* u, Sample* v, int count) {
  constexpr ptrdiff_t kBlockBytes = BlockPixels / kGroupPixels * kGroupBytes;
  const uint8_t* bytes = static_cast<const uint8_t*>(source);
  const bool chroma = u && v;
  const auto convert = [chroma](const uint8_t* block, Sample* luma, Sample* cb, Sample* cr) {
    if (chroma) {
      Block(block, luma, cb, cr);
    } else {
      BlockLumaOnly(block, luma, nullptr, nullptr);
    }
  };
  ptrdiff_t blocks = count < BlockPixels + kGroupPixels ? 0 : (count - kGroupPixels) / BlockPixels;
  for (ptrdiff_t block = 0; block < blocks; ++block) {
    const ptrdiff_t pixel = block * BlockPixels;
    convert(bytes + block * kBlockBytes, y + pixel, u + pixel / 2, v + pixel / 2);
  }
  if (count - blocks * BlockPixels >= BlockPixels) {
    constexpr ptrdiff_t kRoomPast = 8;
    Sample luma[BlockPixels + kRoomPast], cb[BlockPixels / 2 + kRoomPast], cr[BlockPixels / 2 + kRoomPast];
    convert(bytes + blocks * kBlockBytes, luma, cb, cr);
    const ptrdiff_t pixel = blocks * BlockPixels;
    memcpy(y + pixel, luma, sizeof(Sample) * BlockPixels);
    if (chroma) {
      memcpy(u + pixel / 2, cb, sizeof(Sample) * BlockPixels / 2);
      memcpy(v + pixel / 2, cr, sizeof(Sample) * BlockPixels / 2);
    }
    ++blocks;
  }
  const ptrdiff_t done = blocks * BlockPixels;
  Rest(bytes + blocks * kBlockBytes, y + done, chroma ? u + done / 2 : u, chroma ? v + done / 2 : v,
       int(count - done));
}

}  // namespace

void Pack10ToPlanar8Avx2(const void* source, uint8_t* y, uint8_t* u, uint8_t* v, int count) {
  Pack10Line<24, uint8_t, BlockTo8Bits<true>, BlockTo8Bits<false>, portable::Pack10ToPlanar8>(source, y, u, v,
                                                                                               count);
}

void Pack10ToPlanar12Avx2(const void* source, uint16_t* y, uint16_t* u, uint16_t* v, int count) {
  Pack10Line<12, uint16_t, BlockTo12Bits<true>, BlockTo12Bits<false>, portable::Pack10ToPlanar12>(source, y, u, v,
                                                                                                    count);
}
