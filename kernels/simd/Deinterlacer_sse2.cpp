/*
 * Deinterlaces 8-bit pictures in stages that share the buffers of a DeintContext. FindCombingSse2
 * splits the fields and marks combed samples. The clamp or search entry point then rewrites marked
 * groups of four on the odd lines of ctx->input, taking neighbours and candidates from the field
 * buffers. FinishRepair last spreads the marks into maskView and writes dst, smoothing marked
 * samples whose surroundings vary strongly. The order matters: the marks describe the input before
 * its odd lines change, while the repair reads it afterwards.
 */
#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "kernels/Deinterlacer.h"
#include "kernels/simd/ByteResamplersSimd.h"

namespace {

constexpr int kWide = 16;
// Beyond these a threshold decides the same as at them, and sums stay within 16 bits.
constexpr int kThresholdLimit = 256;

// Either 16 bytes or one group of 4, at any address.
template <int Bytes>
__m128i LoadBytes(const uint8_t* at) {
  if constexpr (Bytes == kWide) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  } else {
    static_assert(Bytes == kDeintGroup);
    // The cast zeroes the upper 12 bytes, so the unused lanes never count as marked in
    // MarkedGroups and add nothing to the difference sum in SearchGroupSse2.
    uint32_t word = 0;
    std::memcpy(&word, at, sizeof(word));
    return _mm_cvtsi32_si128(int(word));
  }
}

template <int Bytes>
void StoreBytes(uint8_t* at, __m128i value) {
  if constexpr (Bytes == kWide) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), value);
  } else {
    const uint32_t word = uint32_t(_mm_cvtsi128_si32(value));
    std::memcpy(at, &word, sizeof(word));
  }
}

// Calls work(x, bytes) over a row of width bytes (a multiple of 4): 16 at a time, then groups.
template <typename Work>
void AcrossRow(int width, Work work) {
  // For width 40, x takes 0 and 16 with 16 bytes, then 32 and 36 with 4. A width that is no
  // multiple of 4 would make the last group run past the row.
  int x = 0;
  for (; x + kWide <= width; x += kWide) work.template operator()<kWide>(x);
  for (; x < width; x += kDeintGroup) work.template operator()<kDeintGroup>(x);
}

// The clamp must precede the narrowing cast, which would turn a threshold of 65536 into 0.
__m128i ClampedThreshold(int threshold) {
  return _mm_set1_epi16(int16_t(std::clamp(threshold, -kThresholdLimit, kThresholdLimit)));
}

// 0xFF where the middle sample lies beyond the threshold above both neighbours or below both.
__m128i CombMarks(__m128i above, __m128i middle, __m128i below, __m128i threshold) {
  const __m128i zero = _mm_setzero_si128();
  auto half = [&](__m128i (*unpack)(__m128i, __m128i)) {
    const __m128i a = unpack(above, zero);
    const __m128i m = unpack(middle, zero);
    const __m128i b = unpack(below, zero);
    // With neighbours 50 and 60 and threshold 10, samples above 70 or below 40 are marked; 70 and
    // 40 themselves are not.
    const __m128i high = _mm_add_epi16(_mm_max_epi16(a, b), threshold);
    const __m128i low = _mm_sub_epi16(_mm_min_epi16(a, b), threshold);
    return _mm_or_si128(_mm_cmpgt_epi16(m, high), _mm_cmplt_epi16(m, low));
  };
  return _mm_packs_epi16(half([](__m128i a, __m128i b) { return _mm_unpacklo_epi8(a, b); }),
                         half([](__m128i a, __m128i b) { return _mm_unpackhi_epi8(a, b); }));
}

