/*
 * Pins down the numbers a video encoder plans with: how a picture is cut into slices, which packet
 * types they get, when metadata is due, which processors a slice may use and how much buffer is
 * free. The tests call the rule functions with fixed arguments and create no encoder or thread. In
 * the first one the layout from ComputeSliceLayout goes to CheckSliceLayout, and its slice count
 * then selects the packet type base.
 */
#include <gtest/gtest.h>

#include "capture/video/SliceLayout.h"
#include "capture/video/SliceThread.h"
#include "capture/video/VideoEncoderRules.h"
#include "common/LogCapture.h"

namespace {

struct LayoutCase {
  int width, height, mode3d, sampling;
  int result, numSlices, sliceHeight, codedHeight, firstType;
};

// Heights round up to multiples of 16: 1280x720 in two slices needs 360 rows each, so 368, while
// the coded height stays 720 and leaves 352 rows for the second slice.
TEST(SliceLayout, CutsPicturesAsTheCodecLimitsAllow) {
  const LayoutCase cases[] = {
      {720, 576, 0, 0, 0, 1, 576, 576, 50},       {720, 576, 0, 1, 0, 1, 576, 576, 51},
      {720, 486, 0, 1, 0, 1, 496, 496, 51},       {1280, 720, 0, 0, 0, 2, 368, 720, 72},
      {1920, 1080, 0, 0, 0, 4, 272, 1088, 64},    {1920, 1080, 0, 1, 0, 4, 272, 1088, 68},
      {2048, 1080, 0, 0, 0, 4, 272, 1088, 64},    {3840, 2160, 0, 0, 0, 8, 272, 2160, 80},
      {4096, 2160, 0, 2, 0, 8, 272, 2160, 100},   {1920, 1080, 1, 0, 0, 8, 272, 1088, 80},
      {7680, 4320, 0, 0, -2, 32, 0, 0, 0},        {3840, 2160, 1, 0, -2, 16, 0, 0, 0},
      {1920, 1080, 2, 0, -2, 12, 0, 0, 0},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " 3D " << c.mode3d);
    const SliceLayout layout = ComputeSliceLayout(c.width, c.height, c.mode3d);
    EXPECT_EQ(CheckSliceLayout(layout, c.mode3d, "Open"), c.result);
    EXPECT_EQ(layout.numSlices, c.numSlices);
    // A refused layout is held only to its result and slice count; the zeros in its row are
    // fillers.
    if (c.result != 0) continue;
    EXPECT_EQ(layout.sliceHeight, c.sliceHeight);
    EXPECT_EQ(layout.codedHeight, c.codedHeight);
    EXPECT_GE(layout.codedHeight, c.height);
    EXPECT_EQ(layout.codedWidth, c.width);
    EXPECT_EQ(VideoPacketTypeBase(c.sampling, layout.numSlices), c.firstType);
  }
}

TEST(SliceLayout, RefusalsSayWhy) {
  LogCapture log;
  CheckSliceLayout(ComputeSliceLayout(3840, 2160, 1), 1, "Open");
  EXPECT_TRUE(log.Contains("Required number of slices (8) more than ZEML limit (8)"));
  CheckSliceLayout(ComputeSliceLayout(1920, 1080, 2), 2, "Open");
  EXPECT_TRUE(log.Contains("Required Stereo planes (3) more than ZEML limit (2)"));
}

// The bases leave one type per slice: sampling 1 with four slices takes 68 to 71, right below 72,
// the base of sampling 0 with two slices.
TEST(SliceLayout, PacketTypeBasesFollowSamplingAndSliceCount) {
  EXPECT_EQ(VideoPacketTypeBase(1, 2), 74);
  EXPECT_EQ(VideoPacketTypeBase(1, 4), 68);
  EXPECT_EQ(VideoPacketTypeBase(1, 8), 88);
  EXPECT_EQ(VideoPacketTypeBase(2, 1), 52);
  EXPECT_EQ(VideoPacketTypeBase(2, 2), 76);
  EXPECT_EQ(VideoPacketTypeBase(2, 4), 96);
  EXPECT_EQ(VideoPacketTypeBase(3, 4), 1);
}

