// CSlice::ReconstructPlane: the encoder and every decoder rebuild each plane the same way,
// sample for sample, since the result is the next frame's reference.
#include <algorithm>
#include <cstddef>

#include "codec/coding/slices/Slice.h"
#include "codec/kernels/ZemlKernelTable.h"

namespace zeml5 {

namespace {

// Records this many blocks ahead are prefetched, with their levels when they will be read.
constexpr int kPrefetchDistance = 8;

// The dequantised coefficients of one block, aligned for the SIMD forms of the kernels. The
// low-corner dequantisation leaves 48 words as they were, and the low-corner inverse never
// reads them; they start cleared so that nothing reads uninitialised memory.
struct alignas(32) CoefficientBlock {
  int16_t values[kBlockValues] = {};
};

// One plane's blocks, rebuilt one at a time into the destination plane.
class PlaneRebuild {
 public:
  PlaneRebuild(CSlice& slice, int plane, uint16_t* destination, bool clearUncoded)
      : slice_(slice),
        records_(slice.blockInfo[plane]),
        levels_(slice.coefPlanes[plane]),
        intraTables_(TableGroup(slice, QuantGroupOf(plane, true))),
        interTables_(TableGroup(slice, QuantGroupOf(plane, false))),
        destination_(destination),
        width_(slice.PlaneWidth(plane)),
        blocks_(ptrdiff_t(slice.PlaneWidth(plane) / kBlockSide) * (slice.PlaneHeight(plane) / kBlockSide)),
        intraFrame_(slice.frameType == kFrameI),
        clearUncoded_(clearUncoded) {}

  int BlocksPerRow() const { return width_ / kBlockSide; }
  bool FrameCoded(ptrdiff_t index) const { return records_[index].Progressive != 0; }

  // Rebuilds block `index` with its first sample on `line` at `column` and its rows
  // `lineStep` lines apart. False once the slice is asked to stop.
  bool Block(ptrdiff_t index, int line, int column, int lineStep) {
    Prefetch(index + kPrefetchDistance);
    Rebuild(index, destination_ + ptrdiff_t(line) * width_ + column, lineStep * width_);
    return !slice_.StopRequested();
  }

 private:
  static const int16_t* TableGroup(const CSlice& slice, int firstTable) {
    return slice.dequantTables + ptrdiff_t(firstTable) * kDequantTableWords;
  }

  void Prefetch(ptrdiff_t index) const {
    if (index >= blocks_) return;
    __builtin_prefetch(records_ + index, 0, 0);
    if (intraFrame_ || records_[index].Active) __builtin_prefetch(levels_ + index * kBlockValues, 0, 0);
  }

  void Rebuild(ptrdiff_t index, uint16_t* position, int stride) {
    BlockRecord& record = records_[index];
    if (!intraFrame_ && !record.Active) {
      if (clearUncoded_) record.Quant = 0;  // the prediction stays
      return;
    }
    const bool intra = intraFrame_ || record.intra;
    const int16_t* table = (intra ? intraTables_ : interTables_) + ptrdiff_t(record.Quant) * kDequantTableWords;
    const int16_t* levels = levels_ + index * kBlockValues;
    if (record.Bsize <= kBlockClassDc) {
      const int16_t dc = int16_t(record.stored_dc * table[0]);
      (intra ? InverseDcPut8x8 : InverseDcAdd8x8)(dc, position, stride);
    } else if (record.Bsize <= kBlockClassLowCorner) {
      DequantizeBlockLow8x8(levels, table, coefficients_.values);
      (intra ? InverseLowPut8x8 : InverseLowAdd8x8)(coefficients_.values, position, stride);
    } else {
      DequantizeBlock8x8(levels, table, coefficients_.values);
      (intra ? InversePut8x8 : InverseAdd8x8)(coefficients_.values, position, stride);
    }
  }

  CSlice& slice_;
  BlockRecord* records_;
  const int16_t* levels_;
  const int16_t* intraTables_;
  const int16_t* interTables_;
  uint16_t* destination_;
  int width_;
  ptrdiff_t blocks_;
  bool intraFrame_;
  bool clearUncoded_;
  CoefficientBlock coefficients_;
};

// Macroblock row by row, 8-sample column by column, the upper block of a column before the
// lower. A frame-coded block lies at its own place; the blocks of a field-coded column take
// the even (upper block) and the odd (lower block) lines of the macroblock.
void RebuildLuma(PlaneRebuild& rebuild, int firstRow, int endRow) {
  const int columns = rebuild.BlocksPerRow();
  for (int row = firstRow; row < endRow; ++row) {
    const int line = row * kMacroblockSide;
    for (int column = 0; column < columns; ++column) {
      const ptrdiff_t upper = ptrdiff_t(2 * row) * columns + column;
      const ptrdiff_t lower = upper + columns;
      const int x = column * kBlockSide;
      const bool upperFrame = rebuild.FrameCoded(upper);
      if (!rebuild.Block(upper, line, x, upperFrame ? 1 : 2)) return;
      const bool lowerFrame = rebuild.FrameCoded(lower);
      if (!rebuild.Block(lower, lowerFrame ? line + kBlockSide : line + 1, x, lowerFrame ? 1 : 2)) return;
    }
  }
}

// Plain raster order of the block rows [firstBlockRow, endBlockRow).
void RebuildChroma(PlaneRebuild& rebuild, int firstBlockRow, int endBlockRow) {
  const int columns = rebuild.BlocksPerRow();
  for (int row = firstBlockRow; row < endBlockRow; ++row) {
    for (int column = 0; column < columns; ++column) {
      if (!rebuild.Block(ptrdiff_t(row) * columns + column, row * kBlockSide, column * kBlockSide, 1)) return;
    }
  }
}

}  // namespace

int CSlice::ReconstructPlane(int plane, uint16_t* destination, int firstRow, int endRow, bool clearUncoded) {
  if (plane < kPlaneY || plane > kPlaneV) return 0;
  // Rows beyond the slice have no records.
  firstRow = std::max(firstRow, 0);
  endRow = std::min(endRow, height / kMacroblockSide);
  if (firstRow >= endRow || StopRequested()) return 0;

  PlaneRebuild rebuild(*this, plane, destination, clearUncoded);
  if (plane == kPlaneY) {
    RebuildLuma(rebuild, firstRow, endRow);
  } else if (uvHeight != height) {
    RebuildChroma(rebuild, firstRow, endRow);  // 4:2:0: one chroma block row per macroblock row
  } else {
    RebuildChroma(rebuild, 2 * firstRow, 2 * endRow);
  }
  return 0;
}

void CSlice::ClearUncodedQuant() {
  if (frameType == kFrameI) return;
  BlockRecord* records = blockInfo[kPlaneY];
  const size_t count = RecordCount();
  for (size_t i = 0; i < count; ++i) {
    if (!records[i].Active) records[i].Quant = 0;
  }
}

}  // namespace zeml5
