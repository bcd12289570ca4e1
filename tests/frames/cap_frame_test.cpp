/*
 * Checks the life of a capture frame set: allocation for one or two eyes, reset, release, and the
 * ancillary packets that its frames borrow from a shared pool. Reset keeps the picture memory for
 * the next allocation, while release and failed allocations drop it. The state names and the HDR
 * text are checked at the end.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "frames/AncPacketPool.h"
#include "frames/CapFrame.h"

namespace {

// A width of 1918 and a height of 1080 make the rounding of stride and lines visible, and 12 bits
// mean two bytes per sample.
VideoFrameFormat Format(int mode3d) {
  VideoFrameFormat format;
  format.width = 1918;
  format.height = 1080;
  format.sampling = 1;
  format.bits = 12;
  format.range = 1;
  format.mode3d = mode3d;
  return format;
}

AncPacket Packet(uint8_t did) {
  AncPacket packet;
  const uint8_t data[4] = {did, 1, 2, 1};
  AncPacketSet(&packet, did, 0x01, data, sizeof data, 9, 0);
  return packet;
}

TEST(CapFrameSet, StereoAllocatesBothEyesBlack) {
  CapFrameSet set;
  ASSERT_TRUE(CapFrameSetAlloc(&set, Format(1)));
  for (const CapFrame& frame : set.frames) {
    ASSERT_NE(frame.buffer, nullptr);
    // 1918 samples take 3836 bytes, rounded up to 3840, and 1080 lines become 1088. The format
    // itself keeps the picture's own width.
    EXPECT_EQ(frame.stride, 3840u);
    EXPECT_EQ(frame.lines, 1088u);
    EXPECT_EQ(frame.format.width, 1918u);
    EXPECT_EQ(frame.pack, kVideoPackPLAN);
    uint16_t luma;
    std::memcpy(&luma, frame.planeY, 2);
    // Narrow-range black is 16 at 8 bits, hence 16 * 16 = 256 at 12 bits.
    EXPECT_EQ(luma, 256);
  }
  EXPECT_NE(set.frames[0].buffer, set.frames[1].buffer);
  CapFrameSetRelease(&set);
  EXPECT_EQ(set.frames[0].buffer, nullptr);
  EXPECT_EQ(set.frames[1].buffer, nullptr);
}

TEST(CapFrameSet, ThreeDModesOtherThanStereo) {
  CapFrameSet set;
  // Mode 2 is refused, and mode -1 succeeds without allocating a picture. Mode 0 fills the first
  // frame alone.
  EXPECT_FALSE(CapFrameSetAlloc(&set, Format(2)));
  EXPECT_EQ(set.frames[0].buffer, nullptr);
  EXPECT_EQ(set.frames[1].buffer, nullptr);
  EXPECT_TRUE(CapFrameSetAlloc(&set, Format(-1)));
  EXPECT_EQ(set.frames[0].buffer, nullptr);

  ASSERT_TRUE(CapFrameSetAlloc(&set, Format(0)));
  EXPECT_NE(set.frames[0].buffer, nullptr);
  EXPECT_EQ(set.frames[1].buffer, nullptr);
  EXPECT_FALSE(CapFrameSetAlloc(&set, Format(-2)));  // releases what the set held
  EXPECT_EQ(set.frames[0].buffer, nullptr);
}

TEST(CapFrameSet, FailedAllocationReleasesBothFrames) {
  CapFrameSet set;
  // The set holds two pictures before the failing call, so the test also shows that earlier memory
  // is given up.
  ASSERT_TRUE(CapFrameSetAlloc(&set, Format(1)));
  VideoFrameFormat impossible = Format(1);
  // Nearly 2^32 by 2^32 samples of two bytes need almost 2^65 bytes, more than a 64-bit size can
  // express.
  impossible.width = impossible.height = 0xFFFFFFF0;
  impossible.bits = 16;
  EXPECT_FALSE(CapFrameSetAlloc(&set, impossible));
  EXPECT_EQ(set.frames[0].buffer, nullptr);
  EXPECT_EQ(set.frames[1].buffer, nullptr);
}

TEST(CapFrameSet, ResetKeepsTheMemoryAndClearsTheRest) {
  CapFrameSet set;
  ASSERT_TRUE(CapFrameSetAlloc(&set, Format(0)));
  // Remembered to tell kept memory from a new block: after the reset the pointer and size remain,
  // while the plane pointers, stride and format return to their defaults.
  void* block = set.frames[0].buffer;
  set.state = 2;
  set.captureTime = 12.5;
  set.hdr.maxCll = 1000;
  set.hdr.transfer = 2;
  TimecodeSet(&set.frames[0].timecode, 1, 2, 3, 4);
  CapFramePoolGet(&set.frames[0], Packet(0x61));
  CapFrameSetReset(&set);
  const CapFrame& frame = set.frames[0];
  // Cleared does not mean zero for each field: state and transfer go back to -1, and the bits to
  // 8.
  EXPECT_EQ(set.state, -1);
  EXPECT_EQ(set.captureTime, 0);
  EXPECT_EQ(set.hdr.maxCll, 0);
  EXPECT_EQ(set.hdr.transfer, -1);
  EXPECT_EQ(frame.buffer, block);
  EXPECT_NE(frame.bufferSize, 0u);
  EXPECT_EQ(frame.planeY, nullptr);
  EXPECT_EQ(frame.stride, 0u);
  EXPECT_EQ(frame.pack, 0u);
  EXPECT_EQ(frame.format.width, 0u);
  EXPECT_EQ(frame.format.bits, 8u);
  EXPECT_EQ(frame.format.range, 0);
  EXPECT_EQ(frame.timecode.flags, 0);
  EXPECT_TRUE(frame.ancPackets.empty());
  // The kept block is reused by the next allocation.
  ASSERT_TRUE(CapFrameSetAlloc(&set, Format(0)));
  EXPECT_EQ(set.frames[0].buffer, block);
  CapFrameSetRelease(&set);
}

TEST(CapFramePool, FramesBorrowCopiesAndGiveThemBackAtReset) {
  // The counters cover the whole pool, which other tests may have used, so the checks work with
  // differences from these starting values.
  const uint64_t freeBefore = AncPacketPoolFreeCount();
  const uint64_t createdBefore = AncPacketPoolCreatedCount();
  {
    CapFrame frame;
    for (uint8_t did = 1; did <= 5; ++did) CapFramePoolGet(&frame, Packet(did));
    ASSERT_EQ(frame.ancPackets.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(frame.ancPackets[i]->did, i + 1);
      EXPECT_EQ(frame.ancPackets[i]->data[0], i + 1);
    }
    const uint64_t created = AncPacketPoolCreatedCount() - createdBefore;
    // Free buffers plus the five on loan must equal those free before plus those created since.
    // With 2 free at the start and 3 created, none is left and 0 + 5 = 2 + 3.
    EXPECT_EQ(AncPacketPoolFreeCount() + 5, freeBefore + created);
    CapFrameReset(&frame);
    EXPECT_EQ(AncPacketPoolFreeCount(), freeBefore + created);
    // The pool hands the buffers out again before it makes new ones.
    for (uint8_t did = 1; did <= 5; ++did) CapFramePoolGet(&frame, Packet(did));
    EXPECT_EQ(AncPacketPoolCreatedCount() - createdBefore, created);
  }  // a dropped frame gives its packets back too
  EXPECT_EQ(AncPacketPoolFreeCount(), freeBefore + (AncPacketPoolCreatedCount() - createdBefore));
}

TEST(CapFrameRecords, StateNamesAndHdrText) {
  // States start at -2, so adding 2 gives the index into the names; the first and the last lie
  // outside the valid range.
  for (int32_t state : {-2, -1, 0, 1, 2, 3, 4}) {
    static const char* const kNames[] = {"INVALID", "EMPTY", "DROP", "SKIP", "READY", "BANNER", "INVALID"};
    EXPECT_STREQ(CapFrameSetStateName(&state), kNames[state + 2]);
  }
  EXPECT_STREQ(CapFrameSetStateName(nullptr), "INVALID");

  HdrStaticMetadata hdr;
  hdr.transfer = 2;
  hdr.colorimetry = 3;
  hdr.maxCll = 1000;
  hdr.maxFall = 400;
  hdr.minMasteringLuminance = 0.005;
  hdr.maxMasteringLuminance = 1000;
  // Chosen to show the rounding in the text: chromaticities are printed with two decimals, 0.708
  // as 0.71, and the minimum luminance with four.
  hdr.redX = 0.708, hdr.redY = 0.292, hdr.greenX = 0.17, hdr.greenY = 0.797;
  hdr.blueX = 0.131, hdr.blueY = 0.046, hdr.whiteX = 0.3127, hdr.whiteY = 0.329;
  char text[160];
  HdrMetadataText(text, sizeof text, hdr);
  EXPECT_STREQ(text, "PQ Rec.2020 MCLL:1000 MFALL:400 DML:0.0050/1000  CP 0.71:0.29/0.17:0.80/0.13:0.05 WP 0.31:0.33");
  // After a reset the transfer and colorimetry must read as unknown, not as the names of entry 0.
  HdrMetadataReset(&hdr);
  HdrMetadataText(text, sizeof text, hdr);
  EXPECT_STREQ(text, "UNKN Unknown MCLL:0 MFALL:0 DML:0.0000/0  CP 0.00:0.00/0.00:0.00/0.00:0.00 WP 0.00:0.00");
}

}  // namespace
