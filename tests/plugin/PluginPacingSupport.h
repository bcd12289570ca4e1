// The pacing thread's clocks and sound capture in the plug-in's tests: time that moves only when
// the test (or, run free, the thread's own sleep) moves it, a wall clock that can be stepped, and
// a sound capture whose blocks the test hands in.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "capture/quorvel/QuorvelLink.h"
#include "plugin/NativeSound.h"
#include "plugin/QuorvelEffect.h"

class PluginPacingClock : public quorplug::PacingEnvironment {
 public:
  // The wall clock at virtual time 0 (whole milliseconds).
  static constexpr double kWallStart = 1700000000.0;

  double MonotonicSeconds() override { return 1000.0 + double(micros_.load()) * 1e-6; }
  double WallSeconds() override { return kWallStart + wallStep_.load() + double(micros_.load()) * 1e-6; }
  uint32_t Milliseconds() override { return uint32_t(500000 + milliseconds_.load() + micros_.load() / 1000); }
  // Held still, the thread's sleep lasts a fraction of a real millisecond and moves nothing; run
  // free, it calls the hook (on the pacing thread) instead.
  void Sleep(uint32_t ms) override;
  quorplug::CSoundCap* OpenSound(quorplug::CSoundCapCallback* callback) override;
  void CloseSound(quorplug::CSoundCap* capture) override;

  void SetMicros(int64_t micros) { micros_ = micros; }
  void AdvanceMicros(int64_t micros) { micros_ += micros; }
  // Moves the millisecond clock alone.
  void AdvanceMilliseconds(int64_t ms) { milliseconds_ += ms; }
  int64_t Micros() const { return micros_.load(); }
  // Moves the wall clock (not the monotonic one) by seconds.
  void StepWall(double seconds) { wallStep_ = wallStep_.load() + seconds; }
  void SetWallStep(double seconds) { wallStep_ = seconds; }
  // Set while no pacing thread runs.
  void RunFree(std::function<void(uint32_t ms)> hook) { hook_ = std::move(hook); }
  void SetCapture(quorplug::CSoundCap* capture) { capture_ = capture; }
  // Opens and closes the plug-in's own host sound capture instead of the test's (set while no
  // pacing thread runs).
  void UseNativeSound(bool native) { native_ = native; }
  int Closed() const { return closed_.load(); }

  // Waits (at most 10 s of real time) until the factory's pacing thread has finished ticks ticks.
  static bool WaitTicks(quorplug::QuorPluginFactory& factory, uint64_t ticks);

 private:
  std::atomic<int64_t> micros_{0};
  std::atomic<int64_t> milliseconds_{0};
  std::atomic<double> wallStep_{0};
  std::function<void(uint32_t)> hook_;
  quorplug::CSoundCap* capture_ = nullptr;
  bool native_ = false;
  std::atomic<int> closed_{0};
};

// A capture that delivers the blocks queued by the test at its next Process call.
class PluginFakeCapture : public quorplug::CSoundCap {
 public:
  PluginFakeCapture(int channels, int rate, int latencyMs) : channels_(channels), rate_(rate), latencyMs_(latencyMs) {}
  int NativeRate() override { return rate_; }
  int NativeChan() override { return channels_; }
  int NativeType() override { return 0; }
  int NativeLatencyMs() override { return latencyMs_; }
  bool SetupFmt(int channels, int rate, int sampleType) override;
  int StreamRate() override { return rate_; }
  int StreamChan() override { return channels_; }
  int StreamType() override { return 0; }
  bool StartCap(quorplug::CSoundCapCallback* callback) override;
  void StopCap() override;
  bool Process() override;

  // Frames of interleaved samples for the next Process call; pending until then.
  void Queue(std::vector<int16_t> samples);
  bool Pending();
  void Restart();
  int Stops() const { return stops_.load(); }

 private:
  int channels_;
  int rate_;
  int latencyMs_;
  std::mutex mutex_;
  std::deque<std::vector<int16_t>> blocks_;
  bool restart_ = false;
  std::atomic<quorplug::CSoundCapCallback*> callback_{nullptr};
  std::atomic<int> stops_{0};
};

// One post as the encoder takes it.
struct PluginPost {
  uint32_t command = 0;
  uint64_t timeMs = 0;
  uint32_t pack = 0;
  uint32_t timecode = 0;
  uint32_t sizeWord = 0;
  uint32_t descriptorSize = 0;
  uint32_t descriptorRate = 0;
  int plan = -1;  // QuorPlanPicture's result for posts with a picture
};

// Takes the waiting video post as the encoder does (the slot freed after the picture was
// planned); false when none waits.
bool PluginTakePost(const quor::Region& command, const quor::Region* slots, int slotCount, PluginPost* post);
