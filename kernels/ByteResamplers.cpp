/*
 * Resamples 8-bit rows to a new length in two ways: a cubic filter with integer weights, and a
 * cheaper half-pel pick that copies a sample or averages two. Each way keeps one table per thread,
 * which also serves rows of half both lengths, so chroma can share the luma table. A request for
 * other lengths rebuilds that table in place, so a reference to it must not be kept across such a
 * request.
 */
#include "kernels/ByteResamplers.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

// Above this input length the half-pel resampler picks from the row itself, not the doubled row.
constexpr int kHalfPelInputLimit = 720;

struct CubicTables {
  int input = -1;
  int output = -1;
  std::vector<int> index;
  std::vector<int> w1;
  std::vector<int> w2;
  std::vector<int> w3;

  void Build(int a, int n) {
    input = a;
    output = n;
    index.resize(size_t(n));
    w1.resize(size_t(n));
    w2.resize(size_t(n));
    w3.resize(size_t(n));
    // Lines up the centres of both rows: output i lies at (c + i x a) / n. For 4 samples into 8, c
    // starts at -2 and the positions are -0.25, 0.25, 0.75, 1.25.
    int64_t c = (int64_t(a) - n) / 2;
    for (int i = 0; i < n; ++i, c += a) {
      const CubicEntry entry = CubicTableEntry(c, n);
      index[size_t(i)] = entry.index;
      w1[size_t(i)] = entry.w1;
      w2[size_t(i)] = entry.w2;
      w3[size_t(i)] = entry.w3;
    }
  }
};

CubicTables& ThreadCubicTables(int a, int n) {
  thread_local CubicTables tables;
  if (!CubicTableServes(tables.input, tables.output, a, n)) tables.Build(a, n);
  return tables;
}

struct HalfPelTable {
  int input = -1;
  int output = -1;
  std::vector<int32_t> positions;

  void Build(int a, int n) {
    input = a;
    output = n;
    positions.resize(size_t(n));
    const int64_t step = a <= kHalfPelInputLimit ? 2 * int64_t(a) : int64_t(a);
    // For 720 into 1440 this is (719 + 1440k) / 1440 = k. With n = 1 it gives -1, which the
    // pickers clamp to 0.
    for (int k = 0; k < n; ++k) positions[size_t(k)] = int32_t((n / 2 - 1 + k * step) / n);
  }
};

const HalfPelTable& ThreadHalfPelTable(int a, int n) {
  thread_local HalfPelTable table;
  // A table of the other kind (positions in the row, not in the doubled row) never serves.
  const bool sameKind = (table.input > kHalfPelInputLimit) == (a > kHalfPelInputLimit);
  if (!sameKind || !CubicTableServes(table.input, table.output, a, n)) table.Build(a, n);
  return table;
}

void PickNearest(const uint8_t* source, uint8_t* destination, int a, int n, const int32_t* table) {
  for (int i = 0; i < n; ++i) destination[i] = source[std::clamp(table[i], 0, a - 1)];
}

}  // namespace

// A table for twice both lengths has the same ratio, so its first half holds the positions needed.
bool CubicTableServes(int builtInput, int builtOutput, int input, int output) {
  return (input == builtInput && output == builtOutput) || (2 * input == builtInput && 2 * output == builtOutput);
}

CubicEntry CubicTableEntry(int64_t c, int n) {
  // Division truncates towards zero, so position -0.25 gives index 0 and a negative fraction,
  // which extends the curve left of the first sample.
  const double d = double(c % n) / double(n);
  return {int(c / n), int(d * 2184), int(d * d * 6553), int(d * d * d * 10922)};
}

// Differences past either end count as 0. Halfway between 10 and 20 with flat neighbours, c = m =
// 0, d = 10 and the weights are 1092, 1638, 1365: s = 163800, rounded to 5, gives 15.
uint8_t CubicSample8(const uint8_t* source, int a, int index, int w1, int w2, int w3) {
  const int f = std::clamp(index, 0, a - 1);
  const int p0 = source[f];
  const int c = f > 0 ? p0 - source[f - 1] : 0;
  const int p1 = f + 1 < a ? source[f + 1] : p0;
  const int d = p1 - p0;
  const int m = f + 2 < a ? source[f + 2] - p1 : 0;
  const int s = w1 * (7 * c + 10 * d - 2 * m) + w2 * (5 * d - 4 * c - m) + w3 * (c - 2 * d + m);
  // s / 2^15 rounded to nearest, halves away from zero.
  const int rounded = s >= 0 ? (s + 16384) >> 15 : -((16384 - s) >> 15);
  return uint8_t(std::clamp(p0 + rounded, 0, 255));
}

void CubicResampleRow8(uint8_t* destination, const uint8_t* source, int outputLength, int inputLength) {
  const int a = inputLength;
  const int n = outputLength;
  if (a <= 0 || n <= 0) return;
  const CubicTables& tables = ThreadCubicTables(a, n);
  // Above this length the sample at the truncated position is copied and the weights go unused.
  if (n > kCubicNearestAbove) {
    for (int i = 0; i < n; ++i) destination[i] = source[std::min(tables.index[size_t(i)], a - 1)];
    return;
  }
  for (int i = 0; i < n; ++i) {
    const size_t at = size_t(i);
    destination[i] = CubicSample8(source, a, tables.index[at], tables.w1[at], tables.w2[at], tables.w3[at]);
  }
}

void HalfPelPickRow8(const uint8_t* source, uint8_t* destination, int inputLength, int outputLength,
                     const int32_t* table) {
  const int a = inputLength;
  if (a <= 0) return;
  for (int i = 0; i < outputLength; ++i) {
    const int position = std::clamp(table[i], 0, 2 * a - 1);
    const int k = position >> 1;
    // Odd positions are the samples themselves, even ones the rounded average with the sample
    // before: position 2 averages samples 0 and 1, position 3 is sample 1.
    destination[i] = (position & 1) != 0 ? source[k] : uint8_t((source[std::max(k - 1, 0)] + source[k] + 1) >> 1);
  }
}

void HalfPelResamplePlanes8(const uint8_t* sourceY, const uint8_t* sourceU, const uint8_t* sourceV,
                            uint8_t* destinationY, uint8_t* destinationU, uint8_t* destinationV, int inputLength,
                            int outputLength) {
  const int a = inputLength;
  const int n = outputLength;
  if (a <= 0 || n <= 0) return;
  // Chroma reads the first n / 2 entries of the luma table, and the luma length alone decides the
  // kind of pick for all three planes.
  const int32_t* table = ThreadHalfPelTable(a, n).positions.data();
  if (a <= kHalfPelInputLimit) {
    HalfPelPickRow8(sourceY, destinationY, a, n, table);
    HalfPelPickRow8(sourceU, destinationU, a / 2, n / 2, table);
    HalfPelPickRow8(sourceV, destinationV, a / 2, n / 2, table);
    return;
  }
  PickNearest(sourceY, destinationY, a, n, table);
  PickNearest(sourceU, destinationU, a / 2, n / 2, table);
  PickNearest(sourceV, destinationV, a / 2, n / 2, table);
}
