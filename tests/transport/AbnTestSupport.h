// The bandwidth negotiation's tests: an application that records what the negotiation calls,
// settings in memory, and preset files in a folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/MemoryProfile.h"
#include "common/TempDir.h"
#include "transport/Abn.h"

class RecordingAbnApplication : public AbnApplication {
 public:
  bool RestartRunningOrPending() override { return restarting.load(); }
  bool CallScheduled() override { return false; }
  void StopStream() override { Add("StopStream"); }
  void StartStream() override { Add("StartStream"); }
  void PauseEncoding() override { Add("PauseEncoding"); }
  void ResumeEncoding() override { Add("ResumeEncoding"); }
  void ClearScheduledMenu() override { Add("ClearScheduledMenu"); }
  void SetTargetBitrate(int kbps) override {
    targetKbps = kbps;
    Add("SetTargetBitrate(" + std::to_string(kbps) + ")");
  }
  void SetBufferSeconds(double seconds) override { bufferSeconds = seconds; }
  int SendingEnabled() override { return sending.load(); }
  void SetSendingEnabled(int value) override { sending = value; }
  void PanelLines(const char* line1, const char* line2) override {
    Add(std::string("PanelLines(") + line1 + "," + line2 + ")");
  }
  VideoFrameFormat DetectedFormat() override { return detected; }
  void SetDownconversion(bool on) override { downconversion = on; }
  bool Downconversion() override { return downconversion.load(); }
  std::string PresetFolder() override { return folder; }
  int DefaultMaxBitrate() override { return 3000; }
  void WaitTick() override {}
  // The seam clock: a sleep moves it on at once and then calls the sleep hook with the number of
  // sleeps so far; rate and latency follow that number through their scripts.
  uint32_t NowMs() override { return clockMs.load(); }
  void SleepMs(uint32_t ms) override {
    clockMs += ms;
    const int count = ++sleeps;
    if (onSleep) onSleep(count);
  }
  int SendRateKbps() override { return rateAt ? rateAt(sleeps.load()) : 0; }
  int ZarpLatencyMs() override { return latencyAt ? latencyAt(sleeps.load()) : 0; }
  void RestartOnline() override {
    Add("RestartOnline");
    if (onRestart) onRestart();
  }
  double BufferSeconds() override { return bufferSeconds.load(); }
  bool StreamIsStandardDefinition() override { return standardDefinition.load(); }
  int StreamPacketBytes() override { return packetBytes.load(); }
  double StreamFrameRate() override { return frameRate.load(); }

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(mutex);
    return calls;
  }
  bool Called(const std::string& call) {
    for (const std::string& c : Calls()) {
      if (c == call) return true;
    }
    return false;
  }

  std::atomic<bool> restarting{false};
  std::atomic<int> sending{1};
  std::atomic<int> targetKbps{-1};
  std::atomic<double> bufferSeconds{-1};
  std::atomic<bool> downconversion{false};
  std::atomic<uint32_t> clockMs{1000};
  std::atomic<int> sleeps{0};
  std::atomic<bool> standardDefinition{false};
  std::atomic<int> packetBytes{1392};
  std::atomic<double> frameRate{25};
  // Set before a run.
  std::function<void(int)> onSleep;
  std::function<void()> onRestart;
  std::function<int(int)> rateAt;
  std::function<int(int)> latencyAt;
  VideoFrameFormat detected;  // set before a run
  std::string folder;         // set before a run

 private:
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> hold(mutex);
    calls.push_back(call);
  }
  std::mutex mutex;
  std::vector<std::string> calls;
};

class AbnTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A preset element: its attributes and child elements.
  static std::string Preset(int delay, int motion, int bitrate, const std::string& vbr,
                            const std::string& children = "<Resolution>1</Resolution>");
  void WritePresetFile(const std::string& name, const std::vector<std::string>& presets);
  std::string Stored(const char* key);

  MemoryProfile store_;
  RecordingAbnApplication app_;
  TempDir dir_;
};
