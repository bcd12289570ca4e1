// Measurements of a coded picture: its PSNR against the source and its energy, which the
// checksum of a coded frame is taken from.
#include <cmath>

#include "codec/coding/driver/SliceFrame.h"
#include "codec/kernels/ZemlKernelTable.h"

namespace zeml5 {

namespace {

// 20 log10(4095): the peak of 12-bit samples.
constexpr double kPeakDecibels = 72.24507812192874;

}  // namespace

double CSlice::ComputePsnr(const ZemlPictureSet& picture) const {
  double meanSquares = 0;
  for (int plane = 0; plane < kPlanes; ++plane) {
    const ptrdiff_t planeWidth = PlaneWidth(plane);
    const int planeHeight = PlaneHeight(plane);
    uint64_t sum = 0;
    for (int line = 0; line < planeHeight; ++line) {
      sum += SumOfSquaredDiffs(reinterpret_cast<const int16_t*>(picture.planes[plane] + line * planeWidth),
                               reinterpret_cast<const int16_t*>(source[plane] + line * planeWidth), int(planeWidth));
    }
    const double samples = double(planeWidth) * planeHeight;
    if (samples > 0) meanSquares += double(sum) / samples;
  }
  return kPeakDecibels - 10 * std::log10(meanSquares / kPlanes);
}

uint64_t PictureEnergy(const CSlice* slice, const ZemlPictureSet& picture) {
  uint64_t sum = 0;
  for (int plane = 0; plane < kPlanes; ++plane) {
    const ptrdiff_t planeWidth = slice->PlaneWidth(plane);
    for (int line = 0; line < slice->PlaneHeight(plane); ++line) {
      sum += SumOfSquares(picture.planes[plane] + line * planeWidth, int(planeWidth));
    }
  }
  return sum;
}

}  // namespace zeml5
