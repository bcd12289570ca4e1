/*
 * Runs a bandwidth negotiation on a background thread and turns the measured bitrate into picture
 * and sound settings. StartThread admits one run at a time and hands it to AbnRunAndApply, which
 * claims the running value under the lock, stops the stream and picks one of three measurements: a
 * wait for an external result, plain sockets or Zarp. The measurements pass their figure on
 * through BwctState().estimate and a buffer length through "ABN_VBR". StartABN_Thread reads both
 * back to choose a preset, so that step must follow the measurement. The decision word in
 * AbnState() can cut a run short.
 */
#include "transport/Abn.h"

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "framework/Logger.h"
#include "framework/system/SystemClock.h"
#include "framework/system/SystemSync.h"
#include "framework/system/SystemThreads.h"
#include "framework/xml/Profile.h"
#include "framework/xml/Xml.h"
#include "transport/AbnInternal.h"
#include "transport/BandwidthClient.h"
#include "transport/NetworkSettings.h"
#include "transport/NetworkTest.h"
#include "transport/SendLayer.h"
#include "transport/ZarpLatency.h"

namespace {

constexpr const char* kTag = "ABN ";
constexpr const char* kRunningAlready = "------ ABN IS RUNNING ALREADY !-------------------------";
constexpr const char* kRestarting = "------ Encoder restarting Please wait-------------------------";
// The floor in kbit/s for a stored result and for the target a preset is sought with.
constexpr int kLowestBitrate = 64;
constexpr int kProbeBytes = 1024;
constexpr uint32_t kPlainRoundMs = 2000;
// The external-result wait measures in rounds of a fifth of the time budget, so that its rounds
// end inside it.
constexpr int kExternalRounds = 4;
constexpr int kExternalRoundsPerBudget = 5;

// App() falls back to this object, so callers need no null check. Its two false answers matter:
// they let StartThread go ahead and end the wait for scheduled commands at once.
class DetachedAbnApplication : public AbnApplication {
 public:
  bool RestartRunningOrPending() override { return false; }
  bool CallScheduled() override { return false; }
  void StopStream() override {}
  void StartStream() override {}
  void PauseEncoding() override {}
  void ResumeEncoding() override {}
  void ClearScheduledMenu() override {}
  void SetTargetBitrate(int) override {}
  void SetBufferSeconds(double) override {}
  int SendingEnabled() override { return 0; }
  void SetSendingEnabled(int) override {}
  void PanelLines(const char*, const char*) override {}
  VideoFrameFormat DetectedFormat() override { return VideoFrameFormat{}; }
  void SetDownconversion(bool) override {}
  bool Downconversion() override { return false; }
  std::string PresetFolder() override { return "/var/lib/velmor/conf"; }
  int DefaultMaxBitrate() override { return 3000; }
  // Sleeps for real, so that a loop around WaitTick does not spin.
  void WaitTick() override { Sleep(50); }
};

DetachedAbnApplication g_detached;
std::atomic<AbnApplication*> g_application{nullptr};

AbnApplication& App() {
  // Loaded once, so that the pointer tested is the pointer used even if another thread installs a
  // different application in between.
  AbnApplication* application = g_application.load();
  return application ? *application : g_detached;
}

// The negotiation's lock and its thread; never destroyed, so that a run still going at exit
// finds them whole.
struct AbnThreads {
  std::recursive_mutex lock;
  HANDLE thread = nullptr;       // under the lock
  std::atomic<int> running{0};   // a thread body runs
  HANDLE resultEvent = nullptr;  // the external-result wait's, made on first use
  // Belongs to WaitForExternalResult, which joins and closes it before it returns.
  HANDLE measureThread = nullptr;
};
AbnThreads& Threads() {
  static AbnThreads& threads = *new AbnThreads;
  return threads;
}



int AbnTimeSeconds() { return g_ProfSect.GetInt("ABN_TIME", 60); }
int MaxBitrate() { return AbnMaxBitrate(); }

// ---- Threads.

struct ThreadStart {
  int mode;
  bool test;
};

// Owns the heap-allocated ThreadStart: it copies the values and frees the block before the run
// begins. The thread handle stays open after the body ends, and the next StartThread or
// AbnWaitIdle collects it.
DWORD NegotiationThread(LPVOID parameter) {
  AbnThreads& threads = Threads();
  const ThreadStart start = *static_cast<ThreadStart*>(parameter);
  delete static_cast<ThreadStart*>(parameter);
  if (start.test) {
    StartABN_Thread(start.mode);
  } else {
    AbnRunAndApply(start.mode);
  }
  // Comes last in the body, because a zero here tells others that waiting on the handle will be
  // short.
  threads.running = 0;
  return 0;
}

void StartThread(int mode, bool test) {
  AbnThreads& threads = Threads();
  // Asked before the lock is taken, since the application's restart operations take its main lock
  // and must not be called under this one.
  if (App().RestartRunningOrPending()) {
    AbnLog(LOG_INFO, "%s", kRestarting);
    return;
  }
  // The check and the setting of running happen under one hold; otherwise two callers could both
  // pass the check and start a run.
  std::lock_guard<std::recursive_mutex> hold(threads.lock);
  // Refused while a thread of an earlier start still runs, whatever its decision word: two runs
  // would restore each other's settings.
  if (threads.running.load() || (g_BandwidthTestRunning.load() != 0 && AbnState().state.load() == 0)) {
    AbnLog(LOG_WARNING, "%s", kRunningAlready);
    return;
  }
  if (threads.thread) {
    WaitForSingleObject(threads.thread, INFINITE);  // it has ended: this only collects it
    CloseHandle(threads.thread);
    threads.thread = nullptr;
  }
  // Set before the thread exists. If it were set afterwards, a short run could clear it first, and
  // the late 1 would make later starts look refused for good.
  threads.running = 1;
  // Ownership goes to the thread; it comes back here only when the thread could not be created.
  auto* parameter = new ThreadStart{mode, test};
  threads.thread = CreateThreadD(nullptr, 0, NegotiationThread, parameter, 0, nullptr,
                                 test ? "Test ABN" : "Start ABN");
  if (!threads.thread) {
    delete parameter;
    threads.running = 0;
    AbnLog(LOG_ERROR, "the negotiation thread did not start");
  }
}

// ---- The ways of a run.

DWORD MeasureThread(LPVOID) {
  // With "ABN_TIME" 60 a round lasts 60 * 1000 / 5 = 12000 ms, so four rounds take 48 s of the 60.
  // A negative setting is raised to 0 before the cast, which would otherwise make it a huge
  // unsigned number.
  const uint32_t roundMs = static_cast<uint32_t>(std::max(AbnTimeSeconds(), 0)) * 1000u / kExternalRoundsPerBudget;
  AbnMeasureBitrate(kExternalRounds, roundMs);
  return 0;
}

// Waits up to "ABN_TIME" s for the external result; a decision word ends the wait with 64.
void WaitForExternalResult() {
  AbnThreads& threads = Threads();
  // An auto-reset event that starts unsignalled and is kept for later runs. It must exist before
  // the measuring thread starts, because AbnMeasureBitrate signals it only if it is there.
  if (!threads.resultEvent) threads.resultEvent = CreateEvent(nullptr, 0, 0, nullptr);
  threads.measureThread = CreateThreadD(nullptr, 0, MeasureThread, nullptr, 0, nullptr, "ABN Measure");
  BwctShared& shared = BwctState();
  // One wait of a second per step, so the decision word is noticed within about a second and
  // secondsLeft counts down for its readers. With "ABN_TIME" 0 the loop is skipped and the
  // measurement is ended straight away.
  for (int left = AbnTimeSeconds(); left > 0; --left) {
    shared.secondsLeft = left;
    if (AbnState().state.load() != 0) {
      shared.estimate = kLowestBitrate;
      break;
    }
    // 0 means the event was signalled. A failed measurement does not signal, so then the wait goes
    // on to the end of its time or to a decision word.
    if (WaitForSingleObject(threads.resultEvent, 1000) == 0) break;
  }
  if (threads.measureThread) {
    BwctState().timeUp = 1;  // ends a measurement that is still going
    // Joined without a limit, so that the measuring thread cannot store an estimate after the run
    // has moved on.
    WaitForSingleObject(threads.measureThread, INFINITE);
    CloseHandle(threads.measureThread);
    threads.measureThread = nullptr;
  }
}

// The plain-socket measurement of the way number.
void MeasureOverPlainSockets(int mode, int way) {
  char networkMode[64];
  g_ProfSect.GetString("NetworkModeInfo", networkMode, "ALL", sizeof networkMode);
  char line1[96];
  snprintf(line1, sizeof line1, "ABN MODE %d %s", way, networkMode);
  App().PanelLines(line1, "TESTING SPEED...");
  // Read before anything is measured, so that a failed or cancelled run can put the same target
  // back.
  const int savedTarget = g_ProfSect.GetInt("TargetBitrate", 1500);
  char savedStuffing[32];
  g_ProfSect.GetString("EnableStuffing", savedStuffing, "0", sizeof savedStuffing);

  char target[256];
  if (way == 2 || way == 4) {
    g_ProfSect.GetString("ABN_LiveServer", target, "", sizeof target);
    AbnLog(LOG_INFO, "ABN test to live server:%s", target);
  } else {
    g_ProfSect.GetString("DecoderIP", target, "127.0.0.1", sizeof target);
    AbnLog(LOG_INFO, "ABN test to decoder:%s", target);
  }
  int estimate = -1;
  // The loopback address is also the default of "DecoderIP". It is not measured: the estimate
  // stays -1 and the run takes the failure branch below.
  if (strcmp(target, "127.0.0.1") != 0) {
    BwctClearTimeUp();
    // Rounds of 2 s, half as many as there are seconds: "ABN_TIME" 60 gives 30 rounds, which fill
    // the 60 s.
    estimate = BwctMeasure(target, MaxBitrate(), AbnTimeSeconds() / 2, kProbeBytes, kPlainRoundMs, 1.0, 0, nullptr);
  }
  App().StopStream();
  // A cancel discards even a good estimate. The shared estimate is not written in this branch.
  if (estimate < 1 || AbnState().state.load() == kAbnCancelWord) {
    App().SetTargetBitrate(savedTarget);
    AbnLog(LOG_INFO, "ABN failed, bitrate is kept at %d", savedTarget);
  } else {
    // A slow but working path still gets a usable target: 20 kbit/s becomes 64.
    estimate = std::max(estimate, kLowestBitrate);
    BwctState().estimate = estimate;
    App().SetTargetBitrate(estimate);
    AbnLog(LOG_INFO, "ABN tested bitrate %d", estimate);
  }
  AbnState().measuredOnce = 1;
  const char* vbr = nullptr;
  // The buffer in seconds that StartABN_Thread later reads from "ABN_VBR". "0" leaves the choice
  // to the preset, and a mode without a branch here, such as 4, keeps the stored value.
  if (mode < 1) {
    vbr = "0";
  } else if (mode == 1) {
    vbr = "0.2";
  } else if (mode == 2 || mode == 7) {
    vbr = "0.8";
  } else if (mode == 3) {
    vbr = "1";
  }
  CProfBatch batch(g_ProfSect);
  if (vbr) g_ProfSect.SetString("ABN_VBR", vbr);
  g_ProfSect.SetString("EnableStuffing", savedStuffing);
}

// ---- Presets.

// The text of a preset's child element; "0" when absent.
std::string ChildText(const CXmlElement* preset, const char* name) {
  // An element that is missing, empty or without text reads as "0", so the number conversions of
  // the callers get a valid string in every case.
  const CXmlElement* child = preset->FindChild(name);
  if (!child || child->GetContentCount() == 0 || !child->GetContents()[0] || !child->GetContents()[0]->StoredText()) {
    return "0";
  }
  return child->GetContents()[0]->StoredText();
}
// Text that does not begin with a number reads as 0, the same as an absent element.
int ChildInt(const CXmlElement* preset, const char* name) { return atoi(ChildText(preset, name).c_str()); }
int AttrInt(const CXmlElement* element, const char* name) {
  const CXmlAttr* attr = element->GetAttr(name);
  return attr ? attr->GetInt() : 0;
}
bool IsPreset(const CXmlElement* element) {
  return element && element->StoredName() && strcmp(element->StoredName(), "Preset") == 0;
}

// ReadPreset fills this by position, so a change in the order of the members must be made there
// too.
struct PresetValues {
  int bitrate;
  double vbr;
  int resolution, frameRate, keyFrame, deinterlace, audioCodec, audioChannels, sampleRate, odct, recycleIntra,
      preferQuality, preferQualityI, preferQualityP;
};

PresetValues ReadPreset(const CXmlElement* p) {
  // The bitrate is an attribute of the preset element, while the other values are the texts of its
  // children.
  return PresetValues{AttrInt(p, "bitrate"),         atof(ChildText(p, "VBR").c_str()), ChildInt(p, "Resolution"),
                      ChildInt(p, "FrameRate"),      ChildInt(p, "KeyFrame"),           ChildInt(p, "Deinterlace"),
                      ChildInt(p, "AudioCodec"),     ChildInt(p, "AudioChannels"),      ChildInt(p, "SampleRate"),
                      ChildInt(p, "ODCT"),           ChildInt(p, "RecycleIntra"),       ChildInt(p, "PreferQuality"),
                      ChildInt(p, "PreferQualityI"), ChildInt(p, "PreferQualityP")};
}

// The preset of the delay and motion nearest the target, then the buffer; false when none.
bool ChoosePreset(const std::string& path, int delay, int motion, int target, double buffer, PresetValues* chosen) {
  CXmlDoc document;
  CXmlDoc::Open(&document, path.c_str());
  const CXmlElement* root = document.GetRoot();
  // A document without a root counts as one without presets, so the search returns false and
  // leaves the chosen values untouched.
  const uint32_t count = root ? root->GetChildCount() : 0;
  AbnLog(LOG_INFO, "TotalPreset: %u", count);
  // The distances are squares, so 1e10 stands for 100000 kbit/s: a preset further than that from
  // the target is not taken.
  double bestRate = 1e10, bestBuffer = 1e10;
  bool found = false;
  for (uint32_t i = 0; i < count; ++i) {
    const CXmlElement* preset = root->GetChild(i);
    // An absent attribute reads as 0, so a preset that names neither motion nor delay matches a
    // search for 0 and 0.
    if (!IsPreset(preset) || AttrInt(preset, "motion") != motion || AttrInt(preset, "delay") != delay) continue;
    const PresetValues values = ReadPreset(preset);
    // For a target of 1000, presets of 800 and 1200 both score 40000. A buffer of 0.8 then prefers
    // "VBR" 1.0 (0.04) to 0.2 (0.36). On a complete tie the earlier preset in the file stays,
    // because both comparisons are strict.
    const double rate = std::pow(double(target) - values.bitrate, 2);
    const double vbr = std::pow(buffer - values.vbr, 2);
    if (rate < bestRate || (rate == bestRate && vbr < bestBuffer)) {
      bestRate = rate;
      bestBuffer = vbr;
      *chosen = values;
      found = true;
    }
  }
  if (found) AbnLog(LOG_INFO, "new vbr=%2.2f new bitrate=%d\n", chosen->vbr, chosen->bitrate);
  return found;
}

// The code is the row number in the table. A code outside 0 to 5 leaves all three audio keys as
// they are.
void WriteAudioCodec(int code) {
  const struct {
    const char* message;
    int codec, channels, lowBitrate;  // channels -1: not written
  } rows[] = {{"AAC Audio is selected", 0, -1, 0},    {"GSM Audio is selected", 1, 1, 0},
              {"AAC LB Audio is selected", 0, -1, 1}, {"GSM LB Audio is selected", 1, 1, 1},
              {"SPX Audio is selected", 2, 1, 0},     {"SPX Audio is selected", 2, 1, 1}};
  if (code < 0 || code > 5) return;
  AbnLog(LOG_INFO, "%s", rows[code].message);
  g_ProfSect.SetInt("AudioCodec", rows[code].codec);
  if (rows[code].channels >= 0) g_ProfSect.SetInt("SoundChannels", rows[code].channels);
  g_ProfSect.SetInt("Lowbitrate", rows[code].lowBitrate);
}

// Writes the preset in one batch. Resolution, frame rate and audio codec are indexes into tables
// here; the other values are stored as they were read.
void WritePreset(const PresetValues& v, int inputClass, bool downconversion) {
  CProfBatch batch(g_ProfSect);
  g_ProfSect.SetInt("downconvert", downconversion ? 1 : 0);
  if (v.resolution >= 0) {
    // Values from 200 up carry the same index with a downconversion mark: 203 becomes 3, which the
    // table turns into setting 0. An index above 6 also gives 0, and a negative resolution leaves
    // the stored setting alone.
    const int resolution = v.resolution >= 200 ? v.resolution - 200 : v.resolution;
    static const int kResolutionSetting[] = {3, 2, 1, 0, 4, 5, 6};
    g_ProfSect.SetInt("resolution", resolution <= 6 ? kResolutionSetting[resolution] : 0);
  }
  AbnLog(LOG_INFO, "Resolution: wasfound=%d is=%d VideoInpType=%d downconvert=%d", v.resolution,
      g_ProfSect.GetInt("resolution", 0), inputClass, downconversion ? 1 : 0);
  static const int kHalfFrameRate[] = {0, 34, 1, 2, 3, 4, 9};
  // The range check guards the table; a frame rate outside it keeps the stored setting.
  if (v.frameRate >= 0 && v.frameRate <= 6) g_ProfSect.SetInt("codecHalfFrameRate", kHalfFrameRate[v.frameRate]);
  WriteAudioCodec(v.audioCodec);
  g_ProfSect.SetInt("codecMAXIFrameDistance", v.keyFrame);
  g_ProfSect.SetInt("codecEnableDeinterlace", v.deinterlace);
  g_ProfSect.SetInt("SoundChannels", v.audioChannels);
  g_ProfSect.SetInt("AudioSamplingRate", v.sampleRate);
  g_ProfSect.SetInt("codecEnableOdctF", v.odct);
  g_ProfSect.SetInt("codecRecycleIntraBlock", v.recycleIntra);
  g_ProfSect.SetInt("codecPreferQuality", v.preferQuality);
  if (v.preferQuality != 0) {
    g_ProfSect.SetInt("codecPreferQualityI", v.preferQualityI);
    g_ProfSect.SetInt("codecPreferQualityP", v.preferQualityP);
  }
  g_ProfSect.SetInt("codecAudioOnly", 0);
}

}  // namespace

