// EncodeSliceFrame: coding attempts and passes until the frame fits the rate and packet limits.
//
// An attempt starts with the drop decision and the frame header; a pass plans, quantises and
// codes the residual and asks the rate control what to do with the result. A skip request seen
// at a check point starts a new attempt, which then codes an S frame.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "codec/coding/driver/SliceFrame.h"
#include "codec/coding/packets/FrameHeader.h"
#include "codec/coding/rate/RateControl.h"
#include "codec/coding/rate/RateMeasures.h"
#include "codec/coding/sections/AcCoding.h"
#include "codec/coding/sections/SectionEncoder.h"
#include "codec/coding/sections/ZigZagScan.h"
#include "codec/motion/MotionPart.h"
#include "codec/motion/MotionSearch.h"
#include "framework/Logger.h"
#include "framework/SmpTaskPool.h"

namespace zeml5 {

namespace {

constexpr const char* kTag = "ZEML";
constexpr int kDetailLevel = 2;  // dropped unless the logger keeps details
constexpr int kMaxPasses = 8;
constexpr size_t kReportChars = 1024;
// The pool's workers (all slices') from which the luma section's coder gets a helper.
constexpr int kBinsAheadMinWorkers = 4;

enum class Step { kAttempt, kMotion, kPlanResidual, kQuantise, kFinish, kGiveUp };

int AcSectionBody(intptr_t slice, intptr_t component, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  return EncodeAcSectionTask(reinterpret_cast<CSlice*>(slice), int(component));
}

int LumaAcSectionBody(intptr_t slice, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  return EncodeLumaAcSectionBesideModel(reinterpret_cast<CSlice*>(slice));
}

int LumaBinsAheadBody(intptr_t slice, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  return ModelLumaBinsAhead(reinterpret_cast<CSlice*>(slice));
}

int SideSectionsBody(intptr_t slice, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  CSlice* s = reinterpret_cast<CSlice*>(slice);
  return EncodeSections(s, s->savedBlockInfo);
}

int RebuildPlaneBody(intptr_t slice, intptr_t plane, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  CSlice* s = reinterpret_cast<CSlice*>(slice);
  return s->ReconstructPlane(int(plane), s->current.planes[plane], 0, s->MacroblockRows());
}

// Beside the coding tasks, which read the records: the records stay as they are.
int RebuildPlaneReadOnlyBody(intptr_t slice, intptr_t plane, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                             intptr_t) {
  CSlice* s = reinterpret_cast<CSlice*>(slice);
  return s->ReconstructPlane(int(plane), s->current.planes[plane], 0, s->MacroblockRows(), false);
}

SmpTask Task(SmpCallback body, CSlice* slice, intptr_t argument, int32_t priorityClass) {
  SmpTask task;
  task.callback = body;
  task.priorityClass = priorityClass;
  task.args[0] = intptr_t(slice);
  task.args[1] = argument;
  return task;
}

class FrameDriver {
 public:
  explicit FrameDriver(CSlice& slice) : s_(slice) {}

  int Run() {
    SetUp();
    Step step = Step::kAttempt;
    for (;;) {
      switch (step) {
        case Step::kAttempt:
          step = StartAttempt();
          break;
        case Step::kMotion:
          step = CodeMotion();
          break;
        case Step::kPlanResidual:
          step = PlanResidual();
          break;
        case Step::kQuantise:
          step = CodePass();
          break;
        case Step::kFinish:
          return Finish();
        case Step::kGiveUp:
          s_.totalBytes = 0;
          return 0;
      }
    }
  }

 private:
  bool SkipRequested() const { return s_.skipRequest.load(std::memory_order_relaxed) != 0; }
  int64_t X() const { return BytesPerFrame(s_); }

  void SetUp() {
    pass_ = 0;
    maxPasses_ = s_.singlePass ? 1 : std::clamp(s_.passLimit, 1, kMaxPasses);
    std::fill(std::begin(passQualities_), std::end(passQualities_), 0);
    std::fill(std::begin(passSizes_), std::end(passSizes_), 0);
    s_.UpdateRecycleMap();
  }

