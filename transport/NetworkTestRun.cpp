// The staged network test's run: stage 1 finds the smallest round trip at a low bitrate, stage 2
// the bitrate at the maximum with a window of the bandwidth-delay product, stage 3 refines window
// and bitrate; then the redundancy choice. Waits go through the negotiation's clock seam.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "framework/Logger.h"
#include "framework/system/SystemLogHook.h"
#include "framework/xml/Profile.h"
#include "transport/AbnInternal.h"
#include "transport/BandwidthClient.h"
#include "transport/MetaPacket.h"
#include "transport/NetLinkStats.h"
#include "transport/NetworkSettings.h"
#include "transport/NetworkTest.h"

namespace {

constexpr const char* kTag = "NETT";
constexpr int kStages = 8;
// Indexed by stage number. Stage 4 has no time and no repetitions; entering it after stage 3
// brings the remaining time to zero.
constexpr int kStageSeconds[kStages] = {0, 35, 35, 35, 0, 0, 0, 0};
constexpr int kStageRepetitions[kStages] = {0, 1, 2, 2, 0, 0, 0, 0};
constexpr uint32_t kSampleMs = 300;
// This is 83, and the sampling loop includes the bound, so 84 sleeps of 300 ms take about 25
// seconds, less than a 35-second repetition.
constexpr int kMaxSamples = 25 * 1000 / 300;
constexpr int kNoRoundTrip = 8888;
constexpr int kLinkRecords = 32;

void NettLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void NettLog(int level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  AbnLogV(kTag, level, format, arguments);
  va_end(arguments);
}

// The stage clock of one run.
class StageClock {
 public:
  void Begin() { start_ = AbnApp().NowMs(); }
  int Stage() const { return stage_; }
  int& Repeat() { return repeat_; }
  // Moves to the next stage and sets its end, repetition count and published marker. Begin must
  // have run before, because the estimated duration is counted from its start time.
  void StartStage() {
    const uint32_t now = AbnApp().NowMs();
    stage_ = std::min(stage_ + 1, kStages - 1);
    NettLog(LOG_INFO, "starting ABN STAGE#%d", stage_);
    // The stage sits in the ten-thousands, 20000 for stage 2, which leaves the lower digits free
    // for a round trip.
    g_BandwidthTestRunning = stage_ * 10000;
    stageEnd_ = now + uint32_t(kStageSeconds[stage_] * kStageRepetitions[stage_]) * 1000u;
    // One more than the table's count, so stages 2 and 3 allow up to three passes, while the stage
    // end still allows only the time of two, 70 seconds.
    repeat_ = kStageRepetitions[stage_] + 1;
    RestartRepetition();
  }
  void RestartRepetition() {
    const uint32_t now = AbnApp().NowMs();
    repetitionEnd_ = now + uint32_t(kStageSeconds[stage_]) * 1000u;
    UpdateDeadline();
  }
  // 1 when the stage has ended.
  int Step() {
    UpdateDeadline();
    const uint32_t now = AbnApp().NowMs();
    // The signed difference keeps the comparison right when the millisecond counter wraps.
    if (static_cast<int32_t>(now - stageEnd_) >= 0) return 1;
    NettLog(LOG_INFO, "STAGE#%d,%d --------------- rep sec left=%d stage_left=%d", stage_, repeat_,
            Left(repetitionEnd_) / 1000, Left(stageEnd_) / 1000);
    return 0;
  }
  // Adds the full time of the later stages to what is left of this one and publishes the sum to
  // the profile, the negotiation state and the metadata. At the start of stage 1 that is 35 + 70 +
  // 70 = 175 seconds; a stage that ends early shortens the estimate.
  void UpdateDeadline() {
    uint32_t left = Left(stageEnd_);
    for (int s = stage_ + 1; s < kStages && kStageRepetitions[s] != 0; ++s) {
      left += uint32_t(kStageSeconds[s] * kStageRepetitions[s]) * 1000u;
    }
    const uint32_t deadline = AbnApp().NowMs() + left;
    g_ProfSect.SetInt("ABN_ESTDUARTION", static_cast<int>((deadline - start_) / 1000));
    BwctState().secondsLeft = static_cast<int>(left / 1000);
    SetMetaBandwidthFigures(AbnState().maxDelayMs.load(), AbnState().minBitrateKbps.load(),
                            static_cast<int>(left / 1000));
  }

