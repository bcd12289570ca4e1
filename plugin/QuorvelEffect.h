// The plug-in's one image effect, a filter that copies "Source" to "Output" and, while its
// transport switch is on, packs every full-scale frame it renders into a transport frame of the
// Quorvel link and queues it for the pacing thread. The factory holds all plug-in-wide state:
// the frame queue, the instance list, access arbitration between instances and the pacing thread.
//
// Locks: the queue mutex comes before the transport client's mutex; the thread mutex (start and
// stop of the pacing thread) before the instance mutex; the pacing thread takes the instance
// mutex, never while it holds the queue mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include "framework/system/SystemTypes.h"
#include "frames/VideoPack.h"
#include "plugin/NativeSound.h"
#include "plugin/PluginLog.h"
#include "plugin/ofx/OfxSupport.h"

namespace quorplug {

struct QuorvelFrame;
class QuorPlugin;

constexpr int kPluginVersionMajor = 0;
constexpr int kPluginVersionMinor = 24;
constexpr int kPluginVersionMicro = 7;
constexpr int kPluginVersionBuild = 1;
constexpr int kSoundBufferFrames = 48000;
constexpr int kSoundMaxChannels = 8;
constexpr const char* kPluginIdentifier = "com.kelvarion.QuorvelPlugin";

// The project frame rate after the rate rule: 23, 29, 47 and 59 become the 1000/1001 rates,
// below 1 becomes 24.
double ProjectRateRule(double rate);

// A render time as a frame number: truncated toward zero, taken modulo 2^32 (0 for times no
// 64-bit integer holds).
uint32_t FrameNumberOf(double time);

// Cuts excessFrames from the end of the frames buffered (interleaved, channels each) and fades
// the last min(kept / 2, 1000) kept frames into the buffer's last frames, so the sound that
// follows goes on from where the cut one ended. Cutting all (or less than one frame) empties the
// buffer. Returns the frames kept.
int TrimSoundOverflow(int16_t* buffer, int frames, int channels, int64_t excessFrames);

// What the pacing thread and the queue's deadlines run on: the clocks, the sleep of the tick
// wait and the sound capture. The default is the system's; tests put in their own.
class PacingEnvironment {
 public:
  virtual ~PacingEnvironment() = default;
  // Ticks, waits and the LockGrow deadline.
  virtual double MonotonicSeconds();
  // Read once at the pacing thread's start: post stamps are it plus monotonic time since.
  virtual double WallSeconds();
  // The 32-bit millisecond clock of access arbitration and of the tick durations logged.
  virtual uint32_t Milliseconds();
  virtual void Sleep(uint32_t ms);
  virtual CSoundCap* OpenSound(CSoundCapCallback* callback);
  virtual void CloseSound(CSoundCap* capture);
};

class QuorPluginFactory : public CSoundCapCallback {
 public:
  struct FrameHold {
    QuorvelFrame* frame = nullptr;
    double rate = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t number = 0;
    uint8_t done = 0;
  };

  QuorPluginFactory();

  void load();
  void unload();
  void describe(OfxImageEffectHandle descriptor);
  void describeInContext(OfxImageEffectHandle descriptor, const char* context);
  QuorPlugin* createInstance(OfxImageEffectHandle handle, const char* context);
  void InstanceDeleted(QuorPlugin* instance);
  bool GetAccess(QuorPlugin* instance);
  void UpdateSoundFromInstance(QuorPlugin* instance);

  // Queue insertion of a rendered frame: the transport frame (null when none) that the render
  // packs, already counted as being packed and stored in its entry.
  QuorvelFrame* QueueFrame(VideoPack pack, int width, int height, double time, double rate, double projectWidth,
                           double projectHeight);
  // A packed frame (CPU post-processing and FrameReadyCallback) and a frame that will not be
  // packed (FrameSkipCallback, and a render that packed nothing).
  void FrameReady(QuorvelFrame* frame);
  void FrameUnpacked(QuorvelFrame* frame);

  // The sound capture's callbacks (on the pacing thread, inside the capture's Process call).
  // A block holds bytes / 2 / channels frames of signed 16-bit samples; they are stored in the
  // factory's channel count, the first min(channels, factory channels) copied and the rest
  // silent; null data stores silent frames. At most the buffer's free frames are taken.
  void SoundDataArrived(const void* data, int bytes, int channels, int rate, int sampleType) override;
  void SoundRestarted() override;
  double SoundSystemTime() override;
  // The pacing thread's sound format (channels 0 to 8).
  void SetSoundFormat(int channels, int rate);
  int SoundFrames() const { return soundFrames_; }
  bool SoundResync() const { return soundResync_; }
  const int16_t* SoundBuffer() const { return soundBuffer_.data(); }

  // What the tests read: a copy of the queue under its mutex, and counters.
  std::vector<FrameHold> QueueSnapshot();
  uint32_t FramesBeingPacked();
  uint32_t JitterWindow();
  uint32_t LockGrowLimit();
  int InstanceCount();
  uint32_t NextInstanceNumber();
  bool PacingRunning();
  // The pacing thread's playing flag, which the tests set in place of the pacing thread.
  void SetPlaying(bool playing);
  bool Playing();
  void SetLastTaken(int32_t number);
  // Ticks the pacing thread has finished since it started.
  uint64_t PacingTicks() const { return pacingTicks_.load(); }
  // True for the first caller that asks with a refusal count not told yet (QuorvelRefusal): that
  // caller tells the host. Each refusal is told once, whichever instance renders.
  bool TakeRefusalToTell(uint32_t count);