  // Step 2: whether this attempt codes an S frame.
  void DropDecision() {
    if (SkipRequested()) {
      s_.frameType = kFrameS;
      return;
    }
    const int64_t x = X();
    const int32_t* r = s_.recentSizes;
    if (x > s_.bufferLevel && s_.rateControl && s_.latency == 0 && s_.dropEnabled) {
      if (r[3] > 1.4 * double(x) || int64_t(r[2]) + r[3] > 2 * x || int64_t(r[1]) + r[2] + r[3] > 3 * x ||
          int64_t(r[0]) + r[1] + r[2] + r[3] > 4 * x) {
        s_.frameType = kFrameS;
        LogPrint(LOG_INFO, LogTimer(), kTag, "DROP: Sl#%i Reason LN2789", s_.sliceIndex);
        return;
      }
    }
    if (s_.bufferLevel < 0 && s_.skipRun < s_.fps && s_.frameNumber != 0 && s_.dropEnabled) {
      s_.frameType = kFrameS;
      LogPrint(LOG_INFO, LogTimer(), kTag, "DROP: Sl#%i Reason LN2794 (Buffer<0)", s_.sliceIndex);
    }
  }

  // Steps 2 and 3: the drop decision and the start of the record.
  Step StartAttempt() {
    DropDecision();
    s_.totalBytes = s_.headerBytes = s_.refreshBytes = s_.mvBytes = s_.residualBytes = s_.assembledBytes = 0;
    PutFrameLength(s_.frameBuffer, 0);
    if (WriteFrameHeader(s_.frameBuffer + kFrameLengthBytes, s_.frameType, s_.width, s_.height, 0) == 0) {
      return Step::kGiveUp;  // a size without a header code, logged
    }
    s_.headerBytes = kSkipFrameBytes;
    if (s_.frameType == kFrameS) {
      s_.totalBytes = s_.headerBytes;
      return Step::kFinish;
    }
    if (SkipRequested()) return Step::kAttempt;
    return s_.frameType == kFrameI ? Step::kPlanResidual : Step::kMotion;
  }

  // The fast path of the motion search: the 16x16 pass, and under buffer pressure (or when
  // forced) the 32-row band search merging every group when the motion part takes more than
  // 30 % of the frame's budget. Returns the motion part's size.
  int32_t FastPathMotion(uint8_t* part) {
    const bool band32 = (s_.searchFlags & kSearchBand32) != 0 && (s_.bufferLevel < 2 * X() || s_.forceBand32);
    LogPrint(kDetailLevel, LogTimer(), kTag, "Sl#%i FastMV + %s MV32 flaf %i MSC=%i", s_.sliceIndex,
             band32 ? "YES" : "NO", (s_.searchFlags & kSearchBand32) ? 1 : 0, s_.searchComplexity);
    s_.PrepareSearchPlanes();
    s_.ExtendReferenceBorders(s_.reference.planes[kPlaneU], s_.reference.planes[kPlaneV]);
    if (s_.overlapPrediction && s_.Workers() <= 1 && !band32) {
      RunBlockSearch(&s_, s_.target, 1);
      return EncodeMvPartAuto(&s_, part);
    }
    RunBlockSearch(&s_, s_.target, 0);
    if (!band32) return s_.EncodeMvPartThreaded(part);
    const int32_t n = EncodeMvPartAuto(&s_, part);
    if (int64_t(n) * 100 > X() * 30 || s_.forceBand32) {
      RunBand32Search(&s_, 1);
      const int32_t merged = s_.EncodeMvPartThreaded(part);
      LogPrint(kDetailLevel, LogTimer(), kTag, "Sl#%i MV32 size %i", s_.sliceIndex, merged);
      return merged;
    }
    s_.PredictAllBlocks();
    return n;
  }

