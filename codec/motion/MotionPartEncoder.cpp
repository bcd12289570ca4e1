#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/coding/sections/SectionWriter.h"
#include "codec/motion/MotionPart.h"
#include "codec/motion/MotionPartSyntax.h"

namespace zeml5 {

namespace {

using namespace mv_syntax;

constexpr int32_t kMvCapacityRegular[kMvSections] = {8720, 4368, 131070, 131070, 10896};
constexpr int32_t kMvCapacityClustered[kMvSections] = {4368, 2192, 131070, 131070, 5456};
constexpr int kMvFlushAt = 128;
constexpr int kMvMaxBlocksPerRow = kMaxSliceWidth / kBlockSide;
// Pending bins: a block row of the row-batched sections, one block of MVX and MVY, and the batch.
constexpr int kMvPendingBins[kMvSections] = {4 * kMvMaxBlocksPerRow + kMvFlushAt, 2 * kMvMaxBlocksPerRow + kMvFlushAt,
                                             4 * kMaxMagnitudePrefix + 4 + kMvFlushAt,
                                             4 * kMaxMagnitudePrefix + 4 + kMvFlushAt,
                                             5 * kMvMaxBlocksPerRow + kMvFlushAt};
constexpr int kMvMaxPositions = kMaxSlicePixels / kBlockValues;

// The five section coders of one call, their bins and outputs.
struct MvPartWriter {
  BinSectionWriter section[kMvSections];
  uint16_t pendingSign[kMvPendingBins[kSign]];
  uint16_t pendingPred[kMvPendingBins[kPred]];
  uint16_t pendingX[kMvPendingBins[kX]];
  uint16_t pendingY[kMvPendingBins[kY]];
  uint16_t pendingSize[kMvPendingBins[kSize]];
  uint8_t outSign[kLengthWordBytes + 8720];
  uint8_t outPred[kLengthWordBytes + 4368];
  uint8_t outX[kLengthWordBytes + kMaxSectionPayload];
  uint8_t outY[kLengthWordBytes + kMaxSectionPayload];
  uint8_t outSize[kLengthWordBytes + 10896];

  void Init(const int32_t (&capacity)[kMvSections]) {
    section[kSign].Init(outSign, capacity[kSign], pendingSign, kMvPendingBins[kSign], kMvFlushAt);
    section[kPred].Init(outPred, capacity[kPred], pendingPred, kMvPendingBins[kPred], kMvFlushAt);
    section[kX].Init(outX, capacity[kX], pendingX, kMvPendingBins[kX], kMvFlushAt);
    section[kY].Init(outY, capacity[kY], pendingY, kMvPendingBins[kY], kMvFlushAt);
    section[kSize].Init(outSize, capacity[kSize], pendingSize, kMvPendingBins[kSize], kMvFlushAt);
  }

  void PutMagnitude(BinSectionWriter& out, uint32_t base, uint32_t v) {
    const uint32_t value = v + 1;
    int n = 0;
    while ((value >> (n + 1)) != 0) ++n;
    for (int i = 0; i < n; ++i) out.PutBin(base + i, 0);
    out.PutBin(base + n, 1);
    for (int i = 0; i < n; ++i) out.PutBin(kMagnitudeBitsContext + i, (value >> i) & 1);
  }

  // One vector against the neighbours' components (ax, ay) and (bx, by).
  void PutVector(int x, int y, int ax, int ay, int bx, int by) {
    const int px = NeighbourMean(ax, bx);
    const int py = NeighbourMean(ay, by);
    const bool neighbour = std::abs(x - px) + std::abs(y - py) + 1 < std::abs(x - kMvZero) + std::abs(y - kMvZero);
    section[kPred].PutBin(0, neighbour ? 0 : 1);
    const VectorContexts c = ContextsOf(neighbour, px, py);
    const int dx = x - (neighbour ? px : kMvZero);
    const int dy = y - (neighbour ? py : kMvZero);
    if (dx != 0) section[kSign].PutBin(c.sign, dx < 0);
    if (dy != 0) section[kSign].PutBin(c.sign, dy < 0);
    PutMagnitude(section[kX], c.magnitude, uint32_t(std::abs(dx)));
    PutMagnitude(section[kY], c.magnitude, uint32_t(std::abs(dy)));
  }

