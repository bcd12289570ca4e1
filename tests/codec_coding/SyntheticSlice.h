// A slice context with storage of its own for the tests of the slice operations: block records,
// quantised levels and dequantisation tables per plane, and pictures whose planes have margin
// lines above and below.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "codec/coding/slices/Slice.h"

// Three planes of 12-bit samples for one slice, with kMarginLines lines above and below each.
class SyntheticPicture {
 public:
  static constexpr int kMarginLines = 8;
  SyntheticPicture(const zeml5::CSlice& slice, uint16_t fill);
  // Another picture of the same samples, margins included, in storage of its own.
  SyntheticPicture(const SyntheticPicture& other);
  SyntheticPicture& operator=(const SyntheticPicture&) = delete;

  const ZemlPictureSet& Set() const { return set_; }
  uint16_t* Plane(int plane) { return set_.planes[plane]; }
  // Line -kMarginLines .. height + kMarginLines - 1 of the plane.
  uint16_t* Line(int plane, int line) { return set_.planes[plane] + ptrdiff_t(line) * widths_[plane]; }
  // The whole storage of the plane, margins included.
  const std::vector<uint16_t>& Storage(int plane) const { return storage_[plane]; }
  void FillRandom(std::mt19937& random);

 private:
  // Points the set's planes past the margin lines of the storage.
  void PointPlanes();

  std::vector<uint16_t> storage_[zeml5::kPlanes];
  int widths_[zeml5::kPlanes];
  ZemlPictureSet set_;
};

class SyntheticSlice {
 public:
  SyntheticSlice(int width, int height, int32_t sampling, int32_t frameType);
  SyntheticSlice(const SyntheticSlice&) = delete;
  SyntheticSlice& operator=(const SyntheticSlice&) = delete;

  zeml5::CSlice& Slice() { return slice_; }
  std::vector<BlockRecord>& Records(int plane) { return records_[plane]; }
  BlockRecord& Record(int plane, int blockRow, int blockColumn) {
    return records_[plane][size_t(blockRow * slice_.BlocksPerRow(plane) + blockColumn)];
  }
  // The 64 levels of block `index` of the plane.
  int16_t* Levels(int plane, int index) { return levels_[plane].data() + ptrdiff_t(index) * zeml5::kBlockValues; }
  int16_t* Table(int table) { return tables_.data() + ptrdiff_t(table) * zeml5::kDequantTableWords; }

  // Random records (one Progressive per luma column of a macroblock, as the encoder writes
  // them), levels and tables; levels and steps small enough to keep samples near the range.
  void FillRandom(std::mt19937& random);

 private:
  zeml5::CSlice slice_{};
  std::vector<BlockRecord> records_[zeml5::kPlanes];
  std::vector<int16_t> levels_[zeml5::kPlanes];
  std::vector<int16_t> tables_;
};