  // The thorough path of the motion search: the 16x16 pass; when its motion part takes less
  // than a tenth of the bitrate (or when forced), the coarse 8x8 pass, whose part is dropped for
  // the 16x16 one when it takes more than 22 % of the bitrate; then, when the motion part takes
  // more than 22 % (or when forced), the 32-row band search, and while the part still takes
  // more than 36 % the clustering at a doubling threshold. Returns the motion part's size.
  int32_t ThoroughPathMotion(uint8_t* part) {
    s_.PrepareSearchPlanes();
    s_.ExtendReferenceBorders(s_.reference.planes[kPlaneU], s_.reference.planes[kPlaneV]);
    RunBlockSearch(&s_, s_.target, 0);
    int32_t n = EncodeMvPartAuto(&s_, part);
    const int64_t b = s_.bitrate;
    const auto share = [&](int32_t bytes) { return KbpsOf(s_, bytes) * 100; };
    if (s_.forceCoarse || KbpsOf(s_, n) * 10 < b) {
      RunCoarseSearch(&s_);
      // A part that did not fit is not kept, and so never put back.
      const bool kept = n >= 0 && n < kMvPartDidNotFit && s_.SaveMvPart(part, n) == n;
      const int32_t coarse = EncodeMvPartAuto(&s_, part);
      if (share(coarse) > b * 22 && kept) {
        n = s_.RestoreMvPart(part);
        s_.PredictAllBlocks();
        return n;
      }
      n = coarse;
    }
    if ((s_.searchFlags & kSearchBand32) == 0 || !(s_.forceBand32 || share(n) > b * 22)) {
      s_.PredictAllBlocks();
      return n;
    }
    RunBand32Search(&s_, 0);
    if (share(n) <= b * 36 || s_.singlePass) return s_.EncodeMvPartThreaded(part);
    n = EncodeMvPartAuto(&s_, part);
    for (int id = 1; share(n) > b * 36; ++id) {
      const int unmerged = ClusterVectors32(&s_, id);
      n = EncodeMvPartAuto(&s_, part);
      LogPrint(kDetailLevel, LogTimer(), kTag, "32x32 clustered !! kbps=%d, percent =%d (id=%i)", int(KbpsOf(s_, n)),
               int(share(n) / std::max<int64_t>(b, 1)), id);
      if (unmerged == 0) break;
    }
    s_.PredictAllBlocks();
    return n;
  }

  // Step 4: the refresh section of an R frame, the search flags and the motion search of the
  // thorough or the fast path with its motion part.
  // Step 5: its size, the fast-motion state and, with psnrOn, the prediction's PSNR.
  Step CodeMotion() {
    s_.refreshBytes = s_.WriteRecycleSection(s_.frameBuffer + s_.headerBytes);
    s_.SetSearchMode(s_.FrameSearchMode());
    uint8_t* part = s_.frameBuffer + s_.headerBytes + s_.refreshBytes;
    const int32_t m = (s_.searchFlags & kSearchThorough) ? ThoroughPathMotion(part) : FastPathMotion(part);
    if (m >= kMvPartDidNotFit) {
      // No residual can follow a motion part that did not fit: the frame is too large.
      s_.mvBytes = 0;
      s_.totalBytes = kMaxFrameBytes;
      passQualities_[std::min(pass_, kMaxPasses - 1)] = s_.quality;
      passSizes_[std::min(pass_, kMaxPasses - 1)] = kMaxFrameBytes;
      ++pass_;
      return Oversize();
    }
    s_.mvBytes = m;
    UpdateFastMotion(&s_, m);
    if (s_.psnrOn) s_.mvPsnr = s_.ComputePsnr(s_.target);
    return SkipRequested() ? Step::kAttempt : Step::kPlanResidual;
  }

  // Step 6.
  Step PlanResidual() {
    ClearOverflowLevel(&s_);
    if (SkipRequested()) return Step::kAttempt;
    if (s_.PlanQuality() == 1 && s_.frameType != kFrameI) {
      SwitchToIFrame();
      return Step::kAttempt;
    }
    return Step::kQuantise;
  }

  void SwitchToIFrame() {
    s_.frameType = kFrameI;
    pass_ = 0;
    maxPasses_ = std::max(maxPasses_, 2);
    s_.PlanRate();
    s_.UpdateRecycleMap();
  }

  uint8_t* ResidualStart() const {
    return s_.frameBuffer + s_.headerBytes + s_.refreshBytes + s_.mvBytes;
  }

