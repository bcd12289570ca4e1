/*
 * Turns a target delay into a redundancy choice by searching a delay model. The search starts from
 * profile values and raises the buffer length, then the two redundancy values, then the buffer
 * length again, and falls back to values that fit when one of these steps goes too far. The
 * closing raises have no such fallback, so the result may lie above the target. Each evaluation
 * during the search also hands two packet minimums to the metadata, so the last evaluation decides
 * what stays there.
 */
#include "transport/NetworkTest.h"

#include <algorithm>
#include <cstdio>

#include "framework/Logger.h"
#include "framework/system/SystemLogHook.h"
#include "framework/xml/Profile.h"
#include "transport/MetaPacket.h"

namespace {

constexpr const char* kTag = "NETT";
constexpr int kPacketBytes = 1392;
constexpr int kLatencyStepMs = 100;

struct Redundancy {
  int x, p, latencyMs;
};

// The choice's steps: each compares the model delay of the current values with the target and
// remembers the last values that were below it.
class RedundancySearch {
 public:
  RedundancySearch(int targetMs, NettDelayInputs base, Redundancy start)
      : target_(targetMs), base_(base), v_(start), fit_(start) {}
  int Delay() {
    NettDelayInputs in = base_;
    in.rttX = v_.x;
    in.jitter2Percent = v_.p;
    in.latencyMs = v_.latencyMs;
    return NettRedundancyDelay(in);
  }
  bool Below() {
    const bool below = Delay() < target_;
    if (below) fit_ = v_;
    return below;
  }
  bool Over() { return Delay() > target_; }
  void StartStep() { fit_ = v_; }
  void BackToFit() { v_ = fit_; }
  void Log(const char* step) {
    const int delay = Delay();
    LogPrint(LOG_INFO, LogTimer(), kTag, "%sTEST REDUNDENCY SETTING delay=%dms: RTTx=%d JITTER2=%d VBR=%dms", step,
             delay, v_.x, v_.p, v_.latencyMs);
  }
  Redundancy& Values() { return v_; }
  int Target() const { return target_; }

 private:
  int target_;
  NettDelayInputs base_;
  Redundancy v_;
  Redundancy fit_;
};

// TR2: rounds of one raise of x and three of p; a round past the target is taken back whole.
void RaiseRedundancyInRounds(RedundancySearch& search) {
  Redundancy& v = search.Values();
  search.StartStep();
  while (search.Below()) {
    const Redundancy roundStart = v;
    bool raised = false, over = false;
    if (v.x <= 2) {
      ++v.x;
      raised = true;
      over = search.Over();
      if (!over) search.Below();
    }
    for (int i = 0; i < 3 && !over; ++i) {
      // Starting from 0, p stops at 100 and x at 3; when neither can rise, the round changes
      // nothing and the loop ends.
      if (v.p > 99) continue;
      v.p += 10;
      raised = true;
      over = search.Over();
      if (!over) search.Below();
    }
    if (!raised) break;
    if (over) {
      v = roundStart;
      break;
    }
  }
}

}  // namespace

// The factor 128 is 1024 bits over 8: 3000 kbps gives 384000 / 1392 = 275 packets, fraction
// dropped. The 64-bit product keeps large bitrates from overflowing.
int NettPacketsPerSecond(int kbps) { return static_cast<int>(static_cast<int64_t>(kbps) * 128 / kPacketBytes); }

int NettWindow(int roundTripMs, int kbps) {
  return static_cast<int>(static_cast<int64_t>(roundTripMs) * NettPacketsPerSecond(kbps) / 1000);
}

