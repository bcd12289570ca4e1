// The overflow rules of a coded frame and CSlice::HandleOverflow, which answers a pass that
// broke one. The analysis asks the same rules for the largest residual they accept.
#include <algorithm>
#include <cstdlib>

#include "codec/coding/packets/FrameHeader.h"
#include "codec/coding/rate/RateControl.h"
#include "codec/coding/rate/RateMeasures.h"
#include "framework/Logger.h"

namespace zeml5 {

namespace {

constexpr const char* kTag = "ZEML";
// Details that the logger drops unless it is told to keep them.
constexpr int kDetailLevel = 2;
constexpr int kPacketReserve = 32;
constexpr int64_t kMaxFrameSize = 459000;
constexpr int64_t kSmallestChecked = 16;
// Passes of refresh mode whose residuals differ by no more than this code the same frame.
constexpr int32_t kRefreshSettled = 9;
constexpr int32_t kMaxCap = 300;
// Indices above this tell the overflow report that quality is given up.
constexpr int32_t kLowQualityIndex = 256;

// The quantities the rules compare a frame with.
struct OverflowLimits {
  bool intra;
  int64_t perFrame;  // X
  int64_t buffer;    // B
  int64_t credit;    // bufferLevel
  int64_t held;      // L: what the buffer holds, the credit alone without a buffer
  int64_t share;     // M: the smallest of L and four frames' share (one within a fast-motion
                     // episode)
  int64_t frameCap;  // K

  explicit OverflowLimits(const CSlice& s)
      : intra(s.frameType == kFrameI),
        perFrame(BytesPerFrame(s)),
        buffer(BufferBytes(s)),
        credit(s.bufferLevel) {
    // Without a buffer (latency 0) a bound of 0 would refuse every frame and leave the
    // low-latency rules below unreachable: the credit bounds the frame alone.
    held = buffer != 0 ? std::min(buffer, credit) : credit;
    const int64_t frames = InFastMotionEpisode(s) ? perFrame : 4 * perFrame;
    share = std::min(held, frames);
    if (s.iFrameInterval <= 5) {
      frameCap = 11 * share / 10;
    } else {
      frameCap = intra ? 6 * share : 7 * share / 2;
    }
  }
};

// The largest frame the packetizer carries in packets of the slice's packet size.
int64_t PacketizerLimit(const CSlice& s) { return int64_t(kMaxPackets) * (int64_t(s.packetSize) - kPacketReserve); }

// The weighted recent size: the frame counts three times beside the last four.
int64_t WeightedRecentSize(const CSlice& s, int64_t size) {
  if (s.frameNumber == 0) return size / 3;
  int64_t sum = 3 * size;
  for (int32_t recent : s.recentSizes) sum += recent;
  return sum / 7;
}

// Rules 1 to 4: limits of the packetizer, the record and the buffer, whatever the rate control.
int HardLimitRule(const CSlice& s, const OverflowLimits& limits, int64_t size) {
  if (s.packetSize != 0 && size >= PacketizerLimit(s)) return 1;
  if (size >= kMaxFrameSize) return 2;
  if (size >= limits.credit) return 3;
  const int64_t held = limits.held;
  if (limits.intra ? size >= 3 * held / 4 : size >= 2 * held / 3) return 4;
  return 0;
}

// Rules 7 to 13: the low-latency limits of a frame against its share.
int LowLatencyRule(const CSlice& s, const OverflowLimits& limits, int64_t size, int64_t weighted) {
  const int64_t share = limits.share;
  if (!limits.intra) {
    if (s.quality < 40) {
      const double bits = double(s.bitsSum) + 8.0 * double(size);
      if (s.bitrate < RoundRate(bits * RateFps(s) / (int64_t(s.frameNumber) + 1) / 1024.0) && size > 2 * share) return 7;
    }
    const int64_t limit = weighted > share ? 3 * share - RoundRate(1.5 * double(weighted - share)) : 3 * share;
    if (size > limit) return 8;
    if (size > RoundRate(double(share) * RateFps(s) / 3.0)) return 9;
  } else {
    if (share < weighted ? size > 5 * share - weighted : size > 4 * share) return 10;
    if (size > 6 * share) return 11;
  }
  if (!limits.intra && limits.credit - size < -4 * share) return 12;
  if (limits.credit - size < -8 * share) return 13;
  return 0;
}

// The messages of the rules that report nothing but the slice, by rule number.
constexpr const char* kPlainRuleMessages[14] = {
    nullptr,
    nullptr,
    "Sl#%i Residual potential MAX_FRAME_SIZE Overflow",
    nullptr,
    "Sl#%i Residual potential MAX_BUFFER Overflow",
    nullptr,
    "Sl#%i Residual potential LAST_BYTES Overflow",
    "Sl#%i Residual potential LIMIT Overflow",
    "Sl#%i Residual potential P/R LIMIT Overflow",
    "Sl#%i Residual potential P/R 2 LIMIT Overflow",
    "Sl#%i Residual potential IFR LIMIT Overflow",
    "Sl#%i Residual potential I_FR 2 LIMIT Overflow",
    "Sl#%i Residual potential PER FRAME 4 Overflow",
    "Sl#%i Residual potential MAX_BUFFER 8 Overflow",
};

void LogRule(const CSlice& s, int rule, int64_t size) {
  const OverflowLimits limits(s);
  const int slice = s.sliceIndex;
  const int bytes = ClampToInt32(size);
  if (rule == 1) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "Sl#%i Residual potential Packetizer Overflow (%i > %i)", slice, bytes,
             ClampToInt32(PacketizerLimit(s)));
  } else if (rule == 3) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "Sl#%i Residual potential BUFFER Overflow (%i > %i)", slice, bytes,
             s.bufferLevel);
  } else if (rule == 5) {
    LogPrint(LOG_INFO, LogTimer(), kTag,
             "Sl#%i Residual potential MAX BYTES Overflow (%i > %i (perFr %i planBR %i iFPS %.2f)", slice, bytes,
             ClampToInt32(limits.frameCap), ClampToInt32(limits.perFrame), s.bitrate, RateFps(s));
  } else if (rule > 0 && rule < 14) {
    LogPrint(LOG_INFO, LogTimer(), kTag, kPlainRuleMessages[rule], slice);
  }
}