  // Steps 7 to 9: one pass over the residual, then the rate control's answer.
  Step CodePass() {
    s_.overflowFlag.store(0, std::memory_order_relaxed);
    if (SkipRequested()) return Step::kAttempt;
    s_.SetupQuantMatrix();
    if (SkipRequested()) return Step::kAttempt;
    count_ = ReorderMapToScan(s_.UsageMap());
    s_.qmCount = int16_t(count_);
    s_.residualBytes = s_.WriteQmatrixSection(count_, ResidualStart());
    s_.assembledBytes = 0;
    s_.sectionBytes = 0;
    s_.PadReference(s_.target, s_.target);
    if (s_.residualBytes < kMaxFrameBytes) CodeResidual();
    if (SkipRequested()) return Step::kAttempt;

    s_.totalBytes = ClampToInt32(int64_t(s_.headerBytes) + s_.refreshBytes + s_.mvBytes + s_.residualBytes +
                                 s_.assembledBytes);
    passQualities_[pass_] = s_.quality;
    passSizes_[pass_] = s_.totalBytes;
    s_.passQuality = s_.quality;
    s_.overPlan = s_.totalBytes > s_.planBits / 8;
    if (s_.psnrOn) s_.residualPsnr = s_.ComputePsnr(s_.current);
    ++pass_;
    s_.overflowFlag.store(0, std::memory_order_relaxed);
    return Decide(s_.HandleOverflow());
  }

  // Step 8.
  void CodeResidual() {
    uint8_t* sections = ResidualStart() + s_.residualBytes;
    if (count_ == 0) {
      RebuildPlanes();
      return;
    }
    memcpy(s_.savedBlockInfo, s_.blockInfo[kPlaneY], s_.RecordCount() * sizeof(BlockRecord));
    const int status = s_.parallel ? CodeSectionsOnPool() : CodeSectionsInTurn();
    s_.assembledBytes = s_.CheckFrameAssembly(sections, status);
    if (!s_.parallel && s_.assembledBytes < kMaxFrameBytes) RebuildPlanes();
  }

  // The AC sections, the side sections and the three reconstructions at once; the luma section,
  // the longest, with a helper that models its bins ahead where processors are to spare (on
  // fewer the helper would take one from the step's other tasks; its task then runs nothing).
  int CodeSectionsOnPool() {
    const bool binsAhead = int(SmpWorkerCount()) >= kBinsAheadMinWorkers;
    if (binsAhead) StartLumaBinsAhead(&s_);
    SmpTask tasks[] = {
        binsAhead ? Task(LumaAcSectionBody, &s_, 0, SMP_CLASS_CRITICAL)
                  : Task(AcSectionBody, &s_, kPlaneY, SMP_CLASS_CRITICAL),
        Task(binsAhead ? LumaBinsAheadBody : nullptr, &s_, 0, SMP_CLASS_FAST),
        Task(AcSectionBody, &s_, kPlaneU, SMP_CLASS_FAST), Task(AcSectionBody, &s_, kPlaneV, SMP_CLASS_FAST),
        Task(RebuildPlaneReadOnlyBody, &s_, kPlaneY, SMP_CLASS_FAST),
        Task(SideSectionsBody, &s_, 0, SMP_CLASS_NORMAL),
        Task(RebuildPlaneReadOnlyBody, &s_, kPlaneU, SMP_CLASS_NORMAL),
        Task(RebuildPlaneReadOnlyBody, &s_, kPlaneV, SMP_CLASS_NORMAL),
    };
    SmpRunMixedAndWait(tasks, uint32_t(std::size(tasks)));
    s_.ClearUncodedQuant();
    return tasks[0].result | tasks[2].result | tasks[3].result | tasks[5].result;
  }

  int CodeSectionsInTurn() {
    for (int component : {kPlaneY, kPlaneU, kPlaneV}) {
      const int status = EncodeAcSectionTask(&s_, component);
      if (status != 0) return status;
    }
    return EncodeSections(&s_, s_.savedBlockInfo);
  }

