/*
 * Builds an encoder slice whose source and prediction samples a test can set freely, and gives
 * access to the block records, transform values and recycle marks that belong to it. The context
 * owns the slice, while the source planes live in this object and the slice only points to them.
 */
#include "codec_coding/AnalysisFrame.h"

#include <algorithm>
#include <cstring>

// Resize comes first, since the plane sizes are read from the slice. The slice keeps raw pointers
// into the source vectors, which therefore must not be resized afterwards. 2048 is the middle of
// the 12-bit range.
AnalysisFrame::AnalysisFrame(int width, int height, int32_t sampling, int32_t frameType) {
  context_.Resize(width, height, sampling, frameType);
  zeml5::CSlice& slice = Slice();
  for (int plane = 0; plane < zeml5::kPlanes; ++plane) {
    source_[plane].assign(size_t(slice.PlaneWidth(plane)) * size_t(slice.PlaneHeight(plane)), 2048);
    slice.source[plane] = source_[plane].data();
  }
  std::memset(slice.recycleMap, 0, size_t(slice.MacroblockRows()) * size_t(slice.MacroblockColumns()));
}

namespace {

void Fill(const zeml5::CSlice& slice, uint16_t* const planes[zeml5::kPlanes], const AnalysisFrame::Pattern& pattern) {
  for (int plane = 0; plane < zeml5::kPlanes; ++plane) {
    const int width = slice.PlaneWidth(plane);
    for (int y = 0; y < slice.PlaneHeight(plane); ++y) {
      for (int x = 0; x < width; ++x) planes[plane][ptrdiff_t(y) * width + x] = pattern(plane, x, y);
    }
  }
}

}  // namespace

void AnalysisFrame::FillSource(const Pattern& pattern) {
  uint16_t* planes[zeml5::kPlanes] = {Source(0), Source(1), Source(2)};
  Fill(Slice(), planes, pattern);
}

void AnalysisFrame::FillPrediction(const Pattern& pattern) { Fill(Slice(), Slice().target.planes, pattern); }

// The source must be filled first, because the prediction is derived from it. The fixed order of
// planes, lines and columns makes a seed repeat the same picture.
void AnalysisFrame::FillRandom(std::mt19937& random) {
  FillSource([&](int, int, int) { return uint16_t(random() % 4096); });
  // Per 8x8 area: the same samples, a small or a large error, or a flat prediction.
  FillPrediction([&](int plane, int x, int y) {
    // Depends only on the area and the plane, so all 64 samples of an area share one kind. The top
    // left area gets kind 0, 1 and 2 in planes 0, 1 and 2.
    const uint32_t kind = (uint32_t(x / 8) * 2654435761u ^ uint32_t(y / 8) * 40503u ^ uint32_t(plane)) % 4;
    const int sample = SourceAt(plane, x, y);
    if (kind == 0) return uint16_t(sample);
    // The error runs from -4 to 4; the clamp keeps a source of 2 with error -4 at 0 instead of
    // wrapping to a huge sample.
    if (kind == 1) return uint16_t(std::clamp(sample + int(random() % 9) - 4, 0, 4095));
    if (kind == 2) return uint16_t(random() % 4096);
    return uint16_t(2048);
  });
}

BlockRecord& AnalysisFrame::Record(int plane, int blockRow, int blockColumn) {
  return Slice().blockInfo[plane][ptrdiff_t(blockRow) * Slice().BlocksPerRow(plane) + blockColumn];
}

const int16_t* AnalysisFrame::Transform(int plane, int blockRow, int blockColumn) {
  const ptrdiff_t index = ptrdiff_t(blockRow) * Slice().BlocksPerRow(plane) + blockColumn;
  return Slice().transformPlanes[plane] + index * zeml5::kBlockValues;
}

void AnalysisFrame::SetRecycle(int macroblockRow, int macroblockColumn, uint8_t value) {
  // The map runs down the columns, unlike the row-wise block records: with 4 macroblock rows, row
  // 1 of column 2 is entry 2 * 4 + 1 = 9.
  Slice().recycleMap[macroblockColumn * Slice().MacroblockRows() + macroblockRow] = value;
}
