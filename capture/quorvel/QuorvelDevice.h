// The Quorvel capture device "Plugin0": the encoder's end of the shared-memory link
// (QuorvelWire.h). Opening it creates or reuses the objects and starts the task "CapQuorvel",
// which polls the command object every tenth of a frame period: it publishes the encoder's
// requirements, accepts a writer, takes the video and sound posts, turns pictures into frame
// records lent to the capture front (FramesNeedRelease 1) and reports format changes and signal
// loss as events.
//
// The writer counts as active, and its format as the device's input, only once the device took
// one of its pictures: a writer that has posted nothing but commands, or only pictures the encoder
// cannot code, announces no format (the device's built-in one is no input's). While its pictures
// are refused, the required format's size and rate words name the nearest format the encoder
// codes, and InputRefusalText says why; once a picture is taken they name that picture's, as
// posted. So a writer learns from those words whether its pictures are taken.
//
// Pictures are copied once out of their slot into a reference-counted picture buffer; repeats
// share the held buffer. A buffer whose last reference goes back returns to a small pool of the
// current picture size, so steady intake allocates nothing.
//
// Threads: Step, StartCapture, StopCapture and the format copy of GetFormat run under the
// device mutex (recursive); ReleaseFrame takes no lock (the reference counts are atomic) and may
// run on any thread. The writer in the other process is never locked against; a mapping that
// faults (object truncated, tmpfs full) is caught by the guard (QuorvelShm.h), the post is
// dropped and the link reopened.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "capture/CaptureDevice.h"
#include "capture/quorvel/QuorvelLink.h"
#include "capture/quorvel/QuorvelShm.h"
#include "framework/TaskStage.h"
#include "framework/system/SystemLocks.h"
#include "framework/system/SystemTailer.h"

class CProfSect;
struct CapFrameSet;

// A picture copied out of a slot, shared by the frame records built over it.
struct QuorPictureBuffer;

// Recycled picture buffers of one size. Lives as long as any buffer of it.
class QuorPicturePool {
 public:
  static constexpr int kKept = 4;
  ~QuorPicturePool();
  // A buffer of at least size bytes with one reference, or null when out of memory.
  QuorPictureBuffer* Take(uint64_t size);
  // Drops one reference; the last one returns the buffer to the pool or frees it.
  static void Drop(QuorPictureBuffer* buffer);
  static void AddRef(QuorPictureBuffer* buffer);
  static uint8_t* Data(QuorPictureBuffer* buffer);
  static uint64_t Size(QuorPictureBuffer* buffer);
  // Buffers allocated so far (for checks).
  uint64_t Allocations() const { return allocations_.load(); }

 private:
  void Give(QuorPictureBuffer* buffer);

  std::mutex mutex_;
  uint64_t size_ = 0;                       // under mutex_
  std::vector<QuorPictureBuffer*> kept_;   // under mutex_
  std::atomic<uint64_t> allocations_{0};
};

class CQuorDriver : public CTailerElement<int>, public CCapDev, public CTskStage {
 public:
  // settings: read at open ("QuorUnlink", "QuorvelVideoBlocks", "QuorvelSoundBlocks", "QuorLog")
  // and written ("QuorPack"). prefix: the objects' name prefix (tests give each run its own).
  CQuorDriver(CProfSect* settings, const char* prefix = quor::kNamePrefix);
  ~CQuorDriver() override;

  int GetDeviceIndex() override { return 0; }
  const char* GetDriverCode() override { return "QUOR"; }
  const char* GetDeviceName() override { return "Plugin0"; }
  const char* GetDeviceDescription() override { return description_; }
  const char* GetVendorName() override { return vendor_; }
  int NeedsReopen() override;
  int FramesNeedRelease() override { return 1; }
  int Reserved16() override { return 0; }
  int OpenDevice(int input) override;
  void CloseDevice() override;
  int GetCurrentInput() override { return 0; }
  int CheckVideoInput(int input) override { return input == kCapInputAuto ? 1 : 0; }
  int SetRequiredFormat(const VideoFrameFormat* format, const CapAudioFormat* audio) override;
  int GetFormat(int* input, VideoFrameFormat* format, CapAudioFormat* audioCapability) override;
  int StartCapture(CCapCallBack* callback, const VideoFrameFormat* format, const CapAudioFormat* audio,
                   int options) override;
  void StopCapture() override;
  void ReleaseFrame(CapFrame* frame) override;
  int InputRefusalText(char* buffer, size_t size) override;

  int OnThreadStart() override;
  int Step() override;
  int OnThreadEnd(int result) override;

  // Maps the link; true when it is open afterwards.
  bool TransportCreate();
  void TransportDestroy();
  // Stops the task quickly and destroys the link (the emergency-exit path).
  void DestroyAtExit();

