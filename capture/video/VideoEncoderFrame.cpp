// The path every frame takes through the video encoder: the drop and skip decisions, the slice
// plans and rates, the slice run with its wait budget, and the frame statistics.
//
// A drop codes skip frames that are sent (the decoder repeats its picture, the frame sequence
// advances); a skip discards them (nothing is sent). What decides either is in
// VideoEncoderRules: this file gathers the rules' inputs and carries their answers out.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "appliance/ClockRequests.h"
#include "appliance/CpuTopology.h"
#include "capture/CaptureChainSettings.h"
#include "capture/CaptureFront.h"
#include "capture/CaptureStatus.h"
#include "capture/ChainState.h"
#include "capture/ProgressMarkers.h"
#include "capture/video/EncSlice.h"
#include "capture/video/EncoderPsnr.h"
#include "capture/video/SliceLayout.h"
#include "capture/video/VideoEncoder.h"
#include "capture/video/VideoEncoderRules.h"
#include "codec/coding/driver/SliceFrame.h"
#include "codec/coding/packets/FrameHeader.h"
#include "codec/coding/packets/Packetizer.h"
#include "codec/coding/rate/RateControl.h"
#include "codec/coding/slices/SliceContext.h"
#include "frames/Preview.h"
#include "framework/Logger.h"
#include "framework/system/SystemClock.h"
#include "framework/system/SystemProcess.h"
#include "transport/FecLayout.h"
#include "transport/NetworkSettings.h"
#include "transport/SendLayer.h"

namespace {

// EncodeFrame works under lock_: CollectFrameInput copies settings and measurements into one
// struct, DecideFrame answers with drop, skip and rates, and ApplyFrameRules stores them in
// members that the slice planning reads. EncodeSlices then plans, starts and awaits the slices,
// and may still replace a finished picture by skip frames when DropCodedFrame rejects it. The
// stored rate, the delay count and the refresh band feed the next frame, so the order of the calls
// matters. ResetRateState starts that history afresh.
constexpr const char* kTag = "VENC";
constexpr DWORD kWaitStepMs = 2;
constexpr uint32_t kWaitLogIntervalMs = 100;

// The reason indexes the counter array directly, so a result's -1 for "no reason" must be filtered
// out first, as DropCodedFrame does.
void CountDrop(int reason) { VideoFigures().newDrops[reason].fetch_add(1); }

void LogRuleLines(const std::vector<FrameRuleLine>& lines) {
  // The text goes through "%s" because finished rule lines can contain percent signs, such as a
  // CPU speed, which must not be read as a format.
  for (const FrameRuleLine& line : lines) LogPrint(line.level, LogTimer(), kTag, "%s", line.text.c_str());
}

// The format of the slices' rebuilt pictures as they describe them: the coded sampling and
// interlacing at the picture's size, in the codec's 12-bit words.
VideoFrameFormat RebuiltPictureFormat(const CVideoEncoder& e) {
  constexpr uint32_t kRebuiltBits = 12;
  VideoFrameFormat format = e.CodedFormat();
  format.width = e.PictureFormat().width;
  format.height = e.PictureFormat().height;
  format.bits = kRebuiltBits;
  format.mode3d = 0;
  return format;
}

}  // namespace

// The rate is held in thousandths of a frame per second: 59940 gives 59.94.
double CVideoEncoder::FramesPerSecond() const { return requested_.rate * 0.001; }

