// Booking a coded frame into the rate state: the running averages of the frame types, the
// buffer credit, the statistics of the front end and the averaging window of the quality index;
// then the rotation of the slice's pictures.
#include <algorithm>

#include "codec/coding/rate/RateControl.h"
#include "codec/coding/rate/RateMeasures.h"

namespace zeml5 {

namespace {

void ShiftRecentSizes(CSlice& s, int32_t size) {
  std::copy(s.recentSizes + 1, s.recentSizes + 4, s.recentSizes);
  s.recentSizes[3] = size;
}

// A P or R frame: the running averages over the frames of the averaging window.
void BookInterFrame(CSlice& s, int64_t size) {
  const int64_t window = AveragingFrames(s);
  if (s.interCount > 0 && window > 0) {
    s.lastPQuality = ClampToInt32((int64_t(s.quality) + int64_t(s.lastPQuality) * (window - 1)) / window);
    s.lastPSize = ClampToInt32((size + int64_t(s.lastPSize) * (window - 1)) / window);
  } else {
    s.lastPQuality = s.quality;
    s.lastPSize = ClampToInt32(size);
  }
  ++s.interCount;
  s.qualitySumP += s.quality;
  s.sizeSumP += size;
}

void BookIntraFrame(CSlice& s, int64_t size) {
  ++s.iCount;
  s.qualitySumI += s.quality;
  s.sizeSumI += size;
  s.lastIQuality = s.quality;
  s.lastISize = ClampToInt32(size);
}

// Once the window holds enough frames it shrinks to a few I frame intervals, keeping its mean,
// so that the average follows the stream.
void ShrinkAveragingWindow(CSlice& s) {
  const double fps = RateFps(s);
  const bool full = s.qualityCount >= RoundRate(10.0 * fps) || s.longIFrames > 9;
  if (!full || s.qualityCount < s.iFrameInterval) return;
  const double mean = double(s.qualitySum) / double(s.qualityCount);
  int64_t count = s.qualityCount;
  if (s.longIFrames != 0) count /= s.longIFrames;
  count = std::min<int64_t>(count, s.iFrameInterval);
  count = std::min<int64_t>(count, RoundRate(2.0 * fps));
  count = count <= 1 ? 1 : count / 2;
  s.qualityCount = int32_t(count);
  s.qualitySum = RoundRate(double(count) * mean);
  s.longIFrames = 0;
}

}  // namespace

int UpdateRateStats(CSlice* slice) {
  CSlice& s = *slice;
  const int64_t size = s.totalBytes;
  const bool skipped = s.frameType == kFrameS;
  if (s.frameType == kFrameI) {
    BookIntraFrame(s, size);
    if (s.framesSinceI > RoundRate(RateFps(s))) ++s.longIFrames;
  } else if (!skipped) {
    BookInterFrame(s, size);
  }

  ++s.frameNumber;
  s.bufferLevel = ClampToInt32(int64_t(s.bufferLevel) - size);
  s.bitsSum += 8 * size + 16;
  if (!skipped) {
    s.qualitySumAll += s.quality;
    s.qualitySum += s.quality;
    ++s.qualityCount;
  }
  ShrinkAveragingWindow(s);

  s.prevFrameType = s.frameType;
  if (skipped) {
    ++s.framesSinceI;
    return ++s.skipRun;
  }
  ShiftRecentSizes(s, s.totalBytes);
  s.skipRun = 0;
  if (s.frameType == kFrameI) {
    s.framesSinceI = 1;
    s.refreshState[1] = kRefreshAfterIFrame;
  } else {
    ++s.framesSinceI;
  }
  return 0;
}

void RotatePictures(CSlice* slice) {
  CSlice& s = *slice;
  const bool intra = s.frameType == kFrameI;
  const ZemlPictureSet oldCurrent = s.current;
  s.current = s.second;
  s.second = s.reference;
  s.reference = oldCurrent;
  s.secondRef = intra ? s.reference : s.second;
  s.target = s.current;
  s.prevLastWasI = s.lastWasI;
  s.lastWasI = intra ? 1 : 0;
}

void UpdateRateAfterFrame(CSlice* slice) {
  UpdateRateStats(slice);
  if (slice->frameType != kFrameS) RotatePictures(slice);
}

void CSlice::UpdateFrameStats() {
  const int64_t size = totalBytes;
  if (frameType == kFrameI) {
    BookIntraFrame(*this, size);
    if (interCount > 0) {
      lastPQuality = ClampToInt32(RoundRate(double(qualitySumP) / interCount));
      lastPSize = ClampToInt32(sizeSumP / interCount);
    }
  } else {
    BookInterFrame(*this, size);
  }
  ShiftRecentSizes(*this, totalBytes);
}

void InitBufferLevel(CSlice* slice) {
  CSlice& s = *slice;
  if (s.bufferLevel == kBufferLevelUnset) s.bufferLevel = TruncRate(double(s.bitrate) * 128.0 * s.latency * 0.5);
  if (s.latency != 0) {
    const int32_t buffer = TruncRate(double(s.bitrate) * 128.0 * s.latency);
    if (buffer < s.bufferLevel) s.bufferLevel = buffer;
  }
}

void ClearOverflowLevel(CSlice* slice) {
  slice->overflowLevel = 0;
  slice->prevAssembled = 0;
}

}  // namespace zeml5