TEST(MetadataInterval, StepsWithTheCodedBitrate) {
  struct Case {
    int kbps;
    uint32_t elapsed;
    bool due;
  };
  // The interval must be exceeded, not just reached, and a limit rate belongs to the slower step:
  // 3000 kbps waits for more than 2000, 3001 for more than 1000.
  const Case cases[] = {
      {3000, 2000, false}, {3000, 2001, true},  {3001, 1000, false}, {3001, 1001, true},
      {50001, 0, true},    {25001, 100, false}, {25001, 101, true},  {10001, 301, true},
      {10001, 300, false}, {4001, 501, true},   {2000, 10000, false}, {2000, 10001, true},
  };
  for (const Case& c : cases) EXPECT_EQ(MetadataDue(c.kbps, c.elapsed), c.due) << c.kbps << " kbps " << c.elapsed;
}

// With a fast count of 6, even slices share the low three bits and odd ones the high three. With
// 8, slice 5 gets bits 1 and 5, since 5 % 4 = 1. Below 2 the mask is 0.
TEST(SliceAffinity, PinsSlicesApartByTheFastCount) {
  EXPECT_EQ(SliceAffinityMask(0, 3), 0u);
  EXPECT_EQ(SliceAffinityMask(1, 3), 0u);
  EXPECT_EQ(SliceAffinityMask(2, 3), 0x2u);
  EXPECT_EQ(SliceAffinityMask(4, 6), 0x4u);
  EXPECT_EQ(SliceAffinityMask(6, 2), 0x7u);
  EXPECT_EQ(SliceAffinityMask(6, 5), 0x38u);
  EXPECT_EQ(SliceAffinityMask(8, 5), 0x22u);
  EXPECT_EQ(SliceAffinityMask(12, 5), uint64_t(0x7) << 3);
  EXPECT_EQ(SliceAffinityMask(16, 7), (uint64_t(1) << 7) | (uint64_t(1) << 15));
  EXPECT_EQ(SliceAffinityMask(10, 6), (uint64_t(1) << 1) | (uint64_t(1) << 6));
}

TEST(VideoEncoderRules, SearchWorkersPerSlice) {
  EXPECT_EQ(CpusPerSlice(8, 0), 4);
  EXPECT_EQ(CpusPerSlice(2, 0), 2);
  EXPECT_EQ(CpusPerSlice(16, 4), 4);
  EXPECT_EQ(CpusPerSlice(8, 4), 2);
  EXPECT_EQ(CpusPerSlice(7, 2), 4);
  EXPECT_EQ(CpusPerSlice(8, 8), 1);
  EXPECT_EQ(CpusPerSlice(12, 8), 3);
  EXPECT_EQ(CpusPerSlice(0, 8), 0);
}

// The refresh period is capped at 299 frames, and shorter requests pass unchanged.
TEST(VideoEncoderRules, RefreshPeriodAndFreeSpace) {
  EXPECT_EQ(FramesPerRefresh(100000000), 299);
  EXPECT_EQ(FramesPerRefresh(300), 299);
  EXPECT_EQ(FramesPerRefresh(1), 1);
  // 1 s of 3000 kbps, nothing queued: the whole buffer times the efficiency.
  EXPECT_EQ(FreeSpaceBytes(1.0, 3000, 0, 3000, 1.0, 25, 0, 0), 384000);
  // Above half a second, half the bytes in the send buffer count twice.
  EXPECT_EQ(FreeSpaceBytes(1.0, 3000, 0, 3000, 1.0, 25, 0, 1000), 384000 - 1000 - 500);
  // At exactly half a second the send buffer counts once: (192000 - 2000) * 0.5 = 95000, less
  // 8192, gives 86808.
  EXPECT_EQ(FreeSpaceBytes(0.5, 3000, 128, 3000, 0.5, 25, 1000, 1000), int((192000 - 2000) * 0.5 - 0.5 * 128 * 128));
  // Without a buffer time: five frames of the planned rate.
  EXPECT_EQ(FreeSpaceBytes(0.0, 3000, 0, 2500, 1.0, 25, 0, 100), 2500 * 128 / 25 * 5 - 100);
}

}  // namespace