// DecideFrame sees only this copy, so each shared value is read once per frame and all rules judge
// the same figures even if a setting changes meanwhile.
FrameRulesInput CVideoEncoder::CollectFrameInput(bool captureFailed, bool decimated) const {
  const VideoEncoderFigures& figures = VideoFigures();
  FrameRulesInput in;
  in.fps = FramesPerSecond();
  in.bufferSeconds = codecBufferSizeSeconds.load();
  in.audioDelay = int(CapGetAudioDelay());
  in.poolSets = int(CaptureFront().maxSets.load());
  in.queued = int(CaptureFront().queueLength.load());
  in.statKbps = int(GetSendBitrate());
  // What error correction keeps queued by design (an interleave block, a group's repair packets)
  // is no backlog: counted against the buffer, it would drop frames on a link that carries them.
  in.sendBytes = SendBacklogBytes();
  in.sendDelayMs = int(SendBacklogDelay());
  in.targetKbps = TargetBitrateKbps.load();
  // Last frame's result goes back in: with data waiting in the send buffer, the bitrate control
  // weighs it as one quarter against three quarters of the new basis.
  in.previousKbps = effectiveKbps_;
  in.packetSize = PacketPayloadSize.load();
  in.audioKbps = audioKbps_;
  in.efficiency = payloadEfficiency_;
  in.smoothedSentKbps = smoothedSentKbps_;
  in.framesSinceReset = int(figures.framesSinceReset.load());
  in.frameNumber = SliceCount() > 0 ? slices_[0]->frameNumber : 0;
  in.cpuSpeedPercent = int(CpuGetSpeedPercent());
  in.cpuLoad = CpuGetAverageLoad();
  in.resendQueue = GetResendQueueLength();
  in.maxSearchComplexity = maxSearchComplexity_;
  in.captureFailed = captureFailed;
  in.decimated = decimated;
  in.offline = Offline.load() != 0;
  in.audioOnly = LoadChainAudioSettings().audioOnly != 0;
  in.zarp = g_UseZarp.load() != 0;
  in.stuffing = g_EnableStuffing.load() != 0;
  in.bitrateControlOff = bitrateControlOff_ != 0;
  in.bandwidthTest = g_BandwidthTestRunning.load() != 0;
  in.networkSend = EnableNetworkSend.load() != 0;
  in.recording = IsRecordingToFile() != 0;
  in.logDrops = logDrops_ != 0;
  in.previousNotCoded = previousNotCoded_ != 0;
  in.netDelayFrames = netDelayFrames_;
  in.imitationDrops = figures.imitationDrops.load();
  in.imitationSkips = figures.imitationSkips.load();
  return in;
}

// Must run before EncodeSlices: SetSliceRates hands the queue slack, search effort, planned rate
// and free space stored here to the slices.
void CVideoEncoder::ApplyFrameRules(const FrameRulesResult& rules) {
  VideoEncoderFigures& figures = VideoFigures();
  queueSlack_ = rules.queueSlack;
  frameSearchComplexity_ = rules.searchComplexity;
  searchEnabled_ = rules.searchEnabled ? 1 : 0;
  effortAllowed_ = rules.effortAllowed ? 1 : 0;
  if (rules.clearPreviousNotCoded) previousNotCoded_ = 0;
  // Only switches stuffing on. A false value means that the rules ask for no change, so nothing is
  // cleared here.
  if (rules.enableStuffing) g_EnableStuffing.store(1);
  effectiveKbps_ = rules.effectiveKbps;
  figures.codedKbps.store(rules.codedKbps);
  plannedKbps_ = rules.plannedKbps;
  figures.plannedKbps.store(rules.plannedKbps);
  freeSpace_ = rules.freeSpace;
  netDelayFrames_ = rules.netDelayFrames;
  // The console may have raised the counters since they were read; one is used up.
  if (rules.usedImitationDrop) figures.imitationDrops.fetch_sub(1);
  if (rules.usedImitationSkip) figures.imitationSkips.fetch_sub(1);
  for (int reason = 0; reason < kDropReasons; ++reason) {
    // One frame can meet several rules, and the bitrate reason can even count twice, so the sum
    // over the reasons may exceed the number of lost frames.
    if (rules.drops[reason] > 0) figures.newDrops[reason].fetch_add(uint64_t(rules.drops[reason]));
  }
  LogRuleLines(rules.lines);
  TellLinkDrop(rules);
}

// Frames dropped because the link did not take the stream within the buffer time are said once,
// drop lines or not, whichever rule found it.
void CVideoEncoder::TellLinkDrop(const FrameRulesResult& rules) {
  // A negative linkDrop means that no link rule fired. The flag holds the warning back until
  // ResetRateState clears it.
  if (rules.linkDrop < 0 || linkDropTold_) return;
  linkDropTold_ = true;
  const int targetKbps = TargetBitrateKbps.load();
  const std::string warning = LinkDropWarning(rules.linkDrop, targetKbps, codecBufferSizeSeconds.load(),
                                              g_FecLayout.groupSize.load(), FecGroupMs(targetKbps));
  LogPrint(LOG_WARNING, LogTimer(), kTag, "%s", warning.c_str());
}