 private:
  static uint32_t Left(uint32_t end) {
    const uint32_t now = AbnApp().NowMs();
    // An end already passed gives 0 instead of a huge unsigned number.
    return static_cast<int32_t>(end - now) > 0 ? end - now : 0;
  }
  int stage_ = 0;
  int repeat_ = 0;
  uint32_t start_ = 0, stageEnd_ = 0, repetitionEnd_ = 0;
};

bool Cancelled() { return AbnState().state.load() == kAbnCancelWord; }

struct IntSetting {
  const char* key;
  int value;
};

// Writes the settings in their order (inside the caller's batch).
void WriteSettings(std::initializer_list<IntSetting> settings) {
  for (const IntSetting& setting : settings) g_ProfSect.SetInt(setting.key, setting.value);
}

// Minimum and maximum get the same window, while cwnd is passed separately because callers use a
// multiple of it. The batch may sit inside a caller's batch, as in the final write.
void WriteWindow(int cwnd, int window, int ackMs) {
  CProfBatch batch(g_ProfSect);
  g_ProfSect.SetInt("MPUDP_CWND", cwnd);
  g_ProfSect.SetInt("MPUDP_ACK_TO", ackMs);
  g_ProfSect.SetInt("MPUDP_CWND_MIN", window);
  g_ProfSect.SetInt("MPUDP_CWND_MAX", window);
  // The send timeout is twice the acknowledgement time but at least 1000: 400 gives 1000, 1200
  // gives 2400.
  g_ProfSect.SetInt("MPUDP_SND_TO", 2 * ackMs < 999 ? 1000 : 2 * ackMs);
}

void Trial() {
  AbnApp().SetSendingEnabled(1);
  AbnApp().RestartOnline();
}

// The running averages of round trip and bitrate over the samples of the stages.
struct Averages {
  long long rttSum = 0;
  int rttCount = 0;
  long long rateSum = 0;
  int rateCount = 0;
  // Zero means no samples yet; callers treat it as a value and apply their own lower bounds.
  int Rtt() const { return rttCount ? static_cast<int>(rttSum / rttCount) : 0; }
  int Rate() const { return rateCount ? static_cast<int>(rateSum / rateCount) : 0; }
};

// Samples one repetition of stage 2 or 3; false when cancelled.
bool SampleRepetition(StageClock& clock, Averages& averages, int* target, bool halve) {
  AbnApplication& app = AbnApp();
  bool discarded = false;
  uint32_t lastSample = app.NowMs();
  for (int samples = 0; samples <= kMaxSamples; ++samples) {
    if (Cancelled()) return false;
    // A state word other than cancel, or the end of the stage, ends the sampling early but still
    // counts as success, so the averages gathered so far are used.
    if (AbnState().state.load() != 0 || clock.Step()) break;
    app.SleepMs(kSampleMs);
    const int rtt = NettScanLinks();
    const int rate = app.SendRateKbps();
    if (rtt != kNoRoundTrip) {
      // The first round trip seen after the restart is dropped. Later ones count only together
      // with a non-zero bitrate, so both averages cover samples taken while data was flowing.
      if (!discarded) {
        discarded = true;
      } else if (rate > 0) {
        averages.rttSum += rtt;
        ++averages.rttCount;
        averages.rateSum += rate;
        ++averages.rateCount;
        BwctState().estimate = averages.Rate();
        lastSample = app.NowMs();
      }
    }
    // Each further 6 seconds without a counted sample halves the caller's target: 3000 becomes
    // 1500, then 750. Advancing lastSample by 6000 instead of setting it to now lets a long gap
    // halve more than once.
    while (halve && app.NowMs() - lastSample > 6000) {
      *target /= 2;
      NettLog(LOG_INFO, "TargetBitrate dropped to %d", std::max(*target, 32));
      app.SetTargetBitrate(std::max(*target, 32));
      lastSample += 6000;
    }
    NettLog(LOG_INFO, "TargetBitrate= %d Suggested Bitrate=%d codecStatBitrate=%d [%d / %d]", *target,
            averages.Rate(), rate, averages.rttCount, samples);
  }
  // Checked again because the cancel word may arrive during the last sleep or be the state that
  // broke the loop.
  return !Cancelled();
}

// Only logs and returns the failure result; the saved settings are put back and the running flags
// cleared by NettRestoreSettings.
int CancelRun() {
  NettLog(LOG_INFO, "- ABN CANCEL (pass %i), restoring ZARP SETTINGS", 0);
  return 0;
}

}  // namespace

