// Motion-compensated block prediction of P and R frames: every 8x8 luma block position is
// copied or half-pel interpolated from one of the two reference pictures by its motion record,
// with the matching chroma, and the edges towards its left and upper neighbours are smoothed.
// Encoder and decoder predict with these same functions: every rounding, threshold and order
// here is part of what a coded frame means.
//
// Modes of a record: dual 0 predicts from the reference ref chooses (0 the first, 1 the
// second) with the first vector; dual 1 with ref 0 predicts the even lines from the first
// reference with the first vector and the odd lines with the second (field prediction); dual 1
// with ref 1 averages a prediction from the first reference with the first vector and one from
// the second reference with the second (bi-prediction).
//
// Vectors are never clamped: every sample a vector reaches, and the row and column before it
// that half-pel interpolation reads, must lie inside the reference's allocated picture.
// A block's edge filters rewrite samples of its left and upper neighbours, so the blocks of a
// plane are predicted in raster order and never two neighbours at once; the three planes are
// disjoint and may be predicted on different threads.
#pragma once

#include <cstdint>

#include "codec/coding/slices/Slice.h"
#include "codec/kernels/MvRecord.h"

namespace zeml5 {

// The planes one prediction reads and writes, each Y, U, V (strides: the plane widths).
struct McPlanes {
  uint16_t* const* destination;
  uint16_t* const* reference;  // the first reference
  uint16_t* const* secondRef;  // the second reference
};

// Predicts the block of `record` at block column col and block row row of a slice `width`
// luma samples wide into the destination, and filters its edges. Reads the record before it in
// the block map (the left record) and the one width / 8 before it (the upper record) where an
// edge test needs them.
using McPredictFunction = void (*)(const McPlanes& planes, const MvRecord* record, int col, int row, int width);

// Groups of McPredictTable, four entries each, chosen within a group by samplingType; the
// fourth entry of each group is null.
constexpr int kMcGroupV = 0;
constexpr int kMcGroupU = 1;
constexpr int kMcGroupY = 2;
constexpr int kMcGroupAll = 3;
constexpr int kMcGroupSize = 4;
extern const McPredictFunction McPredictTable[4 * kMcGroupSize];

// An 8x8 (4x4) block predicted from the first reference plane with the first vector and from
// the second with the second, each into an aligned temporary, and their rounded mean written at
// destination (the block's first sample). column and row: the block's first sample in the
// reference planes; stride: of the references and the destination alike.
void BiPredict8x8(uint16_t* destination, const uint16_t* reference, const uint16_t* secondRef, int x1, int y1, int x2,
                  int y2, int column, int row, int stride);
void BiPredict4x4(uint16_t* destination, const uint16_t* reference, const uint16_t* secondRef, int x1, int y1, int x2,
                  int y2, int column, int row, int stride);

// Every block row of the slice, all planes, from slice->reference and slice->secondRef into
// destination; stops before a row once the slice is asked to stop. Returns 0.
int PredictSliceBlocks(CSlice* slice, const MvRecord* blockMap, const ZemlPictureSet& destination);

}  // namespace zeml5