  // The clocks and capture of the pacing thread and the deadlines (null: the system's); set while
  // no pacing thread runs.
  void SetPacingEnvironment(PacingEnvironment* environment);
  // The frame's timecode from its time stamp at the project rate (hours counted from 1).
  void CreateLtcCode(QuorvelFrame* frame);

 private:
  friend class QuorPlugin;
  void LockGrowTrimLocked();
  void ReleaseDoneLocked(FrameHold& entry);
  void StartPacingLocked(QuorPlugin* instance);
  static DWORD staticQuorvelThread(LPVOID parameter);
  void QuorvelThread();

  // One run of the pacing thread.
  struct PacingState {
    uint64_t n = 0;
    double tickTime = 0;
    double base = 0;
    double wallStart = 0;
    double monoStart = 0;
    double rate = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    QuorvelFrame* held = nullptr;
    int64_t soundPosition = 0;
    int64_t received = 0;
    double receiveStart = 0;
    uint32_t receiveRate = 0;
    double latency = 0;
    double lastSoundStamp = 0;
    CSoundCap* capture = nullptr;
  };
  PacingEnvironment& Env();
  double PacingNow(const PacingState& state);
  void PacingStart(PacingState& state);
  void PacingTick(PacingState& state);
  // False when the stop flag was seen.
  bool PacingWait(PacingState& state);
  void PacingEnd(PacingState& state);
  void PacingFollowFormat(PacingState& state, const FrameHold* taken);
  void PacingPostVideo(PacingState& state, QuorvelFrame* taken);
  // The sound step; returns the tick's video time.
  double PacingSound(PacingState& state, double now);
  void EndLockGrowLocked();
  void ClearLockGrowLocked();

  std::vector<FrameHold> queue_;
  uint32_t framesBeingPacked_ = 0;
  uint32_t jitterWindow_ = 1;
  uint64_t countAtLeast1_ = 0, countAtLeast2_ = 0, countAtLeast3_ = 0, countDrain_ = 0, lastQueueLength_ = 0;
  uint8_t playing_ = 0;
  int32_t lastTaken_ = 0;
  uint32_t lockGrowLimit_ = 0;
  uint32_t dropQueueLength_ = 0;
  double lockGrowDeadline_ = 0;
  uint32_t lockGrowInserted_ = 0;
  uint32_t lockGrowTicks_ = 0;
  uint32_t lockGrowRemoved_ = 0;
  uint8_t soundSwitch_ = 0;
  std::vector<int16_t> soundBuffer_;
  int32_t soundFrames_ = 0;
  uint8_t soundResync_ = 1;
  int32_t soundRate_ = 0;
  int32_t soundChannels_ = 0;

  MutexObj queueMutex_;
  MutexObj accessMutex_;
  MutexObj instanceMutex_;
  std::mutex threadMutex_;
  std::list<QuorPlugin*> instances_;
  uint32_t instanceCounter_ = 0;
  int32_t activeInstance_ = -1;
  uint32_t activeAccessMs_ = 0;
  double projectRate_ = 0;
  uint32_t projectWidth_ = 0;
  uint32_t projectHeight_ = 0;
  HANDLE thread_ = nullptr;
  std::atomic<uint8_t> stop_{0};
  std::atomic<uint8_t> running_{0};
  std::atomic<uint64_t> pacingTicks_{0};
  std::atomic<uint32_t> refusalsTold_{0};
  std::atomic<PacingEnvironment*> environment_{nullptr};
};

// The one factory (null until the host first asks for the plug-in).
QuorPluginFactory* Factory();

class QuorPlugin {
 public:
  QuorPlugin(OfxImageEffectHandle handle, QuorPluginFactory& factory, int number);
  ~QuorPlugin();
  QuorPlugin(const QuorPlugin&) = delete;
  QuorPlugin& operator=(const QuorPlugin&) = delete;

  bool isIdentity(OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);
  void render(OfxPropertySetHandle inArgs);
  void changedParam(const char* name);
  void changedClip(const char* name);
  int Number() const { return number_; }
  bool SoundSwitch() const { return soundSwitch_; }

 private:
  friend class QuorPluginFactory;
  bool ParamValue(OfxParamHandle param) const;
  // Tells the host, through its message suite when it has one, that the encoder began refusing
  // the pictures this instance sends.
  void TellRefusal();
  void SetSoundEnabled();
  // The project's picture size in pixels and its rate (after the rate rule).
  void ProjectFormat(double* width, double* height, double* rate) const;

  OfxImageEffectHandle handle_;
  QuorPluginFactory& factory_;
  int number_;
  OfxImageClipHandle output_ = nullptr;
  OfxImageClipHandle source_ = nullptr;
  OfxParamHandle enableTransport_ = nullptr;
  std::atomic<uint8_t> transportSwitch_{0};
  OfxParamHandle enableSound_ = nullptr;
  std::atomic<uint8_t> soundSwitch_{0};
};

}  // namespace quorplug
