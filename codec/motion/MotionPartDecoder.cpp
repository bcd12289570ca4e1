#include <algorithm>
#include <cstring>

#include "codec/coding/sections/SectionReader.h"
#include "codec/coding/sections/SectionWriter.h"
#include "codec/kernels/ZemlKernelTable.h"
#include "codec/motion/MotionPart.h"
#include "codec/motion/MotionPartSyntax.h"

namespace zeml5 {

namespace {

using namespace mv_syntax;

constexpr int kMvDecodeMaxPositions = kMaxSlicePixels / kBlockValues;

// A magnitude: the prefix of zeros in contexts base, base + 1, ... up to a one, then its bits
// below the leading one. False when the prefix is longer than any difference has.
bool DecodeMagnitude(CBinDecoder& decoder, uint32_t base, int& magnitude) {
  int n = 0;
  while (decoder.DecodeBin(base + uint32_t(n)) == 0) {
    if (++n > kMaxMagnitudePrefix) return false;
  }
  int value = 1 << n;
  for (int i = 0; i < n; ++i) value |= int(decoder.DecodeBin(kMagnitudeBitsContext + uint32_t(i))) << i;
  magnitude = value - 1;
  return true;
}

bool DecodeComponent(CBinDecoder& magnitudes, CBinDecoder& signs, const VectorContexts& c, int predicted,
                     uint16_t* component) {
  int v = 0;
  if (!DecodeMagnitude(magnitudes, c.magnitude, v)) return false;
  if (v != 0 && signs.DecodeBin(c.sign) != 0) v = -v;
  const int value = predicted + v;
  *component = uint16_t(value >= 0 && value <= 32767 ? value : kMvZero);
  return true;
}

// The luma rows and columns that predicting the 8x8 blocks of a group reads with a record:
// the group spans columns [left, right] and rows [top, bottom] of the slice.
struct MvReach {
  int left, right, top, bottom;
  int width, height;

