// The order in which the AC sections take the blocks of a component: luma by macroblock rows,
// each by 8-wide block columns left to right, the upper block of a column before the lower;
// chroma in raster order. Blocks of a last luma row that holds no whole macroblock are not
// coded. Encoder and decoder walk the same order through these helpers.
#pragma once

#include <algorithm>

#include "codec/coding/slices/Slice.h"

namespace zeml5 {

// Calls visit(block index) for the luma blocks of one macroblock row, in coding order, until
// visit returns false; returns false when it did.
template <typename Visit>
bool VisitLumaMacroblockRow(const CSlice& slice, int macroblockRow, Visit&& visit) {
  const int perRow = slice.BlocksPerRow(kPlaneY);
  const int upper = 2 * macroblockRow * perRow;
  for (int column = 0; column < perRow; ++column) {
    if (!visit(upper + column) || !visit(upper + perRow + column)) return false;
  }
  return true;
}

// The same for one block row of a chroma plane.
template <typename Visit>
bool VisitChromaRow(const CSlice& slice, int plane, int row, Visit&& visit) {
  const int perRow = slice.BlocksPerRow(plane);
  for (int column = 0; column < perRow; ++column) {
    if (!visit(row * perRow + column)) return false;
  }
  return true;
}

// The rows of a component that luma block rows [firstRow, endRow) cover: macroblock rows for
// luma, block rows for chroma (halved for 4:2:0), within the component.
struct AcRowRange {
  int first;
  int end;
};

inline AcRowRange AcRowsOf(const CSlice& slice, int component, int firstRow, int endRow) {
  if (component == kPlaneY) return {firstRow / 2, std::min((endRow + 1) / 2, slice.MacroblockRows())};
  const int shift = slice.samplingType == kSampling420 ? 1 : 0;
  return {firstRow >> shift, std::min(endRow >> shift, slice.BlockRows(component))};
}

// Calls visit(block index) for the blocks of the component's rows in range, in coding order,
// until visit returns false; returns false when it did.
template <typename Visit>
bool VisitAcRows(const CSlice& slice, int component, AcRowRange range, Visit&& visit) {
  for (int row = range.first; row < range.end; ++row) {
    const bool visited = component == kPlaneY ? VisitLumaMacroblockRow(slice, row, visit)
                                              : VisitChromaRow(slice, component, row, visit);
    if (!visited) return false;
  }
  return true;
}

}  // namespace zeml5
