// Shared pieces of the Quorvel link tests: a name prefix of the test run's own for the shared
// objects, a clock the tests move, a capture callback that records what the device delivers,
// and a device opened on the private prefix with a writer beside it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "capture/CaptureCallback.h"
#include "capture/CaptureFrameSet.h"
#include "capture/quorvel/QuorvelDevice.h"
#include "capture/quorvel/QuorvelWriter.h"
#include "common/MemoryProfile.h"
#include "framework/xml/Profile.h"

// "/qvtest_<pid>_<n>_": a prefix no other run and no other test uses.
std::string QuorTestPrefix();
// Removes every object of the prefix that may remain.
void QuorRemoveTestObjects(const std::string& prefix);

// The clock the device reads in the tests: seconds that only move when told.
double QuorTestNow();
void QuorTestSetNow(double seconds);
void QuorTestAdvance(double seconds);

// What the device delivered through one PutFrameSet.
struct QuorDelivery {
  int state = -1;
  double time = 0;
  VideoPack pack = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t rowBytes = 0;
  std::vector<uint8_t> picture;  // rowBytes x height bytes of the record
  const uint8_t* address = nullptr;
};

class QuorRecordingCallback : public CCapCallBack {
 public:
  explicit QuorRecordingCallback(CCapDev* device) : device_(device) {}
  ~QuorRecordingCallback() override;

  int OnVideoFrame(CapFrame* frame, CapFrame* right, double time) override;
  int OnCaptionData(const uint8_t*, double) override { return 0; }
  CapFrameSet* GetFreeFrameSet() override;
  void PutFrameSet(CapFrameSet* set) override;
  int OnAudioData(const int16_t* samples, int channels, int frames, double time) override;
  void OnEvent(int event) override;
  unsigned GetVideoBufferCount() override { return 4; }
  unsigned TrimVideoBuffers(unsigned n) override { return n; }
  unsigned GetQueueLength() override { return 0; }
  void FlushQueuedBuffers() override {}
  int IsStreaming() override { return streaming; }
  int RestartOnSyncLoss() override { return 0; }
  void ShowPanelText(const char*) override {}

  // Keeps the next delivered frame records instead of releasing them at once.
  bool keepFrames = false;
  // Gives back every kept record.
  void ReleaseKept();
  // Gives every free set planar pictures of the format, as a converting device leaves them.
  void AllocatePlanarSets(const VideoFrameFormat& format);

  std::vector<QuorDelivery> Deliveries();
  std::vector<int> Events();
  std::vector<double> EmptyFrames();
  std::vector<int16_t> Samples();
  int streaming = 0;
  int noFreeSet = 0;  // non-zero: GetFreeFrameSet gives nothing

 private:
  CCapDev* device_;
  std::mutex mutex_;
  CapFrameSet sets_[4];
  bool used_[4] = {};
  std::vector<CapFrameSet*> kept_;
  std::vector<QuorDelivery> deliveries_;
  std::vector<int> events_;
  std::vector<double> empty_;
  std::vector<int16_t> samples_;
};

// A device on a private prefix with the test clock, its settings in memory, and a writer on the
// same prefix that maps through the real shared memory.
class QuorLinkFixture {
 public:
  QuorLinkFixture();
  ~QuorLinkFixture();

  // Creates the link (TransportCreate) and runs the task's start hook without a thread.
  bool Open();
  // Polls the writer until it is connected, stepping the device in between.
  bool Connect();
  // One post of a picture in the pack; the descriptor gives its size.
  bool PostPicture(VideoPack pack, const std::vector<uint8_t>& picture, uint32_t command = 3);
  // Starts capture into the callback (after an active post).
  int Start();

  MemoryProfile profile;
  CProfSect settings{&profile};
  std::string prefix;
  QuorShmMapper mapper;
  CQuorDriver* device = nullptr;
  QuorRecordingCallback* callback = nullptr;
  QuorWriter* writer = nullptr;
  QuorStreamDescriptor descriptor;
  uint64_t postTimeMs = 1000;
};

// A picture of the pack at the size whose bytes count up from the seed (row r byte i is
// seed + r * 7 + i, low 8 bits).
std::vector<uint8_t> QuorTestPicture(VideoPack pack, uint32_t width, uint32_t height, int seed);
