#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "DeckLinkTestSupport.h"

namespace {

class DeckLinkThreadsTest : public DeckLinkTest {};

// A 60 fps card while one thread starts, stops, reads the format, detects and closes in a loop
// and another reads the format all the while: no callback reaches the capture front once
// StopCapture returned, and every card frame comes back.
TEST_F(DeckLinkThreadsTest, StartStopDetectAndCloseWhileTheCardDelivers) {
  fakedl::FakeCard card = BmTestCard(bmdModeHD720p60);
  card.inputs[0].timecodes = fakedl::kFakeRp188;
  card.inputs[0].vanc = {{0x61, 0x01, 9, 20}};
  Enumerate({card});
  CBmDev* device = Device(0);
  ASSERT_NE(device, nullptr);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    VideoFrameFormat format;
    while (!done.load()) {
      device->GetFormat(nullptr, &format, nullptr);
      std::this_thread::yield();
    }
  });
  int started = 0;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(device->OpenDevice(0), 1);
    for (int pass = 0; pass < 3; ++pass) {
      auto callback = std::make_unique<BmRecordingCallback>(device, 4);
      const VideoFrameFormat request = BmRequest(1280, 720, 60000);
      CapAudioFormat audio{48000, 8, 16};
      if (device->StartCapture(callback.get(), &request, &audio, kCapOptionVanc | kCapOptionTimecode) == kCapStarted) {
        started += 1;
        callback->WaitForSets(2);
      }
      device->StopCapture();
      callback->MarkClosed();
      // The reader may hold the format lock for a moment: then the format reads as no signal.
      VideoFrameFormat format;
      const int result = device->GetFormat(nullptr, &format, nullptr);
      EXPECT_TRUE(result == kCapSignalPresent || result == kCapNoSignal) << result;
      device->DetectInput();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(callback->CallsAfterClose(), 0);
    }
    device->CloseDevice();
  }
  done = true;
  reader.join();
  EXPECT_GT(started, 0);
  EXPECT_EQ(fakedl::FakeDeckLinkCounters().framesAlive, 0);
}

// A stop from another thread ends a display-mode search at its next mode.
TEST_F(DeckLinkThreadsTest, StopEndsARunningSearch) {
  fakedl::FakeCard card = BmTestCard(0, false);
  card.statusLocksSignal = false;
  Enumerate({card});
  CBmDev* device = Device(0);
  ASSERT_NE(device, nullptr);
  std::thread opener([&] { device->OpenDevice(0); });
  ASSERT_TRUE(log_.WaitFor("3 BMCA: Card#0: FmtDetector: Wait for frames"));
  // The format lock is held by the search: the format reads as no signal at once.
  EXPECT_EQ(device->GetFormat(nullptr, nullptr, nullptr), kCapNoSignal);
  device->StopCapture();
  opener.join();
  // Each of the two searches of the open ended after its first mode.
  EXPECT_LE(log_.Starting("3 BMCA: Card#0: Try Mode#").size(), 4u);
  EXPECT_LT(log_.Starting("3 BMCA: Card#0: Try Mode#").size(), fakedl::StandardModes().size());
}

}  // namespace
