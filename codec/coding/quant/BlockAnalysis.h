// The analysis of a frame before it is quantised (CSlice::PlanQuality): how large a residual the
// overflow rules still accept, and for every 8x8 block of the three planes whether it is coded,
// intra or inter, in frame or field order (luma pairs), its activity and its forward transform;
// then the frame's mean activity, its share of intra blocks and the scene-change verdict.
//
// Blocks are analysed in bands of rows that tasks of the pool own alone: a luma pair (the
// upper and lower block of a macroblock column) always falls to one band. Each band adds into
// totals of its own, which the caller adds up after the join, so the results do not depend on
// the number of workers.
#pragma once

#include <cstdint>

#include "codec/coding/slices/BlockRecord.h"
#include "codec/coding/slices/Slice.h"

namespace zeml5 {

// One plane of the frame to analyse. prediction is null in an I frame.
struct AnalysisBand {
  CSlice* slice;
  const uint16_t* prediction;
  const uint16_t* source;
  int plane;
};

// What the bands of one task counted.
struct AnalysisTotals {
  int32_t intra[kPlanes];  // intra blocks per plane
  int32_t activitySum;     // luma activities
  int64_t squareSum;       // their squares
};

// The refresh class of a macroblock refreshed in this frame: coded intra, at a finer level.
constexpr int kRefreshedNow = 3;

// The intra rules compare the residual energy, (sum of squares) >> 8, with these.
constexpr int kIntraEnergy = 313600;
constexpr int kIntraEnergyPerActivity = 2048;
constexpr int kFlatBlockEnergy = 100;
constexpr int kTexturedResidualEnergy = 4096;

// The rate inputs and switches of the analysis at the start of a stream.
void ResetAnalysisState(CSlice* slice);

// The largest residual, in bytes, that the overflow rules accept beside this frame's motion
// part: from ten seconds of the bitrate down by 15/16 until the rules accept (0 if never).
int32_t ResidualPotential(const CSlice& slice);

// Task body: the luma block rows [firstLumaRow, endLumaRow) (even bounds), then the chroma block
// rows [firstChromaRow, endChromaRow) of both chroma planes; stores the three intra counts in
// totals and adds to its activity sums. Returns 0.
int AnalyseBand(const AnalysisBand* bands, int firstLumaRow, int endLumaRow, int firstChromaRow, int endChromaRow,
                AnalysisTotals* totals);

// One block at sampleOffset of the band's planes (rowStride samples per line): activity into
// the record; without intraForced, the residual against the prediction into residualScratch and
// the intra rules; a residual of zero clears Active. Returns the scratch block to transform:
// the source copy for an intra block, else the residual.
const int16_t* AnalyseLumaBlock(bool intraForced, BlockRecord& record, ptrdiff_t sampleOffset, int rowStride,
                                const uint16_t* prediction, const uint16_t* source, int16_t* sourceScratch,
                                int16_t* residualScratch, int quality);

// NewBl: the mean over the three planes of their intra percentages, each truncated.
int32_t IntraBlockPercentage(const int32_t intra[kPlanes], int lumaBlocks, int chromaBlocks);

// What the scene-change verdict compares.
struct SceneChange {
  int32_t previousActivity;  // mean activity of the previous frame
  int32_t activity;          // of this frame
  int32_t intra[kPlanes];
  int lumaBlocks;
  int chromaBlocks;
  bool previousWasI;
};
// 1 when a P or R frame with these figures should rather be coded as an I frame.
int SceneChangeVerdict(const SceneChange& change);

}  // namespace zeml5
