// Pieces of the file-source tests: a clock that only pretends to sleep, a capture callback that
// records what a device delivers, and a fixture that writes clips and probes a driver for them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TestClipPattern.h"
#include "capture/CaptureCallback.h"
#include "capture/filesource/FileSourceDriver.h"
#include "common/LogCapture.h"
#include "common/MemoryProfile.h"
#include "common/TempDir.h"
#include "framework/xml/Profile.h"

// Time moves only when the device sleeps: each sleep adds its milliseconds (at least one).
class FakeScheduleClock : public FileSourceClock {
 public:
  double Now() override { return double(nowMs_.load()) / 1000.0; }
  void Sleep(uint32_t ms) override;

 private:
  std::atomic<uint64_t> nowMs_{5000000};
};

struct DeliveredFrame {
  const CapFrame* frame;
  double time;
};
struct DeliveredSound {
  int channels;
  int frames;
  double time;
};

// Records the first `limit` video and sound deliveries.
class RecordingCallback : public CCapCallBack {
 public:
  explicit RecordingCallback(size_t limit = 1000) : limit_(limit) {}

  int OnVideoFrame(CapFrame* frame, CapFrame* right, double time) override;
  int OnCaptionData(const uint8_t*, double) override { return 0; }
  CapFrameSet* GetFreeFrameSet() override { return nullptr; }
  void PutFrameSet(CapFrameSet*) override {}
  int OnAudioData(const int16_t* samples, int channels, int frames, double time) override;
  void OnEvent(int) override {}
  unsigned GetVideoBufferCount() override { return 6; }
  unsigned TrimVideoBuffers(unsigned n) override { return n; }
  unsigned GetQueueLength() override { return 7; }
  void FlushQueuedBuffers() override {}
  int IsStreaming() override { return 1; }
  int RestartOnSyncLoss() override { return 1; }
  void ShowPanelText(const char*) override {}

  std::vector<DeliveredFrame> Frames();
  std::vector<DeliveredSound> Sounds();
  size_t FrameCount() { return frameCount_.load(); }
  int PairsThatDiffered() { return differingPairs_.load(); }
  // Waits until n frames were recorded.
  bool WaitForFrames(size_t n);
  void Clear();

 private:
  size_t limit_;
  std::mutex mutex_;
  std::vector<DeliveredFrame> frames_;
  std::vector<DeliveredSound> sounds_;
  std::atomic<size_t> frameCount_{0};
  std::atomic<int> differingPairs_{0};
};

class FileSourceTest : public ::testing::Test {
 public:
  // The index of a delivered frame in the device's table, -1 when it is none of them.
  static int IndexOf(const CFsrcDriver& device, const CapFrame* frame);

 protected:
  FileSourceTest() : section_(&store_, "KV_HD_ENCODER") {}
  void TearDown() override;

  // Writes dir/<name>.yuv (and its .wav unless withSound is false).
  std::string WriteClip(const std::string& name, uint32_t frames, bool withSound = true, uint32_t sampling = 1);
  void Set(const char* key, const std::string& value) { section_.SetString(key, value.c_str()); }
  // Probes a new driver with "FileSource" set to the names (paths inside dir).
  CFsrcDrv* Probe(const std::vector<std::string>& names);
  // Probes one clip and opens its device with the schedule's fake clock.
  CFsrcDriver* OpenClip(const std::string& path);
  // A 4:2:2 clip of 320 x 240 opened as "file422" 1 at its own size.
  CFsrcDriver* OpenYccClip(uint32_t frames, bool withSound = true);
  // Starts the device asking for the format it loaded and 48000 Hz sound of the channels.
  int Start(CFsrcDriver* device, int channels = 2);

  TempDir dir_;
  MemoryProfile store_;
  CProfSect section_;
  LogCapture log_;
  FakeScheduleClock clock_;
  RecordingCallback callback_;
  std::unique_ptr<CFsrcDrv> driver_;
};
