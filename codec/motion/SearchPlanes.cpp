// The rows beyond the top and bottom of a reference picture that motion search and prediction
// reach: taken from the slices above and below where they are tall enough, else mirrored about
// the edge row; and the 8-bit search plane of the reference's luma.
#include "codec/coding/slices/Slice.h"
#include "kernels/SampleKernels.h"

namespace zeml5 {

namespace {

// The slice whose rows may fill a border of slice: a neighbour at least as tall as the border,
// of the same width and sampling (a slice of the same picture), else null.
const CSlice* BorderNeighbour(const CSlice* neighbour, const CSlice& slice) {
  if (neighbour == nullptr || neighbour->height < kSearchBorderRows || neighbour->width != slice.width ||
      neighbour->samplingType != slice.samplingType) {
    return nullptr;
  }
  return neighbour;
}

uint16_t* PlaneRow(uint16_t* plane, int stride, int row) { return plane + ptrdiff_t(row) * stride; }

// Rows -1..-rows of plane (stride and height h): from the last rows of above (the same plane
// of the slice above, aboveHeight rows) when given, else mirrored from rows 1..rows.
void FillTopRows(uint16_t* plane, int stride, int rows, const uint16_t* above, int aboveHeight) {
  for (int k = 1; k <= rows; ++k) {
    const uint16_t* from = above != nullptr ? above + ptrdiff_t(aboveHeight - k) * stride : PlaneRow(plane, stride, k);
    CopyWords(PlaneRow(plane, stride, -k), from, stride);
  }
}

// Rows h..h+rows-1: from the first rows of below when given, else mirrored from h-2 down.
void FillBottomRows(uint16_t* plane, int stride, int h, int rows, const uint16_t* below) {
  for (int k = 1; k <= rows; ++k) {
    const uint16_t* from = below != nullptr ? below + ptrdiff_t(k - 1) * stride : PlaneRow(plane, stride, h - 1 - k);
    CopyWords(PlaneRow(plane, stride, h - 1 + k), from, stride);
  }
}

}  // namespace

void CSlice::PrepareSearchPlanes() {
  const int w = width;
  const int h = height;
  uint16_t* luma = reference.planes[kPlaneY];
  const CSlice* above = BorderNeighbour(prevSlice, *this);
  const CSlice* below = BorderNeighbour(nextSlice, *this);
  FillTopRows(luma, w, kSearchBorderRows, above ? above->reference.planes[kPlaneY] : nullptr,
              above ? above->height : 0);
  FillBottomRows(luma, w, h, kSearchBorderRows, below ? below->reference.planes[kPlaneY] : nullptr);
  if (reference.base8 == nullptr) return;
  uint8_t* search = reference.plane8;
  WordsTo8Bit(search, luma, w * h);
  for (int k = 1; k <= kSearchBorderRows; ++k) {
    uint8_t* row = search - ptrdiff_t(k) * w;
    if (above != nullptr) {
      WordsTo8Bit(row, above->reference.planes[kPlaneY] + ptrdiff_t(above->height - k) * w, w);
    } else {
      CopyBytes(row, search + ptrdiff_t(k) * w, w);
    }
  }
  for (int k = 1; k <= kSearchBorderRows; ++k) {
    uint8_t* row = search + ptrdiff_t(h - 1 + k) * w;
    if (below != nullptr) {
      WordsTo8Bit(row, below->reference.planes[kPlaneY] + ptrdiff_t(k - 1) * w, w);
    } else {
      CopyBytes(row, search + ptrdiff_t(h - 1 - k) * w, w);
    }
  }
}

void CSlice::ExtendReferenceBorders(uint16_t* u, uint16_t* v) {
  const int rows = samplingType == kSampling422 ? kSearchBorderRows : 15;
  const CSlice* above = BorderNeighbour(prevSlice, *this);
  const CSlice* below = BorderNeighbour(nextSlice, *this);
  uint16_t* planes[2] = {u, v};
  for (int p = 0; p < 2; ++p) {
    const int plane = kPlaneU + p;
    FillTopRows(planes[p], uvWidth, rows, above ? above->reference.planes[plane] : nullptr,
                above ? above->uvHeight : 0);
    FillBottomRows(planes[p], uvWidth, uvHeight, rows, below ? below->reference.planes[plane] : nullptr);
  }
}

}  // namespace zeml5
