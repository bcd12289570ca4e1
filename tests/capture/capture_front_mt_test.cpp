/*
 * Runs deliveries, releases and a capture stop against each other on several threads, then checks
 * that the pool still accounts for its sets and that lent pictures came back once. The final
 * counts mean something only after the threads have been joined and the queue has been emptied, so
 * the tests finish in that order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CaptureTestSupport.h"
#include "capture/CaptureFront.h"
#include "capture/FrameSetPool.h"
#include "common/QuietOutput.h"
#include "framework/system/SystemLocks.h"

namespace {

using CaptureFrontThreads = CaptureFrontTest;

constexpr int kFrames = 3000;

// The device's thread: pictures lent through both kinds of delivery, at the rate the front takes
// them (drops included).
void Deliver(ScriptedDevice* device, CInput* input) {
  // Even numbers go through OnVideoFrame and odd ones through a set the device fills itself, 1500
  // of each.
  for (int n = 0; n < kFrames; ++n) {
    if (n % 2 == 0) {
      CapFrame frame;
      device->Lend(&frame);
      const int result = input->OnVideoFrame(&frame, nullptr, n);
      // A frame the front did not queue with its picture stays with the device.
      if (result != kCapFrameQueued) device->ReleaseFrame(&frame);
    } else {
      CapFrameSet* set = input->GetFreeFrameSet();
      // With no free set nothing has been lent yet, so there is no picture to take back.
      if (!set) continue;
      CapFrameSetReset(set);
      device->Lend(&set->frames[0]);
      // PutFrameSet goes by this state: a set handed over as empty would return to the free ones
      // instead of being queued.
      set->state = kCapSetReady;
      input->PutFrameSet(set);
    }
    if (n % 64 == 0) std::this_thread::yield();
  }
}

TEST_F(CaptureFrontThreads, EverySetStaysInOnePlaceWhileADeviceDeliversAndTheEncoderTakes) {
  QuietOutput quiet;  // the exhausted pool logs a drop line per frame
  ScriptedDevice device(true);
  Open(&device, 8);
  // Keeps one callback in three, so skipped pictures and sets without a picture mix with the kept
  // ones.
  CaptureFront().decimation.store(2);
  std::atomic<bool> delivering{true};

  std::thread consumer([&] {
    int taken = 0;
    // Goes on after the last delivery until the queue is empty.
    while (delivering.load() || CaptureFront().queueLength.load() > 0) {
      CapPoolSet* head = CapQueueHead();
      if (!head) {
        std::this_thread::yield();
        continue;
      }
      AcquireSRWLockShared(&CaptureFront().headLock);
      // The volatile copy makes the compiler keep a read whose value is not used.
      volatile int32_t state = head->state;  // a slice reading the head set
      (void)state;
      ReleaseSRWLockShared(&CaptureFront().headLock);
      CapReleaseQueuedFrame();
      if (++taken % 97 == 0) CaptureInput()->FlushQueuedBuffers();
    }
  });
  std::thread checker([&] {
    while (delivering.load()) {
      const FrameSetCensus census = CapFrameSetCensus();
      EXPECT_TRUE(census.consistent);
      // A set the device holds between GetFreeFrameSet and PutFrameSet may be in neither count, so
      // the sum can fall below 8 but must not exceed it.
      EXPECT_LE(census.freeSets + census.queuedSets, 8u);
      std::this_thread::yield();
    }
  });

  Deliver(&device, CaptureInput());
  // Both other threads loop on this flag, so it has to be cleared before the joins, or they would
  // wait forever.
  delivering.store(false);
  consumer.join();
  checker.join();

  CapSetCaptureEnabled(0);
  CapReleaseAllFrames();
  const FrameSetCensus census = CapFrameSetCensus();
  EXPECT_TRUE(census.consistent);
  EXPECT_EQ(census.freeSets, 8u);
  EXPECT_EQ(device.Outstanding(), 0);
  EXPECT_EQ(device.DoubleReleases(), 0);
}

TEST_F(CaptureFrontThreads, ConversionsOutsideTheMutexMeetACaptureStop) {
  QuietOutput quiet;
  ScriptedDevice device(false);
  const VideoFrameFormat format = TestFormat(12);
  Open(&device, 6, format);
  CapFrame picture;
  FillPlanarPicture(&picture, format, 1);
  std::atomic<bool> delivering{true};
  std::thread producer([&] {
    for (int n = 0; n < 500; ++n) CaptureInput()->OnVideoFrame(&picture, nullptr, n);
    delivering.store(false);
  });
  while (delivering.load()) {
    CapReleaseQueuedFrame();
    // Turns capture off about halfway through the 500 callbacks, while the producer is still
    // delivering; repeating the call on later rounds is harmless here.
    if (CaptureFront().frameCount.load() > 250) CapSetCaptureEnabled(0);
  }
  producer.join();
  CapReleaseAllFrames();
  const FrameSetCensus census = CapFrameSetCensus();
  EXPECT_TRUE(census.consistent);
  EXPECT_EQ(census.freeSets, 6u);
  EXPECT_EQ(CaptureFront().converting.load(), 0);
  // The producer reads this picture until it is joined, so the buffer is freed last.
  picture.FreeBuffer();
}

}  // namespace
