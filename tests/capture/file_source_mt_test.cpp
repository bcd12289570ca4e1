/*
 * Checks what a file device delivers while it plays: which file frames, at which times and with
 * how much sound. A test opens a clip through the shared fixture, starts the device, waits until
 * the callback has collected enough frames and stops the capture before it reads the records. The
 * delivered frames are mapped back to their index among the loaded ones and compared with a
 * sequence computed here. The last test is about the end of the task when a running device is
 * closed or dropped.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "FileSourceTestSupport.h"

namespace {

using FileSourcePlaying = FileSourceTest;

// The file frames a device delivers for its first n frames: each index is the previous one plus
// one, wrapping at count, and with a skip period s one more at every n above s that s divides.
std::vector<int> ExpectedIndices(int count, int skip, int n) {
  std::vector<int> indices;
  int next = 0;
  for (int delivered = 0; delivered < n; ++delivered) {
    // Wrapping comes first, so that the skip below starts from a valid index and needs to wrap
    // just its own extra step.
    if (next >= count) next = 0;
    // With count 30 and skip 5, deliveries 0 to 9 give frames 0 to 9. Delivery 5 is not above the
    // period and skips nothing; delivery 10 moves on from 10 to 11, and delivery 15 from 16 to 17.
    if (skip > 0 && delivered > skip && delivered % skip == 0) next = next + 1 < count ? next + 1 : 0;
    indices.push_back(next);
    next += 1;
  }
  return indices;
}

std::vector<int> DeliveredIndices(const CFsrcDriver& device, const std::vector<DeliveredFrame>& frames, size_t n) {
  std::vector<int> indices;
  // Too few frames give a shorter list, which fails the comparison instead of reading past the
  // end.
  for (size_t i = 0; i < n && i < frames.size(); ++i) indices.push_back(FileSourceTest::IndexOf(device, frames[i].frame));
  return indices;
}

TEST_F(FileSourcePlaying, FramesPlayInALoopOnTheScheduleWithSoundSizedToIt) {
  Set("video_rate", "25000");
  CFsrcDriver* device = OpenYccClip(3);
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(Start(device), kCapStarted);
  ASSERT_TRUE(callback_.WaitForFrames(70));
  device->StopCapture();
  const std::vector<DeliveredFrame> frames = callback_.Frames();
  EXPECT_EQ(DeliveredIndices(*device, frames, 70), ExpectedIndices(3, 0, 70));
  const double t0 = frames[0].time;
  // Each time is computed from the first one and not from its neighbour, so a slow drift over the
  // 70 frames would show.
  for (size_t n = 0; n < 70; ++n) EXPECT_DOUBLE_EQ(frames[n].time, t0 + n / 25.0) << n;
  EXPECT_EQ(callback_.PairsThatDiffered(), 0);
  // Each block brings the sound to the end of the next frame period, stamped with its first sample.
  const std::vector<DeliveredSound> sounds = callback_.Sounds();
  int64_t delivered = 0;
  // The wait above counts frames and not sound blocks, so the block of the 70th frame is not
  // relied on.
  for (size_t i = 0; i < 69; ++i) {
    EXPECT_EQ(sounds[i].channels, 16);
    EXPECT_DOUBLE_EQ(sounds[i].time, t0 + delivered / 48000.0) << i;
    delivered += sounds[i].frames;
    // The truncation may leave the odd sample for the next block, never more.
    EXPECT_NEAR(double(delivered), double(48000 * (i + 1) / 25), 1.0) << i;
  }
  // The 60th frame starts 59 periods of 40 ms after the first: 2.36 s.
  EXPECT_EQ(log_.Count("3 FSRC: frame count=    60, VBUFFER_INDEX= 7 Video Time=2.36 Audio Time=2.36 drift=0ms"), 1);
}

TEST_F(FileSourcePlaying, ASkipPeriodLeavesOutOneFileFrameAtEachMultipleAboveIt) {
  Set("FileSkipFrame", "5");
  CFsrcDriver* device = OpenYccClip(30, false);
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(Start(device), kCapStarted);
  ASSERT_TRUE(callback_.WaitForFrames(40));
  device->StopCapture();
  const std::vector<int> delivered = DeliveredIndices(*device, callback_.Frames(), 40);
  // 40 deliveries run past the end of the 30-frame clip, so the skipping is checked across the
  // wrap too.
  EXPECT_EQ(delivered, ExpectedIndices(30, 5, 40));
  EXPECT_EQ(std::vector<int>(delivered.begin() + 9, delivered.begin() + 13), (std::vector<int>{9, 11, 12, 13}));
}

TEST_F(FileSourcePlaying, AOneFrameFileDeliversThatFrameAtEveryStep) {
  CFsrcDriver* device = OpenYccClip(1);
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(Start(device), kCapStarted);
  ASSERT_TRUE(callback_.WaitForFrames(5));
  device->StopCapture();
  EXPECT_EQ(DeliveredIndices(*device, callback_.Frames(), 5), (std::vector<int>{0, 0, 0, 0, 0}));
}

TEST_F(FileSourcePlaying, ARestartPlaysFromFrameZeroAndReportsAfter60FramesAgain) {
  CFsrcDriver* device = OpenYccClip(7, false);
  ASSERT_NE(device, nullptr);
  for (int run = 0; run < 2; ++run) {
    // Makes Frames()[0] below the first frame of this run. The log is not cleared, which is why
    // its count grows from 1 to 2.
    callback_.Clear();
    ASSERT_EQ(Start(device), kCapStarted);
    ASSERT_TRUE(callback_.WaitForFrames(65));
    device->StopCapture();
    EXPECT_EQ(IndexOf(*device, callback_.Frames()[0].frame), 0) << "run " << run;
    EXPECT_EQ(log_.Starting("3 FSRC: frame count=    60,").size(), size_t(run + 1));
  }
  EXPECT_EQ(log_.Count("3 FSRC: File Source Start"), 2);
  EXPECT_EQ(log_.Count("6 FSRC: File " + dir_.File("clip.yuv") + " TSK exits"), 2);
}

TEST_F(FileSourcePlaying, WithoutSoundChannelsFramesFlowAndTheSoundStillAdvances) {
  Set("video_rate", "25000");
  CFsrcDriver* device = OpenYccClip(3);
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(device->Sound().HasSoundBuffer());
  ASSERT_EQ(Start(device, 0), kCapStarted);
  ASSERT_TRUE(callback_.WaitForFrames(10));
  device->StopCapture();
  EXPECT_TRUE(callback_.Sounds().empty());
  EXPECT_GT(device->Sound().ReadPosition(), 0);
  // Ten frame periods of 1920 sound frames each: the sound position moves on although no block
  // reached the callback.
  EXPECT_GE(device->SoundFramesDelivered(), 10 * 1920);
}

TEST_F(FileSourcePlaying, ClosingOrDroppingARunningDeviceEndsItsTask) {
  CFsrcDriver* device = OpenYccClip(2);
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(Start(device), kCapStarted);
  ASSERT_TRUE(callback_.WaitForFrames(3));
  // StopCapture is left out on purpose: closing has to end the task by itself and release the
  // frames, after which the device can be opened again.
  device->CloseDevice();
  EXPECT_FALSE(device->TskIsCreated());
  EXPECT_EQ(device->Frames().Count(), 0);
  ASSERT_NE(device->OpenDevice(-1), 0);
  ASSERT_EQ(Start(device), kCapStarted);
  driver_.reset();  // the device goes with its driver while its task runs
}

}  // namespace
