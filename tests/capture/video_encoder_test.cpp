/*
 * Opens a video encoder in chosen picture formats, asks it for frames without queuing any
 * pictures, and compares slice layout, packet counts, sequence base, drop counters and log text
 * with fixed expectations. A frame asked for here therefore ends as a skip frame that is sent, as
 * a codec drop, or as nothing at all. Bitrate, codec settings and drop figures are process-wide,
 * so the fixture sets or clears some of them around each test, and counters it leaves alone are
 * compared with a value read beforehand.
 */
#include <gtest/gtest.h>

#include "capture/CaptureChainSettings.h"
#include "capture/video/EncSlice.h"
#include "capture/video/VideoEncoder.h"
#include "codec/coding/packets/FrameHeader.h"
#include "common/LogCapture.h"
#include "common/MemoryProfile.h"
#include "control/AppState.h"
#include "framework/xml/Profile.h"

namespace {

VideoFrameFormat Format(uint32_t width, uint32_t height, int sampling, int mode3d = 0) {
  VideoFrameFormat format;
  format.width = width;
  format.height = height;
  format.sampling = sampling;
  format.bits = 12;
  format.rate = 25000;
  format.mode3d = mode3d;
  return format;
}

class VideoEncoderTest : public ::testing::Test {
 protected:
  // The in-memory store is attached before Init, so profile reads during Init already find it.
  void SetUp() override {
    g_ProfSect.Attach(&store_, "KV_HD_ENCODER", nullptr);
    PacketPayloadSize.store(1400);
    TargetBitrateKbps.store(3000);
    codecBufferSizeSeconds.store(1.0);
    ASSERT_EQ(encoder_.Init(), 0);
  }
  // These globals outlive the fixture. The store is detached before its member is destroyed, and
  // the two figures return to 0 because a leftover imitation skip would swallow a frame of the
  // next test.
  void TearDown() override {
    g_ProfSect.Attach(nullptr, nullptr, nullptr);
    ChainCodecSettings() = CodecSettings{};
    VideoFigures().imitationSkips.store(0);
    VideoFigures().forceIntra.store(0);
  }

