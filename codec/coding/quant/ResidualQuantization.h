// The residual quantisation of a frame (the last step of CSlice::SetupQuantMatrix): every 16x16
// macroblock gets a quant level from how busy it is against the frame's mean activity, and each
// coded block of the analysis is quantised with the table of its level and group, classified,
// and given its DC. The magnitudes of all levels are ORed into the frame's usage map.
//
// Tasks own whole macroblock rows and an OR accumulator each; the accumulators are merged after
// the join, so that the results do not depend on the number of workers.
#pragma once

#include <cstdint>

#include "codec/coding/slices/Slice.h"

namespace zeml5 {

// The macroblock rows [firstRow, endRow) of one quantisation task.
struct QuantTask {
  CSlice* slice;
  int32_t firstRow;
  int32_t endRow;
  int32_t levelScale;      // Z: the quality index + 3
  uint16_t* accumulator;  // 64 words, ORed into
};

// The quant level of a macroblock whose least active block has activity minActivity, in a frame
// of mean activity meanActivity: the level in lowest..highest whose LevelTarget is nearest to
// the macroblock's target (the lower one on a tie); with a level scale outside 4..163 the
// highest (above 3) or the lowest level.
int ChooseQuantLevel(int32_t minActivity, int32_t meanActivity, int32_t levelScale, int32_t lowest, int32_t highest);

// Quantises all macroblock rows of the slice in up to four tasks and leaves the OR of their
// magnitudes in quantOrMatrix.
void QuantizeSliceResidual(CSlice* slice);

}  // namespace zeml5
