#include "capture/video/VideoEncoderRules.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "framework/system/SystemLogHook.h"

namespace {

constexpr int kNoIntraDistance = 100000000;
constexpr int kMaxWorkersPerSlice = 4;
constexpr int kMinPlannedKbps = 31;
constexpr int kOneFrameBytes = 128;
constexpr int kLateSendMarginMs = 10;
constexpr double kEffortLoadLimit = 0.8;

void AddLine(std::vector<FrameRuleLine>& lines, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void AddLine(std::vector<FrameRuleLine>& lines, int level, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  lines.push_back({level, text});
}

// The motion-search effort the queue allows: the fuller the queue between the audio delay and
// the queue limit, the less effort.
int ComplexityForQueue(int queueLimit, int audioDelay, int queued) {
  const int f = std::max(queueLimit - (audioDelay - 1), 0);
  const int q = queued - (audioDelay - 1);
  if (q >= f - f / 8) return 1;
  if (q >= 3 * f / 4) return 2;
  if (q >= f / 2 - f / 10) return 7;
  if (q >= f - 75 * f / 100) return 9;
  return 12;
}

// The part of a delay skip's delay that is long: the network (2), the input queue (3) or both (4).
int DelaySkipReason(double bufferSeconds, double netDelay, double queueSeconds) {
  if (netDelay >= bufferSeconds && netDelay > queueSeconds) return kDropNetworkStall;
  if (queueSeconds >= bufferSeconds && queueSeconds > netDelay) return kDropInputQueue;
  return kDropDelay;
}

// The line of a delay skip names the part of the delay that is long.
void LogDelaySkip(std::vector<FrameRuleLine>& lines, const FrameRulesInput& in, double netDelay, double queueSeconds) {
  const int reason = DelaySkipReason(in.bufferSeconds, netDelay, queueSeconds);
  if (reason == kDropNetworkStall) {
    AddLine(lines, LOG_WARNING, "DROP: (%i) frame#%i Network stall NetDelay(%2.3fs) >= CodecBUFF(%2.3fs), StatBitrate(%iK)",
            kDropNetworkStall, in.frameNumber, netDelay, in.bufferSeconds, in.statKbps);
  } else if (reason == kDropInputQueue) {
    AddLine(lines, LOG_WARNING,
            "DROP: (%i) frame#%i Input queue overflow VBUFF(%2.3fs) >= CodecBUFF(%2.3fs), CPUspeed %u%%",
            kDropInputQueue, in.frameNumber, queueSeconds, in.bufferSeconds, unsigned(in.cpuSpeedPercent));
  } else {
    AddLine(lines, LOG_WARNING,
            "DROP: (%i) frame#%i Total delay NetDelay(%2.3fs (%iKB)) + VBUFF(%2.3fs) - MIN_VID(%2.3fs) >= "
            "CodecBUFF(%2.3fs)",
            kDropDelay, in.frameNumber, netDelay, in.sendBytes / 1024, queueSeconds,
            in.fps > 0 ? in.audioDelay / in.fps : 0.0, in.bufferSeconds);
  }
}

// The send buffer's delay above its share of the buffer time takes a part of the rate basis.
int RateAfterSendDelay(int basis, int bufferMs, int sendDelayMs) {
  if (bufferMs > 100 && sendDelayMs > 3 * bufferMs / 4) return 7 * basis / 10;
  if (bufferMs > 100 && sendDelayMs > bufferMs / 2) return 8 * basis / 10;
  if (bufferMs > 100 && sendDelayMs > bufferMs / 3) return 9 * basis / 10;
  return basis;
}

// The effective bitrate under bitrate control, from the rate basis.
int PlannedEffectiveKbps(const FrameRulesInput& in, int basis) {
  const int e = in.previousKbps;
  const int bufferMs = int(in.bufferSeconds * 1000);
  const int h = in.sendDelayMs + 1;
  int n;
  if (in.sendBytes == 0) {
    n = std::max(basis, 4 * e / 3);
  } else {
    const int k = (e + 3 * RateAfterSendDelay(basis, bufferMs, h)) / 4;
    if (in.sendBytes < in.packetSize) {
      n = std::max(k, 4 * e / 3);
    } else if (in.sendBytes == in.packetSize) {
      n = k;
    } else {
      n = std::max(k, 3 * in.statKbps / 4);
    }
  }
  // Stuffing fills the link: what it carries is all the rate there is.
  if (in.stuffing) n = std::min(n, 4 * in.statKbps / 3);
  return std::min(in.targetKbps, n);
}

}  // namespace

int CpusPerSlice(int cpuCount, int sliceCount) {
  const int c = cpuCount;
  const int s = sliceCount;
  if (s <= 0) return std::min(c, kMaxWorkersPerSlice);
  if (c / s > 3) return kMaxWorkersPerSlice;
  if (s <= 4) return c / s + c % s;
  const int half = s / 2;
  return (c / 2) / half + (c / 2) % half;
}

int FramesPerRefresh(int maxIFrameDistance) {
  if (maxIFrameDistance == kNoIntraDistance) return 299;
  return std::max(maxIFrameDistance - 1, 1);
}

int FreeSpaceBytes(double bufferSeconds, int targetKbps, int audioKbps, int plannedKbps, double efficiency,
                   double fps, int predictedBytes, int sendBytes) {
  if (bufferSeconds == 0) {
    if (fps <= 0) return -sendBytes;
    return int(std::trunc(plannedKbps * 128.0 / fps * 5)) - sendBytes;
  }
  const double x = std::trunc(bufferSeconds * targetKbps * 128.0);
  const double y = bufferSeconds * audioKbps * 128.0;
  int v = int(std::trunc((x - predictedBytes - sendBytes) * efficiency - y));
  if (bufferSeconds > 0.5) v -= sendBytes / 2;
  return v;
}

FrameRulesResult DecideFrame(const FrameRulesInput& in) {
  FrameRulesResult r;
  FrameRulesInput state = in;
  const double fps = in.fps;
  const int a = in.audioDelay;
  const int q = in.queued;
  const int s = in.sendBytes;
  const int frame = in.frameNumber;
  const int target = in.targetKbps;
  const double bytesPerSecond = target * 128.0;
  const bool log = in.logDrops;
  auto marked = [&r] { return r.drop || r.skip; };
  auto linkShort = [&r](int reason) {
    if (r.linkDrop < 0) r.linkDrop = reason;
  };

  // Step 1: how far the stream lags.
  const int bufferFrames = int(std::lround(fps * in.bufferSeconds));
  const double netDelay = bytesPerSecond > 0 ? s / bytesPerSecond : 0.0;
  const int netDelayFrames = int(std::lround(netDelay * fps));
  const double queueSeconds = fps > 0 ? q / fps : 0.0;

  // Step 2: the limits.
  r.delayLimit = std::max(bufferFrames > a + 1 ? bufferFrames : a + 2, 4);
  r.queueLimit = std::min(r.delayLimit <= a + 2 ? a + 3 : r.delayLimit, in.poolSets);

  // Step 3: a failed capture is sent as skip frames; so is a decimated frame set, silently.
  if (in.decimated) {
    r.drop = true;
  } else if (in.captureFailed) {
    if (log) AddLine(r.lines, LOG_WARNING, "DROP: (%i) frame#%i drop caused by CAPTURE fail", kDropCaptureFailed, frame);
    ++r.drops[kDropCaptureFailed];
    r.drop = true;
  }

  // Step 4: too long a delay skips the frame; the line names the part that is long.
  if (std::max(netDelayFrames + q - a, 0) >= r.delayLimit) {
    r.skip = true;
    ++r.drops[kDropDelay];
    if (DelaySkipReason(in.bufferSeconds, netDelay, queueSeconds) == kDropNetworkStall) linkShort(kDropNetworkStall);
    if (log) LogDelaySkip(r.lines, in, netDelay, queueSeconds);
  }

  // Step 5: the room left in the capture queue.
  const int room = r.queueLimit - q;
  r.queueSlack = room <= 0 ? 1 : room == 1 ? 3 : 2 * room;

  // Step 6: the search effort.
  r.searchComplexity = ComplexityForQueue(r.queueLimit, a, q);
  if (in.maxSearchComplexity <= 0) {
    r.searchComplexity = 1;
    r.searchEnabled = false;
  } else {
    r.searchComplexity = std::min(r.searchComplexity, in.maxSearchComplexity);
  }
  r.effortAllowed = in.cpuLoad <= kEffortLoadLimit;

  // Step 7: the rate basis. At start-up and while the send buffer is empty the target counts.
  int basis = in.statKbps;
  if (std::min(0.5, in.bufferSeconds) * fps > in.framesSinceReset || in.sendDelayMs + 1 <= 9) {
    r.clearPreviousNotCoded = true;
    state.previousNotCoded = false;
    basis = std::max(in.statKbps, target);
  }
  if (in.zarp && !in.stuffing) {
    r.enableStuffing = true;
    state.stuffing = true;
    AddLine(r.lines, LOG_INFO, "Stuffing automatically ENABLED for ZARP !");
  }
  if (!state.stuffing) basis = target;

  // Step 8: the effective bitrate.
  r.bitrateControl = !in.bitrateControlOff && !in.bandwidthTest && (in.networkSend || !in.recording);
  r.effectiveKbps = r.bitrateControl ? PlannedEffectiveKbps(state, basis) : target;

  // Step 9: the coded and planned rates, and what the queued frames will add.
  r.codedKbps = int(r.effectiveKbps * in.efficiency);
  r.plannedKbps = int(r.effectiveKbps * in.efficiency - in.audioKbps);
  const double predictedBytes =
      fps > 0 ? std::max(0.0, std::trunc((q - a) * in.smoothedSentKbps / fps * 128)) : 0.0;
  const int predicted = int(predictedBytes);
  const int bufferMs = int(in.bufferSeconds * 1000);
  auto logNetBuffer = [&] {
    AddLine(r.lines, LOG_WARNING,
            "DROP:  netBuffSize=%dB effBR=%dKbps statBR=%dKbps Delay: cap=%uB netTS=%.3fsec netBR=%.3fsec "
            "fullPredicted=%.3fsec",
            s, r.effectiveKbps, in.statKbps, unsigned(predicted), in.sendDelayMs / 1000.0, netDelay,
            bytesPerSecond > 0 ? (predicted + s) / bytesPerSecond : 0.0);
  };

  // Step 10: no rate for a picture.
  if (!in.offline && r.plannedKbps <= kMinPlannedKbps) {
    if (log && !marked()) {
      AddLine(r.lines, LOG_WARNING, "DROP: (%i) Drop frame#%i forced by BitrateControl due PlanBitrate(%dKbps)<0",
              kDropBitrate, frame, r.plannedKbps);
      logNetBuffer();
    }
    ++r.drops[kDropBitrate];
    // Stuffing fills the link, so its measured rate is what it carries: below the target, the link
    // and not the settings left no rate.
    if (r.bitrateControl && state.stuffing && 4 * in.statKbps / 3 < target) linkShort(kLinkShortOfRate);
    r.plannedKbps = 0;
    r.skip = true;
  }

  // Step 11: the free space of the stream buffer.
  r.freeSpace = FreeSpaceBytes(in.bufferSeconds, target, in.audioKbps, r.plannedKbps, in.efficiency, fps, predicted, s);
  if (in.bufferSeconds != 0 && r.freeSpace < kOneFrameBytes) {
    if (log && !marked()) {
      const int full = int(std::trunc(in.bufferSeconds * target * 128.0));
      AddLine(r.lines, LOG_WARNING,
              "DROP: (%i) frame#%i forced by PacketShaping due pci->FreeSpace(%d)<OneFrame(%d)  prevWasDropFrame=%d",
              kDropPacketShaping, frame, r.freeSpace, kOneFrameBytes, state.previousNotCoded ? 1 : 0);
      AddLine(r.lines, LOG_WARNING, "DROP  BR: target=%d new=%d old=%d eff=%d stat=%d", target, r.effectiveKbps,
              in.previousKbps, r.codedKbps, in.statKbps);
      AddLine(r.lines, LOG_WARNING,
              "DROP NET: byTS=%dms byBytes=%dms should=%dms ResendQ=%d  VBR Full=%dB Curr %d%% NetBuff=%dB",
              in.sendDelayMs, int(netDelay * 1000), bufferMs, in.resendQueue, full,
              full > 0 ? int(int64_t(s) * 100 / full) : 0, s);
      AddLine(r.lines, LOG_WARNING, "DROP  cCapDelay_bytes=%d (%dfr) FullDelay=%dms MaxBufBytes=%d delay=%d\n",
              predicted, q - a, bytesPerSecond > 0 ? int((predicted + s) * 1000 / bytesPerSecond) : 0, full,
              netDelayFrames);
    }
    ++r.drops[kDropPacketShaping];
    linkShort(kDropPacketShaping);
    r.skip = true;
  }

  // Step 12: a send buffer late by more than 10 ms twice in a row.
  r.netDelayFrames = 0;
  if (r.bitrateControl && in.sendDelayMs + 1 > bufferMs + kLateSendMarginMs) {
    r.netDelayFrames = in.netDelayFrames + 1;
    if (r.netDelayFrames >= 2) {
      r.freeSpace = 0;
      if (log && !marked()) {
        AddLine(r.lines, LOG_WARNING, "DROP: (%i) Drop frame#%i forced by BitrateControl due NetDelay(%dms)>10ms+VBR(%dms)",
                kDropBitrate, frame, in.sendDelayMs + 1, bufferMs);
        logNetBuffer();
      }
      ++r.drops[kDropBitrate];
      linkShort(kDropBitrate);
      r.skip = true;
    }
  }

  // Step 13: sound alone.
  if (in.audioOnly) {
    r.freeSpace = 0;
    r.drop = true;
  }

  // Step 14: the console's test drops and skips.
  if (in.imitationDrops > 0) {
    r.usedImitationDrop = true;
    AddLine(r.lines, LOG_NOTICE, "Imitation DROP inserted");
    r.drop = true;
  } else if (in.imitationSkips > 0) {
    r.usedImitationSkip = true;
    AddLine(r.lines, LOG_NOTICE, "Imitation SKIP inserted");
    r.skip = true;
  }
  if (in.offline) r.skip = true;
  return r;
}

std::string LinkDropWarning(int reason, int targetKbps, double bufferSeconds, int groupPackets, uint32_t groupMs) {
  const char* what = reason == kDropPacketShaping ? "packet shaping"
                     : reason == kDropNetworkStall ? "a network stall"
                     : reason == kLinkShortOfRate  ? "the link's rate"
                                                   : "network delay";
  char text[320];
  const int used = snprintf(text, sizeof(text),
                            "Frames dropped for %s: the link does not carry the stream at %d kbps within the buffer "
                            "of %.3f s",
                            what, targetKbps, bufferSeconds);
  // A group's repair packets follow it at once: a group longer than the buffer holds the stream.
  if (groupPackets > 0 && groupMs > bufferSeconds * 1000.0 && used > 0 && size_t(used) < sizeof(text)) {
    snprintf(text + used, sizeof(text) - size_t(used),
             "; one error-correction group of %d packets takes %u ms at that rate", groupPackets, unsigned(groupMs));
  }
  return text;
}

CodedFrameResult DecideCodedFrame(const CodedFrameInput& in) {
  CodedFrameResult r;
  const double bytesPerSecond = in.targetKbps * 128.0;
  if (in.codecSkipped) {
    r.reason = kDropCodec;
    if (in.logDrops) {
      AddLine(r.lines, LOG_WARNING, "DROP: (%i) Drop frame#%i selected by codec, VBUFFER=%d", kDropCodec,
              in.frameNumber, in.queued);
    }
    return r;
  }
  const double netSeconds = bytesPerSecond > 0 ? in.sendBytes / bytesPerSecond : 0.0;
  const double frameSeconds = bytesPerSecond > 0 ? double(in.codedBytes) / bytesPerSecond : 0.0;
  if (bytesPerSecond > 0 && netSeconds + frameSeconds > in.bufferSeconds) {
    r.reason = kDropDelay;
    if (in.logDrops) {
      AddLine(r.lines, LOG_WARNING,
              "DROP: (%i) Compressed frame#%i will overflow VBR, Drop selected, VDelay(%ifr) %2.3fs + NDelay %2.3fs "
              "+ Frame %2.3fs > %2.3fs",
              kDropDelay, in.frameNumber, in.queued, in.fps > 0 ? in.queued / in.fps : 0.0, netSeconds, frameSeconds,
              in.bufferSeconds);
    }
    return r;
  }
  if (in.preferQuality && in.averageQuality > in.preferQualityP) {
    r.reason = kDropQuality;
    if (in.logDrops) {
      AddLine(r.lines, LOG_WARNING, "DROP: (%i) frame#%i codecPreferQuality: Average quality (%i) > required (%i)",
              kDropQuality, in.frameNumber, in.averageQuality, in.preferQualityP);
    }
  }
  return r;
}