  MemoryProfile store_;
  CVideoEncoder encoder_;
};

TEST_F(VideoEncoderTest, OpensLayoutsAndRefusesWhatTheCodecCannotCode) {
  EXPECT_EQ(encoder_.Open(Format(1280, 720, 0), 12, 0), 0);
  EXPECT_EQ(encoder_.NumSlices(), 2);
  EXPECT_EQ(encoder_.Slice(1)->firstRow, 368);
  EXPECT_EQ(encoder_.Slice(0)->nextSlice, encoder_.Slice(1));
  EXPECT_EQ(encoder_.CodedFormat().height, 720u);
  // With mode3d 1 each eye has four slices of its own. The nextSlice chain ends at slice 3, so it
  // does not run from one eye into the other, and 1080 lines are coded as 68 * 16 = 1088.
  EXPECT_EQ(encoder_.Open(Format(1920, 1080, 1, 1), 12, 0), 0);
  EXPECT_EQ(encoder_.NumSlices(), 8);
  EXPECT_EQ(encoder_.Slice(4)->firstRow, 0);  // the right eye starts again at the top
  EXPECT_EQ(encoder_.Slice(3)->nextSlice, nullptr);
  EXPECT_EQ(encoder_.CodedFormat().height, 1088u);
  // A refused Open also gives up the eight slices of the format before it; it does not fall back
  // to them.
  EXPECT_EQ(encoder_.Open(Format(7680, 4320, 0), 12, 0), -2);
  EXPECT_EQ(encoder_.NumSlices(), 0);
  EXPECT_EQ(encoder_.Open(Format(3840, 2160, 0, 1), 12, 0), -2);
  EXPECT_EQ(encoder_.Close(), 0);
}

TEST_F(VideoEncoderTest, DropsAreSentAsSkipFramesAndSkipsSendNothing) {
  ASSERT_EQ(encoder_.Open(Format(1280, 720, 0), 12, 0), 0);
  VideoEncoderFigures& figures = VideoFigures();
  const uint32_t dropped = figures.droppedFrames.load();
  const uint64_t captureFails = figures.newDrops[kDropCaptureFailed].load();

  // Decimated: skip frames that go out (one packet per slice), counted as dropped, not logged.
  LogCapture log;
  // The result is the number of packets sent, and the sequence base grows by it: two slices take
  // it from 0 to 2, and the next skip frame to 4.
  EXPECT_EQ(encoder_.EncodeFrame(0, false, true), 2);
  EXPECT_EQ(encoder_.Slice(0)->packetType, 72);
  EXPECT_EQ(encoder_.Slice(1)->packetType, 73);
  EXPECT_EQ(encoder_.Slice(0)->frameType, zeml5::kFrameS);
  EXPECT_EQ(encoder_.FrameSequenceBase(), 2);
  EXPECT_EQ(figures.droppedFrames.load(), dropped + 1);
  EXPECT_TRUE(log.Starting("4 VENC: DROP").empty());

  // Capture failed: counted as reason 0, not as a dropped frame.
  EXPECT_EQ(encoder_.EncodeFrame(0, true, false), 2);
  EXPECT_EQ(figures.newDrops[kDropCaptureFailed].load(), captureFails + 1);
  EXPECT_EQ(figures.droppedFrames.load(), dropped + 1);
  EXPECT_EQ(encoder_.FrameSequenceBase(), 4);

  // An imitation skip: nothing to send, the sequence does not move.
  figures.imitationSkips.store(1);
  // Both flags are false, so the pending count alone makes this frame vanish. The slice's packet
  // count must drop to 0 as well, or the packets of the frame before could be taken for new ones.
  EXPECT_EQ(encoder_.EncodeFrame(0, false, false), 0);
  EXPECT_TRUE(log.Contains("Imitation SKIP inserted"));
  EXPECT_EQ(encoder_.Slice(0)->packetCount, 0);
  EXPECT_EQ(encoder_.FrameSequenceBase(), 4);
}

TEST_F(VideoEncoderTest, WithoutRateForAPictureTheFrameIsSkipped) {
  ASSERT_EQ(encoder_.Open(Format(720, 576, 0), 12, 0), 0);
  const uint64_t rateSkips = VideoFigures().newDrops[kDropBitrate].load();
  // Changed after Open on purpose: the target rate has to take effect on the next frame without
  // reopening.
  TargetBitrateKbps.store(20);
  EXPECT_EQ(encoder_.EncodeFrame(0, false, false), 0);
  EXPECT_EQ(VideoFigures().newDrops[kDropBitrate].load(), rateSkips + 1);
  EXPECT_EQ(encoder_.FrameSequenceBase(), 0);
  TargetBitrateKbps.store(3000);
  // A decimated frame still goes out as one packet for the single slice, and only now does the
  // sequence base leave 0.
  EXPECT_EQ(encoder_.EncodeFrame(0, false, true), 1);
  EXPECT_EQ(encoder_.FrameSequenceBase(), 1);
}

TEST_F(VideoEncoderTest, AFrameWithoutPictureBecomesACodecDrop) {
  g_ProfSect.SetString("EnableLogDrop", "1");
  ASSERT_EQ(encoder_.Open(Format(720, 576, 1), 12, 0), 0);
  const uint64_t codecDrops = VideoFigures().newDrops[kDropCodec].load();
  LogCapture log;
  // The capture queue is empty: every slice finds no picture and skips.
  EXPECT_EQ(encoder_.EncodeFrame(0, false, false), 1);
  EXPECT_EQ(encoder_.Slice(0)->packetType, 51);
  EXPECT_EQ(VideoFigures().newDrops[kDropCodec].load(), codecDrops + 1);
  EXPECT_TRUE(log.Contains("DROP: Sl#0 Fr:"));
  EXPECT_TRUE(log.Contains("DROP: (8) Drop frame#"));
  EXPECT_TRUE(encoder_.PreviousFrameNotCoded());
  EXPECT_STREQ(encoder_.FrameTypeLetters(), "S");
}

TEST_F(VideoEncoderTest, FormatSwitchKeepsPredictionOnlyWhereAllowed) {
  ASSERT_EQ(encoder_.Open(Format(1280, 720, 0), 12, 0), 0);
  LogCapture log;
  ChainCodecSettings().dynamicIntra = 0;
  // The format is the same in both switches, so only dynamicIntra, read anew at each switch,
  // decides between keeping prediction and going intra.
  EXPECT_EQ(encoder_.SwitchFmt(Format(1280, 720, 0)), 0);
  EXPECT_TRUE(log.Contains("at 2 Slices, P/R mode"));
  ChainCodecSettings().dynamicIntra = 255;
  EXPECT_EQ(encoder_.SwitchFmt(Format(1280, 720, 0)), 0);
  EXPECT_TRUE(log.Contains("at 2 Slices, Intra mode"));
  // An absolute count works here because TearDown clears this figure; the first switch must not
  // have raised it.
  EXPECT_EQ(VideoFigures().forceIntra.load(), 1);
  EXPECT_EQ(encoder_.SwitchFmt(Format(1920, 1080, 0)), 0);
  EXPECT_EQ(encoder_.NumSlices(), 4);
}

// A switch to a picture the codec cannot code is refused before any slice changes: the format in
// use, its slices and their layout stay, and frames go on being coded in it.
TEST_F(VideoEncoderTest, ARefusedSwitchLeavesTheFormatInUseCoded) {
  const struct {
    const char* name;
    VideoFrameFormat refused;
  } cases[] = {
      {"no columns", Format(0, 120, 0)},
      {"more slices than eight", Format(7680, 4320, 0)},
      {"three eyes", Format(16, 240, 0, 2)},
  };
  ASSERT_EQ(encoder_.Open(Format(32, 240, 0), 12, 0), 0);
  // Moves away from the width given to Open, so that falling back to the opened format (32) would
  // show up against the one in use (16).
  ASSERT_EQ(encoder_.SwitchFmt(Format(16, 240, 0)), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases run on the same encoder, so each also proves that the refusal before it left a
    // working state behind.
    EXPECT_EQ(encoder_.SwitchFmt(c.refused), kVideoSwitchRefused);
    EXPECT_EQ(encoder_.NumSlices(), 1);
    EXPECT_EQ(encoder_.CodedFormat().width, 16u);
    EXPECT_EQ(encoder_.PictureFormat().width, 16u);
    EXPECT_EQ(encoder_.Slice(0)->width, 16);
    EXPECT_EQ(encoder_.Slice(0)->height, 240);
    EXPECT_EQ(encoder_.EncodeFrame(0, false, true), 1);  // a frame goes out, in the format in use
  }
  EXPECT_EQ(encoder_.SwitchFmt(Format(32, 240, 0)), 0);
  EXPECT_EQ(encoder_.Slice(0)->width, 32);
}

// Between a switch that closed the codec and the rebuild it asks for, frames still come.
TEST_F(VideoEncoderTest, AClosedCodecCodesNothing) {
  // The fixture has called Init but not Open, so there are no slices, and even a decimated frame
  // has nothing to carry its skip packet.
  ASSERT_EQ(encoder_.NumSlices(), 0);
  EXPECT_EQ(encoder_.EncodeFrame(0, false, false), 0);
  EXPECT_EQ(encoder_.EncodeFrame(0, false, true), 0);
  EXPECT_EQ(encoder_.FrameSequenceBase(), 0);
}

}  // namespace