// Step 1 in refresh mode: a pass whose residual hardly changed would not change on the next.
bool RefreshPassSettled(CSlice& s) {
  if (!s.refreshMode) return false;
  const int32_t previous = s.prevAssembled;
  s.prevAssembled = s.assembledBytes;
  return previous != 0 && s.assembledBytes < kMaxFrameBytes &&
         std::abs(int64_t(s.assembledBytes) - previous) <= kRefreshSettled;
}

// Step 4: the index of the next pass, raised the more the more passes overflowed.
void RaiseQuality(CSlice& s, int overflows, bool hard) {
  int64_t e = s.quality;
  if (hard) {
    s.lastPQuality = std::max(s.lastPQuality, 30);
    e = s.quality + s.quality / 8 + 4 * overflows;
  }
  const bool intraBeyondCap = s.frameType == kFrameI && s.minQualityI <= e;
  s.quality = ClampToInt32(e + e / 4 + (intraBeyondCap ? 4 : 2) * overflows);
}

}  // namespace

int CodecPacketReserve() { return kPacketReserve; }

int FiringOverflowRule(const CSlice& slice, int64_t size) {
  const OverflowLimits limits(slice);
  if (const int rule = HardLimitRule(slice, limits, size)) return rule;
  if (slice.bitrate == 0 || slice.rateControl == 0 || size < kSmallestChecked) return 0;
  if (size > limits.frameCap) return 5;
  const int64_t weighted = WeightedRecentSize(slice, size);
  if (25 * limits.frameCap / 10 < weighted) return 6;
  if (slice.latency != 0) return 0;
  return LowLatencyRule(slice, limits, size, weighted);
}

bool ResidualWouldOverflow(const CSlice* slice, int size, bool verbose) {
  const int rule = FiringOverflowRule(*slice, size);
  if (verbose && rule != 0) LogRule(*slice, rule, size);
  return rule != 0;
}

int CSlice::HandleOverflow() {
  if (RefreshPassSettled(*this)) return kAccept;
  const int64_t size = totalBytes;
  if (FiringOverflowRule(*this, size) == 0) return kAccept;

  const int32_t entryQuality = quality;
  const int32_t cap = std::clamp(frameType == kFrameI ? minQualityI : minQualityP, 0, kMaxCap);
  const int overflows = ++overflowLevel;
  const bool hard = size >= kMaxFrameBytes;
  // Last: the base step and the intra DC base the pass was quantised with.
  LogPrint(kDetailLevel, LogTimer(), kTag,
           "Sl#%i FR#%d Overflow#%i at Q=%d Sizes: Full=%d MV=%d Res=%d (Base=%d AC=%d) - Max=%d mqaulity=%d CCQR: "
           "%i CCQI: %i",
           sliceIndex, frameNumber, overflows, quality, totalBytes, mvBytes, assembledBytes, sectionBytes,
           assembledBytes - sectionBytes, residualPotential, cap, InterQ, IntraQ);
  RaiseQuality(*this, overflows, hard);

  if (quality >= cap && overflows >= 3) {
    if (frameType == kFrameP && skipRun > TruncRate(0.5 * RateFps(*this)) + 1) {
      LogPrint(LOG_INFO, LogTimer(), kTag, "Sl#%i FR#%d Overflow>=3 - Switching to I-Frame", sliceIndex, frameNumber);
      return kCodeIFrame;
    }
    if (!hard && dropEnabled == 0) {
      LogPrint(LOG_INFO, LogTimer(), kTag,
               "Sl#%i FR#%d Overflow with Drop frames disabled - Q=%d res_size=%d pred_limit=%d mqaulity=%d",
               sliceIndex, frameNumber, quality, assembledBytes, residualPotential, cap);
      return kAccept;
    }
    if (overflows >= passLimit) {
      LogPrint(LOG_WARNING, LogTimer(), kTag,
               "Sl#%i FR#%d Overflow dropping frame - EnableLowQuality=%d Q=%d res_size=%d pred_limit=%d mqaulity=%d",
               sliceIndex, frameNumber, quality > kLowQualityIndex ? 1 : 0, quality, assembledBytes,
               residualPotential, cap);
      return kDrop;
    }
  }
  if (frameType == kFrameI) {
    iOverflowQuality = entryQuality;
  } else {
    pOverflowQuality = entryQuality;
    overflowHold = TruncRate((InFastMotionEpisode(*this) ? 0.25 : 0.5) * RateFps(*this));
  }
  return kRecodeResidual;
}

}  // namespace zeml5
