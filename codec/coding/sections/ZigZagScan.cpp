/*
 * Inverts the zig-zag table and uses the inverse to reorder a coefficient map. InitInverseScan
 * must run before ReorderMapToScan, which reads the table it fills.
 */
#include "codec/coding/sections/ZigZagScan.h"

#include "codec/kernels/ZemlKernelTable.h"

namespace zeml5 {

// clang-format off
const uint8_t ZigZagPosition[kScanPositions] = {
     0,  1,  5,  6, 14, 15, 27, 28,
     2,  4,  7, 13, 16, 26, 29, 42,
     3,  8, 12, 17, 25, 30, 41, 43,
     9, 11, 18, 24, 31, 40, 44, 53,
    10, 19, 23, 32, 39, 45, 52, 54,
    20, 22, 33, 38, 46, 51, 55, 60,
    21, 34, 37, 47, 50, 56, 59, 61,
    35, 36, 48, 49, 57, 58, 62, 63,
};
// clang-format on

uint8_t ZigZagOrder[kScanPositions];

void InitInverseScan() {
  for (int i = 0; i < kScanPositions; ++i) ZigZagOrder[ZigZagPosition[i]] = uint8_t(i);
}

int ReorderMapToScan(int16_t* map) {
  alignas(16) int16_t blockOrder[kScanPositions];
  // The map is overwritten from its start, so the entries still to be read must come from a copy.
  CopyBlock8x8(blockOrder, map);
  int count = 0;
  for (int s = 0; s < kScanPositions; ++s) {
    map[s] = blockOrder[ZigZagOrder[s]];
    if (map[s] != 0) count = s + 1;
  }
  return count;
}

}  // namespace zeml5
