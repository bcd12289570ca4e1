// CSlice::QuantizeResidual and the task split around it.
#include "codec/coding/quant/ResidualQuantization.h"

#include <algorithm>
#include <cstdlib>

#include "codec/coding/quant/BlockAnalysis.h"
#include "codec/coding/quant/QuantLevels.h"
#include "codec/coding/quant/QuantTables.h"
#include "codec/coding/sections/MacroblockRecords.h"
#include "codec/kernels/ZemlKernelTable.h"
#include "framework/SmpTaskPool.h"

namespace zeml5 {

namespace {

// Level scales with an adaptive level: quality indices 1..160.
constexpr int32_t kAdaptiveScaleLow = 4;
constexpr int32_t kAdaptiveScaleHigh = 163;
// Refreshed macroblocks: level 0 up to this scale (quality index 16), else half the level.
constexpr int32_t kRefreshFineScale = 19;
// Also sizes the stack arrays of QuantizeSliceResidual, so the task count must never exceed it.
constexpr int kMaxQuantTasks = 4;

// The blocks of a macroblock in quantisation order, by pattern bit (MacroblockRecords.h): luma
// upper left, upper right, lower left, lower right, then the chroma blocks row by row.
constexpr int kOrder420[] = {kPatternTL, kPatternTR, kPatternBL, kPatternBR, 1, 0};
constexpr int kOrder422[] = {kPatternTL, kPatternTR, kPatternBL, kPatternBR, 1, 0, 6, 7};
constexpr int kOrder444[] = {kPatternTL, kPatternTR, kPatternBL, kPatternBR, 1, 8, 0, 9, 6, 10, 7, 11};

struct BlockOrder {
  const int* bits;
  int count;
};

// A sampling type other than 4:2:0 and 4:2:2 is treated as 4:4:4. The count also limits which
// byBit entries of a macroblock are dereferenced.
BlockOrder OrderOf(int32_t samplingType) {
  if (samplingType == kSampling420) return {kOrder420, int(std::size(kOrder420))};
  if (samplingType == kSampling422) return {kOrder422, int(std::size(kOrder422))};
  return {kOrder444, int(std::size(kOrder444))};
}

// Quantises macroblocks for one task. It borrows the slice and the accumulator, and writes to the
// block records and level planes of the macroblocks it is given, so tasks with separate rows and
// accumulators can run side by side.
class MacroblockQuantizer {
 public:
  MacroblockQuantizer(CSlice& slice, int32_t levelScale, uint16_t* accumulator)
      : slice_(slice),
        records_(slice, slice.blockInfo[kPlaneY]),
        order_(OrderOf(slice.samplingType)),
        levelScale_(levelScale),
        lowest_(std::clamp(slice.minQuantLevel, 0, kQuantLevels - 1)),
        highest_(std::clamp(slice.maxQuantLevel, 0, kQuantLevels - 1)),
        accumulator_(accumulator) {}

  // The level is chosen before any block is quantised and stored in inactive blocks too; those
  // keep their other fields and their levels untouched.
  void Quantize(int row, int column) {
    const MacroblockRecords mb(slice_, records_, row, column);
    const int level = Level(mb);
    for (int i = 0; i < order_.count; ++i) {
      const int bit = order_.bits[i];
      BlockRecord& record = *mb.byBit[bit];
      record.Quant = uint8_t(level);
      if (record.Active) QuantizeBlock(record, PlaneOfBit(bit), level);
    }
  }

 private:
  int Level(const MacroblockRecords& mb) const {
    int32_t least = INT32_MAX;
    for (int i = 0; i < order_.count; ++i) least = std::min<int32_t>(least, mb.byBit[order_.bits[i]]->activity);
    int level = ChooseQuantLevel(least, slice_.meanActivity, levelScale_, lowest_, highest_);
    // The halving comes after the clamped choice, so a refreshed macroblock may go below lowest_:
    // level 9 becomes 4, or 0 when the scale is at most 19.
    if (mb.byBit[kPatternTL]->Recycle == kRefreshedNow) level = levelScale_ <= kRefreshFineScale ? 0 : level >> 1;
    return level;
  }

  void QuantizeBlock(BlockRecord& record, int plane, int level) {
    // The record's position in its plane's array also locates its coefficients and levels, so the
    // record must belong to that plane.
    const ptrdiff_t index = &record - slice_.blockInfo[plane];
    const int16_t* coefficients = slice_.transformPlanes[plane] + index * kBlockValues;
    int16_t* levels = slice_.coefPlanes[plane] + index * kBlockValues;
    // The level must stay in 0..15, or the index would run into the next group: level 5 in the
    // group starting at 16 is table 21, at word 21 * 128 = 2688.
    const int table = QuantGroupOf(plane, record.intra) + level;
    const int blockClass = QuantizeAndClassify8x8(
        coefficients, slice_.quantTables + ptrdiff_t(table) * kQuantTableWords, levels, accumulator_);
    record.Bsize = uint8_t(blockClass);
    record.stored_dc = levels[0];
    if (blockClass == 0) {
      // An empty intra block stays coded as a DC-only block of DC 0, so its DC counts as used.
      // ORed rather than stored, so that the map does not depend on which blocks share a task.
      record.Active = record.intra;
      record.Bsize = record.intra;
      if (record.intra) accumulator_[0] |= 1;
    }
  }

