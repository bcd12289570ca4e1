// Reference borders: the three lines beyond each edge of a plane mirror the lines next to it,
// so that motion compensation may read a little outside the picture.
#include <cstddef>

#include "codec/coding/slices/Slice.h"
#include "kernels/SampleKernels.h"

namespace zeml5 {

namespace {

constexpr int kBorderLines = 3;

}  // namespace

void CSlice::PadReference(const ZemlPictureSet& source, const ZemlPictureSet& destination) const {
  for (int plane = kPlaneY; plane < kPlanes; ++plane) PadBottomBorder(source, destination, plane);
  for (int plane = kPlaneY; plane < kPlanes; ++plane) PadTopBorder(source, destination, plane);
}

// Line -k takes line k: the edge line 0 is not repeated.
void CSlice::PadTopBorder(const ZemlPictureSet& source, const ZemlPictureSet& destination, int plane) const {
  if (plane < kPlaneY || plane >= kPlanes) return;
  const ptrdiff_t width = PlaneWidth(plane);
  for (int k = 1; k <= kBorderLines; ++k) {
    CopyWords(destination.planes[plane] - k * width, source.planes[plane] + k * width, int(width));
  }
}

// Line h - 1 + k takes line h - 1 - k: the edge line h - 1 is not repeated.
void CSlice::PadBottomBorder(const ZemlPictureSet& source, const ZemlPictureSet& destination, int plane) const {
  if (plane < kPlaneY || plane >= kPlanes) return;
  const ptrdiff_t width = PlaneWidth(plane);
  const ptrdiff_t edge = PlaneHeight(plane) - 1;
  for (int k = 1; k <= kBorderLines; ++k) {
    CopyWords(destination.planes[plane] + (edge + k) * width, source.planes[plane] + (edge - k) * width, int(width));
  }
}

}  // namespace zeml5
