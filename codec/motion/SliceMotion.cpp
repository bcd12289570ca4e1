// The motion part's operations on the slice context: prediction beside coding, the save area
// of the re-code loop, and the expansion, intra reset and reach check of the block map.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/coding/slices/MotionCompensation.h"
#include "codec/kernels/ZemlKernelTable.h"
#include "codec/motion/MotionPart.h"
#include "codec/motion/MotionPartSyntax.h"
#include "framework/SmpTaskPool.h"

namespace zeml5 {

namespace {

using mv_syntax::GroupSide;

// One entry per kBlockValues samples of the largest slice. It sizes the done arrays on the stack,
// of which only the slice's own columns x rows are cleared and used.
constexpr int kMvMapPositions = kMaxSlicePixels / kBlockValues;

int PredictAllTask(intptr_t slice, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  return reinterpret_cast<CSlice*>(slice)->PredictAllBlocks();
}

int EncodeMvPartTask(intptr_t slice, intptr_t output, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  return EncodeMvPartAuto(reinterpret_cast<CSlice*>(slice), reinterpret_cast<uint8_t*>(output));
}

int BuildBlockMapTask(intptr_t slice, intptr_t firstRow, intptr_t endRow, intptr_t, intptr_t, intptr_t, intptr_t,
                      intptr_t) {
  return BuildBlockMap(reinterpret_cast<CSlice*>(slice), int(firstRow), int(endRow));
}

// Sets only the first three arguments; the task bodies above read no others.
SmpTask SliceMotionTask(SmpCallback body, CSlice* slice, intptr_t a1, intptr_t a2) {
  SmpTask task;
  task.callback = body;
  task.args[0] = intptr_t(slice);
  task.args[1] = a1;
  task.args[2] = a2;
  return task;
}

// The side in blocks of a record's group, 0 for a level above 3.
int SideOfLevel(int level) { return level >= 0 && level <= 3 ? GroupSide(level) : 0; }

// Visits the groups of the block map column by column, top to bottom, each once: visit(row,
// col, side) for its top-left; a level above 3 is passed with side 0 and covers its position.
// Stops when visit returns false.
template <typename Visit>
void ForEachGroupByColumn(const CSlice& slice, Visit visit) {
  const int columns = slice.width / kBlockSide;
  const int rows = slice.height / kBlockSide;
  uint8_t done[kMvMapPositions];
  std::memset(done, 0, size_t(columns) * size_t(rows));
  for (int col = 0; col < columns; ++col) {
    for (int row = 0; row < rows; ++row) {
      if (done[row * columns + col]) continue;
      const int side = SideOfLevel(slice.blockMap[row * columns + col].level);
      // A group may hang over the right or lower edge, so the marks are clipped to the map. With
      // side 0, max() still marks the position itself. The level is read only at the first
      // unmarked position, so the levels of covered records do not matter.
      for (int i = row; i < row + std::max(side, 1) && i < rows; ++i) {
        for (int k = col; k < col + std::max(side, 1) && k < columns; ++k) done[i * columns + k] = 1;
      }
      if (!visit(row, col, side)) return;
    }
  }
}

}  // namespace

// Spreads each group's top-left record over the positions the group covers. done is local to the
// call and rows above firstRow are not looked at, so firstRow must not cut through a group: its
// lower records would be taken for new top-lefts. Writing is bounded by the map's rows, not by
// endRow.
int BuildBlockMap(CSlice* slice, int firstRow, int endRow) {
  const int columns = slice->width / kBlockSide;
  const int rows = slice->height / kBlockSide;
  MvRecord* map = slice->blockMap;
  uint8_t done[kMvMapPositions];
  std::memset(done, 0, size_t(columns) * size_t(rows));
  for (int row = firstRow; row < endRow; ++row) {
    for (int col = 0; col < columns; ++col) {
      if (done[row * columns + col]) continue;
      MvRecord& top = map[row * columns + col];
      done[row * columns + col] = 1;
      if (top.level == 0) {
        // A single-vector block gets its first vector as the second too, so x2 and y2 never hold
        // stale values here.
        if (top.dual == 0) {
          top.x2 = top.x1;
          top.y2 = top.y1;
        }
      } else if (top.level == 1) {
        // The 2x2 group is written without clipping, unlike the larger ones below, so it must lie
        // wholly inside the map.
        CopyMvRecord3(&top, &top + 1, &top + columns, &top + columns + 1);
        done[row * columns + col + 1] = done[(row + 1) * columns + col] = done[(row + 1) * columns + col + 1] = 1;
      } else if (top.level <= 3) {
        const int side = GroupSide(top.level);
        for (int i = row; i < row + side && i < rows; ++i) {
          for (int k = col; k < col + side && k < columns; ++k) {
            // Fields from refresh on keep each position's own values. The top-left is skipped
            // because memcpy must not copy a record onto itself.
            if (i != row || k != col) std::memcpy(&map[i * columns + k], &top, offsetof(MvRecord, refresh));
            done[i * columns + k] = 1;
          }
        }
      }
    }
  }
  return 0;
}

int CSlice::PredictAllBlocks() { return PredictSliceBlocks(this, blockMap, current); }

int32_t CSlice::EncodeMvPartThreaded(uint8_t* output) {
  if (!parallel) {
    PredictAllBlocks();
    return EncodeMvPartAuto(this, output);
  }
  // The two bodies may run at the same time, so neither can count on what the other writes. Only
  // the coder's result is returned.
  SmpTask tasks[2] = {SliceMotionTask(PredictAllTask, this, 0, 0),
                      SliceMotionTask(EncodeMvPartTask, this, intptr_t(output), 0)};
  SmpRunAndWait(tasks, 2);
  return tasks[1].result;
}

// Keeps the part's bytes together with its section sizes, as RestoreMvPart needs both. A refused
// part leaves the earlier save in place.
int32_t CSlice::SaveMvPart(const uint8_t* part, int32_t length) {
  // A result of kMvPartDidNotFit or more names a part that did not fit: nothing to keep.
  if (length < 0 || length >= kMvPartDidNotFit) return 0;
  std::memcpy(mvSaveArea, part, size_t(length));
  mvSavedLength = length;
  std::memcpy(savedSectionSizes + kMvFirstSectionId, sectionSizes + kMvFirstSectionId,
              kMvSections * sizeof(int32_t));
  return length;
}

// The block map is not part of the save: it is refilled from the cluster map, which must therefore
// still hold the records that belong to the saved part.
int32_t CSlice::RestoreMvPart(uint8_t* destination) {
  std::memcpy(destination, mvSaveArea, size_t(mvSavedLength));
  std::memcpy(sectionSizes + kMvFirstSectionId, savedSectionSizes + kMvFirstSectionId,
              kMvSections * sizeof(int32_t));
  const int clusterColumns = MacroblockColumns();
  const int columns = width / kBlockSide;
  for (int row = 0; row < MacroblockRows(); ++row) {
    for (int col = 0; col < clusterColumns; ++col) {
      // Cluster block (row 1, col 2) fills block-map rows 2 and 3, columns 4 and 5.
      FillMvRecord2x2(&clusterMap[row * clusterColumns + col], &blockMap[2 * row * columns + 2 * col], columns, 1);
    }
  }
  // The same state RunBlockSearch leaves.
  mvPass = 1;
  return mvSavedLength;
}

int CSlice::BuildBlockMapAll(int useTasks) {
  const int rows = height / kBlockSide;
  if (useTasks && Workers() >= 2) {
    // About half the rows, rounded down to a multiple of 8, the side of the largest group, so that
    // groups aligned to their side never straddle the two tasks. Height 720 gives 5 * 8 = 40 of 90
    // rows; below 128 the first task is empty.
    const int split = (height / 128) * 8;
    SmpTask tasks[2] = {SliceMotionTask(BuildBlockMapTask, this, 0, split),
                        SliceMotionTask(BuildBlockMapTask, this, split, rows)};
    SmpRunAndWait(tasks, 2);
    return 0;
  }
  return BuildBlockMap(this, 0, rows);
}

int CSlice::ZeroIntraGroups() {
  const int columns = width / kBlockSide;
  const int rows = height / kBlockSide;
  int reset = 0;
  ForEachGroupByColumn(*this, [&](int row, int col, int side) {
    if (side == 0) return true;
    int intra = 0;
    int inter = 0;
    for (int i = row; i < row + side && i < rows; ++i) {
      for (int k = col; k < col + side && k < columns; ++k) (blockInfo[kPlaneY][i * columns + k].intra ? intra : inter)++;
    }
    // Needs a strict majority: three intra blocks of four reset the group, two of four keep its
    // vectors. Only the top-left record changes, so the other positions follow once BuildBlockMap
    // runs again.
    if (inter < intra) {
      MvRecord& r = blockMap[row * columns + col];
      r.x1 = r.y1 = r.x2 = r.y2 = kMvZero;
      r.dual = 0;
      r.ref = 0;
      ++reset;
    }
    return true;
  });
  return reset;
}

// Returns 1 at the first bad level or vector, having printed it, else 0. Only the vertical reach
// is tested.
int CSlice::CheckVectorReach() const {
  const int columns = width / kBlockSide;
  int found = 0;
  ForEachGroupByColumn(*this, [&](int row, int col, int side) {
    const MvRecord& r = blockMap[row * columns + col];
    if (side == 0) {
      std::printf("MVCV: Bad vector size = %i\n", int(r.level));
      found = 1;
      return false;
    }
    // Every group larger than 8x8 is tested with a height of 16. At slice height 720 its displaced
    // top row may then lie from -30 to 734.
    const int h = side == 1 ? 8 : 16;
    const int x = 8 * col;
    const int y = 8 * row;
    const auto outOfReach = [&](int vx, int vy, const char* format) {
      // Half samples become whole ones, truncated towards zero: a component 61 below kMvZero
      // counts as -30.
      const int wx = (vx - kMvZero) / 2;
      const int wy = (vy - kMvZero) / 2;
      if (y + wy >= -30 && y + wy <= height - h + 30) return false;
      std::printf(format, width, height, 8 * side, col, row, x, y, wx, wy, x + wx, y + wy, height, -30, 30 - h);
      return true;
    };
    // The second vector is tested whatever dual says, so it must be filled in single-vector
    // records too.
    if (outOfReach(r.x1, r.y1,
                   "MVCV: BorderCross MAIN fr[%ix%i] %i-block[%i:%i]=xy[%i:%i] + vec[%i:%i] -> xy[%i:%i] | "
                   "crossH=0..%i allowed %+i/H%+i\n") ||
        outOfReach(r.x2, r.y2,
                   "MVCV: BorderCross SECs  fr[%ix%i] %i-block[%i:%i]=xy[%i:%i] + vec[%i:%i] -> xy[%i:%i] | "
                   "crossH=0..%i allowed %+i/H%+i\n")) {
      found = 1;
      return false;
    }
    return true;
  });
  return found;
}

}  // namespace zeml5
