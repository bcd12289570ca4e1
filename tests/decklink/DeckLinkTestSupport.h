// Shared pieces of the DeckLink driver tests: a capture callback with a pool of its own that
// records what each delivered set held and gives the card frames straight back, and a fixture
// that installs the fake cards and the settings, and checks afterwards that every card frame
// came back.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "FakeDeckLink.h"
#include "capture/CaptureCallback.h"
#include "capture/decklink/BmDevice.h"
#include "common/LogCapture.h"
#include "common/MemoryProfile.h"
#include "frames/CapFrame.h"

// What one delivered set held, read while the set was handed back.
struct BmDeliveredSet {
  int32_t state = -1;
  double time = 0;
  VideoPack pack = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bits = 0;
  uint64_t rowBytes = 0;
  // The picture starts this many card rows into the card frame (-1: no picture).
  long rowsIntoCardFrame = -1;
  bool right = false;
  bool rightDistinct = false;  // the right eye is another card frame than the left
  Timecode timecode;
  std::vector<AncPacket> anc;
};

struct BmSoundCall {
  int channels;
  int frames;
  double time;
};

class BmRecordingCallback : public CCapCallBack {
 public:
  BmRecordingCallback(CCapDev* device, int sets);
  ~BmRecordingCallback() override;

  int OnVideoFrame(CapFrame*, CapFrame*, double) override { return kCapFrameRefused; }
  int OnCaptionData(const uint8_t*, double) override { return 0; }
  CapFrameSet* GetFreeFrameSet() override;
  void PutFrameSet(CapFrameSet* set) override;
  int OnAudioData(const int16_t* samples, int channels, int frames, double time) override;
  void OnEvent(int event) override;
  unsigned GetVideoBufferCount() override { return unsigned(sets_.size()); }
  unsigned TrimVideoBuffers(unsigned n) override { return n; }
  unsigned GetQueueLength() override { return 0; }
  void FlushQueuedBuffers() override {}
  int IsStreaming() override { return 1; }
  int RestartOnSyncLoss() override { return 0; }
  void ShowPanelText(const char*) override {}

  // Waits up to 10 s until that many sets came back; false on time-out.
  bool WaitForSets(size_t count);
  std::vector<BmDeliveredSet> Sets();
  std::vector<int> Events();
  std::vector<BmSoundCall> Sounds();
  int Drops() { return drops_.load(); }
  // Calls after Closed() was marked (none may come once StopCapture returned).
  void MarkClosed() { closed_ = true; }
  int CallsAfterClose() { return callsAfterClose_.load(); }

 private:
  void Touch();

  CCapDev* device_;
  std::vector<std::unique_ptr<CapFrameSet>> sets_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<CapFrameSet*> free_;
  std::vector<BmDeliveredSet> delivered_;
  std::vector<int> events_;
  std::vector<BmSoundCall> sounds_;
  std::atomic<int> drops_{0};
  std::atomic<bool> closed_{false};
  std::atomic<int> callsAfterClose_{0};
};

// A card with one SDI input carrying the signal, and its format detection as asked.
fakedl::FakeCard BmTestCard(BMDDisplayMode signal, bool formatDetection = true);

// The capture start's wait for the first frame in these tests (the driver's own is 300 ms).
constexpr DWORD kLoadedMachineStartWindowMs = 10000;

class DeckLinkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Installs the cards and enumerates them with a driver of the test's own.
  void Enumerate(const std::vector<fakedl::FakeCard>& cards);
  CBmDev* Device(int index) { return static_cast<CBmDev*>(driver_->GetDevice(index)); }
  // Enumerates the one card and opens its device on input 0: the device, or null.
  CBmDev* OpenCard(const fakedl::FakeCard& card, int input = 0);
  // Starts a capture of the request on the device into a new callback.
  int Start(CBmDev* device, const VideoFrameFormat& request, int channels = 8, int options = 0, int sets = 8);
  // Stops the capture and forgets the callback.
  void Stop(CBmDev* device);

  MemoryProfile profile_;
  std::unique_ptr<CProfSect> section_;
  std::unique_ptr<CBmDrv> driver_;
  std::unique_ptr<BmRecordingCallback> callback_;
  LogCapture log_;
};

// A request of the capture chain: size, rate x 1000, bits, 3D mode.
VideoFrameFormat BmRequest(uint32_t width, uint32_t height, int32_t rate, uint32_t bits = 10, int mode3d = 0);
