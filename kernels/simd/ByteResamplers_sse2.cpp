/*
 * Splits UYVY rows into planar luma and chroma, then resamples each row horizontally with a
 * four-tap cubic or, for long outputs, by nearest sample. The converters pick a row routine from
 * the width pair, split source rows into per-thread buffers and run the routine on luma first,
 * then on chroma at half the lengths. Each row routine asks the thread's table which length pair
 * governs the row; the cubic routine reads a full table for that pair, while the fixed-ratio ones
 * compute one repeating cycle of entries. Both kinds of entries feed the same row loops, which
 * work in blocks of eight and fall back to single samples near the row's ends. The table and the
 * split buffers are thread-local, so threads share neither.
 */
#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <numeric>
#include <vector>

#include "kernels/ByteResamplers.h"
#include "kernels/simd/ByteResamplersSimd.h"

namespace {

constexpr int kBlock = 8;
// The longest cycle of weights a fixed-ratio routine repeats: lcm(8, 5) outputs.
constexpr int kLongestCycle = 40;

// Eight cubic outputs from the taps at index - 1 .. index + 2 of each (16-bit lanes) and their
// weights; the arithmetic of CubicSample8 away from the row's ends.
__m128i CubicBlock(__m128i t0, __m128i t1, __m128i t2, __m128i t3, __m128i w1, __m128i w2, __m128i w3) {
  // The filter works on differences of neighbouring taps, so equal taps give a correction of 0 and
  // the output is exactly t1.
  const __m128i c = _mm_sub_epi16(t1, t0);
  const __m128i d = _mm_sub_epi16(t2, t1);
  const __m128i m = _mm_sub_epi16(t3, t2);
  // 7c + 10d - 2m, 5d - 4c - m, c - 2d + m: at most 4845 in size.
  const __m128i c2 = _mm_add_epi16(c, c);
  const __m128i d2 = _mm_add_epi16(d, d);
  const __m128i m2 = _mm_add_epi16(m, m);
  const __m128i d8 = _mm_slli_epi16(d, 3);
  const __m128i first = _mm_sub_epi16(_mm_add_epi16(_mm_sub_epi16(_mm_slli_epi16(c, 3), c), _mm_add_epi16(d8, d2)), m2);
  const __m128i second = _mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(_mm_slli_epi16(d, 2), d), _mm_add_epi16(c2, c2)), m);
  const __m128i third = _mm_add_epi16(_mm_sub_epi16(c, d2), m);
  const __m128i zero = _mm_setzero_si128();
  auto sum = [&](__m128i (*unpack)(__m128i, __m128i)) {
    // The multiply-add forms first x w1 + second x w2 in 32 bits; third x w3 is paired with zeros
    // so that it can use the same instruction.
    const __m128i s = _mm_add_epi32(_mm_madd_epi16(unpack(first, second), unpack(w1, w2)),
                                    _mm_madd_epi16(unpack(third, zero), unpack(w3, zero)));
    // Rounded at 2^15 with halves away from zero.
    const __m128i sign = _mm_srai_epi32(s, 31);
    // Xor with the sign and subtracting it gives the absolute value, and the same two steps
    // restore the sign afterwards. A sum of -16384 becomes 16384 + 16384 = 32768, shifts to 1 and
    // returns as -1; shifting the signed sum directly would give 0.
    const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(s, sign), sign);
    const __m128i rounded = _mm_srai_epi32(_mm_add_epi32(magnitude, _mm_set1_epi32(16384)), 15);
    return _mm_sub_epi32(_mm_xor_si128(rounded, sign), sign);
  };
  const __m128i lo = sum([](__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); });
  const __m128i hi = sum([](__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); });
  // The low unpacks carried outputs 0 to 3 and the high ones 4 to 7, so this pack restores their
  // order. The unsigned pack then clamps to 0..255: 250 with a correction of 12 is stored as 255.
  return _mm_packus_epi16(_mm_add_epi16(t1, _mm_packs_epi32(lo, hi)), zero);
}

