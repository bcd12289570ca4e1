#include "codec/kernels/BlockStatistics.h"

#include <cstdlib>

#include "codec/kernels/CopyStridedRows.h"
#include "codec/kernels/LineDifferencePairs.h"
#include "codec/kernels/ZemlKernelTable.h"

namespace {

constexpr int kBlockSide = 8;
constexpr int kBlockValues = kBlockSide * kBlockSide;

// The activity measure over 64 values read through valueAt(i), i in raster order. The squares
// are split into their high part (>> 6) and their low 6 bits, summed apart: an alternating
// 0/4095 block has a sum of squares above 2^31.
template <typename ValueAt>
int ActivityOf(ValueAt valueAt) {
  int32_t sum = 0;
  for (int i = 0; i < kBlockValues; ++i) sum += valueAt(i) >> 4;
  uint32_t high = 0;
  uint32_t low = 0;
  for (int i = 0; i < kBlockValues; ++i) {
    const int32_t a = sum - 4 * valueAt(i);
    const uint32_t square = uint32_t(a) * uint32_t(a);
    high += square >> 6;
    low += square & 63;
  }
  const uint32_t t = high + ((low + 32) >> 6);
  return int((t + 2048) >> 12) + 1;
}

using line_pairs::kB;
using line_pairs::RowPair;

void LineDifferences(int16_t* destination, const int16_t* a, const int16_t* b, const RowPair (&pairs)[kBlockSide]) {
  auto row = [a, b](int index) { return index < kB ? a + index * kBlockSide : b + (index - kB) * kBlockSide; };
  for (int r = 0; r < kBlockSide; ++r) {
    const int16_t* first = row(pairs[r].first);
    const int16_t* second = row(pairs[r].second);
    for (int c = 0; c < kBlockSide; ++c) destination[r * kBlockSide + c] = int16_t(first[c] - second[c]);
  }
}

// The sum of |a - b| over two runs of 16 bytes.
uint32_t Sad16Bytes(const uint8_t* a, const uint8_t* b) {
  uint32_t sum = 0;
  for (int i = 0; i < 16; ++i) sum += uint32_t(abs(a[i] - b[i]));
  return sum;
}

}  // namespace

namespace portable {

int BlockActivity8x8(const int16_t* block) {
  return ActivityOf([block](int i) -> int32_t { return block[i]; });
}

int BlockVariance8x8(const uint16_t* block, int stride) {
  return ActivityOf(
      [block, stride](int i) -> int32_t { return int16_t(block[(i / kBlockSide) * stride + i % kBlockSide]); });
}

int GatherActivity8x8(const uint16_t* source, int16_t* destination, int stride) {
  ::CopyStridedBlock8x8(source, destination, stride);
  return ::BlockActivity8x8(destination);
}

void CopyStridedBlock8x8(const uint16_t* source, int16_t* destination, int stride) {
  CopyStridedRows(source, destination, stride);
}

int ResidualEnergy8x8(const int16_t* block, const uint16_t* prediction, int16_t* destination, int stride) {
  ::SubtractStridedBlock8x8(block, prediction, destination, stride);
  return ::BlockEnergy8x8(destination);
}

void SubtractStridedBlock8x8(const int16_t* block, const uint16_t* strided, int16_t* destination, int stride) {
  for (int r = 0; r < kBlockSide; ++r) {
    for (int c = 0; c < kBlockSide; ++c) {
      destination[r * kBlockSide + c] = int16_t(block[r * kBlockSide + c] - strided[r * stride + c]);
    }
  }
}

int BlockEnergy8x8(const int16_t* block) {
  uint32_t sum = 0;  // wraps as the 32-bit sum it is
  for (int i = 0; i < kBlockValues; ++i) sum += uint32_t(block[i] * block[i]);
  return int32_t(sum) >> 8;
}

int PreferFieldTransform(const int16_t* a, const int16_t* b) {
  alignas(32) int16_t differences[kBlockValues];
  ::FieldLineDiff8x8(differences, a, b);
  const int field = ::BlockEnergy8x8(differences);
  ::FrameLineDiff8x8(differences, a, b);
  const int frame = ::BlockEnergy8x8(differences);
  return field + 256 < frame ? 1 : 0;
}

void FieldLineDiff8x8(int16_t* destination, const int16_t* a, const int16_t* b) {
  LineDifferences(destination, a, b, line_pairs::kFieldPairs);
}

void FrameLineDiff8x8(int16_t* destination, const int16_t* a, const int16_t* b) {
  LineDifferences(destination, a, b, line_pairs::kFramePairs);
}

int PreferFieldMotion16x16(const uint8_t* block) {
  constexpr int kRowBytes = 16;
  auto rowsApart = [block](int first, int distance) {
    return Sad16Bytes(block + first * kRowBytes, block + (first + distance) * kRowBytes);
  };
  uint32_t field = 0;
  uint32_t frame = 0;
  for (int row = 0; row < 16; row += 4) {
    field += rowsApart(row, 2) + rowsApart(row + 1, 2);
    frame += rowsApart(row, 1) + rowsApart(row + 2, 1);
  }
  return field < frame ? 1 : 0;
}

uint64_t SumOfSquares(const uint16_t* values, int count) {
  uint64_t sum = 0;
  for (int i = 0; i < count; ++i) sum += uint32_t(values[i]) * uint32_t(values[i]);
  return sum;
}

uint64_t SumOfSquaredDiffs(const int16_t* a, const int16_t* b, int count) {
  uint64_t sum = 0;
  for (int i = 0; i < count; ++i) {
    const int32_t difference = int16_t(a[i] - b[i]);
    sum += uint32_t(difference * difference);
  }
  return sum;
}

}  // namespace portable
