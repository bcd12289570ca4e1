// A slice context with just what the motion part needs: geometry, the block and cluster maps,
// a recycle map, the section-size tables and the save area, in storage of its own.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "codec/coding/slices/Slice.h"

class MvTestSlice {
 public:
  MvTestSlice(int width, int height);
  MvTestSlice(const MvTestSlice&) = delete;
  MvTestSlice& operator=(const MvTestSlice&) = delete;

  zeml5::CSlice& Slice() { return slice_; }
  int Columns() const { return slice_.width / 8; }
  int Rows() const { return slice_.height / 8; }
  MvRecord& Block(int row, int col) { return slice_.blockMap[row * Columns() + col]; }
  MvRecord& Cluster(int row, int col) { return slice_.clusterMap[row * (slice_.width / 16) + col]; }
  std::vector<uint8_t>& Recycle() { return recycle_; }
  std::vector<uint8_t>& Output() { return output_; }

  // Random motion of patches: runs of equal records so that the coders merge groups of every
  // size, single vectors with their second vector equal to the first, every mode, vectors
  // within reach of every position (at most `spread` half samples from no motion).
  static MvRecord RandomMotion(std::mt19937& random, int spread);
  void FillBlocksRandom(std::mt19937& random, int spread);
  // Level-1 records for every 16x16 block, in equal runs.
  void FillClustersRandom(std::mt19937& random, int spread);
  void FillRecycleRandom(std::mt19937& random);

 private:
  zeml5::CSlice slice_{};
  std::vector<MvRecord> blocks_;
  std::vector<MvRecord> clusters_;
  std::vector<uint8_t> recycle_;
  std::vector<int32_t> sizes_;
  std::vector<int32_t> savedSizes_;
  std::vector<uint8_t> saveArea_;
  std::vector<uint8_t> output_;
  std::vector<uint8_t> workArea_;
};