NettDelay NettDelayOf(const NettDelayInputs& in) {
  const int64_t packet = std::max(in.packetBytes, 1);
  const double frameRate = in.frameRate > 0 ? in.frameRate : 1.0;
  const int64_t ackBytes = static_cast<int64_t>(double(in.ackTimeoutMs) * in.kbps * 1024 * 0.125 / 1000);
  const int64_t bufferBytes =
      static_cast<int64_t>(in.latencyMs / 1000.0 * in.kbps * 1024 * 0.125 * in.jitter2Percent / 100);
  NettDelay out;
  // The division to whole packets comes before the factor: 300 ms at 3000 kbps is 115200 bytes, or
  // 82 packets, so rttX 3 and window 200 give 446.
  out.minJitter1 = static_cast<int>(in.rttX * (ackBytes / packet) + in.window);
  out.minJitter2 = static_cast<int>(bufferBytes / packet);
  const double seconds = double(in.ackTimeoutMs) * in.rttX / 1000 + in.latencyMs / 1000.0 * in.jitter2Percent / 100 +
                         2.0 * in.latencyMs / 1000;
  // Four frame times are the floor of the delay, 160 ms at 25 frames a second.
  const int fourFrames = static_cast<int>(4 * 1000 / frameRate);
  out.delayMs = std::max(static_cast<int>(1000 * seconds), fourFrames);
  return out;
}

int NettRedundancyDelay(const NettDelayInputs& in) {
  const NettDelay delay = NettDelayOf(in);
  SetMetaMinJitter1(delay.minJitter1);
  SetMetaMinJitter2(delay.minJitter2);
  return delay.delayMs;
}

NettChoice NetworkTest_SetRedundency(int targetMs, int packetBytes, double frameRate) {
  LogPrint(LOG_INFO, LogTimer(), kTag, "NetworkTest_SetRedundency TargetMs %d ================= ", targetMs);
  NettDelayInputs base;
  base.window = g_ProfSect.GetInt("MPUDP_CWND", 200);
  base.ackTimeoutMs = g_ProfSect.GetInt("MPUDP_ACK_TO", 300);
  base.kbps = g_ProfSect.GetInt("ABN_BITRATE", 3000);
  base.packetBytes = packetBytes;
  base.frameRate = frameRate;
  // The key holds seconds; a missing or small value starts the search at 300 ms.
  const int latency = std::max(static_cast<int>(g_ProfSect.GetDouble("ABN_VBR", 0) * 1000), 300);
  RedundancySearch search(targetMs, base, Redundancy{0, 0, latency});
  Redundancy& v = search.Values();
  search.Log("TR0-");

  search.StartStep();
  while (search.Below() && v.latencyMs <= 399) v.latencyMs += kLatencyStepMs;
  search.BackToFit();
  search.Log("TR1-");

  RaiseRedundancyInRounds(search);
  search.Log("TR2-");

  const int latencyLimit = targetMs >= 6000 ? 3000 : targetMs / 2;
  // The round search may have remembered values from a round it then took back, so the fit must
  // restart from the current values before BackToFit can be used again.
  search.StartStep();
  while (search.Below() && v.latencyMs < latencyLimit) v.latencyMs += kLatencyStepMs;
  search.BackToFit();
  search.Log("TR3-");

  // Here the raise that crosses the target is kept. Target 2000 with an acknowledgement time of
  // 300 and a start of 300 ms reaches x 2, p 60 and 500 ms (delay 1900); x 3 then gives 2200,
  // which is the result.
  while (search.Delay() < targetMs) {
    if (v.x <= 5) {
      ++v.x;
      if (search.Over()) break;
    }
    v.p += 10;
    if (search.Over()) break;
  }
  while (search.Delay() < targetMs && v.latencyMs <= 7999) v.latencyMs += kLatencyStepMs;

  search.Log("");
  LogPrint(LOG_INFO, LogTimer(), kTag, "================= TargetMs : %d", targetMs);
  char vbr[32];
  snprintf(vbr, sizeof vbr, "%2.2f", v.latencyMs / 1000.0);
  {
    CProfBatch batch(g_ProfSect);
    g_ProfSect.SetInt("JITTER_RTT_X", v.x);
    g_ProfSect.SetInt("JITTER2_PERCENT", v.p);
    g_ProfSect.SetString("ABN_VBR", vbr);
  }
  const int delay = search.Delay();
  LogPrint(LOG_INFO, LogTimer(), kTag, "ABN_VBR =%s (%d)", vbr, delay);
  return NettChoice{v.x, v.p, v.latencyMs, delay};
}
