/*
 * Builds the storage behind a slice and fills its maps with random motion. The constructor sizes
 * the vectors and points the slice's raw pointers into them, so they must not be resized
 * afterwards. The fill methods overwrite whole maps in place, drawing from the caller's generator,
 * so a fixed seed repeats the same sequence of maps.
 */
#include "codec_motion/MvTestSlice.h"

MvTestSlice::MvTestSlice(int width, int height)
    : blocks_(size_t(width / 8) * size_t(height / 8)),
      clusters_(size_t(width / 16) * size_t(height / 16)),
      recycle_(size_t(width / 16) * size_t(height / 16)),
      sizes_(zeml5::kSectionIds, -1),
      savedSizes_(zeml5::kSectionIds, -1),
      saveArea_(524292),
      output_(600000),
      workArea_(size_t(zeml5::kWorkAreaBytes)) {
  slice_.width = width;
  slice_.height = height;
  slice_.blockMap = blocks_.data();
  slice_.clusterMap = clusters_.data();
  slice_.recycleMap = recycle_.data();
  slice_.sectionSizes = sizes_.data();
  slice_.savedSectionSizes = savedSizes_.data();
  slice_.mvSaveArea = saveArea_.data();
  slice_.workAreas[0] = workArea_.data();
}

MvRecord MvTestSlice::RandomMotion(std::mt19937& random, int spread) {
  std::uniform_int_distribution<int> component(kMvZero - spread, kMvZero + spread);
  MvRecord r{};
  r.x1 = uint16_t(component(random));
  r.y1 = uint16_t(component(random));
  // The four modes cover both flags: 0 sets neither, 1 only ref, 2 only dual, 3 both.
  const int mode = int(random() % 4);
  r.dual = mode >= 2;
  r.ref = mode == 1 || mode == 3;
  // Must come before the second vector is set, so that a single-vector record copies the zeroed
  // components too.
  if (random() % 5 == 0) r.x1 = r.y1 = kMvZero;
  r.x2 = r.dual ? uint16_t(component(random)) : r.x1;
  r.y2 = r.dual ? uint16_t(component(random)) : r.y1;
  r.cost = int32_t(random());
  r.refresh = uint8_t(random() % 4);
  return r;
}

namespace {

// A random background with square patches of motion (sides 1 to maxSide) at random places, every
// record at the given level.
void PaintMvPatches(std::vector<MvRecord>& grid, int columns, int rows, int maxSideLog, int patchesPer, int level,
                    std::mt19937& random, int spread) {
  const MvRecord background = MvTestSlice::RandomMotion(random, spread);
  for (MvRecord& r : grid) r = background;
  // At least one patch even on tiny maps: 4 records at 24 per patch give 1 + 0.
  const int patches = 1 + int(grid.size()) / patchesPer;
  for (int p = 0; p < patches; ++p) {
    const MvRecord motion = MvTestSlice::RandomMotion(random, spread);
    const int side = 1 << (random() % unsigned(maxSideLog + 1));
    // Rows and columns must be nonzero for the modulo.
    const int row = int(random() % unsigned(rows));
    const int col = int(random() % unsigned(columns));
    for (int i = row; i < row + side && i < rows; ++i) {
      for (int k = col; k < col + side && k < columns; ++k) grid[size_t(i * columns + k)] = motion;
    }
  }
  // Painting copies whole records, whose level is 0, so the level is set last.
  for (MvRecord& r : grid) r.level = uint8_t(level);
}

}  // namespace

void MvTestSlice::FillBlocksRandom(std::mt19937& random, int spread) {
  // Sides reach 16 blocks of 8, or 128 samples, the same reach as 8 clusters of 16.
  PaintMvPatches(blocks_, Columns(), Rows(), 4, 24, 0, random, spread);
}

void MvTestSlice::FillClustersRandom(std::mt19937& random, int spread) {
  PaintMvPatches(clusters_, slice_.width / 16, slice_.height / 16, 3, 12, 1, random, spread);
}

void MvTestSlice::FillRecycleRandom(std::mt19937& random) {
  for (uint8_t& b : recycle_) b = uint8_t(random() % 4);
}
