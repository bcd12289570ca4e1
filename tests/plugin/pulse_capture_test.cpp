// The host sound capture against a private PulseAudio server: the host is a player whose client
// name holds the pattern, and the plug-in's capture records it through the server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/ProgramPaths.h"
#include "common/TempDir.h"
#include "plugin/NativeSound.h"
#include "plugin/PluginLog.h"
#include "common/PrivatePulseServer.h"
#include "plugin/PulseSound.h"

namespace {

// Keeps what the capture delivers.
class PulseCaptureSink : public quorplug::CSoundCapCallback {
 public:
  void SoundDataArrived(const void* data, int bytes, int channels, int rate, int sampleType) override {
    channels_ = channels;
    rate_ = rate;
    type_ = sampleType;
    const size_t count = size_t(bytes) / 2;
    const size_t at = samples_.size();
    samples_.resize(at + count, 0);
    if (data) std::memcpy(samples_.data() + at, data, count * 2);
  }
  void SoundRestarted() override {
    ++restarts_;
    samples_.clear();
  }
  double SoundSystemTime() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }

  std::vector<int16_t> samples_;
  int channels_ = 0;
  int rate_ = 0;
  int type_ = -1;
  int restarts_ = 0;
};

class PulseCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logPath_ = folder_.File("quorlog.txt");
    WriteWholeFile(logPath_, "");
    quorplug::LogResetForTest(logPath_.c_str());
  }
  void TearDown() override {
    if (capture_) quorplug::CloseNativeSound(capture_);
    quorplug::UnloadNativeSound();
    quorplug::SetPulseLibraryNamesForTest(nullptr, nullptr);
    PrivatePulseServer::StopClient(player_);
    PrivatePulseServer::StopClient(recorder_);
    quorplug::LogResetForTest(nullptr);
  }
  // The private server, or null (the test then skips).
  PrivatePulseServer* Server() {
    std::string why;
    PrivatePulseServer* server = PrivatePulseServer::Get(&why);
    if (!server) std::fprintf(stderr, "PulseAudio tests skipped: %s\n", why.c_str());
    return server;
  }
  std::string Log() { return ReadWholeFile(logPath_); }
  // Opens the capture once the host's stream is there (at most 10 s).
  quorplug::CSoundCap* OpenWhenPlaying() {
    for (int i = 0; i < 200 && !capture_; ++i) {
      capture_ = quorplug::OpenNativeSound(&sink_);
      if (!capture_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return capture_;
  }
  // Pumps the capture until it has delivered the frames (at most 10 s).
  bool PumpFrames(size_t frames, int channels) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sink_.samples_.size() < frames * size_t(channels) && std::chrono::steady_clock::now() < end) {
      capture_->Process();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return sink_.samples_.size() >= frames * size_t(channels);
  }
  // Pumps the capture until sound arrives, then 0.2 s more (at most 10 s each): what the host had
  // buffered before the recording started may come first as silence.
  bool PumpTone(int channels) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const size_t window = 48000 / 5 * size_t(channels);
    auto loud = [&] {
      const std::vector<int16_t>& s = sink_.samples_;
      if (s.size() < window) return false;
      return std::any_of(s.end() - std::ptrdiff_t(window), s.end(), [](int16_t v) { return v > kPrivatePulseToneAmplitude / 2; });
    };
    while (!loud() && std::chrono::steady_clock::now() < end) {
      capture_->Process();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return loud() && PumpFrames(sink_.samples_.size() / size_t(channels) + 48000 / 5, channels);
  }

  // Records until the tone is there, checks it on every channel, then closes and unloads.
  void RecordToneThenUnload(int channels);

  TempDir folder_;
  std::string logPath_;
  PulseCaptureSink sink_;
  quorplug::CSoundCap* capture_ = nullptr;
  pid_t player_ = -1;
  pid_t recorder_ = -1;
};