// Odd samples beyond the threshold above the larger even neighbour take it, beyond it below the
// smaller take that; lanes outside `chosen` keep their sample.
__m128i ClampToEven(__m128i odd, __m128i up, __m128i down, __m128i threshold, __m128i chosen) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i hi8 = _mm_max_epu8(up, down);
  const __m128i lo8 = _mm_min_epu8(up, down);
  auto half = [&](__m128i (*unpack)(__m128i, __m128i)) {
    const __m128i o = unpack(odd, zero);
    const __m128i hi = unpack(hi8, zero);
    const __m128i lo = unpack(lo8, zero);
    const __m128i above = _mm_cmpgt_epi16(o, _mm_add_epi16(hi, threshold));
    // A negative threshold can make both tests true: with neighbours 90 and 100 and threshold -20,
    // a sample of 95 is above 80 and below 110. The larger neighbour then wins, and the final OR
    // never mixes two values.
    const __m128i below = _mm_andnot_si128(above, _mm_cmplt_epi16(o, _mm_sub_epi16(lo, threshold)));
    return _mm_packs_epi16(above, below);
  };
  // Bytes 0-7 of each half's pack are the "above" lanes, 8-15 the "below" lanes.
  const __m128i lowHalf = half([](__m128i a, __m128i b) { return _mm_unpacklo_epi8(a, b); });
  const __m128i highHalf = half([](__m128i a, __m128i b) { return _mm_unpackhi_epi8(a, b); });
  const __m128i above = _mm_and_si128(_mm_unpacklo_epi64(lowHalf, highHalf), chosen);
  const __m128i below = _mm_and_si128(_mm_unpackhi_epi64(lowHalf, highHalf), chosen);
  const __m128i kept = _mm_andnot_si128(_mm_or_si128(above, below), odd);
  return _mm_or_si128(kept, _mm_or_si128(_mm_and_si128(above, hi8), _mm_and_si128(below, lo8)));
}

// Fields, comb mask and isolated marks dropped, as the portable routines leave the context.
void FindCombingSse2(DeintContext* ctx, int width, int height, int threshold) {
  DeintSplitFields(ctx, width, height);
  const uint8_t* in = ctx->input;
  const size_t w = size_t(width);
  uint8_t* mask = ctx->combMask;
  const __m128i limit = ClampedThreshold(threshold);
  const __m128i one = _mm_set1_epi8(1);
  for (int y = 2; y < height; ++y) {
    const uint8_t* above = in + (y - 2) * w;
    const uint8_t* middle = in + (y - 1) * w;
    const uint8_t* below = in + y * w;
    uint8_t* out = mask + y * w;
    AcrossRow(width, [&]<int Bytes>(int x) {
      const __m128i marks =
          CombMarks(LoadBytes<Bytes>(above + x), LoadBytes<Bytes>(middle + x), LoadBytes<Bytes>(below + x), limit);
      StoreBytes<Bytes>(out + x, _mm_and_si128(marks, one));
    });
  }
  std::memcpy(ctx->maskCopy, mask, w * size_t(height));
  const uint8_t* copy = ctx->maskCopy;
  // Marks in rows 5 and 6 keep each other; one in row 8 with rows 7 and 9 clear is dropped. The
  // first and last rows lack a vertical neighbour and are not thinned.
  for (int y = 1; y < height - 1; ++y) {
    uint8_t* row = mask + y * w;
    const uint8_t* up = copy + (y - 1) * w;
    const uint8_t* down = copy + (y + 1) * w;
    AcrossRow(width, [&]<int Bytes>(int x) {
      // Marks are 0 or 1: one survives where a vertical neighbour is marked.
      const __m128i kept = _mm_and_si128(LoadBytes<Bytes>(row + x),
                                         _mm_or_si128(LoadBytes<Bytes>(up + x), LoadBytes<Bytes>(down + x)));
      StoreBytes<Bytes>(row + x, kept);
    });
  }
}

// All ones in each 4-byte group holding a set byte.
__m128i MarkedGroups(__m128i bytes) {
  return _mm_xor_si128(_mm_cmpeq_epi32(bytes, _mm_setzero_si128()), _mm_set1_epi32(-1));
}

// The groups of odd line 2i + 1 from column x on.
template <int Bytes>
void ClampGroups(DeintContext* ctx, size_t w, int i, int x, __m128i threshold, __m128i chosen) {
  uint8_t* odd = ctx->input + (2 * i + 1) * w + x;
  const __m128i up = LoadBytes<Bytes>(ctx->evenField + i * w + x);
  const __m128i down = LoadBytes<Bytes>(ctx->evenField + (i + 1) * w + x);
  StoreBytes<Bytes>(odd, ClampToEven(LoadBytes<Bytes>(odd), up, down, threshold, chosen));
}

bool GroupMarkedOnLine(const uint8_t* mask, size_t w, int line, int x) {
  uint32_t word = 0;
  std::memcpy(&word, mask + line * w + size_t(x), sizeof(word));
  return word != 0;
}

