// What the plane scaler should write, from its rules: each source row scaled horizontally by a
// line scaler set up as the plane scaler's, then the vertical mode over those rows. Samples are
// values; a plane is its rows.
#pragma once

#include <cstdint>
#include <vector>

#include "TestPlanes.h"

namespace scaler_test {

using Rows = std::vector<std::vector<uint32_t>>;

// The source rows scaled to the destination width by a fresh CScaleUniLine (quality 2, the given
// restore flag).
Rows HorizontallyScaled(const TestPlane& source, int destinationWidth, int bits, bool restore = false);

// The whole plane scaled as one slice.
Rows ScaledAsOneSlice(const Rows& scaled, int destinationHeight, int bits);

// The nearest-row mode over the given slices (first source rows, ascending, the first 0): each
// destination row belongs to the slice its position rule puts it in and takes its source row
// clamped into that slice.
Rows NearestRowsBySlice(const Rows& scaled, int destinationHeight, const std::vector<int>& sliceStarts);

// The four-tap midpoint and the blend on sample values, as the vertical kernels compute them; the
// midpoint through the kernel pointer, so that the model follows the variant a test installed
// (the 12-bit variant rounds differently), the formula being the kernels' own tests' concern.
uint32_t Midpoint(uint32_t a, uint32_t b, uint32_t c, uint32_t d, int bits);
uint32_t Blend(uint32_t a, int weightA, uint32_t b, int weightB);

Rows PlaneRows(const TestPlane& plane);

}  // namespace scaler_test
