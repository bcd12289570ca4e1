// The search flags of a P or R frame from the slice's search-complexity number, and the
// runner of the 16x16 pass over row bands of the slice.
#include <algorithm>
#include <cstring>

#include "codec/motion/MotionSearch.h"
#include "framework/SmpTaskPool.h"

namespace zeml5 {

namespace {

int SearchBandTask(intptr_t slice, intptr_t firstRow, intptr_t endRow, intptr_t boundary, intptr_t, intptr_t,
                   intptr_t, intptr_t) {
  CSlice* s = reinterpret_cast<CSlice*>(slice);
  return SearchBand16(s, int(firstRow), int(endRow), s->target, 0, reinterpret_cast<const MvRecord*>(boundary));
}

}  // namespace

void CSlice::SetSearchMode(int mode) {
  // Each mode adds its own feature to those of the modes below it, where its switch allows.
  struct Step {
    int mode;
    uint32_t flag;
    bool allowed;
  };
  const Step steps[] = {
      {1, kSearchOn, true},
      {2, kSearchFull, true},
      {3, kSearchFieldChoice, fieldMotion != 0 && allowFieldChoice != 0},
      {4, kSearchMeanRemoved, allowMeanRemoved != 0},
      {5, kSearchEffort, true},
      {6, kSearchSecondRef, allowSecondRef != 0},
      {7, kSearchBiPred, allowBiPred != 0 && refreshMode == 0},
      {8, kSearchBand32, allowBand32 != 0},
      {9, kSearchThorough, allowThorough != 0},
      {10, kSearchCoarseSecondRef, allowSecondRef != 0 && refreshMode == 0},
  };
  uint32_t flags = 0;
  for (const Step& step : steps) {
    if (mode >= step.mode && step.allowed) flags |= step.flag;
  }
  // The second reference is a copy of the first after an I frame.
  if (lastWasI) flags &= ~(kSearchSecondRef | kSearchBiPred | kSearchCoarseSecondRef);
  searchFlags = flags;
}

int CSlice::FrameSearchMode() const {
  if (searchEnabled == 0) return 0;
  return effortAllowed != 0 ? searchComplexity : std::min(searchComplexity, kEffortCappedSearchMode);
}

int SplitSearchRows(int rows, int firstQuarterEnd, int workers, int starts[kMaxSearchBands + 1]) {
  if (workers < 2) {
    starts[0] = 0;
    starts[1] = rows;
    return 1;
  }
  const int half = (2 * rows) >> 2;
  if (workers < 4) {
    starts[0] = 0;
    starts[1] = half;
    starts[2] = rows;
    return 2;
  }
  starts[0] = 0;
  starts[1] = firstQuarterEnd;
  starts[2] = half;
  starts[3] = (3 * rows) >> 2;
  starts[4] = rows;
  return 4;
}

int BlockSearchBands(int height, int workers, int starts[kMaxSearchBands + 1]) {
  return SplitSearchRows(height >> 4, height >> 6, workers, starts);
}

void RunSearchTasks(CSlice* slice, SmpCallback callback, const int* starts, int bands, intptr_t argument,
                    bool blockMap) {
  // Bands read their neighbours' records as the pass found them: a band never sees what
  // another is writing at the same time, and the result does not hang on their timing.
  MvRecord* boundary = reinterpret_cast<MvRecord*>(slice->workAreas[1]);
  const size_t records = blockMap ? size_t(slice->width / kBlockSide) * size_t(slice->height / kBlockSide)
                                  : size_t(slice->MacroblockRows()) * size_t(slice->MacroblockColumns());
  static_assert(size_t(kWorkAreaBytes) >= size_t(kMaxSliceWidth / 8) * size_t(kMaxSliceHeight / 8) * sizeof(MvRecord));
  std::memcpy(boundary, blockMap ? slice->blockMap : slice->clusterMap, records * sizeof(MvRecord));
  SmpTask tasks[kMaxSearchBands];
  for (int i = 0; i < bands; ++i) {
    tasks[i].callback = callback;
    tasks[i].args[0] = intptr_t(slice);
    tasks[i].args[1] = starts[i];
    tasks[i].args[2] = starts[i + 1];
    tasks[i].args[3] = intptr_t(boundary);
    tasks[i].args[4] = argument;
  }
  SmpRunAndWait(tasks, uint32_t(bands));
}

void RunBlockSearch(CSlice* slice, const ZemlPictureSet& prediction, int overlap) {
  const int rows = slice->MacroblockRows();
  if (overlap) {
    SearchBand16(slice, 0, rows, prediction, 1, nullptr);
  } else {
    int starts[kMaxSearchBands + 1];
    const int bands = BlockSearchBands(slice->height, slice->Workers(), starts);
    if (bands == 1) {
      SearchBand16(slice, 0, rows, prediction, 0, nullptr);
    } else {
      RunSearchTasks(slice, SearchBandTask, starts, bands, 0);
    }
  }
  slice->mvPass = 1;
}

}  // namespace zeml5