// RunPass takes its deadline from NowMs and its pauses from SleepMs, so an application that
// overrides one must keep the other in step, or a pass will not end on time.
uint32_t AbnApplication::NowMs() { return timeGetTime(); }
void AbnApplication::SleepMs(uint32_t ms) { Sleep(ms); }
int AbnApplication::SendRateKbps() { return static_cast<int>(GetSendBitrate()); }
int AbnApplication::ZarpLatencyMs() { return ZarpLatencyEstimate(); }
void AbnApplication::RestartOnline() { StartStream(); }
double AbnApplication::BufferSeconds() { return 0; }
bool AbnApplication::StreamIsStandardDefinition() { return false; }
int AbnApplication::StreamPacketBytes() { return 1392; }
double AbnApplication::StreamFrameRate() { return 25; }

AbnApplication& AbnApp() { return App(); }
std::recursive_mutex& AbnLock() { return Threads().lock; }
int AbnMaxBitrate() { return g_ProfSect.GetInt("MaxBitrate", App().DefaultMaxBitrate()); }

void AbnLogV(const char* tag, int level, const char* format, va_list arguments) {
  char text[1024];
  // A line longer than 1023 characters is cut, with the terminator kept.
  vsnprintf(text, sizeof text, format, arguments);
  // The finished text goes through "%s", so a percent sign inside it is not read as a format
  // again.
  LogPrint(level, LogTimer(), tag, "%s", text);
}