  void PutBlock(const MvRecord& r, int level, const MvRecord& a, const MvRecord& b, uint32_t sizeContext) {
    BinSectionWriter& size = section[kSize];
    size.PutBin(a.dual + b.dual, r.dual);
    size.PutBin(kRefContextBase + 4 * (a.ref + b.ref), r.ref);
    if (level == 1) {
      size.PutBin(sizeContext, 0);
    } else {
      size.PutBin(sizeContext, 1);
      if (level == 0) {
        size.PutBin(sizeContext + 1, 0);
      } else {
        size.PutBin(sizeContext + 1, 1);
        size.PutBin(sizeContext + 2, level == 3 ? 1 : 0);
      }
    }
    PutVector(r.x1, r.y1, a.x1, a.y1, b.x1, b.y1);
    if (r.dual == 1) PutVector(r.x2, r.y2, a.x2, a.y2, b.x2, b.y2);
    section[kX].FlushBinsIfDue();
    section[kY].FlushBinsIfDue();
  }

  void EndRow() {
    section[kSize].FlushBinsIfDue();
    section[kSign].FlushBinsIfDue();
    section[kPred].FlushBinsIfDue();
  }

  // Closes the sections in order and copies those that fit to output; see EncodeMvPart.
  int32_t Emit(CSlice* slice, uint8_t* output, const int32_t (&capacity)[kMvSections]) {
    int32_t total = 0;
    for (int i = 0; i < kMvSections; ++i) {
      const int32_t payload = section[i].Finish();
      if (payload > kMaxSectionPayload || payload > capacity[i]) return total + kMvPartDidNotFit;
      if (slice->sectionSizes != nullptr) slice->sectionSizes[kMvFirstSectionId + i] = payload;
      std::memcpy(output + total, section[i].Section(), size_t(kLengthWordBytes + payload));
      total += kLengthWordBytes + payload;
      if (total > kMvPartDidNotFit - 1) break;
    }
    return total;
  }
};

// The coders' state lives in the slice's first work area: too large for the stacks of the
// pool's workers, and carved once with the slice.
static_assert(sizeof(MvPartWriter) <= size_t(kWorkAreaBytes), "the motion-part coder fits its work area");
MvPartWriter& WriterIn(CSlice* slice) { return *new (slice->workAreas[0]) MvPartWriter; }

// Map geometry of one coder: the record covering an 8x8 position, how a record's level codes
// and how far its group reaches.
struct RegularMap {
  MvRecord* map;
  int stride;  // records per row: 8x8 blocks
  MvRecord& operator()(int row, int col) const { return map[ptrdiff_t(row) * stride + col]; }
  static int CodedLevel(int level) { return level > 3 ? 3 : level; }
};

struct ClusteredMap {
  MvRecord* map;
  int stride;  // records per row: 16x16 blocks
  MvRecord& operator()(int row, int col) const { return map[ptrdiff_t(row / 2) * stride + col / 2]; }
  static int CodedLevel(int level) { return level == 1 || level == 2 ? level : 3; }
};

// The block scan both coders share, over 8x8 positions. Returns the coded blocks' first
// vectors' summed magnitudes in stats (count, x, y) when given.
template <typename Map>
bool ScanBlocks(CSlice* slice, const Map& map, MvPartWriter& writer, int64_t* stats) {
  const int columns = slice->width / kBlockSide;
  const int rows = slice->height / kBlockSide;
  if (rows <= 0 || slice->StopRequested()) return false;
  uint8_t done[kMvMaxPositions];
  std::memset(done, 0, size_t(columns) * size_t(rows));
  uint32_t sizeContext = kFirstSizeContext;
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < columns; ++col) {
      if (done[row * columns + col]) continue;
      const MvRecord& r = map(row, col);
      const int level = Map::CodedLevel(r.level);
      const MvRecord* a;
      const MvRecord* b;
      ChooseNeighbours(map, row, col, a, b);
      writer.PutBlock(r, level, *a, *b, sizeContext);
      sizeContext = kSizeContext;
      if (stats != nullptr) {
        stats[0] += 1;
        stats[1] += std::abs(int(int16_t(r.x1 - kMvZero)));
        stats[2] += std::abs(int(int16_t(r.y1 - kMvZero)));
      }
      const int side = GroupSide(level);
      for (int i = row; i < row + side && i < rows; ++i) {
        for (int k = col; k < col + side && k < columns; ++k) done[i * columns + k] = 1;
      }
    }
    writer.EndRow();
    if (slice->StopRequested()) return false;
  }
  return true;
}

// Raises (i, k) to level when the records at the offsets (the first being (i, k) itself) all
// have level `from`, but the last one `lastFrom`, and equal motion.
template <int Count>
void MergeIf(MvRecord* map, int stride, int i, int k, const int (&offsets)[Count][2], int from, int lastFrom,
             int level) {
  const MvRecord& top = map[i * stride + k];
  for (int n = 0; n < Count; ++n) {
    const MvRecord& r = map[(i + offsets[n][0]) * stride + k + offsets[n][1]];
    if (r.level != (n == Count - 1 ? lastFrom : from) || !SameMotion(top, r)) return;
  }
  map[i * stride + k].level = uint8_t(level);
}