  bool ColumnsWithin(int x) const {
    const int full = (x >> 1) + (x & 1) - kMvZero / 2;
    return left + full - (x & 1) >= -kMvReachColumns && right + full <= width + kMvReachColumns;
  }
  // Frame prediction: every row of the group moved, and the row before for a half step.
  bool FrameWithin(int x, int y) const {
    const int full = (y >> 1) + (y & 1) - kMvZero / 2;
    return ColumnsWithin(x) && top + full - (y & 1) >= -kMvReachRows && bottom + full <= height + kMvReachRows - 1;
  }
  // Field prediction: each 8-row block reads 4 rows two apart from its first row moved, and
  // the row two above for a half step.
  bool FieldWithin(int x, int y) const {
    const int full = (y >> 1) + (y & 1) - kMvZero / 2;
    return ColumnsWithin(x) && top + full - 2 * (y & 1) >= -kMvReachRows &&
           bottom - 1 + full <= height + kMvReachRows - 1;
  }
  bool Within(const MvRecord& r) const {
    if (r.dual == 0) return FrameWithin(r.x1, r.y1);
    if (r.ref == 0) return FieldWithin(r.x1, r.y1) && FieldWithin(r.x2, r.y2);
    return FrameWithin(r.x1, r.y1) && FrameWithin(r.x2, r.y2);
  }
};

uint8_t RefreshAt(const uint8_t* recycleMap, int row, int col, int macroblockRows) {
  return recycleMap[(col / 2) * macroblockRows + row / 2];
}

// Writes a decoded group of the level at (row, col) as 2x2 sub-groups, each with the refresh
// byte of its own 16x16 block, clipped to the slice; marks its positions done.
void WriteGroup(MvRecord record, int level, int row, int col, MvRecord* map, uint8_t* done, int columns, int rows,
                const uint8_t* recycleMap) {
  const int macroblockRows = rows / 2;
  if (level == 0) {
    record.level = 0;
    record.refresh = RefreshAt(recycleMap, row, col, macroblockRows);
    map[row * columns + col] = record;
    done[row * columns + col] = 1;
    return;
  }
  const int side = GroupSide(level);
  int first = level;
  for (int i = row; i < row + side && i < rows; i += 2) {
    for (int k = col; k < col + side && k < columns; k += 2) {
      record.refresh = RefreshAt(recycleMap, i, k, macroblockRows);
      FillMvPair2x2(&record, map + i * columns + k, columns, first);
      first = 0;
      done[i * columns + k] = done[i * columns + k + 1] = 1;
      done[(i + 1) * columns + k] = done[(i + 1) * columns + k + 1] = 1;
    }
  }
}

}  // namespace

bool DecodeMvVector(uint16_t* x, uint16_t* y, int predX, int predY, const MvDecoders& decoders) {
  const bool neighbour = decoders.pred->DecodeBin(0) == 0;
  const VectorContexts c = ContextsOf(neighbour, predX, predY);
  return DecodeComponent(*decoders.x, *decoders.sign, c, neighbour ? predX : kMvZero, x) &&
         DecodeComponent(*decoders.y, *decoders.sign, c, neighbour ? predY : kMvZero, y);
}

int32_t GetMvPartSize(const uint8_t* part, int32_t bytesLeft) {
  int32_t total = 0;
  for (int i = 0; i < kMvSections; ++i) {
    const int32_t size = GetSectionSize(part + total, bytesLeft - total);
    if (size == 0 || size > bytesLeft - total) return 0;
    total += size;
  }
  return total;
}

int32_t DecodeMvPart(const uint8_t* part, int32_t bytesLeft, const uint8_t* recycleMap, MvRecord* blockMap, int width,
                     int height) {
  CBinDecoder section[kMvSections];
  int32_t total = 0;
  for (int i = 0; i < kMvSections; ++i) {
    const int32_t size = OpenBinSection(part + total, bytesLeft - total, section[i]);
    if (size == 0) return 0;
    total += size;
  }
  const int columns = width / kBlockSide;
  const int rows = height / kBlockSide;
  if (columns <= 0 || rows <= 0 || columns * rows > kMvDecodeMaxPositions) return 0;
  if (section[kSize].size == 0) {
    for (int row = 0; row < rows; ++row) {
      for (int col = 0; col < columns; ++col) {
        MvRecord& r = blockMap[row * columns + col];
        r = kZeroNeighbour;
        r.level = 0;
        r.refresh = RefreshAt(recycleMap, row, col, rows / 2);
      }
    }
    return total;
  }
  const MvDecoders decoders{&section[kSign], &section[kPred], &section[kX], &section[kY]};
  CBinDecoder& size = section[kSize];
  uint8_t done[kMvDecodeMaxPositions];
  std::memset(done, 0, size_t(columns) * size_t(rows));
  uint32_t sizeContext = kFirstSizeContext;
  const auto at = [&](int row, int col) -> const MvRecord& { return blockMap[row * columns + col]; };
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < columns; ++col) {
      if (done[row * columns + col]) continue;
      const MvRecord* a;
      const MvRecord* b;
      ChooseNeighbours(at, row, col, a, b);
      MvRecord r = {};
      r.dual = uint8_t(size.DecodeBin(a->dual + b->dual));
      r.ref = uint8_t(size.DecodeBin(kRefContextBase + 4 * (a->ref + b->ref)));
      if (!DecodeMvVector(&r.x1, &r.y1, NeighbourMean(a->x1, b->x1), NeighbourMean(a->y1, b->y1), decoders)) return 0;
      if (r.dual == 1) {
        if (!DecodeMvVector(&r.x2, &r.y2, NeighbourMean(a->x2, b->x2), NeighbourMean(a->y2, b->y2), decoders)) {
          return 0;
        }
      } else {
        r.x2 = r.x1;
        r.y2 = r.y1;
      }
      int level = 1;
      if (size.DecodeBin(sizeContext) != 0) {
        level = size.DecodeBin(sizeContext + 1) == 0 ? 0 : (size.DecodeBin(sizeContext + 2) == 0 ? 2 : 3);
      }
      sizeContext = kSizeContext;
      const int side = GroupSide(level);
      if (row % side != 0 || col % side != 0) return 0;
      const MvReach reach{8 * col, 8 * std::min(col + side, columns) - 1, 8 * row, 8 * std::min(row + side, rows) - 1,
                          width, height};
      if (!reach.Within(r)) return 0;
      WriteGroup(r, level, row, col, blockMap, done, columns, rows, recycleMap);
    }
  }
  return total;
}

}  // namespace zeml5