// Returns the packet total of the slices, or 0 when there are no slices or the encoder is offline.
// Every return has to leave lock_ first.
int CVideoEncoder::EncodeFrame(int, bool captureFailed, bool decimated) {
  VideoEncoderFigures& figures = VideoFigures();
  // The step numbers rise along the path, so the last one stored tells how far the frame got; a 1
  // that stays means the lock has not been entered.
  g_ProgressPVD.store(1);
  EnterCriticalSection(&lock_);
  g_ProgressPVD.store(2);
  // A codec closed by a switch that failed codes nothing until the rebuild it asked for.
  if (SliceCount() == 0) {
    LeaveCriticalSection(&lock_);
    return 0;
  }
  const FrameRulesInput input = CollectFrameInput(captureFailed, decimated);
  g_ProgressPVD.store(6);
  const FrameRulesResult rules = DecideFrame(input);
  g_ProgressPVD.store(7);
  ApplyFrameRules(rules);
  g_ProgressPVD.store(10);
  // Asked once, so that preparing before the slices and mending the seams after them agree even if
  // the mode changes in between.
  const bool psnr = PsnrModeOn();
  if (psnr && !rules.skip) PsnrPrepareFrame(RebuiltPictureFormat(*this));
  const int notCoded = EncodeSlices(rules.drop, rules.skip);
  previousNotCoded_ = notCoded;
  if (psnr && !notCoded) {
    for (int i = 0; i < SliceCount(); ++i) PsnrFixSeams(slices_[i]->pictureView, slices_[i]->Eye());
  }
  int packets = 0;
  if (input.offline) {
    ResetStats();
    figures.sentVideoKbps.store(0);
  } else {
    // A failed capture is left out of this total; unless the frame set was also decimated,
    // DecideFrame has counted it under its own reason.
    if (notCoded && !captureFailed) figures.droppedFrames.fetch_add(1);
    packets = SlicePacketTotal();
    // Dropped and skipped frames are summed too, so they count in the averages and advance
    // framesSinceReset, which ends the start-up phase of the rate rules.
    SumFrameStats();
  }
  g_ProgressPVD.store(30);
  LeaveCriticalSection(&lock_);
  return packets;
}

bool CVideoEncoder::DropCodedFrame() {
  const CodecSettings& codec = ChainCodecSettings();
  CodedFrameInput in;
  in.fps = FramesPerSecond();
  in.bufferSeconds = codecBufferSizeSeconds.load();
  in.targetKbps = TargetBitrateKbps.load();
  in.sendBytes = SendBacklogBytes();
  in.queued = int(CaptureFront().queueLength.load());
  in.frameNumber = slices_[0]->frameNumber;
  int64_t quality = 0;
  for (int i = 0; i < SliceCount(); ++i) {
    const CEncSlice& s = *slices_[i];
    // One skipped or empty slice condemns the whole picture, since the rules then answer with the
    // codec's own drop reason.
    if (s.frameType == zeml5::kFrameS || s.packetCount <= 0) in.codecSkipped = true;
    in.codedBytes += s.totalBytes;
    quality += s.quality;
  }
  in.averageQuality = int(quality / SliceCount());
  in.preferQuality = codec.preferQuality != 0;
  in.preferQualityP = codec.preferQualityP;
  in.logDrops = logDrops_ != 0;
  const CodedFrameResult result = DecideCodedFrame(in);
  LogRuleLines(result.lines);
  if (result.reason < 0) return false;
  CountDrop(result.reason);
  return true;
}