void CopyOddGroup(DeintContext* ctx, size_t w, int i, int j, int fieldLine, int fieldColumn) {
  // The source is oddField, not input, so groups already rewritten in input are never copied on.
  std::memcpy(ctx->input + (2 * i + 1) * w + size_t(j), ctx->oddField + fieldLine * w + size_t(fieldColumn),
              kDeintGroup);
}

void SearchGroupSse2(DeintContext* ctx, int width, int height, int i, int j, long long match, long long accept,
                     __m128i threshold, int steps) {
  const size_t w = size_t(width);
  const __m128i even = LoadBytes<kDeintGroup>(ctx->evenField + i * w + size_t(j));
  // The search asks back through two callbacks: whether a group is marked, with field line e
  // looked up in mask row 2e, and how far a candidate lies from the even group. The outcome either
  // asks for clamping or names the odd-field group to copy.
  const DeintSearchOutcome outcome = DeintSearchGroup(
      ctx, width, height, i, j, match, accept, steps,
      [&](int e, int x) { return GroupMarkedOnLine(ctx->combMask, w, 2 * e, x); },
      [&](int e, int x) {
        // Only four bytes are nonzero, so the low sum is the whole distance, at most 4 * 255 =
        // 1020.
        const __m128i candidate = LoadBytes<kDeintGroup>(ctx->oddField + e * w + size_t(x));
        return (long long)_mm_cvtsi128_si32(_mm_sad_epu8(even, candidate));
      });
  if (outcome.clamp) {
    ClampGroups<kDeintGroup>(ctx, w, i, j, threshold, _mm_set1_epi32(-1));
  } else {
    CopyOddGroup(ctx, w, i, j, outcome.line, outcome.column);
  }
}

// The mask byte at (y, x) counts for its neighbours only away from the border.
bool MarksNeighbours(const uint8_t* mask, int width, int height, int y, int x) {
  return y >= 1 && y <= height - 2 && x >= 1 && x <= width - 2 && mask[size_t(y) * size_t(width) + size_t(x)] != 0;
}

// Scalar form of the vector step in DeinterlaceDilateSse2, for columns near the edges: 255 when
// one of the eight neighbours counts, otherwise the sample's own mask byte, even on the border.
uint8_t DilatedAt(const uint8_t* mask, int width, int height, int y, int x) {
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      if ((dy != 0 || dx != 0) && MarksNeighbours(mask, width, height, y + dy, x + dx)) return 255;
    }
  }
  return mask[size_t(y) * size_t(width) + size_t(x)];
}

// Eight repaired samples (the low 8 bytes) from five rows starting two columns left of the first
// and the view bytes of the eight.
__m128i RepairBlock(const uint8_t* const rows[5], const uint8_t* view) {
  const __m128i zero = _mm_setzero_si128();
  auto at = [&](int row, int column) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[row] + column)), zero);
  };
  const __m128i nw = at(1, 1), n = at(1, 2), ne = at(1, 3);
  const __m128i west = at(2, 1), centre = at(2, 2), east = at(2, 3);
  const __m128i sw = at(3, 1), s = at(3, 2), se = at(3, 3);
  const __m128i corners = _mm_add_epi16(_mm_add_epi16(nw, ne), _mm_add_epi16(sw, se));
  const __m128i edges = _mm_add_epi16(_mm_add_epi16(n, s), _mm_add_epi16(west, east));
  const __m128i sum = _mm_add_epi16(_mm_add_epi16(corners, edges), centre);
  // (sum + 8) / 9 and, below, a non-negative value / 11 by exact reciprocals for these ranges.
  const __m128i mean = _mm_mulhi_epu16(_mm_add_epi16(sum, _mm_set1_epi16(8)), _mm_set1_epi16(7282));
  // Sums the absolute differences from the mean. A centre of 200 among eight samples of 100 has
  // sum 1000, mean 1008 / 9 = 112 and deviation 8 * 12 + 88 = 184.
  __m128i deviation = zero;
  for (const __m128i sample : {nw, n, ne, west, centre, east, sw, s, se}) {
    deviation = _mm_add_epi16(deviation, _mm_max_epi16(_mm_sub_epi16(sample, mean), _mm_sub_epi16(mean, sample)));
  }
  const __m128i far = _mm_add_epi16(_mm_add_epi16(at(0, 2), at(4, 2)), _mm_add_epi16(at(2, 0), at(2, 4)));
  // Corners weigh 1, edges 2, the centre 3 and the four far samples -1, which totals 11, hence the
  // divisor. With far samples of 100 the same example gives (400 + 800 + 600 - 400 + 10) / 11 =
  // 128.
  __m128i numerator = _mm_add_epi16(corners, _mm_add_epi16(edges, edges));
  numerator = _mm_add_epi16(numerator, _mm_add_epi16(_mm_add_epi16(centre, centre), centre));
  // Far samples can outweigh the rest; without the cut at 0 the unsigned multiply would take a
  // negative lane for a large value.
  numerator = _mm_max_epi16(_mm_add_epi16(_mm_sub_epi16(numerator, far), _mm_set1_epi16(10)), zero);
  const __m128i value = _mm_mulhi_epu16(numerator, _mm_set1_epi16(5958));
  const __m128i viewed = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(view)), zero);
  // A sample is replaced only if its view byte is nonzero, 1 and 255 alike, and the deviation
  // exceeds 90, an average of 10 over the nine samples.
  const __m128i repaired =
      _mm_andnot_si128(_mm_cmpeq_epi16(viewed, zero), _mm_cmpgt_epi16(deviation, _mm_set1_epi16(90)));
  const __m128i out = _mm_or_si128(_mm_and_si128(repaired, value), _mm_andnot_si128(repaired, centre));
  // The weights can push a value past 255, up to 3835 / 11 = 348; the unsigned pack caps it.
  return _mm_packus_epi16(out, zero);
}