// Every channel's last 0.2 s holds the players' tone: its frequency (from the median spacing of
// upward zero crossings, so that a moment the loaded server left silent does not count) and its
// peak.
void ExpectPulseTone(const std::vector<int16_t>& samples, int channels) {
  constexpr size_t kFrames = 48000 / 5;
  const size_t total = samples.size() / size_t(channels);
  ASSERT_GE(total, kFrames);
  for (int channel = 0; channel < channels; ++channel) {
    std::vector<size_t> spacings;
    size_t lastCrossing = 0;
    int peak = 0;
    for (size_t f = total - kFrames; f < total; ++f) {
      const int v = samples[f * size_t(channels) + size_t(channel)];
      peak = std::max(peak, std::abs(v));
      if (f == total - kFrames || !(v >= 0 && samples[(f - 1) * size_t(channels) + size_t(channel)] < 0)) continue;
      if (lastCrossing != 0) spacings.push_back(f - lastCrossing);
      lastCrossing = f;
    }
    ASSERT_GE(spacings.size(), 100u) << "channel " << channel;  // 200 periods of 1 kHz
    std::nth_element(spacings.begin(), spacings.begin() + std::ptrdiff_t(spacings.size() / 2), spacings.end());
    EXPECT_NEAR(48000.0 / double(spacings[spacings.size() / 2]), 1000, 20) << "channel " << channel;
    EXPECT_NEAR(peak, kPrivatePulseToneAmplitude, kPrivatePulseToneAmplitude / 20) << "channel " << channel;
  }
}

// Column 0 of the line of "pactl list short <what>" whose column column is the value ("" when none).
std::string PulseShortColumn(PrivatePulseServer& server, const char* what, int column, const std::string& value,
                             int wanted) {
  std::istringstream lines(server.Pactl({"list", "short", what}));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> words;
    std::istringstream fields(line);
    for (std::string word; std::getline(fields, word, '\t');) words.push_back(word);
    if (int(words.size()) > std::max(column, wanted) && words[size_t(column)].find(value) != std::string::npos) {
      return words[size_t(wanted)];
    }
  }
  return "";
}

std::string PulseSinkIndex(PrivatePulseServer& server, const std::string& name) {
  return PulseShortColumn(server, "sinks", 1, name, 0);
}

// The sink the host's stream (told by its sample format: "2ch", "6ch") plays to.
std::string PulseSinkOfInput(PrivatePulseServer& server, const char* format) {
  return PulseShortColumn(server, "sink-inputs", 4, format, 1);
}

void PulseCaptureTest::RecordToneThenUnload(int channels) {
  ASSERT_TRUE(capture_->StartCap(&sink_)) << Log();
  ASSERT_TRUE(PumpTone(channels)) << Log();
  ExpectPulseTone(sink_.samples_, channels);
  quorplug::CloseNativeSound(capture_);
  capture_ = nullptr;
  quorplug::UnloadNativeSound();
}

// A null sink loaded for one test and unloaded at its end (default sink put back).
class PulseExtraSink {
 public:
  PulseExtraSink(PrivatePulseServer& server, const std::string& name, int channels, bool makeDefault)
      : server_(server), makeDefault_(makeDefault) {
    module_ = server.Pactl({"load-module", "module-null-sink", "sink_name=" + name, "rate=48000",
                            "channels=" + std::to_string(channels)});
    while (!module_.empty() && module_.back() == '\n') module_.pop_back();
    if (makeDefault) server.Pactl({"set-default-sink", name});
  }
  ~PulseExtraSink() {
    if (makeDefault_) server_.Pactl({"set-default-sink", "stereo_out"});
    if (!module_.empty()) server_.Pactl({"unload-module", module_});
  }
  bool Loaded() const { return !module_.empty(); }

 private:
  PrivatePulseServer& server_;
  bool makeDefault_;
  std::string module_;
};

TEST_F(PulseCaptureTest, MissingLibraryLeavesVideoOnly) {
  const std::string absent = folder_.File("libpulse-absent.so");
  quorplug::SetPulseLibraryNamesForTest(absent.c_str(), absent.c_str());
  quorplug::LoadNativeSound();
  EXPECT_EQ(quorplug::OpenNativeSound(&sink_), nullptr);
  const std::string log = Log();
  EXPECT_NE(log.find("libpulse-absent.so - absent"), std::string::npos) << log;
  EXPECT_NE(log.find("No PulseAudio support"), std::string::npos) << log;
}