// One merge level over a grid of c columns and d rows whose groups of level `from` lie `half`
// apart: the main pass over rows below limitR and columns below limitC, then the right edge
// at column limitC and the bottom edge at row limitR where the grid reaches past them.
void MergeLevel(MvRecord* map, int stride, int c, int d, int half, int from, int level, int limitC, int limitR) {
  const int step = 2 * half;
  const int square[4][2] = {{0, 0}, {0, half}, {half, 0}, {half, half}};
  const int column[2][2] = {{0, 0}, {half, 0}};
  const int row[2][2] = {{0, 0}, {0, half}};
  for (int i = 0; i < limitR; i += step) {
    for (int k = 0; k < limitC; k += step) MergeIf(map, stride, i, k, square, from, from, level);
  }
  if (c > limitC) {
    for (int i = 0; i < limitR; i += step) MergeIf(map, stride, i, limitC, column, from, from, level);
  }
  if (d > limitR) {
    for (int k = 0; k < limitC; k += step) MergeIf(map, stride, limitR, k, row, from, from, level);
  }
}

// n rounded down to a multiple of step, or n itself when the rest is cornerRest: then the last
// group of the main pass is clipped and the corner pass takes the one at the corner.
int MergeLimit(int n, int step, int cornerRest) { return n % step == cornerRest ? n : n - n % step; }

void MergeRegular(MvRecord* map, int c, int d) {
  const int stride = c;
  // Level 1: a 2x2 group whose top-left has level 0 and whose four records are equal.
  for (int i = 0; i + 1 < d; i += 2) {
    for (int k = 0; k + 1 < c; k += 2) {
      MvRecord* top = map + i * stride + k;
      if (top->level == 0 && SameMotion(*top, top[1]) && SameMotion(*top, top[stride]) &&
          SameMotion(*top, top[stride + 1])) {
        top->level = 1;
      }
    }
  }
  MergeLevel(map, stride, c, d, 2, 1, 2, c - c % 4, d - d % 4);
  MergeLevel(map, stride, c, d, 4, 2, 3, MergeLimit(c, 8, 6), MergeLimit(d, 8, 6));
  if (c % 8 == 6 && d % 8 == 6) {
    const int corner[4][2] = {{0, 0}, {0, 4}, {4, 0}, {4, 4}};
    MergeIf(map, stride, d - 6, c - 6, corner, 2, 1, 3);
  }
}

void MergeClustered(MvRecord* map, int c, int d, bool merge2) {
  const int stride = c;
  if (merge2) MergeLevel(map, stride, c, d, 1, 1, 2, c - c % 2, d - d % 2);
  MergeLevel(map, stride, c, d, 2, 2, 3, MergeLimit(c, 4, 3), MergeLimit(d, 4, 3));
  if (c % 4 == 3 && d % 4 == 3) {
    const int corner[4][2] = {{0, 0}, {0, 2}, {2, 0}, {2, 2}};
    MergeIf(map, stride, d - 3, c - 3, corner, 2, 1, 3);
  }
}

}  // namespace

int32_t EncodeMvPart(CSlice* slice, uint8_t* output, MvRecord* map) {
  const int c = slice->width / kBlockSide;
  const int d = slice->height / kBlockSide;
  MergeRegular(map, c, d);
  MvPartWriter& writer = WriterIn(slice);
  writer.Init(kMvCapacityRegular);
  ScanBlocks(slice, RegularMap{map, c}, writer, nullptr);
  return writer.Emit(slice, output, kMvCapacityRegular);
}

int32_t EncodeMvPartClustered(CSlice* slice, uint8_t* output, MvRecord* map) {
  const int c = slice->width / kMacroblockSide;
  const int d = slice->height / kMacroblockSide;
  MergeClustered(map, c, d, slice->mvPass < 2);
  MvPartWriter& writer = WriterIn(slice);
  writer.Init(kMvCapacityClustered);
  int64_t stats[3] = {0, 0, 0};
  const bool whole = ScanBlocks(slice, ClusteredMap{map, c}, writer, stats);
  if (whole && stats[0] > 0) {
    slice->mvStats[0] = int32_t(stats[0]);
    slice->mvStats[1] = int32_t(uint64_t(stats[1]) / uint64_t(stats[0]));
    slice->mvStats[2] = int32_t(uint64_t(stats[2]) / uint64_t(stats[0]));
  }
  return writer.Emit(slice, output, kMvCapacityClustered);
}

int32_t EncodeMvPartAuto(CSlice* slice, uint8_t* output) {
  if (slice->mvPass <= 0) return EncodeMvPart(slice, output, slice->blockMap);
  return EncodeMvPartClustered(slice, output, slice->clusterMap);
}

}  // namespace zeml5