int NettScanLinks() {
  // The start value is also a ceiling: an average of 8888 or more is never chosen, so a result of
  // 8888 means no usable link.
  int smallest = kNoRoundTrip;
  for (int i = 0; i < kLinkRecords; ++i) {
    const NetLinkStats& record = LinkStats(i);
    const int rtt = record.rttAverage.load();
    if (record.name[0] != '\0' && rtt > 0 && rtt < smallest) smallest = rtt;
  }
  return smallest;
}

// Each stage hands its round trip, window and bitrate to the next through local variables, while
// progress goes out through the shared state. A cancelled stage returns at once with the active
// flag and the test marker still set, so the caller has to clear them.
int NettRun(int) {
  AbnApplication& app = AbnApp();
  AbnShared& shared = AbnState();
  shared.active = 1;
  // Clears a word left from before; from here on a non-zero state ends the sampling loops.
  shared.state = 0;
  BwctState().secondsLeft = 0;
  BwctState().estimate = 0;
  shared.maxDelayMs = -1;
  shared.minBitrateKbps = -1;
  // Downconversion is switched while encoding is paused.
  app.PauseEncoding();
  app.SetDownconversion(false);
  app.ResumeEncoding();
  {
    CProfBatch batch(g_ProfSect);
    WriteSettings({{"EnableStuffing", 1}});
    app.SetTargetBitrate(64);
    WriteSettings({{"resolution", 3},
                   {"codecRecycleIntraBlock", 1},
                   {"codecHalfFrameRate", 0},
                   {"codecPreferQuality", 0},
                   {"AudioCodec", 2},
                   {"SoundChannels", 1},
                   {"Lowbitrate", 0},
                   {"JITTER_RTT_X", 0},
                   {"JITTER2_PERCENT", 0}});
    app.SetBufferSeconds(0.2);
    WriteSettings({{"MPUDP_MAX_BRT", 0},
                   {"MPUDP_CWND", 400},
                   {"MPUDP_ACK_TO", 3000},
                   {"MPUDP_CWND_MIN", 75},
                   {"MPUDP_CWND_MAX", 45},
                   {"MPUDP_SND_TO", 999000},
                   {"ManualZarp", 1}});
  }
  const int maxBitrate = AbnMaxBitrate();

  // Stage 1: the smallest round trip at a low bitrate.
  StageClock clock;
  clock.Begin();
  clock.StartStage();
  Trial();
  // Stage 1 makes one trial outside a repetition loop, so its count is lowered by hand; it then
  // serves only the log in Step.
  --clock.Repeat();
  Averages averages;
  bool discarded = false;
  // Eleven counted round trips are enough; otherwise the stage end or a state word stops the loop.
  while (averages.rttCount <= 10) {
    if (Cancelled()) return CancelRun();
    if (shared.state.load() != 0 || clock.Step()) break;
    app.SleepMs(kSampleMs);
    const int rtt = NettScanLinks();
    const bool found = rtt != kNoRoundTrip;
    if (found && !discarded) {
      discarded = true;
    } else if (found) {
      averages.rttSum += rtt;
      ++averages.rttCount;
      // The remainder keeps a long round trip from changing the stage digit: 45 ms in stage 1
      // shows as 10045.
      g_BandwidthTestRunning = clock.Stage() * 10000 + averages.Rtt() % 10000;
    }
    NettLog(LOG_INFO, "STAGE#1: Suggested RTT=%d iter_min_rtt=%d rttcount=%d found=%d", averages.Rtt(),
            found ? rtt : 0, averages.rttCount, found ? 1 : 0);
  }
  if (Cancelled()) return CancelRun();

  int minRtt = AbnMargin(averages.Rtt());
  // The window is the packets in flight during one round trip: 100 ms at 3000 kbps gives 27. The
  // clamp below also covers a stage that measured nothing.
  int window = NettWindow(minRtt, maxBitrate);
  if (window < 5) NettLog(LOG_INFO, "====ATTENTION: suggested_cwnd = %d", window);
  window = std::clamp(window, 5, 300);
  g_ProfSect.SetInt("MPUDP_MAX_BRT", 100);
  clock.StartStage();

  // Stage 2: the bitrate at full rate, the window narrowed while the round trip grows.
  int ackMs = std::max(minRtt, 1200);
  // Zero means that no pass has set a best rate yet, which later code tests for.
  int best = 0;
  int target = maxBitrate;
  bool first = true;
  // A pass writes the trial values, restarts, samples and adjusts. With minRtt 100, maximum 3000
  // and 2800 measured, the first pass lowers the target to 2520, sets best to it and cuts the
  // window from 27 to 2. If the second pass measures 2400, the loop ends and best, 2520, is used.
  while (clock.Repeat() > 0) {
    WriteWindow(2 * window, window, ackMs);
    g_ProfSect.SetInt("ABN_BITRATE", 0);
    app.SetTargetBitrate(target);
    clock.RestartRepetition();
    Trial();
    BwctState().estimate = 0;
    Averages rates;
    // Round trips continue the average from stage 1, but the bitrate starts empty, so it describes
    // this pass alone.
    rates.rttSum = averages.rttSum;
    rates.rttCount = averages.rttCount;
    if (!SampleRepetition(clock, rates, &target, true)) return CancelRun();
    averages.rttSum = rates.rttSum;
    averages.rttCount = rates.rttCount;
    NettLog(2, "====OLD min_rtt= %d", minRtt);
    NettLog(2, "====high b/w min_rtt (ignored!)= %d", AbnMargin(averages.Rtt()));
    const int measured = std::min(maxBitrate, rates.Rate());
    // Falling below the best rate ends the search; best, not this target, wins after the loop.
    if (measured < best) {
      target = measured;
      break;
    }
    if (!first && best < measured) best = measured;
    // On the first pass ackMs is at least 1200, so this holds unless minRtt lies from 900 to 1000.
    // After an adjustment ackMs equals minRtt and the test holds again, so the loop then ends by
    // its count or by a falling rate.
    if (ackMs > 1.3 * minRtt + 30 || ackMs <= minRtt + 199) {
      NettLog(LOG_INFO, "====ATTENTION BIG INCREASE!: old_min_rtt = %d min_rtt = %d", ackMs, minRtt);
      const double ratio = std::min(0.8, double(minRtt) / ackMs);
      const int old = target;
      if (first) {
        target = minRtt + 100 < ackMs ? int(measured * 0.9) : measured;
      } else {
        // When ackMs equals minRtt the last case applies and the target probes a tenth higher:
        // 2000 measured gives 2200.
        target = (minRtt + 150 < ackMs && ackMs > 500) ? int(measured * 0.7)
                 : minRtt + 100 < ackMs                 ? int(measured * 0.9)
                                                        : int(measured * 1.1);
      }
      if (best == 0) best = target;
      NettLog(LOG_INFO, "ADJUSTED suggested_bitrate=%d old_suggested_bitrate=%d  max_suggested_bitrate=%d", target,
              old, best);
      const int oldWindow = window;
      window = int(window * ratio);
      NettLog(LOG_INFO, "ADJUSTED suggested_cwnd=%d old_suggested_cwnde=%d", window, oldWindow);
      --clock.Repeat();
      // The next pass writes the measured round trip as its acknowledgement time in place of the
      // cautious start value.
      ackMs = minRtt;
      first = false;
      continue;
    }
    target = measured;
    break;
  }
  // The window narrowed in the loop served only the trials; the result is computed anew from time
  // and rate, 100 ms at 2520 kbps giving 23.
  window = NettWindow(ackMs, best ? best : target);
  if (best) target = best;
  // Changes minRtt only when the loop ended without an adjustment: a minRtt of 950 then becomes
  // 1200.
  minRtt = ackMs;

  int cwnd = 2 * window;
  if (window < 5) {
    NettLog(LOG_INFO, "====ATTENTION: suggested_cwnd = %d", window);
    window = 5;
    cwnd = 10;
  }
  int bitrate = std::min(maxBitrate, target);
  NettLog(2, "STAGE#2====suggested_cwnd=%d,min_rtt=%d, suggested_bitrate=%d", window, minRtt, bitrate);
  WriteWindow(cwnd, window, minRtt);
  app.SetTargetBitrate(bitrate);
  clock.StartStage();

  // Stage 3: refinement.
  int links = 0;
  // A pass is accepted when the measured rate comes close to the requested one; otherwise it
  // widens the window, lowers the rate and tries again.
  while (clock.Repeat() > 0) {
    clock.RestartRepetition();
    Trial();
    BwctState().estimate = 0;
    Averages rates;
    if (!SampleRepetition(clock, rates, &bitrate, false)) return CancelRun();
    for (int i = 0; i < kLinkRecords; ++i) {
      const NetLinkStats& record = LinkStats(i);
      if (record.name[0] == '\0' || record.rttAverage.load() <= 0) continue;
      const int scanned = NettScanLinks();
      // A link at three times the smallest average or more is logged and left out of the count:
      // with 40 ms smallest, 119 counts and 120 does not.
      if (record.rttAverage.load() >= 3 * scanned) {
        NettLog(LOG_INFO, "RTT execption, [%d] rtt_avr=%d rtt_max3=%d rtt_max=%d\n", i, record.rttAverage.load(),
                3 * scanned, record.rttPeak.load());
      } else {
        ++links;
      }
    }
    NettLog(LOG_INFO, "Final Suggested RTT=%d iter_min_rtt=%d ", rates.Rtt(), NettScanLinks());
    NettLog(LOG_INFO, "Final Bitrate=%d codecStatBitrate=%d", rates.Rate(), app.SendRateKbps());
    --clock.Repeat();
    // Without samples in this pass, the average from the earlier stages stands in.
    minRtt = AbnMargin(rates.rttCount ? rates.Rtt() : averages.Rtt());
    int refined = NettWindow(minRtt, rates.Rate());
    // Accepts a rate within about a tenth of the request, 2000 for 2200, or a window of 400 or
    // more, which widening could not raise further.
    if (rates.Rate() >= bitrate / 1.1 || refined > 399) {
      window = std::max(refined, 5);
      if (rates.Rate() > 0) bitrate = rates.Rate();
      NettLog(LOG_INFO, "OK: ABN_REPEAT=%d set CWN to new =%d", clock.Repeat(), window);
      break;
    }
    // Takes one and a half times the larger window, at most 400: 20 refined against 24 current
    // gives 36. The new bitrate is the midpoint, so 1000 measured for 2000 requested gives 1500.
    window = refined < 5 ? 7 : std::min(400, int(std::max(1.5 * refined, 1.5 * window)));
    bitrate = (rates.Rate() + bitrate) / 2;
    NettLog(LOG_INFO, "ABN_REPEAT=%d", clock.Repeat());
    WriteWindow(2 * window, window, minRtt);
    app.SetTargetBitrate(bitrate);
  }

  // The final values.
  NettLog(LOG_INFO, "STAGE#3 RESET suggested_cwnd=%d suggested_bitrate=%d min_rtt]=%d int_count=%d", window, bitrate,
          minRtt, links);
  clock.StartStage();
  const int finalRate = std::min(maxBitrate, bitrate);
  {
    CProfBatch batch(g_ProfSect);
    // The count from the stage's passes scales cwnd alone: below 2 it is the window, from 2 to 5
    // twice, above 5 three times.
    WriteWindow(window * (links > 5 ? 3 : links < 2 ? 1 : 2), window, minRtt);
    app.SetTargetBitrate(finalRate);
    BwctState().estimate = finalRate;
    shared.averagedLatencyMs = 500;
    // The bitrate and the half-second buffer must be stored before the redundancy choice, which
    // reads both keys from the profile as its starting point.
    g_ProfSect.SetInt("ABN_BITRATE", finalRate);
    g_ProfSect.SetString("ABN_VBR", "0.5");
  }
  NetworkTest_SetRedundency(g_ProfSect.GetInt("NetworkTestMaxMs", 2000), app.StreamPacketBytes(), app.StreamFrameRate());
  g_BandwidthTestRunning = 0;
  shared.active = 0;
  // A cancel that arrives during the redundancy choice still turns the run into a failure.
  return Cancelled() ? 0 : 1;
}