  // Wall-clock seconds (tests pass a clock they move themselves; null: the system's).
  void SetClock(double (*now)());

  // For checks.
  bool IsOpen() const { return open_; }
  int SlotCount() const { return nv_; }
  int BlockCount() const { return na_; }
  bool IsActive() const { return active_; }
  bool IsCapturing() const { return capturing_ != 0; }
  int Crop() const { return crop_; }
  VideoFrameFormat CurrentFormat();
  const QuorPicturePool& Pool() const { return pool_; }
  const quor::Region& CommandRegion() const { return command_.region; }
  const quor::Region& SlotRegion(int i) const { return slotRegions_[i]; }
  const quor::Region& BlockRegion(int i) const { return blockRegions_[i]; }

 private:
  struct StepContext;

  double Now() const { return clock_ ? clock_() : DefaultNow(); }
  static double DefaultNow();
  std::string ObjectName(const char* format, int index) const;
  void ReadCounts(int* nv, int* na, int* videoKey);
  bool LinkBroken() const;
  void ReopenBrokenLink(double now);
  void PublishRequirements();
  void RunIdleRules(double now);
  void TakeSound(StepContext& context);
  bool TakeVideo(StepContext& context);
  void ReportFormatChange();
  int FollowFormat(const QuorVideoPost& post, const QuorPicturePlan& plan);
  void TakePicture(StepContext& context, const QuorVideoPost& post, const QuorPicturePlan& plan);
  void WrapHeld(CapFrame* frame);
  void DropHeld();
  void SetRate(int32_t rate);
  void LogRefusal(int fault, const QuorVideoPost& post, const QuorPicturePlan& plan);
  // What the writer is told of its pictures in the required format's size and rate words.
  void NoteTaken(const QuorVideoPost& post);
  void NoteRefused(int fault, const QuorVideoPost& post, const QuorPicturePlan& plan);
  // The writer changed or went: its format and any refusal are forgotten.
  void ForgetWriterFormat();
  // The time a post is handed on with: its own, or just after the frames already handed when an
  // empty frame stood in for its period.
  double HandedTime(double writerTime);
  void SyncReport(const StepContext& context, double now);

  CProfSect* settings_;
  std::string prefix_;
  double (*clock_)() = nullptr;
  CRITICAL_SECTION mutex_;
  CCapCallBack* callback_ = nullptr;
  char vendor_[64] = "QUORVEL Plugin";
  char description_[64] = "Plugin";
  VideoFrameFormat current_;
  VideoFrameFormat required_;
  double taskStart_ = 0, lastNoSync_ = 0, lastReport_ = 0, lastActivity_ = 0, lastPostTime_ = 0, lastEmpty_ = 0;
  double framePeriod_ = 1.0 / 29.97;
  uint32_t framePeriodMs_ = 33;
  QuorPictureBuffer* held_ = nullptr;
  int crop_ = 0;
  bool active_ = false;
  bool announced_ = false;  // a picture of the accepted writer was taken: current_ is its format
  bool hostTaken_ = true;
  double meanPeriod_ = 0, measuredRate_ = 0, lastFrameWall_ = 0;
  int reportInterval_ = 0;
  bool open_ = false;
  int unlink_ = 1;
  int capturing_ = 0;
  // The chain has asked for the format (GetFormat); the format changed after it
  // last asked, while no capture was started to hear of the change.
  bool formatAsked_ = false;
  bool formatUnheard_ = false;
  int nv_ = 0, na_ = 0;
  int askedSlots_ = 0, askedBlocks_ = 0;  // the counts asked for at the last open
  QuorObject command_;
  QuorObject slots_[quor::kMaxSlots];
  QuorObject blocks_[quor::kMaxBlocks];
  quor::Region slotRegions_[quor::kMaxSlots];
  quor::Region blockRegions_[quor::kMaxBlocks];
  VideoPack pack_ = kVideoPackUYVY;
  int stepCount_ = 0;
  double lastRefusalLog_ = -1e9;
  struct RefusedPost {
    int fault = 0;
    uint32_t size = 0;
    uint32_t rate = 0;
  } lastRefusal_;  // the refusal last logged
  double lastLateLog_ = -1e9;
  double lastWriterTime_ = 0;  // the time word of the last post
  // The size (as posted) and rate the required format's words name while set.
  struct AskedFormat {
    bool set = false;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t rate = 0;
  } asked_;
  // The refusal of the writer's pictures in force (fault 0: none).
  struct Refusal {
    int fault = 0;
    int pictureFault = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t rate = 0;
  } refusal_;
  double lastReopen_ = -1e9;
  double lastReopenLog_ = -1e9;
  bool reopenPending_ = false;  // a reopen after a fault failed: retried from Step
  QuorPicturePool pool_;
};

// Runs the emergency-exit teardown for a device (registered for each device created).
void QuorTransportDestroyAtExit();
