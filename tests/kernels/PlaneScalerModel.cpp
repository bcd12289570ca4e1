/*
 * Computes the rows expected of the plane scaler in two stages: a horizontal pass through the real
 * line scaler, then one of three vertical modes written out plainly. ScaledAsOneSlice picks the
 * mode from the two heights, and the nearest-row mode can also be called alone with several
 * slices. Samples travel as 32-bit values, so the vertical code is shared by the sample sizes and
 * looks at the bit depth just to choose the midpoint kernel.
 */
#include "PlaneScalerModel.h"

#include <algorithm>

#include "kernels/scale/LineScalers.h"
#include "kernels/scale/VerticalKernels.h"

namespace scaler_test {

Rows HorizontallyScaled(const TestPlane& source, int destinationWidth, int bits, bool restore) {
  CScaleUniLine line;
  line.SetRestore(restore);
  line.Init(source.Width(), destinationWidth, bits);
  TestPlane row = TestPlane::Exact(destinationWidth, 1, source.SampleBytes());
  Rows rows;
  for (int y = 0; y < source.Height(); ++y) {
    line.ScaleLine(source.Row(y), source.Width(), row.Data(), destinationWidth);
    rows.push_back(row.RowSamples(0));
  }
  return rows;
}

uint32_t Midpoint(uint32_t a, uint32_t b, uint32_t c, uint32_t d, int bits) {
  if (bits > 8) {
    const uint16_t rows[4] = {uint16_t(a), uint16_t(b), uint16_t(c), uint16_t(d)};
    uint16_t mid = 0;
    MidRow4Tap16(&rows[0], &rows[1], &rows[2], &rows[3], &mid, 1);
    return mid;
  }
  const uint8_t rows[4] = {uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)};
  uint8_t mid = 0;
  MidRow4Tap8(&rows[0], &rows[1], &rows[2], &rows[3], &mid, 1);
  return mid;
}

// Weights that add up to 32768 keep the scale, rounding down: 100 and 200 at 24576 and 8192 give
// 4096000 >> 15 = 125.
uint32_t Blend(uint32_t a, int weightA, uint32_t b, int weightB) {
  return uint32_t((int64_t(weightA) * a + int64_t(weightB) * b) >> 15);
}

namespace {

Rows Doubled(const Rows& scaled, int bits) {
  const int height = int(scaled.size());
  Rows out;
  // Taps beyond the first or last row reuse that edge row: for k = 0 they are rows 0, 0, 1, 2.
  auto at = [&](int k) -> const std::vector<uint32_t>& { return scaled[size_t(std::clamp(k, 0, height - 1))]; };
  for (int k = 0; k < height; ++k) {
    out.push_back(scaled[size_t(k)]);
    // The last row has no row below to interpolate towards, so it is repeated, which keeps the
    // output at exactly twice the height.
    if (k == height - 1) {
      out.push_back(scaled[size_t(k)]);
      break;
    }
    std::vector<uint32_t> odd(scaled[0].size());
    for (size_t x = 0; x < odd.size(); ++x) odd[x] = Midpoint(at(k - 1)[x], at(k)[x], at(k + 1)[x], at(k + 2)[x], bits);
    out.push_back(odd);
  }
  return out;
}

Rows Interpolated(const Rows& scaled, int destinationHeight) {
  const int height = int(scaled.size());
  // Positions are 16.16 fixed point. From 3 rows to 4 the step is 49152, so output 1 lies in row 0
  // with fraction 49152 and weights 8192 and 24576.
  const int64_t stepIn = (int64_t(height) << 16) / destinationHeight;
  Rows out;
  for (int i = 0; i < destinationHeight; ++i) {
    const int64_t position = i * stepIn;
    const int row = int(position >> 16);
    const int fraction = int(position & 0xFFFF);
    if (row + 1 >= height) {
      out.push_back(scaled[size_t(row)]);
      continue;
    }
    std::vector<uint32_t> blended(scaled[0].size());
    for (size_t x = 0; x < blended.size(); ++x) {
      blended[x] = Blend(scaled[size_t(row)][x], (65536 - fraction) >> 1, scaled[size_t(row) + 1][x], fraction >> 1);
    }
    out.push_back(blended);
  }
  return out;
}

}  // namespace

Rows NearestRowsBySlice(const Rows& scaled, int destinationHeight, const std::vector<int>& sliceStarts) {
  const int height = int(scaled.size());
  const int64_t stepIn = (int64_t(height) << 16) / destinationHeight;
  const int64_t stepOut = (int64_t(destinationHeight) << 16) / height;
  Rows out(static_cast<size_t>(destinationHeight));
  for (size_t s = 0; s < sliceStarts.size(); ++s) {
    const int first = sliceStarts[s];
    const int end = s + 1 < sliceStarts.size() ? sliceStarts[s + 1] : height;
    const int64_t begin = (first * stepOut) >> 16;
    // The last slice runs to the full height because the truncated step can fall short: 3 rows to
    // 4 gives stepOut 87381, and 3 * 87381 >> 16 is 3, not 4.
    const int64_t stop = end == height ? destinationHeight : (end * stepOut) >> 16;
    for (int64_t i = begin; i < stop; ++i) {
      const int64_t row = std::clamp<int64_t>((i * stepIn + 32768) >> 16, first, end - 1);
      out[size_t(i)] = scaled[size_t(row)];
    }
  }
  return out;
}

Rows ScaledAsOneSlice(const Rows& scaled, int destinationHeight, int bits) {
  const int64_t height = int64_t(scaled.size());
  // Exact doubling takes the four-tap mode from 6 output rows up; a smaller doubling falls through
  // to the nearest row.
  if (destinationHeight == 2 * height && destinationHeight >= 6) return Doubled(scaled, bits);
  if (destinationHeight == height || height > 2 * destinationHeight || destinationHeight == 2 * height) {
    return NearestRowsBySlice(scaled, destinationHeight, {0});
  }
  return Interpolated(scaled, destinationHeight);
}

Rows PlaneRows(const TestPlane& plane) {
  Rows rows;
  for (int y = 0; y < plane.Height(); ++y) rows.push_back(plane.RowSamples(y));
  return rows;
}

}  // namespace scaler_test