// Copies exactly four bytes from an address of any alignment, so a gather touches nothing beyond
// the four taps of its output.
__m128i LoadFourBytes(const uint8_t* at) {
  uint32_t word = 0;
  std::memcpy(&word, at, 4);
  return _mm_cvtsi32_si128(int(word));
}

// The four taps of eight outputs, gathered from source + index - 1, widened to 16 bits.
void GatherTaps(const uint8_t* source, const int* index, __m128i taps[4]) {
  auto four = [&](int k) {
    const __m128i a = _mm_unpacklo_epi32(LoadFourBytes(source + index[k] - 1), LoadFourBytes(source + index[k + 1] - 1));
    const __m128i b =
        _mm_unpacklo_epi32(LoadFourBytes(source + index[k + 2] - 1), LoadFourBytes(source + index[k + 3] - 1));
    return _mm_unpacklo_epi64(a, b);
  };
  const __m128i a = four(0);
  const __m128i b = four(4);
  // Transposes 8 outputs x 4 taps into 4 rows of 8.
  const __m128i x = _mm_unpacklo_epi8(a, b);
  const __m128i y = _mm_unpackhi_epi8(a, b);
  const __m128i z = _mm_unpacklo_epi8(x, y);
  const __m128i w = _mm_unpackhi_epi8(x, y);
  // x pairs outputs 0 and 4 tap by tap; z then holds outputs 0, 2, 4, 6 and w outputs 1, 3, 5, 7.
  // Interleaving those puts all eight bytes of tap 0 and then of tap 1 in p, and taps 2 and 3 in
  // q.
  const __m128i p = _mm_unpacklo_epi8(z, w);
  const __m128i q = _mm_unpackhi_epi8(z, w);
  const __m128i zero = _mm_setzero_si128();
  taps[0] = _mm_unpacklo_epi8(p, zero);
  taps[1] = _mm_unpackhi_epi8(p, zero);
  taps[2] = _mm_unpacklo_epi8(q, zero);
  taps[3] = _mm_unpackhi_epi8(q, zero);
}

// The taps of eight outputs at indices 2i .. 2i + 14 with two loads.
void HalvingTaps(const uint8_t* source, int firstIndex, __m128i taps[4]) {
  const __m128i low = _mm_set1_epi16(0xFF);
  // Valid only where the eight indices rise by exactly 2: the even bytes of this load are then tap
  // 0 and the odd bytes tap 1, and the load two bytes on gives taps 2 and 3. The last byte read is
  // firstIndex + 16, which is tap 3 of the eighth output, so CubicRow's bound covers both loads.
  const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + firstIndex - 1));
  const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + firstIndex + 1));
  taps[0] = _mm_and_si128(before, low);
  taps[1] = _mm_srli_epi16(before, 8);
  taps[2] = _mm_and_si128(after, low);
  taps[3] = _mm_srli_epi16(after, 8);
}

