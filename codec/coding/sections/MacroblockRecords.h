// The block records of one macroblock, as the side sections name them: by the bit of the
// macroblock's presence pattern.
//
//   bit 5 TL, 4 TR, 3 BL, 2 BR: luma blocks (2r, 2c), (2r, 2c+1), (2r+1, 2c), (2r+1, 2c+1)
//   bit 1 U, 0 V: the upper-left chroma block of each chroma plane
//   bit 6 U, 7 V: the lower-left chroma blocks (4:2:2 and 4:4:4)
//   bit 8 U, 9 V, 10 U, 11 V: upper-right and lower-right chroma blocks (4:4:4)
// 4:2:0 has one chroma block per plane at (r, c), 4:2:2 two at (2r, c) and (2r+1, c), 4:4:4
// four at the luma positions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/coding/slices/BlockRecord.h"
#include "codec/coding/slices/Slice.h"

namespace zeml5 {

constexpr int kPatternBits = 12;
constexpr int kPatternTL = 5;
constexpr int kPatternTR = 4;
constexpr int kPatternBL = 3;
constexpr int kPatternBR = 2;
constexpr unsigned kPatternLumaMask = 0x3C;
// The order in which the INTRA section visits the coded blocks of a macroblock.
constexpr int kPatternOrder[kPatternBits] = {5, 4, 3, 2, 1, 0, 6, 7, 8, 9, 10, 11};

// The three record runs of a slice, with U and V behind Y as in blockInfo.
struct PlaneRecords {
  BlockRecord* plane[kPlanes];

  PlaneRecords(const CSlice& slice, BlockRecord* luma) {
    plane[kPlaneY] = luma;
    plane[kPlaneU] = luma + slice.BlockCount(kPlaneY);
    plane[kPlaneV] = plane[kPlaneU] + slice.BlockCount(kPlaneU);
  }
};

// The chroma block rows and columns that lie within whole macroblocks: the side sections carry
// no other chroma block.
inline int ChromaRowsInMacroblocks(const CSlice& slice) {
  return slice.MacroblockRows() * (slice.samplingType == kSampling420 ? 1 : 2);
}
inline int ChromaColumnsInMacroblocks(const CSlice& slice) {
  return slice.MacroblockColumns() * (slice.samplingType == kSampling444 ? 2 : 1);
}

// Which chroma plane a pattern bit names: U on bits 1, 6, 8, 10, V on bits 0, 7, 9, 11.
inline bool IsLumaBit(int bit) { return (kPatternLumaMask >> bit) & 1; }
inline int PlaneOfBit(int bit) {
  if (IsLumaBit(bit)) return kPlaneY;
  return bit == 1 || (bit >= 6 && bit % 2 == 0) ? kPlaneU : kPlaneV;
}

// Fields of the side sections beside the pattern: a macroblock's quant level in QUANT, and in
// the INTERLACE section of an I frame a lead bit and the transform bits of the left and right
// luma columns.
constexpr int kQuantFieldBits = 4;
constexpr int kIntraInterlaceBits = 3;

// The INTRA context of the block at a pattern bit: its macroblock's quant level, moved on by 128
// for U and by 256 for V.
inline uint32_t IntraFlagContext(uint32_t quant, int bit) {
  constexpr uint32_t kPlaneOffset[kPlanes] = {0, 128, 256};
  return quant + kPlaneOffset[PlaneOfBit(bit)];
}

struct MacroblockRecords {
  BlockRecord* byBit[kPatternBits] = {};  // null where the sampling type has no such block
  int bitCount = 0;                       // 8 for 4:2:0 and 4:2:2, 12 for 4:4:4

  MacroblockRecords(const CSlice& slice, const PlaneRecords& records, int row, int column) {
    const int lumaPerRow = slice.BlocksPerRow(kPlaneY);
    BlockRecord* const tl = records.plane[kPlaneY] + ptrdiff_t(2 * row) * lumaPerRow + 2 * column;
    byBit[kPatternTL] = tl;
    byBit[kPatternTR] = tl + 1;
    byBit[kPatternBL] = tl + lumaPerRow;
    byBit[kPatternBR] = tl + lumaPerRow + 1;
    const int chromaPerRow = slice.BlocksPerRow(kPlaneU);
    for (int plane = kPlaneU; plane <= kPlaneV; ++plane) {
      const int offset = plane == kPlaneU ? 0 : 1;  // U takes the even bits, V the odd ones
      BlockRecord* const run = records.plane[plane];
      switch (slice.samplingType) {
        case kSampling420:
          byBit[1 - offset] = run + ptrdiff_t(row) * chromaPerRow + column;
          break;
        case kSampling422:
          byBit[1 - offset] = run + ptrdiff_t(2 * row) * chromaPerRow + column;
          byBit[6 + offset] = byBit[1 - offset] + chromaPerRow;
          break;
        default: {
          BlockRecord* const upperLeft = run + ptrdiff_t(2 * row) * chromaPerRow + 2 * column;
          byBit[1 - offset] = upperLeft;
          byBit[6 + offset] = upperLeft + chromaPerRow;
          byBit[8 + offset] = upperLeft + 1;
          byBit[10 + offset] = upperLeft + chromaPerRow + 1;
        }
      }
    }
    bitCount = slice.samplingType == kSampling444 ? 12 : 8;
  }
};

}  // namespace zeml5