int NettRestoreSettings(int mode) {
  // Restore works on this list, so a setting that NettRun changes and that must come back has to
  // be named here, and the object must exist before the first change.
  AbnSavedKeys saved({"TargetBitrate", "EnableStuffing", "BufferSuze", "codecRecycleIntraBlock", "codecHalfFrameRate",
                      "codecPreferQuality", "downconvert", "MPUDP_CWND", "MPUDP_CWND_MIN", "ManualZarp",
                      "MPUDP_CWND_MAX", "MPUDP_ACK_TO", "MPUDP_SND_TO", "JITTER_RTT_X", "JITTER2_PERCENT",
                      "MPUDP_MAX_BRT"});
  g_ProfSect.SetInt("UseMPUDP", 1);
  int result = NettRun(mode);
  AbnApp().StopStream();
  AbnShared& shared = AbnState();
  // The accept word leads to the same restore as a failed run, even when the stages finished.
  if (shared.state.load() == kAbnAcceptWord || result == 0) {
    {
      std::lock_guard<std::recursive_mutex> hold(AbnLock());
      BwctState().estimate = 0;
      NettLog(2, "== ABN, RESTORING ZARP SETTINGS");
      NettLog(2, "== ABN, RESTORING VISUAL SETTINGS");
      const std::optional<std::string> target = saved.Text("TargetBitrate");
      // The bitrate goes through the application as well as the profile, with 1500 when no saved
      // text exists.
      AbnApp().SetTargetBitrate(target ? atoi(target->c_str()) : 1500);
      saved.Restore();
    }
    AbnApp().ResumeEncoding();
    result = 0;
  }
  std::lock_guard<std::recursive_mutex> hold(AbnLock());
  // Read before the state is cleared below, or a cancel would be lost and the result returned as a
  // success.
  const bool cancelled = shared.state.load() == kAbnCancelWord;
  g_BandwidthTestRunning = 0;
  shared.state = 0;
  shared.active = 0;
  return cancelled ? 0 : result;
}