__m128i LoadWeights(const int16_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// Entries read from a table of every output.
struct TableEntries {
  // Borrowed from the vectors of the thread's ScaledRowTable; a rebuild for another pair
  // overwrites or moves them, so these pointers must not be kept across calls.
  const int* index;
  const int16_t* weights[3];
  int Index(int i) const { return index[i]; }
  // The weights of output i (and of the block from it).
  const int16_t* Weights(int table, int i) const { return weights[table] + i; }
  void BlockIndices(int i, int* out) const { std::memcpy(out, index + i, kBlock * sizeof(int)); }
  template <typename Visit>
  void ForEachIndex(int n, Visit visit) const {
    for (int i = 0; i < n; ++i) visit(i, index[i]);
  }
};

// Entries of a fixed ratio P : Q: a cycle of L = lcm(8, Q) outputs, each cycle P x L / Q samples on.
struct CycleEntries {
  int length = 0;
  int advance = 0;
  int index[kLongestCycle] = {};
  int16_t weights[3][kLongestCycle] = {};
  // For 4 : 3 the cycle is 24 outputs and 32 samples, so output 50 takes index[2] + 64. The
  // weights need no such offset because they repeat unchanged.
  int Index(int i) const { return index[i % length] + i / length * advance; }
  const int16_t* Weights(int table, int i) const { return weights[table] + i % length; }
  // i is a multiple of 8, and so is the cycle's length.
  void BlockIndices(int i, int* out) const {
    // With both i and the cycle length multiples of 8, at + 7 stays inside the cycle, so a block
    // never has to wrap. Eight-wide weight loads rely on the same alignment.
    const int at = i % length;
    const int base = i / length * advance;
    for (int k = 0; k < kBlock; ++k) out[k] = index[at + k] + base;
  }
  template <typename Visit>
  void ForEachIndex(int n, Visit visit) const {
    // Walks whole cycles and carries the base along, which avoids a division per output; the last
    // cycle is cut off at n.
    for (int start = 0, base = 0; start < n; start += length, base += advance) {
      const int end = std::min(length, n - start);
      for (int k = 0; k < end; ++k) visit(start + k, index[k] + base);
    }
  }
};

template <bool Halving, typename Entries>
void CubicRow(uint8_t* destination, const uint8_t* source, int n, int a, const Entries& entries) {
  int i = 0;
  while (i < n) {
    // A block reads from index - 1 of its first output to index + 2 of its last, hence the bounds
    // 1 and a - 3; testing the two ends is enough because the indices do not fall along the row.
    // If the test fails at output 0, outputs 0 to 7 go one by one, since i must be a multiple of 8
    // again before the next try.
    if (i % kBlock == 0 && i + kBlock <= n && entries.Index(i) >= 1 && entries.Index(i + kBlock - 1) <= a - 3) {
      __m128i taps[4];
      if constexpr (Halving) {
        HalvingTaps(source, entries.Index(i), taps);
      } else {
        int index[kBlock];
        entries.BlockIndices(i, index);
        GatherTaps(source, index, taps);
      }
      const __m128i out = CubicBlock(taps[0], taps[1], taps[2], taps[3], LoadWeights(entries.Weights(0, i)),
                                     LoadWeights(entries.Weights(1, i)), LoadWeights(entries.Weights(2, i)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + i), out);
      i += kBlock;
      continue;
    }
    destination[i] = CubicSample8(source, a, entries.Index(i), *entries.Weights(0, i), *entries.Weights(1, i),
                                  *entries.Weights(2, i));
    ++i;
  }
}

template <typename Entries>
void NearestRow(uint8_t* destination, const uint8_t* source, int n, int a, const Entries& entries) {
  entries.ForEachIndex(n, [&](int i, int index) { destination[i] = source[std::clamp(index, 0, a - 1)]; });
}

// Every second sample from index 0, 16 outputs per block.
void NearestHalvingRow(uint8_t* destination, const uint8_t* source, int n, int a) {
  const __m128i low = _mm_set1_epi16(0xFF);
  int i = 0;
  // The two loads read source samples 2i to 2i + 31, so both the output and the source must have
  // room for the whole block.
  for (; i + 16 <= n && 2 * i + 32 <= a; i += 16) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i),
                     _mm_packus_epi16(_mm_and_si128(first, low), _mm_and_si128(second, low)));
  }
  for (; i < n; ++i) destination[i] = source[std::min(2 * i, a - 1)];
}

// The lengths a thread's table was chosen for, by the rule of CubicResampleRow8, and the table
// itself, built when the cubic row reads it.
struct ScaledRowTable {
  // The chosen pair and the built pair are kept apart so that a fixed-ratio row can choose lengths
  // without paying for a table; -1 marks that nothing has been chosen or built yet.
  int input = -1;
  int output = -1;
  int builtInput = -1;
  int builtOutput = -1;
  std::vector<int> index;
  std::vector<int16_t> weights[3];

  // Keeps the earlier pair when it also serves the new lengths: after a luma row of 960 to 720,
  // the chroma row of 480 to 360 stays on the 960 to 720 entries. The entries used can thus depend
  // on the rows this thread resampled before.
  void Choose(int a, int n) {
    if (!CubicTableServes(input, output, a, n)) {
      input = a;
      output = n;
    }
  }

  TableEntries Entries() {
    if (builtInput != input || builtOutput != output) Build();
    TableEntries entries;
    entries.index = index.data();
    for (int t = 0; t < 3; ++t) entries.weights[t] = weights[t].data();
    return entries;
  }

