/*
 * Gathers the cost and delay of coded frames and turns them into a periodic block of log lines.
 * EncodeHead calls AddFrame after a frame is coded and Write once Due says the interval is full.
 * Write needs at least one added frame, because it divides by the frame count. It also collects
 * the slice statistics and the drop counters of the video encoder and resets them, so the figures
 * describe one interval, while the drop totals run on.
 */
#include "capture/chain/EncoderReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "capture/CaptureFront.h"
#include "capture/CapturePipeline.h"
#include "capture/ChainState.h"
#include "capture/ProgressMarkers.h"
#include "capture/video/EncoderPsnr.h"
#include "frames/AudioFormat.h"
#include "framework/Logger.h"
#include "framework/system/SystemClock.h"
#include "transport/SendLayer.h"

void EncoderReport::AddFrame(double elapsedSeconds, int queueLength, int searchComplexity) {
  ++frames_;
  maxElapsed_ = std::max(maxElapsed_, elapsedSeconds);
  // Rounded frame by frame to whole milliseconds: 0.0164 s adds 16.
  timeSumMs_ += std::lround(elapsedSeconds * 1000);
  queueSum_ += queueLength;
  queueMax_ = std::max(queueMax_, queueLength);
  const int target = std::max(1, TargetBitrateKbps.load());
  const double fps = std::max(1.0, VideoEncoder()->PictureFormat().rate / 1000.0);
  // A kilobit per second counts as 128 bytes per second: at 8000 kbps, 512000 waiting bytes are
  // 500 ms. The larger of this and the send layer's own estimate is used.
  const double sendDelay = std::max(BytesInSendBuffer() * 1000.0 / (target * 128.0), double(SendBufferDelay()));
  // The head set is the one just coded, so only those behind it add delay: 500 ms and a queue of 4
  // at 50 fps give 0.5 + 3 / 50 = 0.56 s.
  const double latency = sendDelay / 1000 + (queueLength - 1) / fps;
  latencySum_ += latency;
  latencyMax_ = std::max(latencyMax_, latency);
  const int level = searchComplexity <= 0 ? 0 : searchComplexity == 1 ? 1 : searchComplexity <= 3 ? 2
                    : searchComplexity <= 8 ? 3 : 4;
  ++searchLevels_[level];
}

void EncoderReport::Write() {
  g_ProgressVET.store(53);
  CVideoEncoder* encoder = VideoEncoder();
  encoder->SumSliceStats();
  VideoEncoderFigures& figures = VideoFigures();
  const CaptureFormats formats = CaptureFormatsNow();
  const double bufferSeconds = std::max(0.001, codecBufferSizeSeconds.load());
  const double averageLatency = latencySum_ / frames_;
  char mode[64];
  VideoFormatModeText(mode, sizeof(mode), formats.process);
  LogPrint(LOG_INFO, LogTimer(), "MAIN", " ");
  LogPrint(LOG_INFO, LogTimer(), "STRM", "%s %s %ub /%dsl %s %ix%ikHz %s VBR:%.3fs Latency AVE %.3f(%i%%) PEAK %.3f(%i%%)",
           mode, ColorSamplingName(formats.process.sampling), unsigned(formats.stream.bits), encoder->NumSlices(),
           AudioCodecName(formats.audio.codec), int(formats.audio.channels), int(formats.audio.rate / 1000), "UDP",
           bufferSeconds, averageLatency, int(averageLatency * 100 / bufferSeconds), latencyMax_,
           int(latencyMax_ * 100 / bufferSeconds));
  g_ProgressVET.store(54);
  const CaptureFrontState& front = CaptureFront();
  const unsigned maxSets = std::max(1u, front.maxSets.load());
  const uint32_t dropped = figures.droppedFrames.load() + uint32_t(front.noPictureCount.load());
  LogPrint(LOG_INFO, LogTimer(), "NETW", "BR[T:%d P:%d C:%d N:%d]Kbps VBUFF AVG %i(%i%%) PEAK %i%% DROP=%i(%+i)",
           TargetBitrateKbps.load(), figures.plannedKbps.load(), figures.codedKbps.load(), figures.sentVideoKbps.load(),
           int(queueSum_ / frames_), int(queueSum_ * 100 / frames_ / maxSets), int(queueMax_ * 100 / maxSets),
           int(dropped), int(dropped - droppedAtLastReport_));
  droppedAtLastReport_ = dropped;
  g_ProgressVET.store(55);
  // Derived from encode times, so it tells how fast the coder could run, not the rate of the
  // stream: 300 frames in 4800 ms give 62.5.
  const double fpsMeasured = timeSumMs_ > 0 ? frames_ * 1000.0 / double(timeSumMs_) : 0.0;
  LogPrint(LOG_INFO, LogTimer(), "TIME", "FPS~%3.2f FullT %.2fms (max %.2fms) Slices %s", fpsMeasured,
           double(timeSumMs_) / frames_, maxElapsed_ * 1000, encoder->FrameTypeLetters());
  char line[512] = "";
  size_t used = 0;
  for (int reason = 0; reason < kDropReasons; ++reason) {
    // Taking and clearing in one step moves a drop counted meanwhile into the next report. The old
    // total is printed with the new drops beside it, "R2[10+3]", and becomes 13 afterwards.
    const uint64_t fresh = figures.newDrops[reason].exchange(0);
    used += size_t(snprintf(line + used, sizeof(line) - used, "R%i[%lu", reason, (unsigned long)dropTotals_[reason]));
    used += size_t(fresh ? snprintf(line + used, sizeof(line) - used, "+%lu]  ", (unsigned long)fresh)
                         : snprintf(line + used, sizeof(line) - used, "]  "));
    dropTotals_[reason] += fresh;
  }
  if (Offline.load() == 0) LogPrint(LOG_INFO, LogTimer(), "DROP", "%s", line);
  if (PsnrModeOn() && !PsnrFigures().Empty()) {
    LogPrint(LOG_INFO, LogTimer(), "STRM", "PSNR AVG %.2f MIN %.2f", PsnrFigures().Average(), PsnrFigures().Minimum());
  }
  LogPrint(LOG_INFO, LogTimer(), "MAIN", " ");
  encoder->ResetStats();
  // Assigning a fresh object clears the sums and peaks; only the drop totals and the last drop
  // count are carried over.
  EncoderReport next;
  std::copy(std::begin(dropTotals_), std::end(dropTotals_), std::begin(next.dropTotals_));
  next.droppedAtLastReport_ = droppedAtLastReport_;
  *this = next;
}