TEST_F(PulseCaptureTest, LibraryWithoutOneFunctionIsGivenUp) {
  quorplug::SetPulseLibraryNamesForTest(PulseStubModule(), PulseStubModule());
  quorplug::LoadNativeSound();
  EXPECT_EQ(quorplug::OpenNativeSound(&sink_), nullptr);
  const std::string log = Log();
  EXPECT_NE(log.find("pa_stream_peek UNLINKED!"), std::string::npos) << log;
  EXPECT_EQ(log.find("pa_stream_drop UNLINKED!"), std::string::npos) << log;
  EXPECT_NE(log.find("Not all required function linked, FAIL"), std::string::npos) << log;
  EXPECT_EQ(log.find("All function linked"), std::string::npos) << log;
}

TEST_F(PulseCaptureTest, NoClientMatchingThePattern) {
  PrivatePulseServer* server = Server();
  if (!server) GTEST_SKIP() << "pulseaudio is not installed or did not start";
  player_ = server->StartTone("other-player", 2);
  quorplug::LoadNativeSound();
  ASSERT_NE(Log().find("All function linked, SUCCESS"), std::string::npos) << Log();
  // Wait for the other player's stream, so that the search sees a server with a stream.
  for (int i = 0; i < 200 && server->Pactl({"list", "short", "sink-inputs"}).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(quorplug::OpenNativeSound(&sink_), nullptr);
  const std::string log = Log();
  EXPECT_NE(log.find("Successfully connected to PulseAudio"), std::string::npos) << log;
  EXPECT_NE(log.find("Client \"resolve\" not found"), std::string::npos) << log;
}

TEST_F(PulseCaptureTest, StereoHostStreamIsRecordedWithoutModules) {
  PrivatePulseServer* server = Server();
  if (!server) GTEST_SKIP() << "pulseaudio is not installed or did not start";
  const std::string modules = server->Pactl({"list", "short", "modules"});
  player_ = server->StartTone("resolve-host", 2);
  quorplug::LoadNativeSound();
  ASSERT_NE(OpenWhenPlaying(), nullptr) << Log();
  EXPECT_EQ(capture_->NativeChan(), 2);
  EXPECT_EQ(capture_->NativeRate(), 48000);
  EXPECT_EQ(capture_->StreamChan(), 2);
  ASSERT_TRUE(capture_->StartCap(&sink_)) << Log();
  EXPECT_EQ(sink_.restarts_, 1);
  ASSERT_TRUE(PumpTone(2)) << Log();
  EXPECT_EQ(sink_.channels_, 2);
  EXPECT_EQ(sink_.rate_, 48000);
  EXPECT_EQ(sink_.type_, 0);
  ExpectPulseTone(sink_.samples_, 2);
  EXPECT_EQ(server->Pactl({"list", "short", "modules"}), modules);
  const std::string log = Log();
  // One sixtieth of a second of 16-bit stereo at 48000 Hz.
  EXPECT_NE(log.find("fragsize=3200"), std::string::npos) << log;
  EXPECT_EQ(log.find("Check if 7.1 agent required"), std::string::npos) << log;

  quorplug::UnloadNativeSound();
  EXPECT_EQ(server->Pactl({"list", "short", "modules"}), modules);
  capture_ = nullptr;
}

// The format the capture records with, set step by step against a stereo host stream: a channel
// count from 1 up to the host stream's 2 is taken, any other keeps the one before; a rate above 0
// is taken; each step logs the resulting format; only 16-bit samples can be delivered.
TEST_F(PulseCaptureTest, SetupFmtTakesChannelCountsUpToTheHostStreams) {
  PrivatePulseServer* server = Server();
  if (!server) GTEST_SKIP() << "pulseaudio is not installed or did not start";
  player_ = server->StartTone("resolve-host", 2);
  quorplug::LoadNativeSound();
  ASSERT_NE(OpenWhenPlaying(), nullptr) << Log();
  ASSERT_EQ(capture_->NativeChan(), 2);
  const struct {
    int channels, rate, type;
    int streamChannels, streamRate;
    bool deliverable;
  } steps[] = {{1, 44100, 0, 1, 44100, true}, {3, 0, 0, 1, 44100, true},   {2, -1, 0, 2, 44100, true},
               {3, 48000, 0, 2, 48000, true}, {0, 32000, 0, 2, 32000, true}, {-2, 48000, 1, 2, 48000, false},
               {1, 0, 0, 1, 48000, true},    {8, 0, 0, 1, 48000, true}};
  for (const auto& step : steps) {
    const std::string what = std::to_string(step.channels) + " channels at " + std::to_string(step.rate);
    EXPECT_EQ(capture_->SetupFmt(step.channels, step.rate, step.type), step.deliverable) << what;
    EXPECT_EQ(capture_->StreamChan(), step.streamChannels) << what;
    EXPECT_EQ(capture_->StreamRate(), step.streamRate) << what;
    const std::string log = Log();
    const size_t last = log.rfind("SetupFmt ");
    ASSERT_NE(last, std::string::npos) << log;
    EXPECT_EQ(log.substr(last, log.find_first_of("\r\n", last) - last),
              "SetupFmt " + std::to_string(step.streamChannels) + "x" + std::to_string(step.streamRate))
        << what;
  }
}

TEST_F(PulseCaptureTest, SixChannelHostGetsTheAgentAndUnloadRestoresTheServer) {
  PrivatePulseServer* server = Server();
  if (!server) GTEST_SKIP() << "pulseaudio is not installed or did not start";
  const std::string modules = server->Pactl({"list", "short", "modules"});
  const std::string sinks = server->Pactl({"list", "short", "sinks"});
  player_ = server->StartTone("resolve-host", 6);
  quorplug::LoadNativeSound();
  ASSERT_NE(OpenWhenPlaying(), nullptr) << Log();
  EXPECT_EQ(capture_->NativeChan(), 6);
  const std::string loaded = server->Pactl({"list", "short", "modules"});
  EXPECT_NE(loaded.find("module-null-sink\tsink_name=null_sink_8"), std::string::npos) << loaded;
  EXPECT_NE(loaded.find("module-loopback\tsource=null_sink_8.monitor"), std::string::npos) << loaded;
  EXPECT_EQ(PulseSinkOfInput(*server, "6ch"), PulseSinkIndex(*server, "null_sink_8"));
  ASSERT_TRUE(capture_->StartCap(&sink_)) << Log();
  ASSERT_TRUE(PumpTone(6)) << Log();
  // Connected at once, on the monitor of the sink the stream was moved to.
  EXPECT_EQ(sink_.restarts_, 1) << Log();
  EXPECT_EQ(sink_.channels_, 6);
  ExpectPulseTone(sink_.samples_, 6);
  quorplug::CloseNativeSound(capture_);
  capture_ = nullptr;
  quorplug::UnloadNativeSound();
  EXPECT_EQ(server->Pactl({"list", "short", "modules"}), modules);
  EXPECT_EQ(server->Pactl({"list", "short", "sinks"}).substr(0, 4), sinks.substr(0, 4));
  EXPECT_EQ(PulseSinkOfInput(*server, "6ch"), PulseSinkIndex(*server, "stereo_out"));
}

TEST_F(PulseCaptureTest, HostStreamMovedWhileRecordingRestartsOnTheNewSink) {
  PrivatePulseServer* server = Server();
  if (!server) GTEST_SKIP() << "pulseaudio is not installed or did not start";
  PulseExtraSink other(*server, "other_out", 2, false);
  ASSERT_TRUE(other.Loaded());
  player_ = server->StartTone("resolve-host", 2);
  quorplug::LoadNativeSound();
  ASSERT_NE(OpenWhenPlaying(), nullptr) << Log();
  ASSERT_TRUE(capture_->StartCap(&sink_)) << Log();
  ASSERT_TRUE(PumpFrames(48000 / 10, 2)) << Log();
  const std::string input = PulseShortColumn(*server, "sink-inputs", 4, "2ch", 0);
  ASSERT_FALSE(input.empty());
  server->Pactl({"move-sink-input", input, "other_out"});
  ASSERT_EQ(PulseSinkOfInput(*server, "2ch"), PulseSinkIndex(*server, "other_out"));
  const auto moved = std::chrono::steady_clock::now();
  while (sink_.restarts_ < 2 && std::chrono::steady_clock::now() - moved < std::chrono::seconds(5)) {
    capture_->Process();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(sink_.restarts_, 2) << Log();
  // Checked twice a second: well within two seconds even on a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - moved, std::chrono::seconds(2));
  const std::string log = Log();
  // The server may end the record stream with the move before the check sees the new sink.
  EXPECT_TRUE(log.find("Error: the source changed") != std::string::npos ||
              log.find("Stream error: ") != std::string::npos)
      << log;
  EXPECT_NE(log.find(" handled, restart stream"), std::string::npos) << log;
  EXPECT_NE(log.find("of source - other_out.monitor"), std::string::npos) << log;
  EXPECT_NE(log.find("Restarted successfully"), std::string::npos) << log;
  ASSERT_TRUE(PumpTone(2)) << Log();
  ExpectPulseTone(sink_.samples_, 2);
}

size_t PulseCountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The host stops playing: its stream is looked for twice a second, not at every pump, and the
// recording comes back when the host plays again.
TEST_F(PulseCaptureTest, AVanishedHostStreamIsLookedForTwiceASecondUntilItIsBack) {
  PrivatePulseServer* server = Server();
  if (!server) GTEST_SKIP() << "pulseaudio is not installed or did not start";
  player_ = server->StartTone("resolve-host", 2);
  quorplug::LoadNativeSound();
  ASSERT_NE(OpenWhenPlaying(), nullptr) << Log();
  ASSERT_TRUE(capture_->StartCap(&sink_)) << Log();
  ASSERT_TRUE(PumpFrames(48000 / 10, 2)) << Log();
  const size_t logged = Log().size();
  PrivatePulseServer::StopClient(player_);
  player_ = -1;
  const auto stopped = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - stopped < std::chrono::milliseconds(1300)) {
    capture_->Process();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::string log = Log().substr(logged);
  const size_t searches = PulseCountOf(log, " handled, restart stream");
  EXPECT_GE(searches, 2u) << log;
  EXPECT_LE(searches, 4u) << log;
  EXPECT_EQ(PulseCountOf(log, "Client \"resolve\" not found"), searches) << log;
  player_ = server->StartTone("resolve-host", 2);
  const auto restarted = std::chrono::steady_clock::now();
  while (sink_.restarts_ < 2 && std::chrono::steady_clock::now() - restarted < std::chrono::seconds(10)) {
    capture_->Process();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(sink_.restarts_, 2) << Log();
  EXPECT_NE(Log().find("Restarted successfully"), std::string::npos);
  ASSERT_TRUE(PumpTone(2)) << Log();
  ExpectPulseTone(sink_.samples_, 2);
}

TEST_F(PulseCaptureTest, EightChannelDefaultSinkNeedsNoAgent) {
  PrivatePulseServer* server = Server();
  if (!server) GTEST_SKIP() << "pulseaudio is not installed or did not start";
  PulseExtraSink eight(*server, "eight_out", 8, true);
  ASSERT_TRUE(eight.Loaded());
  const std::string modules = server->Pactl({"list", "short", "modules"});
  player_ = server->StartTone("resolve-host", 6);
  quorplug::LoadNativeSound();
  ASSERT_NE(OpenWhenPlaying(), nullptr) << Log();
  EXPECT_NE(Log().find("7.1 agent not required or already inserted"), std::string::npos) << Log();
  EXPECT_EQ(server->Pactl({"list", "short", "modules"}), modules);
  EXPECT_EQ(PulseSinkOfInput(*server, "6ch"), PulseSinkIndex(*server, "eight_out"));
  RecordToneThenUnload(6);
  if (HasFatalFailure()) return;
  PrivatePulseServer::StopClient(player_);
  player_ = -1;
}

// The module list without indices: what is loaded, with its arguments.
std::string PulseModulesLoaded(PrivatePulseServer& server) {
  std::istringstream lines(server.Pactl({"list", "short", "modules"}));
  std::vector<std::string> modules;
  for (std::string line; std::getline(lines, line);) modules.push_back(line.substr(line.find('\t') + 1));
  std::sort(modules.begin(), modules.end());
  std::string all;
  for (const std::string& module : modules) all += module + "\n";
  return all;
}

// A server without a real output: only module-always-sink's placeholder "auto_null" (the stereo
// sink comes back at the end).
class PulseOnlyAlwaysSink {
 public:
  explicit PulseOnlyAlwaysSink(PrivatePulseServer& server) : server_(server) {
    alwaysModule_ = Trimmed(server.Pactl({"load-module", "module-always-sink"}));
    stereoModule_ = PulseShortColumn(server, "modules", 2, "sink_name=stereo_out", 0);
    if (!stereoModule_.empty()) server.Pactl({"unload-module", stereoModule_});
  }
  ~PulseOnlyAlwaysSink() {
    server_.Pactl({"load-module", "module-null-sink", "sink_name=stereo_out", "rate=48000", "channels=2"});
    server_.Pactl({"set-default-sink", "stereo_out"});
    if (!alwaysModule_.empty()) server_.Pactl({"unload-module", alwaysModule_});
  }
  bool Ready() const { return !alwaysModule_.empty() && !stereoModule_.empty(); }

 private:
  static std::string Trimmed(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  PrivatePulseServer& server_;
  std::string alwaysModule_;
  std::string stereoModule_;
};

// The source a recorder started by StartRecorder records from (its index), or "".
std::string PulseSourceOfRecorder(PrivatePulseServer& server) {
  return PulseShortColumn(server, "source-outputs", 4, "1ch 22050Hz", 1);
}

std::string PulseSourceIndex(PrivatePulseServer& server, const std::string& name) {
  return PulseShortColumn(server, "sources", 1, name, 0);
}

// Another program recording auto_null's monitor ends up on the agent's sink's monitor with the
// host stream (moved by the plug-in, or by the server when module-always-sink drops auto_null
// for the new sink), and both are back on auto_null after unload.
TEST_F(PulseCaptureTest, AutoNullIsReplacedByTheAgentsSinkAndPutBack) {
  PrivatePulseServer* server = Server();
  if (!server) GTEST_SKIP() << "pulseaudio is not installed or did not start";
  PulseOnlyAlwaysSink only(*server);
  ASSERT_TRUE(only.Ready());
  ASSERT_NE(PulseSinkIndex(*server, "auto_null"), "");
  const std::string modules = PulseModulesLoaded(*server);
  const std::string autoMonitor = PulseSourceIndex(*server, "auto_null.monitor");
  ASSERT_NE(autoMonitor, "");
  recorder_ = server->StartRecorder("other-recorder", "auto_null.monitor");
  for (int i = 0; i < 200 && PulseSourceOfRecorder(*server).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(PulseSourceOfRecorder(*server), autoMonitor);
  player_ = server->StartTone("resolve-host", 6);
  quorplug::LoadNativeSound();
  ASSERT_NE(OpenWhenPlaying(), nullptr) << Log();
  EXPECT_NE(Log().find("Replace auto_null sink by dummy 7.1"), std::string::npos) << Log();
  EXPECT_EQ(PulseSinkOfInput(*server, "6ch"), PulseSinkIndex(*server, "null_sink_8"));
  EXPECT_EQ(PulseSourceOfRecorder(*server), PulseSourceIndex(*server, "null_sink_8.monitor")) << Log();
  RecordToneThenUnload(6);
  if (HasFatalFailure()) return;
  EXPECT_EQ(PulseSinkIndex(*server, "null_sink_8"), "");
  EXPECT_EQ(PulseModulesLoaded(*server), modules);
  EXPECT_EQ(PulseSinkOfInput(*server, "6ch"), PulseSinkIndex(*server, "auto_null"));
  // module-always-sink makes auto_null anew once the agent's sink is gone: the same name.
  EXPECT_EQ(PulseSourceOfRecorder(*server), PulseSourceIndex(*server, "auto_null.monitor")) << Log();
}

}  // namespace