 private:
  void Build() {
    builtInput = input;
    builtOutput = output;
    // Room for a block's weights past the last output.
    const size_t size = size_t(output) + kBlock;
    index.assign(size, 0);
    for (auto& table : weights) table.assign(size, 0);
    // c / output is the source position of an output, with the centres of both rows aligned. For
    // 960 to 720, c starts at 120, a sixth of a sample, and the next output is at 1080 / 720 =
    // 1.5. The 64-bit type keeps the running sum from overflowing on long rows.
    int64_t c = (int64_t(input) - output) / 2;
    for (int i = 0; i < output; ++i, c += input) {
      const CubicEntry entry = CubicTableEntry(c, output);
      index[size_t(i)] = entry.index;
      weights[0][size_t(i)] = int16_t(entry.w1);
      weights[1][size_t(i)] = int16_t(entry.w2);
      weights[2][size_t(i)] = int16_t(entry.w3);
    }
  }
};

// One table serves every row routine of the thread, so a fixed-ratio call also changes the pair
// that a later cubic call finds.
ScaledRowTable& ThreadScaledRowTable(int a, int n) {
  thread_local ScaledRowTable table;
  table.Choose(a, n);
  return table;
}

template <typename Entries>
void RunEntries(uint8_t* destination, const uint8_t* source, int n, int a, const Entries& entries) {
  // The test uses the row's own output count, not the table's, so a luma row can take the nearest
  // sample while its half-length chroma row is still filtered.
  if (n > kCubicNearestAbove) {
    NearestRow(destination, source, n, a, entries);
  } else {
    CubicRow<false>(destination, source, n, a, entries);
  }
}

// A row of the ratio inputs : outputs = P : Q, from the entries of the table its lengths chose.
template <int P, int Q>
void FixedRatioRow(uint8_t* destination, const uint8_t* source, int n, int a) {
  if (a <= 0 || n <= 0) return;
  ScaledRowTable& table = ThreadScaledRowTable(a, n);
  const int tableInput = table.input;
  const int tableOutput = table.output;
  // The ratio is tested on the governing pair, not on a and n, because the weights come from that
  // pair. Cross-multiplying avoids division: 960 x 3 = 720 x 4 passes for 4 : 3. A pair of another
  // ratio has no such cycle and takes the full table.
  if (int64_t(tableInput) * Q != int64_t(tableOutput) * P) {
    const TableEntries entries = table.Entries();
    RunEntries(destination, source, n, a, entries);
    return;
  }
  CycleEntries entries;
  // A multiple of Q makes the cycle advance a whole number of samples, and a multiple of 8 makes
  // it hold whole blocks. For 960 to 720, 24 outputs add 24 x 960 = 720 x 32 to c, so the
  // fraction, and with it the weights, starts over.
  entries.length = std::lcm(kBlock, Q);
  entries.advance = P * entries.length / Q;
  int64_t c = (int64_t(tableInput) - tableOutput) / 2;
  for (int k = 0; k < entries.length; ++k, c += tableInput) {
    const CubicEntry entry = CubicTableEntry(c, tableOutput);
    entries.index[k] = entry.index;
    entries.weights[0][k] = int16_t(entry.w1);
    entries.weights[1][k] = int16_t(entry.w2);
    entries.weights[2][k] = int16_t(entry.w3);
  }
  if constexpr (P == 2 * Q) {
    if (n > kCubicNearestAbove) {
      NearestHalvingRow(destination, source, n, a);
    } else {
      CubicRow<true>(destination, source, n, a, entries);
    }
  } else {
    RunEntries(destination, source, n, a, entries);
  }
}

