// The negotiation over Zarp: the stream runs at the maximum bitrate with stuffing on while the
// achieved send rate and the transport's latency estimate are averaged, once or pass by pass
// through the levels of "oneclick.xml".
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/system/SystemLogHook.h"
#include "framework/xml/Profile.h"
#include "framework/xml/XmlDocument.h"
#include "framework/xml/XmlTyped.h"
#include "transport/AbnInternal.h"
#include "transport/BandwidthClient.h"
#include "transport/MetaPacket.h"
#include "transport/NetworkSettings.h"

namespace {

constexpr int kLowestBitrate = 64;
constexpr int kStandardDefinitionLimitKbps = 5000;
// Also the size of the sample arrays, so the window length must not exceed it.
constexpr int kWindowMax = 60;
// In seconds: a pass that sends nothing at all is given up after this many, whatever "fast_abn"
// says.
constexpr int kQuickExitWithoutRate = 10;
constexpr const char* kRule = "---------------------------------------------";

// kNext covers more than a skip: a pass that missed its limits returns it, and so does the single
// pass of a run without a levels file, whose estimate still counts.
enum class PassEnd { kNext, kAccepted, kCancelled };

// The levels file, when the mode uses one.
class OneClickFile {
 public:
  // A mode without a row in the table, such as 5, keeps firstLevel_ at 0, and Used() then sends
  // the run down the path without a file.
  OneClickFile(int mode) {
    if (mode <= 0) return;
    static const struct {
      int mode, level;
    } kFirstLevel[] = {{1, 1}, {2, 2}, {3, 2}, {4, 5}, {7, 7}};
    for (const auto& row : kFirstLevel) {
      if (row.mode == mode) firstLevel_ = row.level;
    }
    const std::string path = AbnApp().PresetFolder() + "/oneclick.xml";
    // A failure here does not end the run: every value then falls back to its default, "start"
    // reads as -1, and ReadLevel turns that into one last level with a single pass.
    if (CXmlDoc::Open(&document_, path.c_str()) != 0 || !document_.GetRoot()) {
      AbnLog(LOG_INFO, "oneclick: %s is not readable, its levels read as absent", path.c_str());
    }
  }
  bool Used() const { return firstLevel_ > 0; }
  int FirstLevel() const { return firstLevel_; }
  // Builds the section name from kind and number, so "latency" and 2 read from "latency_2". The
  // fallback travels as text because the reader works on strings.
  int Value(const char* kind, int number, const char* attribute, int fallback) {
    char section[32];
    snprintf(section, sizeof section, "%s_%d", kind, number);
    char fallbackText[16];
    snprintf(fallbackText, sizeof fallbackText, "%d", fallback);
    char text[32];
    ReadXmlString(section, attribute, fallbackText, text, sizeof text, &document_);
    return atoi(text);
  }