// Returns 1 when no new picture was coded, for whatever reason. With both drop and skip set, skip
// wins: the packets are discarded and the sequence stands still.
int CVideoEncoder::EncodeSlices(bool drop, bool skip) {
  VideoEncoderFigures& figures = VideoFigures();
  const bool pre = drop || skip;
  g_ProgressPVD.store(11);
  PlanFrames(pre);
  g_ProgressPVD.store(13);
  // Has to come before StartAll, because the running slices feed the previews.
  ConfigurePreviews();
  StartAll();
  g_ProgressPVD.store(14);
  WaitForSlices(pre);
  int notCoded = pre ? 1 : 0;
  if (!pre) {
    if (DropCodedFrame()) {
      notCoded = 1;
      g_ProgressPVD.store(16);
      ReplaceBySkipFrames();
    } else {
      // The refresh band moves on only with a coded picture. After a drop the same columns are
      // planned again, so no part of the picture misses its refresh.
      refresh_.previous = refresh_.current;
      refresh_.current = refresh_.next;
    }
  }
  g_ProgressPVD.store(17);
  // Runs after a possible replacement by skip frames, and before a skip clears the sizes below.
  for (int i = 0; i < SliceCount(); ++i) zeml5::UpdateRateAfterFrame(slices_[i]);
  if (skip) {
    for (int i = 0; i < SliceCount(); ++i) {
      slices_[i]->totalBytes = 0;
      slices_[i]->packetCount = 0;
    }
  } else {
    // Each slice takes one number, base + i: four slices at base 100 use 100 to 103 and the next
    // frame starts at 104. A skip leaves the base alone, so the decoder sees no gap.
    frameSequenceBase_ += SliceCount();
  }
  // A request for an intra frame stays pending through drops and skips until a picture is really
  // coded.
  if (!notCoded && figures.forceIntra.load() > 0) figures.forceIntra.fetch_sub(1);
  g_ProgressPVD.store(20);
  return notCoded;
}

void CVideoEncoder::ReplaceBySkipFrames() {
  // The slices may have sealed their own frames already: the plain types come from the layout.
  const int base = VideoPacketTypeBase(coded_.sampling, SliceCount());
  for (int i = 0; i < SliceCount(); ++i) {
    CEncSlice& s = *slices_[i];
    zeml5::WriteSkipFrame(&s);
    // The base has not advanced yet, so the replacement frames take the sequence numbers planned
    // for the picture they replace.
    zeml5::PacketizeSliceFrame(&s, s.PacketizeSize(), frameSequenceBase_ + i);
    s.packetType = uint8_t(base + i);
    s.SealPackets(s.packetType);
  }
}

void CVideoEncoder::WaitForSlices(bool pre) {
  const int count = SliceCount();
  // The budget is 85 percent of a frame time: at 60 fps 16.67 ms gives 14 ms. Passing it does not
  // end the wait; the loop then polls in steps of 2 ms and may ask for more CPU speed.
  const DWORD budget = DWORD(std::trunc(1000.0 / FramesPerSecond() * 0.85));
  const uint32_t started = timeGetTime();
  // Set one interval back, so that the first late warning is not held up by the log interval.
  uint32_t lastLog = started - kWaitLogIntervalMs;
  bool skipRequested = false;
  for (int done = 0; done < count;) {
    const uint32_t elapsed = timeGetTime() - started;
    const DWORD wait = elapsed < budget ? budget - elapsed : kWaitStepMs;
    const DWORD result = WaitOneDone(wait);
    if (result == WAIT_FAILED) {
      LogPrint(LOG_ERROR, LogTimer(), kTag, "Sync Obj memory corruption %s", "EncodeSlices");
      SystemEmergencyExit("Sync Obj memory corruption");
    }
    if (result == WAIT_OBJECT_0) {
      ++done;
      const int running = count - done;
      // The last one or two slices may use the processors the finished ones left.
      if (shareSliceCpu_ && running >= 1 && running <= 2) {
        // With 8 processors and 4 slices each slice starts with 2 workers; once only 2 still run,
        // 8 / 2 gives them 4 each, which is also the upper limit.
        const int workers = CpusPerSlice(cpuCount, running);
        for (int i = 0; i < count; ++i) slices_[i]->SetWorkers(workers);
      }
      if (pre || skipRequested) continue;
      // One slice skipping makes the whole picture skip: the others stop early.
      for (int i = 0; i < count && !skipRequested; ++i) {
        // The results of a slice still at work are not final, so only finished ones are examined.
        if (TaskPending(i)) continue;
        if (slices_[i]->frameType == zeml5::kFrameS || slices_[i]->packetCount <= 0) skipRequested = true;
      }
      if (skipRequested) {
        // DropCodedFrame later finds the skipped slice and has the whole picture replaced, so
        // further work on the others would be wasted.
        for (int i = 0; i < count; ++i) zeml5::RequestSkipFrame(slices_[i]);
      }
      continue;
    }
    // Reached when the wait ran out with no slice finishing. With four slices, none ready asks for
    // the highest speed, one ready for more speed, and two or more for nothing.
    int ready = 0;
    for (int i = 0; i < count; ++i) ready += TaskPending(i) ? 0 : 1;
    if (!CpuIsFullSpeed()) {
      if (ready == 0) {
        CpuRequestWarpSpeed("Frame time");
      } else if (ready < count / 2) {
        CpuRequestMoreSpeed("Slice time");
      }
    }
    const uint32_t now = timeGetTime();
    if (now - started > 4 * budget && now - lastLog >= kWaitLogIntervalMs) {
      lastLog = now;
      LogPrint(LOG_WARNING, LogTimer(), kTag, "Wait timed out Wait %ums Total %ums Slices ready %i of %i",
               unsigned(wait), unsigned(now - started), ready, count);
      // The heading takes 17 characters and an entry such as " R12" four, so the buffer holds
      // every slice while the indices stay below 100.
      char mask[kCapacity * 4 + 32] = "Slice Ready mask:";
      size_t used = strlen(mask);
      for (int i = 0; i < count; ++i) {
        // R marks a slice whose task is still pending, s one that has finished.
        used += size_t(snprintf(mask + used, sizeof(mask) - used, " %c%i", TaskPending(i) ? 'R' : 's', i));
      }
      LogPrint(LOG_WARNING, LogTimer(), kTag, "%s", mask);
    }
  }
  frameWaitTotalMs_ += timeGetTime() - started;
}