// One UYVY row of exactly width pixels into Y (width) and U, V (width / 2), 16 pixels per block.
void SplitUyvyRow(const uint8_t* source, int width, uint8_t* y, uint8_t* u, uint8_t* v) {
  const __m128i low = _mm_set1_epi16(0xFF);
  int i = 0;
  for (; i + 16 <= width; i += 16) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * i + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i),
                     _mm_packus_epi16(_mm_srli_epi16(first, 8), _mm_srli_epi16(second, 8)));
    // In UYVY the low byte of each 16-bit word is chroma and the high byte luma. The packed low
    // bytes alternate U and V, so the same split applied once more separates them.
    const __m128i chroma = _mm_packus_epi16(_mm_and_si128(first, low), _mm_and_si128(second, low));
    const __m128i zero = _mm_setzero_si128();
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + i / 2), _mm_packus_epi16(_mm_and_si128(chroma, low), zero));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + i / 2), _mm_packus_epi16(_mm_srli_epi16(chroma, 8), zero));
  }
  // Must run before the luma tail, which moves i. An odd width leaves its last pixel without
  // chroma: width 21 fills 10 chroma samples and 21 luma samples.
  for (int k = i / 2; k < width / 2; ++k) {
    u[k] = source[4 * k];
    v[k] = source[4 * k + 2];
  }
  for (; i < width; ++i) y[i] = source[2 * i + 1];
}

// a[i] = (a[i] + b[i] + 1) >> 1.
void AverageInto(uint8_t* a, const uint8_t* b, int count) {
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    // The instruction rounds halves up just as the tail loop does, so 3 and 4 give 4 wherever the
    // sample lies in the row.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a + i), _mm_avg_epu8(x, y));
  }
  for (; i < count; ++i) a[i] = uint8_t((a[i] + b[i] + 1) >> 1);
}

// Split rows of one thread: two luma rows and two pairs of chroma rows of the widest width asked.
struct ScaledSplitRows {
  // Two luma rows come first, then four chroma rows of width / 2 + 1. At width 720 the chroma rows
  // start at 1440, 1801, 2162 and 2523 and end at 2884, within the 2888 bytes allocated.
  std::vector<uint8_t> bytes;
  int width = 0;
  uint8_t* Luma(int k) { return bytes.data() + size_t(k) * size_t(width); }
  uint8_t* Chroma(int k) { return bytes.data() + 2 * size_t(width) + size_t(k) * size_t(width / 2 + 1); }
};

ScaledSplitRows& ThreadScaledSplitRows(int width) {
  thread_local ScaledSplitRows rows;
  // The buffer only grows, and the row starts follow the widest width seen, not the current one.
  // Growing can move the storage, so row pointers must be taken after this call.
  if (rows.width < width) {
    rows.width = width;
    rows.bytes.resize(4 * size_t(width) + 8);
  }
  return rows;
}

// Rows past the bottom repeat the last row. Widening before the multiplication keeps the offset of
// large pictures out of int arithmetic.
const uint8_t* PictureRow(const uint8_t* source, int row, int height, int stride) {
  return source + ptrdiff_t(std::min(row, height - 1)) * stride;
}

}  // namespace

void ScaledRowCubicSse2(uint8_t* destination, const uint8_t* source, int outputLength, int inputLength) {
  if (inputLength <= 0 || outputLength <= 0) return;
  const TableEntries entries = ThreadScaledRowTable(inputLength, outputLength).Entries();
  RunEntries(destination, source, outputLength, inputLength, entries);
}

void ScaledRow4To3Sse2(uint8_t* destination, const uint8_t* source, int outputLength, int inputLength) {
  FixedRatioRow<4, 3>(destination, source, outputLength, inputLength);
}

void ScaledRow3To2Sse2(uint8_t* destination, const uint8_t* source, int outputLength, int inputLength) {
  FixedRatioRow<3, 2>(destination, source, outputLength, inputLength);
}

void ScaledRow2To1Sse2(uint8_t* destination, const uint8_t* source, int outputLength, int inputLength) {
  FixedRatioRow<2, 1>(destination, source, outputLength, inputLength);
}

void ScaledRow8To5Sse2(uint8_t* destination, const uint8_t* source, int outputLength, int inputLength) {
  FixedRatioRow<8, 5>(destination, source, outputLength, inputLength);
}

ScaledRowSse2Routine ScaledRowSse2For(int width, int targetWidth) {
  const int64_t w = width;
  const int64_t o = targetWidth;
  // Has to come first: 720 to 540 would otherwise match 4 : 3 and 720 to 360 would match 2 : 1.
  if (w == 720) return ScaledRowCubicSse2;
  if (3 * w == 4 * o) return ScaledRow4To3Sse2;
  if (2 * w == 3 * o) return ScaledRow3To2Sse2;
  if (w == 2 * o) return ScaledRow2To1Sse2;
  if (5 * w == 8 * o) return ScaledRow8To5Sse2;
  return ScaledRowCubicSse2;
}

