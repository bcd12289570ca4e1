// Setting a slice context up for a size: geometry, record runs, packet slots, grey pictures,
// motion records and the rate state of a new stream.
#include <algorithm>
#include <cstring>

#include "codec/coding/quant/BlockAnalysis.h"
#include "codec/coding/slices/SliceContext.h"
#include "kernels/SampleKernels.h"

namespace zeml5 {

namespace {

constexpr int32_t kInitialActivity = 400;
constexpr int32_t kNoMotionCost = 131072;
// The reset second vector points one line down: the field vector of the odd lines.
constexpr uint16_t kMvZeroField = kMvZero + 2;

bool HasContext(const CSlice* slice) { return slice != nullptr && slice->pool != nullptr; }

bool SizeWithinLimits(int width, int height) {
  return width >= 0 && height >= 0 && width <= kMaxSliceWidth && height <= kMaxSliceHeight &&
         int64_t(width) * height <= kMaxSlicePixels;
}

// One word per sample of each plane in one buffer: U and V behind Y.
void PointSampleRuns(const CSlice& slice, int16_t* (&planes)[kPlanes]) {
  planes[kPlaneU] = planes[kPlaneY] + ptrdiff_t(slice.width) * slice.height;
  planes[kPlaneV] = planes[kPlaneU] + ptrdiff_t(slice.uvWidth) * slice.uvHeight;
}

void PointPlaneRuns(CSlice& slice) {
  slice.blockInfo[kPlaneU] = slice.blockInfo[kPlaneY] + slice.BlockCount(kPlaneY);
  slice.blockInfo[kPlaneV] = slice.blockInfo[kPlaneU] + slice.BlockCount(kPlaneU);
  PointSampleRuns(slice, slice.coefPlanes);
}

void CopyPictureSets(CSlice& slice) {
  slice.secondRef = slice.second;
  slice.target = slice.current;
}

void SetPacketSlots(CSlice& slice) {
  for (int i = 0; i < kMaxPackets; ++i) slice.packets[i] = slice.packetArea + i * kPacketSlotBytes;
  memset(slice.packetLengths, 0, kMaxPackets * sizeof(int32_t));
  slice.packetCount = 0;
}

// Steps shared by every set-up: geometry checks and fields, cleared maps and records, the
// refresh state of a new stream, cleared stop words, packet slots.
int SetGeometry(CSlice& slice, int width, int height, int samplingType, int rgb, int bitDepth, int keepState) {
  if (!SizeWithinLimits(width, height)) return kErrorSize;
  slice.width = width;
  slice.height = height;
  slice.samplingType = samplingType;
  slice.bitDepth = bitDepth;
  slice.uvWidth = samplingType == kSampling444 ? width : width >> 1;
  slice.uvHeight = samplingType == kSampling420 ? height >> 1 : height;
  if (samplingType < kSampling420 || samplingType > kSampling444) return kErrorSampling;
  slice.rgb = rgb;
  memset(slice.blockMap, 0, size_t(kMaxSlicePixels / kBlockValues) * sizeof(MvRecord));
  PointPlaneRuns(slice);
  memset(slice.blockInfo[kPlaneY], 0, slice.RecordCount() * sizeof(BlockRecord));
  memset(slice.recycleMap, 0, kMaxMacroblocks);
  if (!keepState) {
    slice.refreshState[0] = -1;
    slice.refreshState[1] = 0;
    // No band seen yet: a decoder that joins in mid-sweep must not take its first band end
    // for the start of a sweep.
    slice.bandEnd = -1;
    slice.bandLength = 0;
    slice.refreshEnd = slice.refreshStart = slice.refreshThird = 0.0;
    slice.endEdges = slice.startEdges = slice.thirdEdges = RefreshEdges{};
  }
  slice.overflowFlag.store(0, std::memory_order_relaxed);
  slice.skipRequest.store(0, std::memory_order_relaxed);
  slice.totalBytes = 0;
  SetPacketSlots(slice);
  return 0;
}

void FillPictures(CSlice& slice) {
  for (const ZemlPictureSet* set : {&slice.current, &slice.reference, &slice.second}) FillPictureSet(*set);
}

// A set-up that keeps the pictures greys every sample around their visible rows: motion
// vectors reach margin rows that no border operation fills, and those must read the same in an
// encoder that kept its pictures and in a decoder built afresh. Nothing reaches further than a
// margin from the visible rows (the largest plane has no more room), so the rest of the region
// of a smaller plane is left as it is.
void FillPictureMargins(CSlice& slice) {
  for (const ZemlPictureSet* set : {&slice.current, &slice.reference, &slice.second}) {
    if (set->base16 == nullptr) continue;
    for (int plane = 0; plane < kPlanes; ++plane) {
      uint16_t* region = set->base16 + ptrdiff_t(plane) * kPlaneRegionSamples;
      uint16_t* visible = set->planes[plane];
      const ptrdiff_t before = visible - region;
      const ptrdiff_t samples = ptrdiff_t(slice.PlaneWidth(plane)) * slice.PlaneHeight(plane);
      if (before < 0 || before + samples > kPlaneRegionSamples) continue;
      const ptrdiff_t marginBefore = std::min<ptrdiff_t>(before, kPlaneMarginSamples);
      const ptrdiff_t marginAfter = std::min<ptrdiff_t>(kPlaneRegionSamples - before - samples, kPlaneMarginSamples);
      FillWords(visible - marginBefore, kGrey12Bit, int(marginBefore));
      FillWords(visible + samples, kGrey12Bit, int(marginAfter));
    }
  }
}

// The switches of the motion search: every feature allowed, nothing forced.
void ResetSearchSwitches(CSlice& slice, int keepState) {
  slice.fieldMotion = 1;
  slice.allowFieldChoice = 1;
  slice.allowMeanRemoved = 1;
  slice.allowSecondRef = 1;
  slice.allowBiPred = 1;
  slice.allowBand32 = 1;
  slice.allowThorough = 1;
  if (!keepState) {
    slice.overlapPrediction = 0;
    slice.forceCoarse = 0;
    slice.forceBand32 = 0;
    slice.searchFlags = 0;
  }
}

void ResetMvRecord(MvRecord& record, uint8_t ref, uint8_t level) {
  record.x1 = kMvZero;
  record.y1 = kMvZero;
  record.x2 = kMvZero;
  record.y2 = kMvZeroField;
  record.dual = 0;
  record.ref = ref;
  record.level = level;
  record.cost = kNoMotionCost;
}

}  // namespace

void FillPictureSet(const ZemlPictureSet& set) {
  if (set.base16 != nullptr) {
    for (int plane = 0; plane < kPlanes; ++plane) {
      FillWords(set.base16 + plane * kPlaneRegionSamples, kGrey12Bit, kPlaneRegionSamples);
    }
  }
  if (set.base8 != nullptr) FillBytes(set.base8, kGrey8Bit, kPicture8BitBytes);
}

void ResetMotionRecords(CSlice* slice) {
  const int lumaPixels = slice->width * slice->height;
  for (int i = 0; i < lumaPixels / kBlockValues; ++i) ResetMvRecord(slice->blockMap[i], 0, 0);
  if (slice->clusterMap == nullptr) return;
  for (int i = 0; i < lumaPixels / (kMacroblockSide * kMacroblockSide); ++i) ResetMvRecord(slice->clusterMap[i], 1, 1);
}

void ResetRateState(CSlice* slice) {
  CSlice& s = *slice;
  s.fps = 24.0;
  s.filterFlags = 0;
  s.minQualityI = 300;
  s.minQualityP = 300;
  s.qualityFloor = 0;
  s.refreshMode = 0;
  s.dropEnabled = 1;
  s.iFrameInterval = 100000000;
  s.rateControl = 1;
  s.packetSize = 0;
  s.latency = 5.0;
  s.bitrate = 0;
  s.bufferLevel = kBufferLevelUnset;
  s.quality = 70;
  s.searchComplexity = 0;
  s.searchEnabled = 1;
  s.effortAllowed = 1;
  s.queueSlack = 3;
  s.interlaced = 0;
  s.plannedQuality = 0;
  s.forceIFrames = 0;

  s.planBits = 0;
  memset(s.recentSizes, 0, sizeof(s.recentSizes));
  s.skipRun = 0;
  s.lastIQuality = 3;
  s.lastISize = 0;
  s.lastPQuality = 70;
  s.lastPSize = 0;
  s.iOverflowQuality = 0;
  s.pOverflowQuality = 0;
  s.overflowHold = 0;
  s.overflowLevel = 0;
  s.prevAssembled = 0;
  s.passQuality = 0;
  s.overPlan = 0;
  s.avgQuality = 7;
  s.qualitySum = 7;
  s.longIFrames = 0;
  s.qualityCount = 1;
  s.framesSinceI = 10000000;
  s.passLimit = 3;
  s.fastMotionState = 1;
  s.mvSizeAverage = 0;
  s.savedQuality = 0;
  s.savedLastPQuality = 0;
  s.savedLastPSize = 0;
  s.savedPOverflowQuality = 0;
  memset(s.savedRecentSizes, 0, sizeof(s.savedRecentSizes));
  s.frameNumber = 0;
  s.iCount = 0;
  s.interCount = 0;
  s.lastWasI = 0;
  s.prevLastWasI = 0;
  s.qualitySumAll = s.qualitySumI = s.qualitySumP = 0;
  s.sizeSumI = s.sizeSumP = s.bitsSum = 0;
  s.prevFrameType = kNoFrameType;
}

int SetSliceGeometry(CSlice* slice, int width, int height, int samplingType, int rgb, int bitDepth, int keepState) {
  if (!HasContext(slice)) return kErrorNoContext;
  const int result = SetGeometry(*slice, width, height, samplingType, rgb, bitDepth, keepState);
  if (result != 0) return result;
  if (keepState) {
    FillPictureMargins(*slice);
  } else {
    FillPictures(*slice);
  }
  CopyPictureSets(*slice);
  return 0;
}

int InitEncoderSlice(CSlice* slice, int width, int height, int samplingType, int rgb, int bitDepth, int keepState,
                     ZemlEncoderCB* callback) {
  // A context built for decoding has no encoder buffers: it is no encoder context.
  if (!HasContext(slice) || slice->sectionBuffer == nullptr) return kErrorNoContext;
  const int result = SetGeometry(*slice, width, height, samplingType, rgb, bitDepth, keepState);
  if (result != 0) return result;
  if (keepState) {
    slice->overflowHold = 0;
    FillPictureMargins(*slice);
  } else {
    FillPictures(*slice);
    slice->meanActivity = kInitialActivity;
    slice->prevMeanActivity = kInitialActivity;
    ResetRateState(slice);
    ResetAnalysisState(slice);
  }
  ResetSearchSwitches(*slice, keepState);
  CopyPictureSets(*slice);
  slice->callback = callback;
  memset(slice->source, 0, sizeof(slice->source));
  PointSampleRuns(*slice, slice->transformPlanes);
  ResetMotionRecords(slice);
  return 0;
}

int ClearSliceContext(CSlice* slice) {
  if (slice == nullptr) return kErrorNoContext;
  return SetSliceGeometry(slice, 0, 0, kSampling420, 0, 12, 0);
}

void GetSlicePictureDesc(ZemlPictureDesc* desc, const CSlice* slice, bool previous) {
  // An S frame rebuilds nothing and rotates nothing: the last picture coded or decoded is the
  // reference, while current holds the one from two frames before it.
  const ZemlPictureSet& picture = previous || slice->frameType == kFrameS ? slice->reference : slice->current;
  *desc = ZemlPictureDesc{};
  VideoFrameFormat& format = desc->format;
  format.width = uint32_t(slice->width);
  format.height = uint32_t(slice->height);
  format.sampling = slice->samplingType;
  format.bits = 12;
  format.model = slice->rgb;
  format.range = 0;
  format.transfer = 0;
  desc->rowBytes = desc->stride = 2 * uint64_t(slice->width);
  desc->lines = uint64_t(slice->height);
  desc->chromaStride = 2 * uint64_t(slice->samplingType == kSampling444 ? slice->width : slice->width / 2);
  desc->planeY = reinterpret_cast<uint8_t*>(picture.planes[kPlaneY]);
  desc->planeU = reinterpret_cast<uint8_t*>(picture.planes[kPlaneU]);
  desc->planeV = reinterpret_cast<uint8_t*>(picture.planes[kPlaneV]);
  desc->originY = uint32_t(slice->firstRow);
}

void RequestSkipFrame(CSlice* slice) {
  if (slice == nullptr) return;
  slice->overflowFlag.store(1, std::memory_order_relaxed);
  slice->skipRequest.store(1, std::memory_order_relaxed);
}

}  // namespace zeml5