void AbnLog(int level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  AbnLogV(kTag, level, format, arguments);
  va_end(arguments);
}

// Reads the settings when it is constructed, so it must be built before the first of the keys is
// changed.
AbnSavedKeys::AbnSavedKeys(std::vector<const char*> keys) {
  for (const char* key : keys) {
    // Two different defaults tell an absent key from one that holds either of them.
    char text[512], other[512];
    g_ProfSect.GetString(key, text, "\x01", sizeof text);
    g_ProfSect.GetString(key, other, "\x02", sizeof other);
    const bool absent = strcmp(text, "\x01") == 0 && strcmp(other, "\x02") == 0;
    saved_.emplace_back(key, absent ? std::nullopt : std::optional<std::string>(text));
  }
}

void AbnSavedKeys::Restore() const {
  CProfBatch batch(g_ProfSect);
  for (const auto& [key, text] : saved_) g_ProfSect.SetString(key.c_str(), text ? text->c_str() : nullptr);
}

std::optional<std::string> AbnSavedKeys::Text(const char* key) const {
  for (const auto& [name, text] : saved_) {
    if (name == key) return text;
  }
  return std::nullopt;
}

// The pointer is stored without ownership, so the application must outlive its installation and
// any run still using it.
void AbnSetApplication(AbnApplication* application) { g_application = application; }