// The previews follow the coded picture; the slices feed them only while one collects.
void CVideoEncoder::ConfigurePreviews() {
  if (!ChainCodecSettings().livePreview) {
    previewWantsPictures_ = 0;
    return;
  }
  VideoFrameFormat format = coded_;
  format.width = requested_.width;
  format.height = requested_.height;
  double ratio = format.height ? double(format.width) / format.height : 0.0;
  // For class 0 the pixel ratio is ignored: the option alone chooses between 16:9 and 4:3.
  if (ResolutionClass(format.width, format.height) == 0) ratio = ChainOptionsNow().sd16by9 ? 16.0 / 9.0 : 4.0 / 3.0;
  PreviewConfigure(format, SliceCount(), nullptr, ratio);
  previewWantsPictures_ = PreviewBusy();
}

void CVideoEncoder::PlanFrames(bool pre) {
  VideoEncoderFigures& figures = VideoFigures();
  const CodecSettings& codec = ChainCodecSettings();
  // With these distances an intra frame is forced again for every frame, which outweighs the
  // countdown in EncodeSlices.
  if (codec.maxIFrameDistance <= 1 || (codec.maxIFrameDistance == 2 && intraRefresh_ != 0)) {
    figures.forceIntra.store(1);
    intraForcedSinceOpen_ = 1;
  }
  // The inner division is between integers, so only whole block columns count: a width of 1920
  // gives 120, and 1366 gives 85.
  const double cols = int(coded_.width) / 16;
  refresh_.next = std::min(cols, refresh_.current + refresh_.step);
  // Both marks must have reached the right edge. With 120 columns and a distance of 31 the step is
  // 120 / 30 = 4: the band ends at 120, one more coded frame moves previous there too, and the
  // next plan starts again at 0 with next at 4.
  if (refresh_.previous >= cols && refresh_.current >= cols) {
    // The step is worked out again here, so a changed distance takes effect with the next pass.
    refresh_.step = refresh_.next = cols / FramesPerRefresh(codec.maxIFrameDistance);
    refresh_.current = 0;
    // The start of a pass forces an intra frame only if none has been forced yet; later passes
    // rely on the moving band.
    if (!intraForcedSinceOpen_) {
      figures.forceIntra.store(1);
      intraForcedSinceOpen_ = 1;
    }
  }
  // The rates must be in the slices before PlanSliceFrame uses them. A frame already dropped or
  // skipped leaves the slices' previous values in place.
  if (!pre) SetSliceRates();
  const int base = VideoPacketTypeBase(coded_.sampling, SliceCount());
  for (int i = 0; i < SliceCount(); ++i) {
    zeml5::PlanSliceFrame(slices_[i], pre ? 1 : 0, figures.forceIntra.load());
    slices_[i]->packetType = uint8_t(base + i);
  }
}

