// CSlice::PlanQuality: the residual potential, the analysis of all blocks in bands on the task
// pool, the frame statistics and the scene-change verdict.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "codec/coding/quant/BlockAnalysis.h"
#include "codec/coding/rate/RateControl.h"
#include "codec/coding/rate/RateMeasures.h"
#include "framework/SmpTaskPool.h"

namespace zeml5 {

namespace {

constexpr int32_t kInitialMaxQuality = 300;
constexpr int32_t kInitialMaxQuantLevel = 15;
// The potential starts at ten seconds of the bitrate.
constexpr int64_t kPotentialSeconds = 10;
// The first frame's index scales with its mean activity against this one.
constexpr int32_t kReferenceActivity = 600;
constexpr int kMaxAnalysisTasks = 4;
// Up to this percentage of intra luma blocks the prediction holds: no scene change.
constexpr int64_t kPredictedLumaIntraPercent = 13;

// The rows of one analysis task: luma block rows and chroma block rows.
struct AnalysisRows {
  int firstLuma, endLuma, firstChroma, endChroma;
};

int AnalyseBandTask(intptr_t bands, intptr_t firstLuma, intptr_t endLuma, intptr_t firstChroma, intptr_t endChroma,
                    intptr_t totals, intptr_t, intptr_t) {
  return AnalyseBand(reinterpret_cast<const AnalysisBand*>(bands), int(firstLuma), int(endLuma), int(firstChroma),
                     int(endChroma), reinterpret_cast<AnalysisTotals*>(totals));
}

// Bands split at even block rows, so that luma pairs stay together: one band inline, two for
// two or three workers, four from four workers on.
int SplitRows(const CSlice& slice, AnalysisRows* rows) {
  const int lumaRows = slice.height / kBlockSide;
  const int chromaRows = slice.samplingType == kSampling420 ? slice.height / kMacroblockSide : lumaRows;
  const int workers = slice.Workers();
  if (workers <= 1) {
    rows[0] = {0, lumaRows, 0, chromaRows};
    return 1;
  }
  const int lumaHalf = 2 * (slice.height / 32);
  const int chromaHalf = 2 * (chromaRows / 4);
  if (workers < 4) {
    rows[0] = {0, lumaHalf, 0, chromaHalf};
    rows[1] = {lumaHalf, lumaRows, chromaHalf, chromaRows};
    return 2;
  }
  const int lumaQuarter = 2 * (lumaHalf / 4);
  const int chromaQuarter = chromaHalf / 2;
  rows[0] = {0, lumaQuarter, 0, chromaQuarter};
  rows[1] = {lumaQuarter, lumaHalf, chromaQuarter, chromaHalf};
  rows[2] = {lumaHalf, lumaHalf + lumaQuarter, chromaHalf, chromaHalf + chromaQuarter};
  rows[3] = {lumaHalf + lumaQuarter, lumaRows, chromaHalf + chromaQuarter, chromaRows};
  return 4;
}

AnalysisTotals AnalyseFrame(CSlice& slice) {
  const bool intraFrame = slice.frameType == kFrameI;
  AnalysisBand bands[kPlanes];
  for (int plane = 0; plane < kPlanes; ++plane) {
    bands[plane] = {&slice, intraFrame ? nullptr : slice.target.planes[plane], slice.source[plane], plane};
  }
  AnalysisRows rows[kMaxAnalysisTasks];
  AnalysisTotals totals[kMaxAnalysisTasks] = {};
  const int tasks = SplitRows(slice, rows);
  if (tasks == 1) {
    AnalyseBand(bands, rows[0].firstLuma, rows[0].endLuma, rows[0].firstChroma, rows[0].endChroma, &totals[0]);
  } else {
    SmpTask work[kMaxAnalysisTasks];
    for (int i = 0; i < tasks; ++i) {
      work[i].callback = AnalyseBandTask;
      work[i].args[0] = reinterpret_cast<intptr_t>(bands);
      work[i].args[1] = rows[i].firstLuma;
      work[i].args[2] = rows[i].endLuma;
      work[i].args[3] = rows[i].firstChroma;
      work[i].args[4] = rows[i].endChroma;
      work[i].args[5] = reinterpret_cast<intptr_t>(&totals[i]);
    }
    SmpRunAndWait(work, uint32_t(tasks));
  }
  for (int i = 1; i < tasks; ++i) {
    for (int plane = 0; plane < kPlanes; ++plane) totals[0].intra[plane] += totals[i].intra[plane];
    totals[0].activitySum += totals[i].activitySum;
    totals[0].squareSum += totals[i].squareSum;
  }
  return totals[0];
}

int Percent(int32_t count, int blocks) { return blocks > 0 ? 100 * count / blocks : 0; }
double PercentOf(int32_t count, int blocks) { return blocks > 0 ? 100.0 * count / blocks : 0.0; }

}  // namespace

void ResetAnalysisState(CSlice* slice) {
  slice->residualPotential = 0;
  slice->NewBl = 0;
  slice->maxQuality = kInitialMaxQuality;
  slice->minQuantLevel = 0;
  slice->maxQuantLevel = kInitialMaxQuantLevel;
  slice->fieldSwitches[0] = 1;
  slice->fieldSwitches[1] = 1;
  slice->sceneCheck = 1;
}

int32_t ResidualPotential(const CSlice& slice) {
  int64_t potential = int64_t(slice.bitrate) * 128 * kPotentialSeconds;
  while (potential > 0 && FiringOverflowRule(slice, potential + slice.mvBytes) != 0) potential = (15 * potential) >> 4;
  return ClampToInt32(std::max<int64_t>(potential, 0));
}

int32_t IntraBlockPercentage(const int32_t intra[kPlanes], int lumaBlocks, int chromaBlocks) {
  return (Percent(intra[kPlaneY], lumaBlocks) + Percent(intra[kPlaneU], chromaBlocks) +
          Percent(intra[kPlaneV], chromaBlocks) + 2) /
         3;
}

int SceneChangeVerdict(const SceneChange& c) {
  const int64_t a0 = c.previousActivity;
  const int64_t a1 = c.activity;
  const int64_t change = RoundRate(double(std::llabs(a0 - a1)) * 200.0 / double(a0 + a1 + 1));
  const double y = PercentOf(c.intra[kPlaneY], c.lumaBlocks);
  const double u = PercentOf(c.intra[kPlaneU], c.chromaBlocks);
  const double v = PercentOf(c.intra[kPlaneV], c.chromaBlocks);
  const int64_t yr = RoundRate(y);
  const int64_t total = RoundRate(y + u + v);
  const bool mostlyIntra = 2 * int64_t(c.intra[kPlaneY]) > c.lumaBlocks ||
                           2 * int64_t(c.intra[kPlaneU]) > c.chromaBlocks ||
                           2 * int64_t(c.intra[kPlaneV]) > c.chromaBlocks;
  if (!c.previousWasI && mostlyIntra) return 1;
  // While the prediction holds for the luma, a change of the mean activity is no scene change:
  // a sharp edge that moves from the border of an 8x8 block into it (a picture moving by steps
  // that are no multiple of 8, as the scaled picture modes make of the full size's) multiplies
  // the mean activity of a flat picture, and the chroma of a sub-pixel step turns flat blocks
  // intra, cheap as they are; an I frame in their place costs several P frames.
  if (yr <= kPredictedLumaIntraPercent) return 0;
  if (change > 50) return 1;
  if (change > 10 && yr + change + RoundRate(u) + RoundRate(v) > 65) return 1;
  if (change > 30 && yr > 5 && total > 7) return 1;
  if (total <= 19) return 0;
  return change >= 4 ? 1 : 0;
}

int CSlice::PlanQuality() {
  residualPotential = ResidualPotential(*this);
  const AnalysisTotals totals = AnalyseFrame(*this);
  const int lumaBlocks = width * height / kBlockValues;
  const int chromaBlocks = uvWidth * uvHeight / kBlockValues;
  prevMeanActivity = meanActivity;
  meanActivity = lumaBlocks > 0 ? totals.activitySum / lumaBlocks : 0;
  // The rescale turns rate control's first guess into one for this picture; a single-pass
  // slice codes at the index its caller fixed.
  if (frameNumber == 0 && frameType == kFrameI && singlePass == 0) {
    quality = std::min(2 * ClampToInt32(int64_t(quality) * meanActivity / kReferenceActivity), maxQuality);
  }
  NewBl = IntraBlockPercentage(totals.intra, lumaBlocks, chromaBlocks);
  if (sceneCheck == 0 || frameType == kFrameI) return 0;
  SceneChange change{prevMeanActivity, meanActivity, {}, lumaBlocks, chromaBlocks, prevFrameType == kFrameI};
  std::copy(totals.intra, totals.intra + kPlanes, change.intra);
  return SceneChangeVerdict(change);
}

}  // namespace zeml5