AbnShared& AbnState() {
  static AbnShared& shared = *new AbnShared;
  return shared;
}

// The fixed 50 wins for small values and the factor from about 167 up: 100 gives 150, 1000 gives
// 1300.
int AbnMargin(int x) { return std::max(x + 50, static_cast<int>(x * 1.3)); }

void StartAbn(int mode) { StartThread(mode, false); }
void TestAbn(int mode) { StartThread(mode, true); }

void AbnCheckTransport() {
  if (g_ProfSect.GetInt("UseMPUDP", 1) != 0) return;
  if (AbnState().measuredOnce.load() == 0) {
    StartAbn(-1);
    return;
  }
  g_BandwidthTestRunning = 0;
  AbnState().measuredOnce = 0;
}

int AbnMeasureBitrate(int rounds, uint32_t roundMs) {
  char decoder[256];
  g_ProfSect.GetString("DecoderIP", decoder, "127.0.0.1", sizeof decoder);
  const int maximum = MaxBitrate();
  // Loopback is not excluded here, unlike in MeasureOverPlainSockets.
  int kbps = BwctMeasure(decoder, maximum, rounds, kProbeBytes, roundMs, 1.0, 0, nullptr);
  if (kbps >= 0) {
    // A failed measurement keeps the estimate it found: the clamp would make it 64.
    kbps = std::clamp(kbps, kLowestBitrate, std::max(maximum, kLowestBitrate));
    BwctState().estimate = kbps;
  }
  if (Threads().resultEvent && kbps >= 0) SetEvent(Threads().resultEvent);
  return kbps;
}