  void RebuildPlanes() {
    SmpTask tasks[kPlanes];
    for (int plane = 0; plane < kPlanes; ++plane) tasks[plane] = Task(RebuildPlaneBody, &s_, plane, SMP_CLASS_NORMAL);
    if (s_.parallel) {
      SmpRunMixedAndWait(tasks, kPlanes);
    } else {
      for (SmpTask& task : tasks) SmpExecute(task, false);
    }
  }

  // Step 10: the answer to the pass.
  Step Decide(int answer) {
    if (answer == kAccept) return Accepted();
    if (pass_ >= maxPasses_) return Exhausted();
    switch (answer) {
      case kDrop:
        LogPrint(LOG_INFO, LogTimer(), kTag, "Sl#%i DROP selected by Recode control", s_.sliceIndex);
        s_.frameType = kFrameS;
        return Step::kAttempt;
      case kCodeIFrame:
        LogPrint(LOG_INFO, LogTimer(), kTag, "Sl#%i Force I-FRAME Recode", s_.sliceIndex);
        SwitchToIFrame();
        return Step::kAttempt;
      case kRecodeResidual: {
        const int32_t passQuality = passQualities_[pass_ - 1];
        if (passQuality <= s_.quality && count_ <= 1) {
          // Nothing coarser to try: the pass stands, when it fits the record at all.
          if (s_.totalBytes >= kMaxFrameBytes) return Oversize();
          s_.quality = passQuality;
          return Step::kFinish;
        }
        // current holds the pass' reconstruction: predict the frame again under the residual.
        if (s_.frameType != kFrameI) s_.PredictAllBlocks();
        return Step::kQuantise;
      }
      case kFullRecode:
        LogPrint(LOG_INFO, LogTimer(), kTag, "Sl#%i Force Full Re-Code", s_.sliceIndex);
        return Step::kAttempt;
      default:
        return Accepted();
    }
  }

  // Answer 0: the rate control accepts; the buffer rules may still drop the frame.
  Step Accepted() {
    const int64_t size = s_.totalBytes;
    if (s_.frameNumber == 0) return size < kMaxFrameBytes ? Step::kFinish : Oversize();
    const int64_t x = X();
    if (s_.rateControl && s_.latency == 0 && s_.dropEnabled && s_.skipRun < 0.75 * s_.fps) {
      if (size > 12 * x) {
        LogPrint(LOG_INFO, LogTimer(), kTag, "DROP: Sl#%i Reason LN2834", s_.sliceIndex);
        s_.frameType = kFrameS;
        return Retry();
      }
      const int64_t recent = int64_t(s_.recentSizes[0]) + s_.recentSizes[1] + s_.recentSizes[2] + s_.recentSizes[3];
      if (s_.skipRun <= 2 && double(size + recent) / 5 > 1.2 * double(x)) {
        LogPrint(LOG_INFO, LogTimer(), kTag, "DROP: Sl#%i Reason LN2843", s_.sliceIndex);
        s_.frameType = kFrameS;
        return Retry();
      }
    }
    if (size >= kMaxFrameBytes) return Oversize();
    if (!s_.dropEnabled || s_.prevFrameType == kFrameS) return Step::kFinish;
    if ((s_.latency == 0 || int64_t(s_.bufferLevel) - size + s_.lastPSize + s_.lastISize >= 0 ||
         size - s_.bufferLevel <= 512 * int64_t(s_.bitrate)) &&
        s_.bufferLevel >= RoundRate(double(size - 4 * x))) {
      return Step::kFinish;
    }
    if (s_.bitrate >= KbpsOf(s_, size)) return Step::kFinish;
    if (s_.frameType == kFrameP) {
      s_.lastPQuality = s_.passQuality;
      s_.lastPSize = s_.totalBytes;
    } else {
      s_.lastIQuality = s_.passQuality;
      s_.lastISize = s_.totalBytes;
    }
    LogPrint(LOG_INFO, LogTimer(), kTag, "DROP: Sl#%i Reason LN2908 Buff(%i) Byte(%i) Max(%i) Rate(%i) P(%i) I(%i)",
             s_.sliceIndex, s_.bufferLevel, s_.totalBytes, int(x), s_.bitrate, s_.lastPSize, s_.lastISize);
    s_.frameType = kFrameS;
    s_.quality = s_.minQualityP;
    return Retry();
  }

