// The zig-zag scan of an 8x8 block (JPEG's order) in both directions, and the reordering of the
// frame's coefficient usage map into scan order.
#pragma once

#include <cstdint>

namespace zeml5 {

constexpr int kScanPositions = 64;
// Scan positions 1..kLowCornerScanEnd - 1 all lie in the low 4x4 corner of the block; a block
// whose last coded AC level sits before this position is rebuilt with the low-corner inverse.
constexpr int kLowCornerScanEnd = 10;

// Entry i: the scan position of block position i (row * 8 + column).
extern const uint8_t ZigZagPosition[kScanPositions];
// Entry s: the block position of scan position s; built by InitInverseScan.
extern uint8_t ZigZagOrder[kScanPositions];

// Builds ZigZagOrder from ZigZagPosition; the codec initialisation runs it once, before any
// slice codes.
void InitInverseScan();

// Rewrites the 64-entry map from block order into scan order in place and returns N: 1 + the
// last scan position whose entry is non-zero, 0 when every entry is 0.
int ReorderMapToScan(int16_t* map);

}  // namespace zeml5
