// PlanSliceFrame: the frame type and the rate plan of a slice's next frame, chosen on the
// video encoder thread before the slices code.
#include "codec/coding/driver/SliceFrame.h"
#include "codec/coding/rate/RateControl.h"

namespace zeml5 {

namespace {

constexpr int32_t kTestModeSearchComplexity = 12;
constexpr int32_t kTestModeQuality = 10;

}  // namespace

int PlanSliceFrame(CSlice* slice, int skip, int forceI) {
  CSlice& s = *slice;
  s.skipRequest.store(0, std::memory_order_relaxed);
  s.overflowFlag.store(0, std::memory_order_relaxed);
  s.reportedBytes = 0;
  s.packetCount = 0;
  InitBufferLevel(slice);
  if (s.frameNumber == 0) s.framesSinceI = s.iFrameInterval + 1;
  if (skip) {
    s.frameType = kFrameS;
    return 0;
  }
  if (forceI || s.forceIFrames || s.frameNumber == 0) {
    s.frameType = kFrameI;
  } else if (s.refreshMode) {
    s.frameType = kFrameR;
  } else {
    s.frameType = s.framesSinceI >= s.iFrameInterval ? kFrameI : kFrameP;
  }
  if (!s.singlePass) {
    s.PlanRate();
    s.plannedQuality = s.quality;
  }
  if (s.testMode) {
    // One frame runs every pass of the motion search.
    s.forceCoarse = 1;
    s.forceBand32 = 1;
    s.fieldMotion = 1;
    s.allowThorough = 1;
    s.overlapPrediction = 0;
    s.searchComplexity = kTestModeSearchComplexity;
    s.quality = kTestModeQuality;
  }
  return 0;
}

}  // namespace zeml5