int FinishRepair(DeintContext* ctx, uint8_t* dst, int width, int height) {
  DeinterlaceDilateSse2(ctx->combMask, ctx->maskView, width, height);
  DeinterlaceRepairSse2(ctx->input, ctx->maskView, dst, width, height);
  return width - 2;
}

}  // namespace

// mask and view must be separate buffers, since row y + 1 still reads the marks of row y.
void DeinterlaceDilateSse2(const uint8_t* mask, uint8_t* view, int width, int height) {
  const size_t w = size_t(width);
  const __m128i zero = _mm_setzero_si128();
  for (int y = 0; y < height; ++y) {
    // Rows whose marks count for row y's samples; null rows count for nothing.
    auto counted = [&](int row) { return row >= 1 && row <= height - 2 ? mask + row * w : nullptr; };
    const uint8_t* rows[3] = {counted(y - 1), counted(y), counted(y + 1)};
    auto load = [&](const uint8_t* row, int x) { return row != nullptr ? LoadBytes<kWide>(row + x) : zero; };
    uint8_t* out = view + y * w;
    const uint8_t* own = mask + y * w;
    int x = 0;
    // Marks in column 0 do not count, so the first block, which looks one column left, cannot
    // start before column 2.
    for (; x < std::min(2, width); ++x) out[x] = DilatedAt(mask, width, height, y, x);
    // Blocks read columns x - 1 .. x + 16, all away from the border.
    for (; x + kWide + 2 <= width; x += kWide) {
      // The sample's own row is left out here: its own mark does not turn it into 255, only a
      // neighbour's does.
      const __m128i outer = _mm_or_si128(load(rows[0], x), load(rows[2], x));
      const __m128i left = _mm_or_si128(_mm_or_si128(load(rows[0], x - 1), load(rows[1], x - 1)), load(rows[2], x - 1));
      const __m128i right =
          _mm_or_si128(_mm_or_si128(load(rows[0], x + 1), load(rows[1], x + 1)), load(rows[2], x + 1));
      const __m128i unmarked = _mm_cmpeq_epi8(_mm_or_si128(outer, _mm_or_si128(left, right)), zero);
      const __m128i result =
          _mm_or_si128(_mm_andnot_si128(unmarked, _mm_set1_epi8(-1)), _mm_and_si128(unmarked, LoadBytes<kWide>(own + x)));
      StoreBytes<kWide>(out + x, result);
    }
    // At width 32 one block covers columns 2 to 17 and this loop takes 18 to 31, as a second block
    // would read up to column 34.
    for (; x < width; ++x) out[x] = DilatedAt(mask, width, height, y, x);
  }
}