 private:
  CXmlDoc document_;
  int firstLevel_ = 0;
};

// One level's limits and the passes it tries.
struct Level {
  int number = 0;
  int start = 0, end = 0;
  // -1 means no limit. An estimate of 0 or more is above that minimum, and a negative maximum
  // delay switches the quick exit off.
  int minBitrate = -1, maxDelay = -1;
  int rttx = 4, jitter2 = 400;
  bool last = true;
};

// Without a levels file the defaults stand: one pass, number 0, and no level after it.
Level ReadLevel(OneClickFile& file, int number, int target) {
  Level level;
  level.number = number;
  if (!file.Used()) return level;
  level.start = file.Value("latency", number, "start", -1);
  level.end = file.Value("latency", number, "end", -1);
  // Caps the required rate at 90% of the rate under test. For a target of 3000, a file value of
  // 4000 becomes 2700, while 500 stays 500.
  level.minBitrate = std::min(static_cast<int>(0.9 * target), file.Value("latency", number, "min_bitrate", 0));
  level.maxDelay = file.Value("latency", number, "max_latency", 0);
  level.rttx = file.Value("latency", number, "rttx", -1);
  level.jitter2 = file.Value("latency", number, "jitter2", -1);
  AbnLog(LOG_INFO, "TEST ABN SETTING: %d %d min_bitrate=%d max_latency=%d", level.start, level.end, level.minBitrate,
         level.maxDelay);
  // The list of levels ends at the first one without a "start". That level still runs pass 0, with
  // no limits of its own.
  level.last = level.start == -1;
  if (level.last) {
    level.start = level.end = 0;
    level.minBitrate = level.maxDelay = -1;
    level.rttx = 4;
  }
  const bool middle = number >= 2 && number <= 6;
  // -1 asks for the level's default: 1 for level 1, 2 for levels 2 to 6, 0 for level 7. The jitter
  // line below works the same way with 100, 150 and 0.
  if (level.rttx == -1) level.rttx = number == 1 ? 1 : middle ? 2 : number == 7 ? 0 : 4;
  if (level.jitter2 == -1) level.jitter2 = number == 1 ? 100 : middle ? 150 : number == 7 ? 0 : -1;
  return level;
}

// The one-second samples of send rate and latency.
class SampleWindow {
 public:
  // At least two samples, and no more than the arrays hold.
  explicit SampleWindow(int length) : length_(std::clamp(length, 2, kWindowMax)) {}
  // Adds a sample; the averaged latency after it.
  void Add(int rate, int latency, double buffer) {
    // A sample joins the window unless the latency has fallen by more than 2000 ms or to less than
    // half the average. An average of 1000 followed by 400 starts afresh, since 2 * 400 is below
    // 1000; old samples would otherwise hide the improvement.
    if (sampled_ && latency + 2000 >= averagedLatency_ && 2 * latency >= averagedLatency_) {
      // Shifts the window one place to the front, dropping the oldest sample. The ranges overlap,
      // which std::copy allows when the destination begins before the source.
      std::copy(rates_ + 1, rates_ + length_, rates_);
      std::copy(latencies_ + 1, latencies_ + length_, latencies_);
      rates_[length_ - 1] = rate;
      latencies_[length_ - 1] = latency;
    } else {
      AbnLog(LOG_INFO, "Reseting avarage latency/bitarte!! ABN_VBR=%d EstimatedLatency=%d",
             static_cast<int>(buffer * 1000), latency);
      // The new sample fills the whole window, so the averages below need no count of valid
      // entries, even after the first sample.
      std::fill(rates_, rates_ + length_, rate);
      std::fill(latencies_, latencies_ + length_, latency);
    }
    sampled_ = true;
    // Summed in 64 bits, so that large samples cannot overflow the total.
    long long rateSum = 0, latencySum = 0;
    for (int i = 0; i < length_; ++i) {
      rateSum += rates_[i];
      latencySum += latencies_[i];
    }
    estimate_ = static_cast<int>(rateSum / length_);
    // Taking the smaller value shows a drop at once and a rise only gradually. With five samples
    // of 100, a 600 gives 200, the mean; a following 100 gives 100 although the mean is still 200.
    averagedLatency_ = std::min(latency, static_cast<int>(latencySum / length_));
  }
  int Estimate() const { return estimate_; }
  int AveragedLatency() const { return averagedLatency_; }

 private:
  int length_;
  bool sampled_ = false;
  int estimate_ = 0;
  int averagedLatency_ = 0;
  int rates_[kWindowMax] = {};
  int latencies_[kWindowMax] = {};
};

class ZarpMeasurement {
 public:
  // Both sets of keys are saved here, before Run writes its first trial value. The visual set is
  // restored after every run, the Zarp set only after a cancel.
  explicit ZarpMeasurement(int mode)
      : mode_(mode),
        file_(mode),
        visual_({"TargetBitrate", "EnableStuffing", "BufferSuze", "codecRecycleIntraBlock", "codecHalfFrameRate",
                 "codecPreferQuality", "downconvert"}),
        zarp_({"MPUDP_CWND", "MPUDP_CWND_MIN", "ManualZarp", "MPUDP_CWND_MAX", "MPUDP_ACK_TO", "MPUDP_SND_TO", "FEC"}) {}
  int Run();