void CVideoEncoder::SetSliceRates() {
  const int count = SliceCount();
  if (count == 0) return;
  // Every slice plans from the history of the whole picture.
  auto shareMean = [&](auto member) {
    int64_t sum = 0;
    for (int i = 0; i < count; ++i) sum += slices_[i]->*member;
    using Value = std::remove_reference_t<decltype(slices_[0]->*member)>;
    // Rounds to the nearest whole number: 10, 11, 11 and 11 average 10.75, and each slice gets 11.
    const Value mean = Value(std::llround(double(sum) / count));
    for (int i = 0; i < count; ++i) slices_[i]->*member = mean;
  };
  auto shareMax = [&](auto member) {
    auto maximum = slices_[0]->*member;
    for (int i = 1; i < count; ++i) maximum = std::max(maximum, slices_[i]->*member);
    for (int i = 0; i < count; ++i) slices_[i]->*member = maximum;
  };
  shareMean(&zeml5::CSlice::iCount);
  shareMean(&zeml5::CSlice::interCount);
  shareMean(&zeml5::CSlice::skipRun);
  shareMean(&zeml5::CSlice::qualitySumAll);
  shareMean(&zeml5::CSlice::qualitySumI);
  shareMean(&zeml5::CSlice::qualitySumP);
  shareMean(&zeml5::CSlice::sizeSumI);
  shareMean(&zeml5::CSlice::sizeSumP);
  shareMean(&zeml5::CSlice::bitsSum);
  // These two take the maximum, not the mean: the longest distance counts for all slices, and a
  // flag set in one slice is set in all.
  shareMax(&zeml5::CSlice::framesSinceI);
  shareMax(&zeml5::CSlice::lastWasI);

  const CodecSettings& codec = ChainCodecSettings();
  // In mode 1 the slices cover two picture heights; without the doubling their shares would add up
  // to 2 and twice the planned rate would be spent.
  const int totalHeight = int(coded_.height) * (coded_.mode3d == 1 ? 2 : 1);
  const int workers = CpusPerSlice(cpuCount, count);
  int filters = (codec.enableMinMaxF ? 16 : 0) | (codec.enableSoftF ? 32 : 0);
  if (codec.enableOdctF && count == 1) filters |= 128;
  for (int i = 0; i < count; ++i) {
    zeml5::CSlice& s = *slices_[i];
    const double share = totalHeight > 0 ? double(s.height) / totalHeight : 0.0;
    // Rate and free space are split by height: a slice of 272 lines out of 1080 gets 2014 of 8000
    // kbps, cut to a whole number.
    s.bitrate = int32_t(plannedKbps_ * share);
    s.bufferLevel = int32_t(freeSpace_ * share);
    s.SetWorkers(workers);
    s.parallel = cpuCount > 0 ? 1 : 0;
    s.packetSize = PacketPayloadSize.load();
    s.searchComplexity = frameSearchComplexity_;
    s.searchEnabled = searchEnabled_;
    s.effortAllowed = effortAllowed_;
    s.queueSlack = queueSlack_;
    s.interlaced = coded_.interlaced != 0 ? 1 : 0;
    s.latency = codecBufferSizeSeconds.load();
    s.fps = FramesPerSecond();
    s.minQualityI = codec.preferQuality ? codec.preferQualityI : 300;
    s.minQualityP = codec.preferQuality ? codec.preferQualityP : 300;
    s.iFrameInterval = codec.maxIFrameDistance;
    s.refreshMode = intraRefresh_;
    // The refresh band in block columns: where it ends now, where it ended in the last frame
    // and in the one before.
    s.refreshEnd = refresh_.next;
    s.refreshStart = refresh_.current;
    s.refreshThird = refresh_.previous;
    s.filterFlags = filters;
    s.rateControl = 1;
    s.testMode = debugMode_;
  }
}

