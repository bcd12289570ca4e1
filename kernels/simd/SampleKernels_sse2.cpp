// Compiled for SSE2 alone; shares no inline code with the baseline files.
#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "kernels/simd/SampleKernelsSimd.h"

namespace {

constexpr ptrdiff_t kCopyBlock = 64;

// Moves one 64-byte block; the loads and stores of the aligned path need 16-byte alignment.
template <bool Aligned>
void CopyBlock64(uint8_t* destination, const uint8_t* source) {
  for (int part = 0; part < 4; ++part) {
    const __m128i* from = reinterpret_cast<const __m128i*>(source) + part;
    __m128i* to = reinterpret_cast<__m128i*>(destination) + part;
    if constexpr (Aligned) {
      _mm_store_si128(to, _mm_load_si128(from));
    } else {
      _mm_storeu_si128(to, _mm_loadu_si128(from));
    }
  }
}

// The bytes after the last whole block: 16 at a time while the two areas are that far apart,
// then single bytes.
void CopyTail(uint8_t* destination, const uint8_t* source, ptrdiff_t count) {
  const ptrdiff_t distance = destination > source ? destination - source : source - destination;
  ptrdiff_t done = 0;
  if (distance >= 16) {
    for (; done + 16 <= count; done += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + done),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + done)));
    }
  }
  for (; done < count; ++done) destination[done] = source[done];
}

// x -> (x + 8) >> 4 in signed 16-bit lanes (the addition wraps), saturated to bytes.
__m128i NarrowTwelveBit(__m128i low, __m128i high) {
  const __m128i eight = _mm_set1_epi16(8);
  low = _mm_srai_epi16(_mm_add_epi16(low, eight), 4);
  high = _mm_srai_epi16(_mm_add_epi16(high, eight), 4);
  return _mm_packus_epi16(low, high);
}

__m128i LoadWords(const uint16_t* source) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
}

void StoreNonTemporal4(uint8_t* destination, const uint8_t* source) {
  int unit;
  __builtin_memcpy(&unit, source, sizeof(unit));
  _mm_stream_si32(reinterpret_cast<int*>(destination), unit);
}

}  // namespace

uint8_t* CopyBytesSse2(uint8_t* destination, const uint8_t* source, int count) {
  if (count <= 0) return destination;
  const ptrdiff_t blocks = count / kCopyBlock;
  const bool aligned = ((reinterpret_cast<uintptr_t>(destination) | reinterpret_cast<uintptr_t>(source)) & 15) == 0;
  for (ptrdiff_t block = 0; block < blocks; ++block) {
    const ptrdiff_t offset = block * kCopyBlock;
    if (aligned) {
      CopyBlock64<true>(destination + offset, source + offset);
    } else {
      CopyBlock64<false>(destination + offset, source + offset);
    }
  }
  const ptrdiff_t copied = blocks * kCopyBlock;
  CopyTail(destination + copied, source + copied, count - copied);
  return destination + count;
}

uint8_t* CopyBytesSse2B(uint8_t* destination, const uint8_t* source, int count) {
  if (count <= 0) return destination;
  // Non-temporal stores move whole aligned 4-byte units only; the bytes before the first unit
  // and after the last one are copied plainly, so every byte of the run arrives.
  const ptrdiff_t head = std::min(ptrdiff_t(-reinterpret_cast<uintptr_t>(destination) & 3), ptrdiff_t(count));
  for (ptrdiff_t i = 0; i < head; ++i) destination[i] = source[i];
  ptrdiff_t remaining = count - head;
  uint8_t* to = destination + head;
  const uint8_t* from = source + head;
  // 4- and 8-byte steps bring the destination to a 16-byte boundary.
  for (ptrdiff_t step = 4; step <= 8; step *= 2) {
    if ((reinterpret_cast<uintptr_t>(to) & uintptr_t(step)) == 0 || remaining < step) continue;
    for (ptrdiff_t unit = 0; unit < step; unit += 4) StoreNonTemporal4(to + unit, from + unit);
    to += step;
    from += step;
    remaining -= step;
  }
  for (; remaining >= 16; remaining -= 16, to += 16, from += 16) {
    for (ptrdiff_t unit = 0; unit < 16; unit += 4) StoreNonTemporal4(to + unit, from + unit);
  }
  for (; remaining >= 4; remaining -= 4, to += 4, from += 4) StoreNonTemporal4(to, from);
  for (ptrdiff_t i = 0; i < remaining; ++i) to[i] = from[i];
  _mm_sfence();
  return destination + count;
}

uint8_t* WordsTo8BitSse2(uint8_t* destination, const uint16_t* source, int count) {
  if (count <= 0) return destination;
  // Whole groups of 8, the last partial one included, as the portable kernel converts them.
  const ptrdiff_t total = (ptrdiff_t(count) + 7) / 8 * 8;
  const ptrdiff_t blocks = total / 16;
  for (ptrdiff_t block = 0; block < blocks; ++block) {
    const uint16_t* from = source + block * 16;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + block * 16),
                     NarrowTwelveBit(LoadWords(from), LoadWords(from + 8)));
  }
  if (total & 8) {
    const __m128i packed = NarrowTwelveBit(LoadWords(source + blocks * 16), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + blocks * 16), packed);
  }
  return destination + total;
}
