// The slice context of the Zeml codec: every slice of a picture is coded (or decoded) by its
// own zeml5::CSlice, which holds the slice's geometry, its per-block records and coefficient
// planes, the dequantisation tables and the frame state.
//
// Plain data without virtual functions or bases, so that a slice can be cleared and laid out in
// caller memory; the one exception is overflowFlag, which other threads raise while the slice
// codes.
#pragma once

#include <atomic>
#include <cstdint>

#include "codec/coding/BlockRecord.h"
#include "codec/coding/ZemlPictureSet.h"

namespace zeml5 {

// Planes of a slice picture, in the order of every per-plane array.
constexpr int kPlaneY = 0;
constexpr int kPlaneU = 1;
constexpr int kPlaneV = 2;
constexpr int kPlanes = 3;

// samplingType.
constexpr int32_t kSampling420 = 0;
constexpr int32_t kSampling422 = 1;
constexpr int32_t kSampling444 = 2;

// frameType.
constexpr int32_t kFrameI = 0;
constexpr int32_t kFrameP = 1;
constexpr int32_t kFrameR = 2;
constexpr int32_t kFrameS = 3;

// A macroblock is 16x16 luma samples; blocks are 8x8 of any plane.
constexpr int kMacroblockSide = 16;
constexpr int kBlockSide = 8;
constexpr int kBlockValues = kBlockSide * kBlockSide;

// dequantTables: 48 tables of 64 steps, three groups of 16 (one per quant level).
constexpr int kDequantTableWords = kBlockValues;
constexpr int kDequantChromaIntra = 0;  // first table of the group
constexpr int kDequantInter = 16;       // luma and chroma alike
constexpr int kDequantLumaIntra = 32;
constexpr int kDequantTables = 48;

struct CSlice {
  int32_t width;    // luma samples per line
  int32_t height;   // luma lines, a multiple of 16
  int32_t uvWidth;  // chroma: 4:2:0 w/2 x h/2, 4:2:2 w/2 x h, 4:4:4 w x h
  int32_t uvHeight;
  int32_t samplingType;  // kSampling*
  // Per plane Y, U, V: one BlockRecord per 8x8 block and 64 quantised levels per block (block
  // k at level 64k), both in raster order of the plane's blocks.
  BlockRecord* blockInfo[kPlanes];
  int16_t* coefPlanes[kPlanes];
  int16_t* dequantTables;  // kDequantTables x kDequantTableWords
  int32_t frameType;       // kFrame*
  // Non-zero asks the slice's loops to stop at the next block or row: set by a section coder on
  // overflow and by a skip request, from other threads; cleared before each coding attempt.
  // Relaxed loads: the word carries no data with it, it only has to be seen again in a loop.
  std::atomic<int32_t> overflowFlag;

  int PlaneWidth(int plane) const { return plane == kPlaneY ? width : uvWidth; }
  int PlaneHeight(int plane) const { return plane == kPlaneY ? height : uvHeight; }
  bool StopRequested() const { return overflowFlag.load(std::memory_order_relaxed) != 0; }

  // Rebuilds the blocks of macroblock rows [firstRow, endRow) of one plane (kPlane*) into
  // destination (stride: the plane's width) from the plane's records and levels: coded blocks
  // are dequantised, inverse transformed and put (intra) or added (inter) with clipping; in an
  // I frame every block is rebuilt as intra. In the other frame types an uncoded block keeps
  // the prediction in destination and its record loses its Quant. Stops after the block at
  // which overflowFlag is seen set. Returns 0. Each plane may be rebuilt on its own thread at
  // the same time as the others.
  int ReconstructPlane(int plane, uint16_t* destination, int firstRow, int endRow);

  // Mirror the three lines next to an edge of a plane about the edge line into the margin of
  // the destination: lines -1..-3 from 1..3, lines h..h+2 from h-2..h-4. Source and destination
  // may be the same picture. PadReference does all three bottoms, then all three tops; the
  // others one edge of one plane, and nothing for a plane number outside 0..2.
  void PadReference(const ZemlPictureSet& source, const ZemlPictureSet& destination) const;
  void PadTopBorder(const ZemlPictureSet& source, const ZemlPictureSet& destination, int plane) const;
  void PadBottomBorder(const ZemlPictureSet& source, const ZemlPictureSet& destination, int plane) const;
};

}  // namespace zeml5