int AbnRunAndApply(int mode) {
  AbnThreads& threads = Threads();
  AbnShared& shared = AbnState();
  AbnLog(LOG_INFO, "%s started TID=%u", "ABN_THREAD", GetCurrentThreadId());
  const int useAbn = g_ProfSect.GetInt("UseABN", 0);
  // Mode 1 does not measure. It returns before the active flag and the running value are set, so
  // there is nothing to clear on this way out.
  if (mode == 1) {
    const int result = NettRestoreSettings(mode);
    if (result == 0) App().PauseEncoding();
    return result;
  }
  shared.active = 1;
  {
    std::lock_guard<std::recursive_mutex> hold(threads.lock);
    // Checked again under the lock, since the running value may have changed after StartThread
    // looked at it, and this function can also be called directly.
    if (g_BandwidthTestRunning.load() != 0 && shared.state.load() == 0) {
      AbnLog(LOG_WARNING, "%s", kRunningAlready);
      shared.active = 0;
      return 0;
    }
    // A word left from before would end this run at its first check.
    shared.state = 0;
    bool logged = false;
    while (App().CallScheduled()) {
      if (!logged) AbnLog(LOG_INFO, "ABN Waiting for scheduled commands:");
      logged = true;
      // The word ends the wait but is not cleared, so the measurement that follows still sees it.
      if (shared.state.load() != 0) break;
      App().WaitTick();
    }
    BwctState().secondsLeft = AbnTimeSeconds();
    // Set under the same hold as the check above, which makes the claim on the running value a
    // single step.
    g_BandwidthTestRunning = 1;
  }
  // Called after the lock is released, because stream operations must not run under it.
  App().StopStream();

  int result = 0;
  const bool plain = g_ProfSect.GetInt("UseMPUDP", 1) == 0;
  char networkMode[64];
  g_ProfSect.GetString("NetworkModeInfo", networkMode, "ALL", sizeof networkMode);
  // With "UseMPUDP" 0, mode -1 waits for the external result when "UseABN" is 0 and measures over
  // plain sockets from 3 up. Other modes use plain sockets unless the network mode is "WWAN".
  // Everything else goes to AbnMeasureOverZarp: for example, mode 2 is measured over plain sockets
  // on "ALL" and over Zarp on "WWAN".
  if (plain && mode == -1 && useAbn == 0) {
    WaitForExternalResult();
    result = 1;
    shared.measuredOnce = 0;
  } else if (plain && ((mode == -1 && useAbn >= 3) || (mode != -1 && strcmp(networkMode, "WWAN") != 0))) {
    MeasureOverPlainSockets(mode, mode == -1 ? useAbn : 1);
    result = 1;
  } else {
    result = AbnMeasureOverZarp(mode);
  }

  App().ResumeEncoding();
  App().ClearScheduledMenu();
  // These modes leave with the stream stopped; StartABN_Thread starts it again once the preset is
  // in place.
  if (mode != -1) App().StopStream();
  {
    std::lock_guard<std::recursive_mutex> hold(threads.lock);
    // The cancel word must be read before it is cleared. After a Zarp run the word has already
    // been replaced, and a cancel arrives here as result 0.
    if (shared.state.load() == kAbnCancelWord) result = 0;
    shared.state = 0;
    g_BandwidthTestRunning = 0;
  }
  if (mode == -1) shared.measuredOnce = 0;
  shared.active = 0;
  return result;
}