void CVideoEncoder::ResetRateState() {
  VideoEncoderFigures& figures = VideoFigures();
  ResetStats();
  // From zero, the rate rules take at least the target as their basis for the first half second,
  // or for the buffer time if that is shorter: 30 frames at 60 fps.
  figures.framesSinceReset.store(0);
  figures.lastQuality.store(0);
  figures.secondQuality.store(0.0);
  figures.sendBufferFreeShare.store(0.0);
  previousNotCoded_ = 0;
  linkDropTold_ = false;
  sentBytesSinceSample_ = 0;
  // The same slack that DecideFrame gives when one place is left in the queue.
  queueSlack_ = 3;
  const CodecSettings& codec = ChainCodecSettings();
  const int period = FramesPerRefresh(codec.maxIFrameDistance);
  // An offset beyond the period would put the starting column below zero.
  if (refreshStartOffset_ > period) refreshStartOffset_ = 0;
  const double cols = int(coded_.width) / 16;
  refresh_.step = cols / period;
  // With offset 0 all marks stand at the right edge, so the first PlanFrames begins a new pass at
  // once. An offset of 15 in a period of 30 starts in the middle, at column 60 of 120.
  refresh_.current = refresh_.next = refresh_.previous = cols * (1.0 - double(refreshStartOffset_) / period);
  // PlanFrames and SetSliceRates use this copy, so a changed setting waits for the next reset.
  intraRefresh_ = codec.recycleIntraBlock;
}

void CVideoEncoder::SumFrameStats() {
  VideoEncoderFigures& figures = VideoFigures();
  const int count = SliceCount();
  if (count == 0) return;
  int64_t quality = 0;
  int slowest = 0;
  int fastest = 2147483647;
  for (int i = 0; i < count; ++i) {
    const CEncSlice& s = *slices_[i];
    typeLetters_[i] = zeml5::FrameTypeLetter(&s);
    quality += s.quality;
    qualityTotal_ += s.quality;
    interQualityTotal_ += s.lastPQuality;
    intraQualityTotal_ += s.lastIQuality;
    const int ms = s.LastTaskMs();
    sliceTimeTotals_[i] += ms;
    slowest = std::max(slowest, ms);
    fastest = std::min(fastest, ms);
  }
  // Ends the letters as a string, so the array needs one place more than there are slices.
  typeLetters_[count] = 0;
  const int last = int(quality / count);
  figures.lastQuality.store(last);
  const double fps = std::max(1.0, FramesPerSecond());
  // A running mean over about one second: at 60 fps an old mean of 300 and a new value of 360 give
  // (59 * 300 + 360) / 60 = 301. The floor of 1 fps keeps the weight of the old mean from going
  // negative.
  figures.secondQuality.store(((fps - 1) * figures.secondQuality.load() + last) / fps);
  ++complexityHistogram_[std::clamp(frameSearchComplexity_, 0, 12)];
  // Slice 0 speaks for all, since SetSliceRates gives every slice the same flag.
  if (frameSearchComplexity_ > zeml5::kEffortCappedSearchMode && slices_[0]->effortAllowed != 0) ++highEffortFrames_;
  slowestMs_ = slowest;
  fastestMs_ = fastest;
  slowestMax_ = std::max(slowestMax_, slowest);
  fastestMin_ = std::min(fastestMin_, fastest);
  slowestTotal_ += slowest;
  fastestTotal_ += fastest;
  spreadTotal_ += slowest - fastest;
  figures.framesSinceReset.fetch_add(1);
}

// Leaves framesSinceReset alone; ResetRateState clears that itself. EncodeFrame also calls this
// for each offline frame.
void CVideoEncoder::ResetStats() {
  for (char& letter : typeLetters_) letter = 0;
  qualityTotal_ = interQualityTotal_ = intraQualityTotal_ = 0;
  for (int64_t& total : sliceTimeTotals_) total = 0;
  slowestMs_ = fastestMs_ = slowestMax_ = 0;
  // The minimum starts at the largest int so that the first frame's time replaces it; a 0 would
  // stay for good.
  fastestMin_ = 2147483647;
  slowestTotal_ = fastestTotal_ = spreadTotal_ = 0;
  highEffortFrames_ = 0;
  for (int& cell : complexityHistogram_) cell = 0;
  frameWaitTotalMs_ = 0;
  for (int64_t& sum : sliceCounterSums_) sum = 0;
}

void CVideoEncoder::SumSliceStats() {
  // Walks the whole array, not just SliceCount() entries, hence the test for empty places.
  for (CEncSlice* slice : slices_) {
    if (!slice) continue;
    // Reading and clearing are one atomic step, so a count added by a running slice lands either
    // in this sum or in the next one.
    for (int k = 0; k < kSliceCounters; ++k) sliceCounterSums_[k] += slice->counters[k].exchange(0);
  }
}
