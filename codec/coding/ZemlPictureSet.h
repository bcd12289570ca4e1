// A slice picture: three planes of 12-bit samples in 16-bit words, Y, U and V. Rows are packed
// at the plane's width (luma: the slice width; chroma: the chroma width), and every plane has
// margin rows above and below its visible lines, which reference padding fills and motion
// compensation reads.
#pragma once

#include <cstdint>

struct ZemlPictureSet {
  uint16_t* planes[3];  // Y, U, V: each the first sample of the plane's first visible line
};