void StartABN_Thread(int mode) {
  // Saved because a Zarp pass switches sending on; a run that ends with 0 puts the earlier value
  // back.
  const int savedSending = App().SendingEnabled();
  if (AbnRunAndApply(mode) == 0) {
    App().SetSendingEnabled(savedSending);
    return;
  }
  // Mode -1 stops at the measured bitrate: no preset is applied and the stream is not started
  // here.
  if (mode == -1) return;
  char vbr[32];
  // Read after the run, since the run itself writes this key.
  g_ProfSect.GetString("ABN_VBR", vbr, "0", sizeof vbr);
  // Mode 0 looks for delay 1 with motion 1, mode 3 for delay 0 with motion 1, and the others for 0
  // and 0.
  const int delay = mode == 0 ? 1 : 0;
  const int motion = (mode == 0 || mode == 3) ? 1 : 0;
  AbnApplyPreset(delay, motion, BwctState().estimate.load(), atof(vbr));
  App().StartStream();
}

std::string AbnPresetFileName(bool forceStandardDefinition, const VideoFrameFormat& input, bool downconversion) {
  // The rate is in thousandths of a frame per second and is rounded up, so 29970 becomes 30 and
  // 23976 becomes 24, the whole numbers compared below.
  const int fps = static_cast<int>(std::ceil(input.rate * 0.001));
  const int resolutionClass = ResolutionClass(input.width, input.height);
  // Class 0 is standard definition in any case. Forcing or downconversion turns classes 1 and 2
  // into it as well, but not class 3.
  const bool standard = resolutionClass == 0 ||
                        ((forceStandardDefinition || downconversion) && (resolutionClass == 1 || resolutionClass == 2));
  if (standard) return fps == 25 || fps == 50 ? "auto576i" : "auto480i";
  if (resolutionClass == 2 || resolutionClass == 3) {
    if (fps == 25) return "auto1080i50";
    if (fps == 30) return "auto1080i60";
    if (fps == 24) return "auto1080psf";
    return "auto480i";
  }
  if (resolutionClass == 1) {
    if (fps == 50) return "auto720p50";
    if (fps == 60) return "auto720p60";
    return "auto1080psf";
  }
  return "auto480i";
}