 private:
  PassEnd RunPass(const Level& level, int pass);
  PassEnd EndPass(const Level& level, int pass, const SampleWindow& window, int lastLatency);
  void Finish();
  // Keeps the countdown in the shared state and the one in the metadata the same.
  void Publish(const Level& level, int secondsLeft) {
    BwctState().secondsLeft = secondsLeft;
    SetMetaBandwidthFigures(level.maxDelay, level.minBitrate, secondsLeft);
  }

  int mode_;
  OneClickFile file_;
  AbnSavedKeys visual_;
  AbnSavedKeys zarp_;
  int target_ = 0;
  bool accepted_ = false;
  bool cancelled_ = false;
  int averagedLatency_ = 0;
};

// Tries one set of transport settings: writes them, restarts the stream, then samples once a
// second until the time is up, a decision word arrives or the quick exit applies.
PassEnd ZarpMeasurement::RunPass(const Level& level, int pass) {
  AbnApplication& app = AbnApp();
  AbnShared& shared = AbnState();
  AbnLog(LOG_WARNING, "pass = %d..[%d]..%d", level.start, pass, level.end);
  // Taken before the settings are written and the stream restarts, so that work counts against the
  // pass's time.
  const uint32_t deadline = app.NowMs() + static_cast<uint32_t>(std::max(g_ProfSect.GetInt("ABN_TIME", 60), 0)) * 1000u;
  app.PauseEncoding();
  if (file_.Used()) {
    const int vbrMs = file_.Value("pass", pass, "VBR", 100);
    // A negative "VBR" in the file marks a pass to be left out; nothing has been written for it
    // yet.
    if (vbrMs < 0) return PassEnd::kNext;
    // The batch ends with this block, before the buffer is read back and the stream restarts with
    // the new values.
    CProfBatch batch(g_ProfSect);
    g_ProfSect.SetInt("AudioCodec", 2);
    g_ProfSect.SetInt("SoundChannels", 1);
    g_ProfSect.SetInt("Lowbitrate", 0);
    app.SetBufferSeconds(vbrMs / 1000.0);
    g_ProfSect.SetInt("MPUDP_CWND", file_.Value("pass", pass, "CWND", 75));
    g_ProfSect.SetInt("MPUDP_ACK_TO", file_.Value("pass", pass, "ACK", 200));
    g_ProfSect.SetInt("MPUDP_CWND_MIN", file_.Value("pass", pass, "CWND_MIN", 5));
    g_ProfSect.SetInt("MPUDP_CWND_MAX", file_.Value("pass", pass, "CWND_MAX", 75));
    g_ProfSect.SetInt("MPUDP_SND_TO", file_.Value("pass", pass, "SND_TO", 2000));
    // A buffer above 200 ms replaces codec 2 with codec 0, which are SPX and AAC in the table of
    // WriteAudioCodec.
    if (vbrMs > 200) {
      g_ProfSect.SetInt("AudioCodec", 0);
      g_ProfSect.SetInt("Lowbitrate", 0);
    }
    g_ProfSect.SetInt("ManualZarp", 1);
  } else {
    CProfBatch batch(g_ProfSect);
    g_ProfSect.SetInt("ManualZarp", 0);
    g_ProfSect.SetInt("MPUDP_CWND_MIN", 5);
    g_ProfSect.SetInt("MPUDP_CWND_MAX", 75);
    g_ProfSect.SetInt("MPUDP_SND_TO", 2000);
  }
  const double buffer = app.BufferSeconds();
  const int ackMs = g_ProfSect.GetInt("MPUDP_ACK_TO", 1000);
  AbnLog(LOG_INFO, "STARTING ABN. latecy#%d TIME LEFT %d Bitrate=%d pass=%d  vbr=%1.1f RTT=%d LT=%4d ms", level.number,
         BwctState().secondsLeft.load(), target_, pass, buffer, ackMs, level.maxDelay);
  int quickExit = 0;
  if (file_.Used()) {
    // The patience grows with the buffer: with "fast_abn" 10 and a buffer of 1.5 s it is 13
    // seconds.
    quickExit = g_ProfSect.GetInt("fast_abn", 10) + static_cast<int>(2 * buffer);
    AbnLog(LOG_INFO, "fast_abn ENABLED, seconds=%d", quickExit);
  }
  // Cleared so that the figures of the previous pass are not taken for this one.
  shared.averagedLatencyMs = 0;
  BwctState().estimate = 0;
  app.SetSendingEnabled(1);
  app.RestartOnline();

  SampleWindow window(g_ProfSect.GetInt("ABN_AVG", 5));
  int lastLatency = 0;
  int slowSeconds = 0;
  while (shared.state.load() == 0) {
    const uint32_t now = app.NowMs();
    // The signed difference tells a passed deadline from one ahead, even when the clock wraps.
    // Whole seconds are counted, so a remainder under 1000 ms reads as 0 and ends the pass.
    const int secondsLeft = static_cast<int32_t>(deadline - now) > 0 ? static_cast<int>((deadline - now) / 1000) : 0;
    Publish(level, secondsLeft);
    if (secondsLeft == 0) break;
    app.SleepMs(1000);
    lastLatency = app.ZarpLatencyMs();
    window.Add(app.SendRateKbps(), lastLatency, buffer);
    // Published after every sample, so a run that is accepted midway ends with the latest average.
    BwctState().estimate = window.Estimate();
    shared.averagedLatencyMs = window.AveragedLatency();
    const bool sending = app.SendingEnabled() != 0;
    AbnLog(LOG_INFO,
           "ABN TIME LEFT %3d %citrate=%4d (min=%4d) pass=%3d(%3d) vbr=%1.1f RTT=%4d LT=%4d ms max_latency=%4d",
           secondsLeft, sending ? 'B' : 'b', window.Estimate(), level.minBitrate, pass, level.end, buffer, ackMs,
           window.AveragedLatency(), level.maxDelay);
    if (!sending) {
      AbnLog(LOG_WARNING, "WARNING. EnableNetworkSend is not enabled. Fixing...");
      app.SetSendingEnabled(1);
    }
    // A level without a maximum delay has nothing to quit early for.
    if (quickExit > 0 && level.maxDelay >= 0) {
      const int estimate = window.Estimate();
      // A second counts as slow when the delay is too high although the rate is good, or when
      // nothing is sent. Any other second resets the count, so the slow seconds must come in a
      // row.
      if ((window.AveragedLatency() > level.maxDelay && estimate > level.minBitrate) || estimate == 0) {
        ++slowSeconds;
        AbnLog(LOG_INFO, "fast_abn  %d seconds", slowSeconds);
      } else {
        slowSeconds = 0;
      }
      // The comparison is strict: without any rate the pass is left in the 11th slow second.
      if (slowSeconds > (estimate == 0 ? kQuickExitWithoutRate : quickExit)) {
        AbnLog(LOG_INFO, "fast_abn quick exit, high delay for %d seconds", slowSeconds);
        AbnLog(LOG_INFO, "- Skipping PASS %i", pass);
        return PassEnd::kNext;
      }
    }
  }
  return EndPass(level, pass, window, lastLatency);
}

// The decision word comes before the measured figures, so an accept ends the search even if the
// limits were missed.
PassEnd ZarpMeasurement::EndPass(const Level& level, int pass, const SampleWindow& window, int lastLatency) {
  AbnApplication& app = AbnApp();
  AbnShared& shared = AbnState();
  switch (shared.state.load()) {
    case kAbnAcceptWord:
      AbnLog(LOG_INFO, "- ABN ACCEPT %i", pass);
      return PassEnd::kAccepted;
    case kAbnCancelWord:
      AbnLog(LOG_INFO, "- ABN CANCEL %i, restoring ZARP SETTINGS", pass);
      // A zero estimate makes Finish take its failure branch, which puts the saved bitrate back.
      BwctState().estimate = 0;
      return PassEnd::kCancelled;
    case kAbnNextWord:
      // Cleared here, or the sampling loop of the next pass would end before its first sample.
      shared.state = 0;
      AbnLog(LOG_INFO, "- Skipping PASS %i", pass);
      return PassEnd::kNext;
    default:
      break;
  }
  app.StopStream();
  // The file's limits may be as large as an int goes: sums and differences in 64 bits.
  if (!file_.Used() || window.AveragedLatency() > int64_t(level.maxDelay) + 50 ||
      window.Estimate() <= level.minBitrate) {
    return PassEnd::kNext;
  }
  double buffer = app.BufferSeconds();
  AbnLog(LOG_INFO, "LESS THEN %1.1f SECONDS FOUND! Bitrate=%d pass=%d  vbr=%1.1f RTT=%d LT=%4d ms",
         level.maxDelay / 1000.0, window.Estimate(), pass, buffer, g_ProfSect.GetInt("MPUDP_ACK_TO", 1000),
         window.AveragedLatency());
  // Part of the unused delay is turned into extra buffer: with a maximum of 7000 ms and a latency
  // of 3000, 4000 * 0.75 / 2000 adds 1.5 s. The larger of the last and the averaged latency is
  // used, which gives the smaller extra.
  double adjustment =
      double(int64_t(level.maxDelay) - std::max(lastLatency, window.AveragedLatency())) * 0.75 / 2000;
  // The extra is kept only if it is not negative and the two jitter figures add up to 0, as they
  // do with level 7's defaults.
  if (adjustment < 0 || int64_t(level.rttx) + level.jitter2 != 0) adjustment = 0;
  AbnLog(LOG_INFO, "Adjustiong latency by %2.2f seconds!", adjustment);
  buffer += adjustment;
  // Finish reads this value back and stores it in "ABN_VBR".
  app.SetBufferSeconds(buffer);
  return PassEnd::kAccepted;
}

// Walks through the levels and their passes until one is accepted or cancelled, or the last level
// is done. Running out of levels is not a failure: the result is still 1, with the estimate of the
// last pass.
int ZarpMeasurement::Run() {
  AbnApplication& app = AbnApp();
  AbnShared& shared = AbnState();
  char networkMode[64];
  g_ProfSect.GetString("NetworkModeInfo", networkMode, "ALL", sizeof networkMode);
  char line1[96];
  snprintf(line1, sizeof line1, "ABN MODE %d %s", 1, networkMode);
  app.PanelLines(line1, "TESTING SPEED...");

  app.PauseEncoding();
  app.SetDownconversion(false);
  app.ResumeEncoding();
  target_ = AbnMaxBitrate();
  // Downconversion was switched off just above, so this tests the stream's own format; a maximum
  // of 8000 then becomes 5000.
  if (app.StreamIsStandardDefinition() && !app.Downconversion()) {
    target_ = std::min(target_, kStandardDefinitionLimitKbps);
  }
  AbnLog(LOG_INFO, "TEST ABN SETTING: maxbitrate=%d", target_);
  app.SetTargetBitrate(target_);
  // Stuffing stays on for the whole run; restoring the visual keys puts the earlier setting back.
  g_ProfSect.SetInt("EnableStuffing", 1);
  BwctState().estimate = app.SendRateKbps();
  shared.maxDelayMs = -1;
  shared.minBitrateKbps = -1;
  // Tells readers of the running value which mode is at work: mode 3 shows as 31.
  if (mode_ > 0) g_BandwidthTestRunning = mode_ * 10 + 1;

  // Has no upper limit of its own and relies on ReadLevel to mark the last level. Mode 3 starts at
  // level 2 and goes on to 3, 4 and so forth; a run without a file makes one round as level 0.
  for (int number = file_.FirstLevel();; ++number) {
    const int windowLength = std::clamp(g_ProfSect.GetInt("ABN_AVG", 5), 2, kWindowMax);
    AbnLog(LOG_INFO, "ABN_AVG is set to %d seconds", windowLength);
    {
      CProfBatch batch(g_ProfSect);
      g_ProfSect.SetInt("resolution", 3);
      g_ProfSect.SetInt("codecRecycleIntraBlock", 1);
      g_ProfSect.SetInt("codecHalfFrameRate", 0);
      g_ProfSect.SetInt("codecPreferQuality", 0);
      g_ProfSect.SetInt("FEC", 0);
    }
    const Level level = ReadLevel(file_, number, target_);
    shared.maxDelayMs = level.maxDelay;
    shared.minBitrateKbps = level.minBitrate;
    AbnLog(LOG_INFO, "TEST ABN SETTING: RTTx=%d JITTER2=%d", level.rttx, level.jitter2);
    {
      CProfBatch batch(g_ProfSect);
      g_ProfSect.SetInt("JITTER_RTT_X", level.rttx);
      g_ProfSect.SetInt("JITTER2_PERCENT", level.jitter2);
    }
    // Counted in 64 bits: a file's last pass may be the last number an int holds.
    for (int64_t pass = level.start; pass <= level.end && !accepted_ && !cancelled_; ++pass) {
      const PassEnd end = RunPass(level, int(pass));
      accepted_ = end == PassEnd::kAccepted;
      cancelled_ = end == PassEnd::kCancelled;
    }
    averagedLatency_ = shared.averagedLatencyMs.load();
    if (accepted_ || cancelled_ || level.last) break;
    AbnLog(LOG_WARNING, "---- CANNOT FIND %1.1f SEC DELAY !!!!! -------- ", level.maxDelay / 1000.0);
  }
  Finish();
  return cancelled_ ? 0 : 1;
}

// Runs after a cancel as well. The stream is paused and stopped before the lock is taken, because
// stream operations must not run under it.
void ZarpMeasurement::Finish() {
  AbnApplication& app = AbnApp();
  AbnShared& shared = AbnState();
  app.PauseEncoding();
  app.StopStream();
  {
    std::lock_guard<std::recursive_mutex> hold(AbnLock());
    CProfBatch batch(g_ProfSect);
    BwctState().secondsLeft = 0;
    // Replaces whatever word was there, so a cancel reaches the caller through Run's return value
    // and not through the word.
    shared.state = kAbnAcceptWord;
    char vbr[32];
    // Without an accepted pass this stores "0.0", which AbnApplyPreset takes as a request for the
    // preset's own buffer.
    snprintf(vbr, sizeof vbr, "%2.1f", accepted_ ? app.BufferSeconds() : 0.0);
    g_ProfSect.SetString("ABN_VBR", vbr);
    AbnLog(LOG_INFO, "ABN_VBR =%s (%d)", vbr, averagedLatency_);
    const int estimate = BwctState().estimate.load();
    const std::optional<std::string> savedTarget = visual_.Text("TargetBitrate");
    AbnLog(LOG_INFO, "== ABN, RESTORING VISUAL SETTINGS");
    if (estimate < 1) {
      const int kept = savedTarget ? atoi(savedTarget->c_str()) : 1500;
      AbnLog(LOG_ERROR, "ABN failed, bitrate is kept at %d", kept);
      // The program takes the kept bitrate; the stored text comes back as it was.
      app.SetTargetBitrate(kept);
      visual_.Restore();
    } else {
      const int kbps = std::max(estimate, kLowestBitrate);
      AbnLog(LOG_WARNING, "%s", kRule);
      AbnLog(LOG_WARNING, "ABN tested bitrate %d", kbps);
      AbnLog(LOG_WARNING, "%s", kRule);
      // Must come before the new target is set, since "TargetBitrate" is among the saved keys and
      // restoring it later would undo the result.
      visual_.Restore();
      app.SetTargetBitrate(kbps);
    }
    if (cancelled_) {
      AbnLog(LOG_INFO, "== ABN, RESTORING ZARP SETTINGS");
      // After any other ending the transport values of the last pass stay in the settings as the
      // outcome of the run.
      zarp_.Restore();
    } else {
      AbnLog(LOG_INFO, "== ABN, ZARP SETTINGS ACCEPTED");
    }
  }
  app.ResumeEncoding();
}

}  // namespace

int AbnMeasureOverZarp(int mode) {
  ZarpMeasurement measurement(mode);
  return measurement.Run();
}
