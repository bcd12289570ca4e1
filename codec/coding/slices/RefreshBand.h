// The refresh band of R frames: a vertical band of 16x16 blocks that moves across the slice
// from left to right, one R frame after the other, refreshing the picture. Per slice the
// recycle map says which blocks are behind (1), inside (3) or ahead of (0) the band; it is
// stored column by column (block column x, row y at index x * rows + y), so a band is a run of
// map entries. Every R frame carries the band's end index and length in its RECYCLE section,
// 7 bytes stored (not range coded): the length word 02 00 80, then the end index and the
// length, 16 bits each, little-endian.
//
// The encoder side lives in CSlice (UpdateRecycleMap, WriteRecycleSection); the decoder
// rebuilds the map from each section and follows the sweep in refreshState[1]: 0 until a band
// starts a sweep, 1 while it runs, 2 once it has covered the slice (the picture is then whole,
// as after an I frame).
#pragma once

#include <cstdint>

#include "codec/coding/slices/Slice.h"

namespace zeml5 {

constexpr int kRecycleSectionBytes = 7;
constexpr int kRecyclePayloadBytes = 4;

// Values of a recycle map entry.
constexpr uint8_t kRecycleAhead = 0;
constexpr uint8_t kRecycleBehind = 1;
constexpr uint8_t kRecycleInside = 3;

// refreshState[1] of a decoder (kRefreshAfterIFrame, 2, when the refresh is complete).
constexpr int kRefreshWord = 1;
constexpr int32_t kRefreshNotStarted = 0;
constexpr int32_t kRefreshRunning = 1;

// The decoder side: with `section` the RECYCLE section of the slice's frame and bytesLeft the
// bytes left in the frame record from it, rebuilds recycleMap, the band fields, the end edges,
// refreshMode and the refresh state. Returns the section's size (7 for a valid one). A frame
// that is not an R frame clears the map and the band and returns 0. A section that is damaged,
// cut short, carries a non-zero extension word or a band outside the map returns 0 and changes
// nothing. Reads nothing beyond bytesLeft.
int ReadRecycleSection(const uint8_t* section, int32_t bytesLeft, CSlice* slice);

}  // namespace zeml5