void DeinterlaceRepairSse2(const uint8_t* input, const uint8_t* view, uint8_t* dst, int width, int height) {
  const size_t w = size_t(width);
  // The two outermost rows and columns on each side keep this copy. The loops read input and write
  // dst, so repaired samples never feed their neighbours; the buffers must not overlap.
  std::memcpy(dst, input, w * size_t(height));
  constexpr int kRepairBlock = 8;
  for (int y = 2; y <= height - 3; ++y) {
    int x = 2;
    // RepairBlock reads columns x - 2 to x + 9, and this bound keeps x + 9 inside the row.
    for (; x + kRepairBlock <= width - 2; x += kRepairBlock) {
      const uint8_t* rows[5];
      for (int r = 0; r < 5; ++r) rows[r] = input + (y - 2 + r) * w + size_t(x - 2);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + y * w + size_t(x)), RepairBlock(rows, view + y * w + size_t(x)));
    }
    // At most 7 samples remain, so the rest + 4 bytes copied per row fit the 16 staged. Lanes
    // computed from the zero padding are left out by the last memcpy.
    const int rest = width - 2 - x;
    if (rest <= 0) continue;
    // The last samples through a padded copy of their neighbourhood.
    alignas(16) uint8_t staged[5][kWide] = {};
    alignas(16) uint8_t stagedView[kWide] = {};
    const uint8_t* rows[5];
    for (int r = 0; r < 5; ++r) {
      std::memcpy(staged[r], input + (y - 2 + r) * w + size_t(x - 2), size_t(rest + 4));
      rows[r] = staged[r];
    }
    std::memcpy(stagedView, view + y * w + size_t(x), size_t(rest));
    alignas(16) uint8_t out[kWide];
    _mm_store_si128(reinterpret_cast<__m128i*>(out), RepairBlock(rows, stagedView));
    std::memcpy(dst + y * w + size_t(x), out, size_t(rest));
  }
}

int DeinterlaceClamp8Sse2(uint8_t* dst, int width, int height, int threshold, DeintContext* ctx) {
  if (dst == nullptr || !DeintPictureFits(ctx, width, height)) return 0;
  FindCombingSse2(ctx, width, height, threshold);
  const size_t w = size_t(width);
  const __m128i limit = ClampedThreshold(threshold);
  for (int i = 0; i <= height / 2 - 2; ++i) {
    const uint8_t* marks = ctx->combMask + 2 * i * w;
    AcrossRow(width, [&]<int Bytes>(int x) {
      const __m128i any = _mm_or_si128(_mm_or_si128(LoadBytes<Bytes>(marks + x), LoadBytes<Bytes>(marks + w + x)),
                                       LoadBytes<Bytes>(marks + 2 * w + x));
      const __m128i chosen = MarkedGroups(any);
      if (_mm_movemask_epi8(chosen) != 0) ClampGroups<Bytes>(ctx, w, i, x, limit, chosen);
    });
  }
  return FinishRepair(ctx, dst, width, height);
}

int DeinterlaceSearch8Sse2(uint8_t* dst, int width, int height, int matchThreshold, int acceptThreshold,
                           int combThreshold, DeintContext* ctx, int searchWidth, int searchHeight) {
  if (dst == nullptr || !DeintPictureFits(ctx, width, height) || ctx->searchTable == nullptr) return 0;
  FindCombingSse2(ctx, width, height, combThreshold);
  const size_t w = size_t(width);
  const int steps = DeintSearchSteps(ctx, searchWidth, searchHeight);
  const __m128i limit = ClampedThreshold(combThreshold);
  // Starts at 1 because the mask rows consulted begin at 2i - 1, which would be -1 for i = 0.
  for (int i = 1; i <= height / 2 - 2; ++i) {
    const uint8_t* marks = ctx->combMask + (2 * i - 1) * w;
    AcrossRow(width, [&]<int Bytes>(int x) {
      const __m128i any = _mm_or_si128(_mm_or_si128(LoadBytes<Bytes>(marks + x), LoadBytes<Bytes>(marks + w + x)),
                                       LoadBytes<Bytes>(marks + 2 * w + x));
      // Each group owns four bits: 0x00F0 means that only the group at x + 4 is searched.
      const int groups = _mm_movemask_epi8(MarkedGroups(any));
      for (int g = 0; g < Bytes / kDeintGroup; ++g) {
        if ((groups >> (4 * g) & 0xF) == 0) continue;
        // Distances sum four samples, so the per-sample thresholds are multiplied by 4, in long
        // long to keep large ones from overflowing int.
        SearchGroupSse2(ctx, width, height, i, x + kDeintGroup * g, 4LL * matchThreshold, 4LL * acceptThreshold,
                        limit, steps);
      }
    });
  }
  return FinishRepair(ctx, dst, width, height);
}
