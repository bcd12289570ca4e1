/*
 * Fills the coefficient planes with random levels under limits that hold for the whole frame, and
 * lets the codec's portable kernels classify each coded block and gather its levels in
 * quantOrMatrix. CodeQmatrix then has to run before the AC coders, as it reorders that map and
 * sets qmCount. FillOutgrowingLuma sets both itself and needs no such step.
 */
#include "codec_coding/QuantisedFrame.h"

#include <algorithm>
#include <cstring>

#include "codec/coding/sections/ZigZagScan.h"
#include "codec/kernels/Quantize.h"

using namespace zeml5;

void FillQuantisedFrame(CSlice& slice, std::mt19937& random) {
  memset(slice.quantOrMatrix, 0, 64 * sizeof(uint16_t));
  int16_t limit[64];
  for (int16_t& l : limit) {
    const uint32_t r = random() % 8;
    // About one position in eight is never used, one is held to +-1 and one may reach the full
    // 15-bit magnitude; the others stop at 60.
    l = int16_t(r == 0 ? 0 : r == 1 ? 1 : r == 2 ? 32767 : 60);
  }
  const int lastUsed = 1 + int(random() % 63);  // positions beyond it are never coded
  const bool intraFrame = slice.frameType == kFrameI;
  bool forcedCornerBlock = false;
  for (int plane = 0; plane < kPlanes; ++plane) {
    for (int index = 0; index < slice.BlockCount(plane); ++index) {
      BlockRecord& record = slice.blockInfo[plane][index];
      int16_t* levels = slice.coefPlanes[plane] + ptrdiff_t(index) * kBlockValues;
      record = BlockRecord{};
      record.Active = intraFrame || random() % 3 != 0;
      record.intra = intraFrame || random() % 4 == 0;
      record.Quant = uint8_t(random() % 16);  // one per block is enough for the AC coders
      const uint32_t shape = random() % 6;    // empty, DC only, corner, sparse, dense, dense
      for (int s = 0; s < 64; ++s) {
        const int16_t max = s == 0 ? 2000 : s > lastUsed ? 0 : limit[s];
        const bool allowed = s == 0 ? shape != 0 : shape == 2 ? s < 10 : shape == 3 ? random() % 8 == 0 : shape >= 4;
        int16_t value = 0;
        if (allowed && max > 0 && random() % 2 == 0) {
          // One draw in four spans 1 to max, the others 1 to 3 at most. With max 1 both give 1,
          // and with 32767 the sum still fits int16_t. The test for max > 0 also keeps the modulo
          // from dividing by zero.
          value = int16_t(1 + (random() % 4 == 0 ? random() % max : random() % std::min<int>(max, 3)));
          if (random() % 2) value = int16_t(-value);
        }
        levels[ZigZagOrder[s]] = value;
      }
      // A block whose last level lies inside the corner at scan position 12 (row 2, column 2).
      if (plane == kPlaneY && record.Active && !forcedCornerBlock && lastUsed > 12 && limit[12] != 0) {
        // Clearing from position 10 on makes the 1 at index 18 (2 * 8 + 2) the last level. The
        // conditions on lastUsed and limit[12] keep this block within the frame's limits.
        for (int s = 10; s < 64; ++s) levels[ZigZagOrder[s]] = 0;
        levels[18] = 1;
        forcedCornerBlock = true;
      }
      if (!record.Active) continue;  // its levels stay behind, but no section carries them
      uint16_t accumulator[64] = {};
      int blockClass = portable::ClassifyQuantBlock8x8(levels, accumulator);
      if (blockClass == 0) {  // an empty coded block keeps a DC of 1, as the quantiser leaves it
        levels[0] = 1;
        blockClass = portable::ClassifyQuantBlock8x8(levels, accumulator);
      }
      portable::OrBlock8x8(reinterpret_cast<const int16_t*>(accumulator), slice.quantOrMatrix);
      record.Bsize = uint8_t(blockClass);
      record.stored_dc = levels[0];
    }
  }
}

void FillOutgrowingLuma(CSlice& slice, std::mt19937& random) {
  for (int index = 0; index < slice.BlockCount(kPlaneY); ++index) {
    slice.blockInfo[kPlaneY][index] = BlockRecord{};
    slice.blockInfo[kPlaneY][index].Active = 1;
    int16_t* levels = slice.coefPlanes[kPlaneY] + ptrdiff_t(index) * kBlockValues;
    // The remainder runs from 0 to 65534, so levels run from -32767 to 32767 and -32768 never
    // occurs.
    for (int i = 0; i < kBlockValues; ++i) levels[i] = int16_t(int(random() % 65535) - 32767);
  }
  slice.qmCount = kBlockValues;
  std::fill_n(slice.UsageMap(), kBlockValues, int16_t(-1));
}

int32_t CodeQmatrix(CSlice& slice, uint8_t* qmatrix) {
  slice.qmCount = int16_t(ReorderMapToScan(reinterpret_cast<int16_t*>(slice.quantOrMatrix)));
  return slice.WriteQmatrixSection(slice.qmCount, qmatrix);
}