  // O: a pass too large for any record.
  Step Oversize() {
    const int32_t floor = std::max(s_.minQualityI, s_.minQualityP);
    if (s_.quality < floor) {
      s_.quality = floor;
      LogPrint(kDetailLevel, LogTimer(), kTag, "MIN_QUALITY FULL_RECODE");
    } else if (s_.quality == floor && s_.frameType == kFrameP) {
      s_.frameType = kFrameI;
      LogPrint(kDetailLevel, LogTimer(), kTag, "MIN_QUALITY ==I FULL_RECODE");
    } else {
      LogPrint(LOG_INFO, LogTimer(), kTag, "DROP: Sl#%i Reason LN2874 %d bytes", s_.sliceIndex, s_.totalBytes);
      s_.frameType = kFrameS;
      s_.quality = s_.lastIQuality = s_.lastPQuality = floor;
    }
    return Retry();
  }

  // R: a new attempt while passes are left. With the passes used up a dropped frame is still
  // coded as an S frame: the record holds the frame that was dropped, and booking it as S
  // beside an I or P header would leave the decoder's pictures apart from the encoder's.
  Step Retry() {
    if (pass_ < maxPasses_) {
      LogPrint(LOG_INFO, LogTimer(), kTag, "Sl#%i Force Full Re-Code", s_.sliceIndex);
      return Step::kAttempt;
    }
    return s_.frameType == kFrameS ? Step::kAttempt : Exhausted();
  }

  // Step 11.
  Step Exhausted() {
    s_.UpdateFrameStats();
    if (s_.totalBytes < kMaxFrameBytes) return Step::kFinish;
    ReportOverflow();
    if (s_.dropEnabled) {
      s_.frameType = kFrameS;
      return Step::kAttempt;
    }
    return Step::kGiveUp;
  }

  void ReportOverflow() {
    char line[kReportChars];
    size_t used = 0;
    auto append = [&line, &used](const char* format, auto... values) {
      if (used >= sizeof(line)) return;
      const int n = snprintf(line + used, sizeof(line) - used, format, values...);
      if (n > 0) used = std::min(sizeof(line), used + size_t(n));
    };
    append("DROP: Sl#%i FR#%i Overflow %c-Frame %i of %i", s_.sliceIndex, s_.frameNumber, FrameTypeLetter(&s_),
           pass_, maxPasses_);
    for (int i = 0; i < std::min(pass_, kMaxPasses); ++i) {
      if (passSizes_[i] >= kMaxFrameBytes) {
        append(" Q:%i/OVERFLOW ->", passQualities_[i]);
      } else {
        append(" Q:%i/%.1fKB ->", passQualities_[i], passSizes_[i] / 1024.0);
      }
    }
    append(" Plan:%i NBuff:%i \n", s_.planBits / 8, s_.bufferLevel);
    LogPrint(LOG_INFO, LogTimer(), kTag, "%s", line);
  }

  // Step 12.
  int Finish() {
    PutFrameLength(s_.frameBuffer, s_.totalBytes - kFrameLengthBytes);
    if (s_.checksumOn) {
      const ZemlPictureSet& coded = s_.frameType == kFrameS ? s_.reference : s_.current;
      s_.checksum = uint32_t(PictureEnergy(&s_, coded));
    }
    return s_.totalBytes;
  }

  CSlice& s_;
  int pass_ = 0;
  int maxPasses_ = 1;
  int count_ = 0;  // N of the last pass
  int32_t passQualities_[kMaxPasses] = {};
  int32_t passSizes_[kMaxPasses] = {};
};

}  // namespace

int EncodeSliceFrame(CSlice* slice) {
  for (const uint16_t* plane : slice->source) {
    if (plane == nullptr) {
      LogPrint(LOG_ERROR, LogTimer(), kTag, "Sl#%i no source picture", slice->sliceIndex);
      return 0;
    }
  }
  return FrameDriver(*slice).Run();
}

}  // namespace zeml5
