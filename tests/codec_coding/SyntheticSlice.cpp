/*
 * Provides a slice and pictures backed by plain vectors, without running the codec's own set-up.
 * The slice and the plane set hold raw pointers into those vectors, so the vectors must keep their
 * size once the pointers are taken. SyntheticSlice starts with zeroed records, levels and tables,
 * and FillRandom then overwrites them in place.
 */
#include "codec_coding/SyntheticSlice.h"

#include <cstring>

namespace {

int ChromaWidth(int width, int32_t sampling) { return sampling == zeml5::kSampling444 ? width : width / 2; }
int ChromaHeight(int height, int32_t sampling) { return sampling == zeml5::kSampling420 ? height / 2 : height; }

}  // namespace

SyntheticPicture::SyntheticPicture(const zeml5::CSlice& slice, uint16_t fill) {
  for (int plane = 0; plane < zeml5::kPlanes; ++plane) {
    widths_[plane] = slice.PlaneWidth(plane);
    // Each plane has kMarginLines extra rows above and as many below, filled like the rest.
    storage_[plane].assign(size_t(widths_[plane]) * size_t(slice.PlaneHeight(plane) + 2 * kMarginLines), fill);
  }
  PointPlanes();
}

SyntheticPicture::SyntheticPicture(const SyntheticPicture& other) {
  for (int plane = 0; plane < zeml5::kPlanes; ++plane) {
    widths_[plane] = other.widths_[plane];
    storage_[plane] = other.storage_[plane];
  }
  // The copied vectors have storage of their own; copying set_ instead would leave this picture
  // pointing into the other one.
  PointPlanes();
}

void SyntheticPicture::PointPlanes() {
  for (int plane = 0; plane < zeml5::kPlanes; ++plane) {
    // Row 0 starts after the upper margin, so rows down to -kMarginLines can be addressed.
    set_.planes[plane] = storage_[plane].data() + ptrdiff_t(kMarginLines) * widths_[plane];
  }
}

void SyntheticPicture::FillRandom(std::mt19937& random) {
  for (std::vector<uint16_t>& storage : storage_) {
    // Covers the margins too, with values from 0 to 4095.
    for (uint16_t& sample : storage) sample = uint16_t(random() % 4096);
  }
}

SyntheticSlice::SyntheticSlice(int width, int height, int32_t sampling, int32_t frameType) {
  // Dimensions and sampling are set before BlockCount and the vectors sized by it.
  slice_.width = width;
  slice_.height = height;
  slice_.uvWidth = ChromaWidth(width, sampling);
  slice_.uvHeight = ChromaHeight(height, sampling);
  slice_.samplingType = sampling;
  slice_.frameType = frameType;
  for (int plane = 0; plane < zeml5::kPlanes; ++plane) {
    const size_t blocks = size_t(slice_.BlockCount(plane));
    records_[plane].assign(blocks, BlockRecord{});
    levels_[plane].assign(blocks * zeml5::kBlockValues, 0);
    slice_.blockInfo[plane] = records_[plane].data();
    slice_.coefPlanes[plane] = levels_[plane].data();
  }
  tables_.assign(size_t(zeml5::kDequantTables) * zeml5::kDequantTableWords, 0);
  slice_.dequantTables = tables_.data();
}

void SyntheticSlice::FillRandom(std::mt19937& random) {
  for (int plane = 0; plane < zeml5::kPlanes; ++plane) {
    const int columns = slice_.BlocksPerRow(plane);
    for (size_t index = 0; index < records_[plane].size(); ++index) {
      BlockRecord& record = records_[plane][index];
      // One draw supplies all the flags, Quant and Bsize, each from bits of its own.
      const uint32_t bits = random();
      record.Active = bits & 1;
      record.intra = (bits >> 1) & 1;
      record.Chroma = plane != zeml5::kPlaneY;
      record.Quant = (bits >> 4) & 15;
      record.Bsize = (bits >> 8) & 15;
      record.stored_dc = int16_t(int(random() % 401) - 200);
      record.activity = int16_t(random());
      // With 8 columns, index 9 lies in row 1 and copies Progressive from index 1. Rising index
      // order ensures that the upper record is already drawn.
      const int blockRow = int(index) / columns;
      // Luma: the column's upper block decides for both; chroma records are frame-coded.
      record.Progressive = plane != zeml5::kPlaneY ? 1
                           : blockRow % 2 == 0     ? (bits >> 12) & 1
                                                   : records_[plane][index - size_t(columns)].Progressive;
    }
    // Levels run from -30 to 30, for uncoded blocks as well.
    for (int16_t& level : levels_[plane]) level = int16_t(int(random() % 61) - 30);
  }
  // Steps run from 1 to 40, so none is zero.
  for (int16_t& step : tables_) step = int16_t(1 + random() % 40);
}