// Makes up to two attempts. If the first preset calls for downconversion and standard definition
// was not yet forced, the search is repeated in the standard-definition file. A 1080-line input of
// class 2 at 25 frames first reads "auto1080i50"; a preset with resolution 203 there leads to
// "auto576i".
int AbnApplyPreset(int delay, int motion, int targetKbps, double bufferSeconds) {
  bool forced = g_ProfSect.GetInt("SDSignal", 0) != 0 || g_ProfSect.GetInt("SDOnly", 0) != 0;
  const int target = std::max(targetKbps, kLowestBitrate);
  const VideoFrameFormat input = App().DetectedFormat();
  const int inputClass = ResolutionClass(input.width, input.height);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string path =
        App().PresetFolder() + "/" + AbnPresetFileName(forced, input, App().Downconversion()) + ".xml";
    AbnLog(LOG_INFO, "Visual settings file: %s", path.c_str());
    PresetValues v{};
    if (!ChoosePreset(path, delay, motion, target, bufferSeconds, &v)) {
      AbnLog(LOG_ERROR, " Preset search ERROR !!!!! Target_Bitrate=%d, VBR=%2.2f motion=%d delay=%d", target,
          bufferSeconds, motion, delay);
      return 0;
    }
    AbnLog(LOG_INFO, "Preset search Target_Bitrate=%d, VBR=%2.2f motion=%d delay=%d", target, bufferSeconds, motion,
        delay);
    AbnLog(LOG_INFO, "-------");
    AbnLog(LOG_INFO, "BITRATE=%d (%d)", v.bitrate, target);
    AbnLog(LOG_INFO, "VBR=%2.2f(%2.2f)", v.vbr, bufferSeconds);
    AbnLog(LOG_INFO, "Resolution=%d", v.resolution);
    AbnLog(LOG_INFO, "Frame-Rate=%d", v.frameRate);
    AbnLog(LOG_INFO, "Key Frame=%d", v.keyFrame);
    AbnLog(LOG_INFO, "Deinterlace=%d", v.deinterlace);
    if (g_ProfSect.GetInt("abn_OverwriteAudio", 0) != 0) {
      // The setting replaces the preset's sound with codec row 0, AAC, on two channels.
      v.audioChannels = 2;
      v.audioCodec = 0;
      AbnLog(LOG_INFO, "Overwriting ABN AudioChannels=%d", v.audioChannels);
      AbnLog(LOG_INFO, "AudioCoder=%d", v.audioCodec);
    }
    AbnLog(LOG_INFO, "AudioCoder=%d", v.audioCodec);
    AbnLog(LOG_INFO, "AudioChannels=%d", v.audioChannels);
    AbnLog(LOG_INFO, "SampleRate=%d", v.sampleRate);
    AbnLog(LOG_INFO, "ODCT=%d", v.odct);
    AbnLog(LOG_INFO, "AdvancedProfile=%d", v.recycleIntra);
    AbnLog(LOG_INFO, "PreferQuality=%d", v.preferQuality);
    AbnLog(LOG_INFO, "PreferQualityI=%d", v.preferQualityI);
    AbnLog(LOG_INFO, "PreferQualityP=%d", v.preferQualityP);

    App().PauseEncoding();
    // The stream gets the measured target, not the preset's own bitrate, which serves only to find
    // the nearest preset.
    App().SetTargetBitrate(target);
    App().SetBufferSeconds(bufferSeconds != 0 ? bufferSeconds : v.vbr);
    const bool sdSettings = g_ProfSect.GetInt("SDOnly", 0) != 0 || g_ProfSect.GetInt("SDSignal", 0) != 0;
    // Either the preset's 200 mark or one of the two standard-definition settings switches
    // downconversion on.
    const bool downconversion = v.resolution >= 200 || (v.resolution < 200 && (forced || sdSettings));
    App().SetDownconversion(downconversion);
    if (downconversion && !forced && attempt == 0) {
      AbnLog(LOG_INFO, "Forcing SD and repeating with SD");
      g_ProfSect.SetInt("downconvert", 1);
      // Makes the next attempt pick the standard-definition name, and keeps that attempt from
      // asking for another repeat.
      forced = true;
      continue;
    }
    WritePreset(v, inputClass, downconversion);
    return 1;
  }
  return 1;
}

// Polls without the lock, because the run needs the lock to finish. The unsigned difference stays
// right when the millisecond clock wraps, and a limit of 0 just tests the state.
bool AbnWaitIdle(uint32_t limitMs) {
  const uint32_t start = timeGetTime();
  while (Threads().running.load() != 0) {
    if (timeGetTime() - start >= limitMs) return false;
    Sleep(10);
  }
  std::lock_guard<std::recursive_mutex> hold(Threads().lock);
  // The body has ended by now, but the handle must still be joined and closed, unless a later
  // StartThread has already done so.
  if (Threads().thread) {
    WaitForSingleObject(Threads().thread, INFINITE);
    CloseHandle(Threads().thread);
    Threads().thread = nullptr;
  }
  return true;
}
