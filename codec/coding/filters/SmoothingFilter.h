// The smoothing filter for 8-bit planes: a 3x3 smoothing of 4x4 tiles whose strength falls as
// the tile's local variance rises. A stand-alone operation beside the codec.
#pragma once

#include <cstdint>

namespace zeml5 {

constexpr int kMaxSmoothingEntries = 2000;
// The widest row the filter smooths; wider planes are left as they are.
constexpr int kMaxSmoothingWidth = 4096;

// The weights for one local variance, in 12-bit fixed point (edge x 4 + diagonal x 4 + centre
// makes 4096); 16-byte slots.
struct SmoothingWeights {
  int32_t edge;
  int32_t diagonal;
  int32_t centre;
  int32_t unused;
};

// Fills table (kMaxSmoothingEntries slots) for the strength; returns the number of entries,
// 0 when strength is below 0.01.
int BuildSmoothingTable(SmoothingWeights* table, double strength);

// Smooths the plane (rows x width bytes, rows one after another) in place, tile by tile: a tile
// whose variance is below entries takes that entry's weights. rows and width are multiples of
// 4 (rows above 2); other planes, and planes wider than kMaxSmoothingWidth, stay unchanged.
// Keeps its row buffers on the stack: calls on different planes may run at once.
void SmoothPlane3x3(uint8_t* plane, int rows, int width, const SmoothingWeights* table, int entries);

}  // namespace zeml5