void Packed422To420Scaled8Sse2(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y,
                               uint8_t* u, uint8_t* v, int targetWidth, int targetHeight) {
  if (ScaledTakesHalfPel(width, targetWidth)) {
    Packed422To420HalfPel8(source, width, height, sourceStride, y, u, v, targetWidth, targetHeight);
    return;
  }
  if (width <= 0 || height <= 0 || targetWidth <= 0 || targetHeight <= 0) return;
  const ScaledRowSse2Routine row = ScaledRowSse2For(width, targetWidth);
  ScaledSplitRows& rows = ThreadScaledSplitRows(width);
  const size_t chromaWidth = size_t(targetWidth / 2);
  // Each pass makes two luma rows and one chroma row, rounded up for odd heights: a target height
  // of 5 takes three passes, the last writing luma row 4 and chroma row 2.
  for (int k = 0; k < (targetHeight + 1) / 2; ++k) {
    int first = 0;
    int second = 0;
    ScaledPairSourceRows(k, height, targetHeight, &first, &second);
    SplitUyvyRow(PictureRow(source, first, height, sourceStride), width, rows.Luma(0), rows.Chroma(0), rows.Chroma(1));
    SplitUyvyRow(PictureRow(source, second, height, sourceStride), width, rows.Luma(1), rows.Chroma(2),
                 rows.Chroma(3));
    // Averages in place, so Chroma(0) and Chroma(1) then hold the mean of the two source rows and
    // each needs resampling only once.
    AverageInto(rows.Chroma(0), rows.Chroma(2), width / 2);
    AverageInto(rows.Chroma(1), rows.Chroma(3), width / 2);
    uint8_t* luma = y + ptrdiff_t(2 * k) * targetWidth;
    // Luma goes before chroma so that the thread's table is chosen for the full widths and the
    // half-length rows can keep that pair.
    row(luma, rows.Luma(0), targetWidth, width);
    if (2 * k + 1 < targetHeight) row(luma + targetWidth, rows.Luma(1), targetWidth, width);
    row(u + k * chromaWidth, rows.Chroma(0), targetWidth / 2, width / 2);
    row(v + k * chromaWidth, rows.Chroma(1), targetWidth / 2, width / 2);
  }
}

void Packed422To422Scaled8Sse2(const uint8_t* source, int width, int height, int sourceStride, uint8_t* y,
                               uint8_t* u, uint8_t* v, int targetWidth, int targetHeight) {
  if (ScaledTakesHalfPel(width, targetWidth)) {
    Packed422To422HalfPel8(source, width, height, sourceStride, y, u, v, targetWidth, targetHeight);
    return;
  }
  if (width <= 0 || height <= 0 || targetWidth <= 0 || targetHeight <= 0) return;
  // Only equal or exactly double heights are handled; for others nothing is written. At double
  // height every second source row is skipped, not averaged: 1080 to 540 reads rows 0, 2, 4 and so
  // on.
  if (height != targetHeight && height != 2 * targetHeight) return;
  const int step = height == 2 * targetHeight ? 2 : 1;
  const ScaledRowSse2Routine row = ScaledRowSse2For(width, targetWidth);
  ScaledSplitRows& rows = ThreadScaledSplitRows(width);
  const size_t chromaWidth = size_t(targetWidth / 2);
  for (int r = 0; r < targetHeight; ++r) {
    SplitUyvyRow(PictureRow(source, r * step, height, sourceStride), width, rows.Luma(0), rows.Chroma(0),
                 rows.Chroma(1));
    row(y + ptrdiff_t(r) * targetWidth, rows.Luma(0), targetWidth, width);
    row(u + r * chromaWidth, rows.Chroma(0), targetWidth / 2, width / 2);
    row(v + r * chromaWidth, rows.Chroma(1), targetWidth / 2, width / 2);
  }
}