  CSlice& slice_;
  const PlaneRecords records_;
  const BlockOrder order_;
  const int32_t levelScale_;
  const int lowest_;
  const int highest_;
  uint16_t* accumulator_;
};

// Pool entry point: the first argument carries the address of a QuantTask, which must outlive the
// run.
int QuantizeTask(intptr_t task, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  const QuantTask& t = *reinterpret_cast<const QuantTask*>(task);
  return t.slice->QuantizeResidual(t);
}

}  // namespace

// The target grows with the macroblock's activity relative to the mean, so busy areas get coarser
// steps. With both activities 100 and scale 36 the ratio is 3000 / 2700, the target 40 * 8192, and
// level 9 (multiplier 40) matches exactly.
int ChooseQuantLevel(int32_t minActivity, int32_t meanActivity, int32_t levelScale, int32_t lowest, int32_t highest) {
  if (levelScale < kAdaptiveScaleLow || levelScale > kAdaptiveScaleHigh) {
    return levelScale >= kAdaptiveScaleLow ? highest : lowest;
  }
  // Widened to 64 bits because the product with the scale and 8192 would overflow 32 bits.
  const int64_t u = minActivity;
  const int64_t f = meanActivity;
  const int64_t numerator = u > 81 ? 10 * f + 20 * u : 10 * f + 15 * u + 10;
  const int64_t denominator = 17 * f + 10 * u;
  if (denominator <= 0) return lowest;  // activities are at least 1 wherever blocks exist
  const int64_t target = (numerator * levelScale * 8192 + denominator / 2 - 1) / denominator;
  if (target <= 0) return lowest;
  int best = lowest;
  for (int level = lowest + 1; level <= highest; ++level) {
    // The strict comparison keeps the lower level on a tie: a target of 6 * 8192 lies equally far
    // from levels 0 and 1 and stays at 0.
    if (std::llabs(LevelTarget[level] - target) < std::llabs(LevelTarget[best] - target)) best = level;
  }
  return best;
}

// Collects magnitudes in a local block and merges them once at the end, so task.accumulator must
// be cleared beforehand. A stop request takes effect between rows; the later rows stay unquantised
// and the result is still 0.
int CSlice::QuantizeResidual(const QuantTask& task) {
  alignas(32) uint16_t accumulator[kBlockValues];
  ClearBlock8x8(reinterpret_cast<int16_t*>(accumulator));
  MacroblockQuantizer quantizer(*this, task.levelScale, accumulator);
  const int columns = MacroblockColumns();
  for (int row = task.firstRow; row < task.endRow && !StopRequested(); ++row) {
    for (int column = 0; column < columns; ++column) quantizer.Quantize(row, column);
  }
  OrBlock8x8(reinterpret_cast<const int16_t*>(accumulator), task.accumulator);
  return 0;
}

void QuantizeSliceResidual(CSlice* slice) {
  const int rows = slice->MacroblockRows();
  const int workers = slice->Workers();
  int tasks = workers <= 0 ? 1 : std::min(workers, kMaxQuantTasks);
  // At least one task remains even with no rows, which keeps the division below valid.
  tasks = std::max(std::min(tasks, rows), 1);
  // Rounded up so that the tasks cover every row: 45 rows in 4 tasks give 12, 12, 12 and 9, while
  // 5 rows give 2, 2, 1 and 0.
  const int perTask = (rows + tasks - 1) / tasks;
  alignas(32) uint16_t accumulators[kMaxQuantTasks][kBlockValues];
  QuantTask work[kMaxQuantTasks];
  for (int i = 0; i < tasks; ++i) {
    // Every task ends within the slice: with more tasks than rows to share, the last ones are
    // short or empty.
    const int first = std::min(i * perTask, rows);
    const int end = i == tasks - 1 ? rows : std::min(first + perTask, rows);
    ClearBlock8x8(reinterpret_cast<int16_t*>(accumulators[i]));
    work[i] = {slice, first, end, slice->quality + 3, accumulators[i]};
  }
  if (tasks == 1) {
    slice->QuantizeResidual(work[0]);
  } else {
    SmpTask pool[kMaxQuantTasks];
    for (int i = 0; i < tasks; ++i) {
      pool[i].callback = QuantizeTask;
      pool[i].args[0] = reinterpret_cast<intptr_t>(&work[i]);
    }
    // The tasks point into work and accumulators on this stack frame, so the function must wait
    // for them before merging or returning.
    SmpRunAndWait(pool, uint32_t(tasks));
    // Starts at 1 because accumulator 0 is the destination and already holds the first task's
    // result.
    for (int i = 1; i < tasks; ++i) OrBlock8x8(reinterpret_cast<const int16_t*>(accumulators[i]), accumulators[0]);
  }
  CopyBlock8x8(reinterpret_cast<int16_t*>(slice->quantOrMatrix), reinterpret_cast<const int16_t*>(accumulators[0]));
}

}  // namespace zeml5
