// Frames the video encoder codes and then drops: the quality rule sends skip frames
// in place of the coded ones and the sequence moves on; a skip sends nothing and keeps it. Every
// slice plans with the frame's search flags, and a maximum intra distance of one codes only intra
// frames.
#include <gtest/gtest.h>

#include "CaptureTestSupport.h"
#include "capture/CaptureChainSettings.h"
#include "capture/CaptureFront.h"
#include "capture/CaptureInput.h"
#include "capture/EncSlice.h"
#include "capture/FrameSetPool.h"
#include "capture/VideoEncoder.h"
#include "codec/coding/FrameHeader.h"
#include "common/LogCapture.h"
#include "common/MemoryProfile.h"
#include "control/AppState.h"
#include "framework/xml/Profile.h"

namespace {

class VideoEncoderDrops : public CaptureFrontTest {
 protected:
  void SetUp() override {
    g_ProfSect.Attach(&store_, "KV_HD_ENCODER", nullptr);
    g_ProfSect.SetString("EnableLogDrop", "1");
    PacketPayloadSize.store(1400);
    TargetBitrateKbps.store(10000);
    codecBufferSizeSeconds.store(1.0);
    format_ = TestFormat(12);
    format_.width = 720;
    format_.height = 576;
    ASSERT_EQ(encoder_.Init(), 0);
    Open(&device_, 4, format_);
    FillSmoothPicture(&picture_, format_);
  }
  void TearDown() override {
    encoder_.Close();
    CaptureFrontTest::TearDown();
    picture_.FreeBuffer();
    g_ProfSect.Attach(nullptr, nullptr, nullptr);
    ChainCodecSettings() = CodecSettings{};
    TargetBitrateKbps.store(3000);
    codecBufferSizeSeconds.store(1.0);
    VideoFigures().forceIntra.store(0);
  }

  // Queues the picture as the next frame set and encodes it: the frame's packet count.
  int EncodeDropTestPicture(int frame) {
    CapReleaseQueuedFrame();
    EXPECT_EQ(input().OnVideoFrame(&picture_, nullptr, frame * 0.04), kCapFrameQueued);
    return encoder_.EncodeFrame(0, false, false);
  }

  bool AllSlicesSkipFrames() const {
    for (int i = 0; i < encoder_.NumSlices(); ++i) {
      if (encoder_.Slice(i)->frameType != zeml5::kFrameS || encoder_.Slice(i)->packetCount != 1) return false;
    }
    return true;
  }

  MemoryProfile store_;
  CVideoEncoder encoder_;
  ScriptedDevice device_{false};
  VideoFrameFormat format_;
  CapFrame picture_;
};

TEST_F(VideoEncoderDrops, ACodedFrameCoarserThanRequiredIsSentAsSkipFrames) {
  ASSERT_EQ(encoder_.Open(format_, 12, 0), 0);
  ASSERT_EQ(encoder_.NumSlices(), 1);
  // The first frames may overflow while the rate control learns the picture.
  int frame = 0;
  while (frame < 8 && (EncodeDropTestPicture(frame) == 0 || encoder_.PreviousFrameNotCoded())) ++frame;
  ASSERT_FALSE(encoder_.PreviousFrameNotCoded());
  const int base = encoder_.FrameSequenceBase();
  ASSERT_GT(encoder_.Slice(0)->quality, 1);

  // An intra frame plans against the loose intra limit, the check holds it to the inter one.
  ChainCodecSettings().preferQuality = 1;
  ChainCodecSettings().preferQualityI = 300;
  ChainCodecSettings().preferQualityP = 1;
  VideoFigures().forceIntra.store(1);
  const uint64_t qualityDrops = VideoFigures().newDrops[kDropQuality].load();
  LogCapture log;
  EXPECT_EQ(EncodeDropTestPicture(frame + 1), 1);
  EXPECT_TRUE(encoder_.PreviousFrameNotCoded());
  EXPECT_TRUE(AllSlicesSkipFrames());
  EXPECT_EQ(encoder_.FrameSequenceBase(), base + 1);
  EXPECT_EQ(VideoFigures().newDrops[kDropQuality].load(), qualityDrops + 1);
  EXPECT_TRUE(log.Contains("codecPreferQuality: Average quality ("));
  // The forced intra frame is still to come.
  EXPECT_EQ(VideoFigures().forceIntra.load(), 1);
}

TEST_F(VideoEncoderDrops, AMaximumIntraDistanceOfOneCodesEveryFrameIntra) {
  ChainCodecSettings().maxIFrameDistance = 1;
  ASSERT_EQ(encoder_.Open(format_, 12, 0), 0);
  int coded = 0;
  for (int frame = 0; frame < 8 && coded < 3; ++frame) {
    EncodeDropTestPicture(frame);
    if (encoder_.PreviousFrameNotCoded()) continue;
    ++coded;
    EXPECT_EQ(encoder_.Slice(0)->frameType, zeml5::kFrameI) << frame;
    EXPECT_EQ(VideoFigures().forceIntra.load(), 0);  // used up by this frame, set again by the next
  }
  EXPECT_EQ(coded, 3);
}

TEST_F(VideoEncoderDrops, EverySliceGetsTheFrameFlags) {
  g_ProfSect.SetString("MaxSearchComplexity", "0");
  ASSERT_EQ(encoder_.Open(format_, 12, 0), 0);
  ASSERT_GT(EncodeDropTestPicture(0), 0);
  for (int i = 0; i < encoder_.NumSlices(); ++i) {
    const CEncSlice& s = *encoder_.Slice(i);
    EXPECT_EQ(s.searchEnabled, 0) << i;
    EXPECT_EQ(s.searchComplexity, 1) << i;
    EXPECT_EQ(s.FrameSearchMode(), 0) << i;
    EXPECT_EQ(s.interlaced, 0) << i;
    // One set queued of a pool of four: the queue limit is the pool.
    EXPECT_EQ(s.queueSlack, 6) << i;
  }
  g_ProfSect.SetString("MaxSearchComplexity", "5");
  ASSERT_EQ(encoder_.Open(format_, 12, 0), 0);
  ASSERT_GT(EncodeDropTestPicture(1), 0);
  for (int i = 0; i < encoder_.NumSlices(); ++i) {
    EXPECT_EQ(encoder_.Slice(i)->searchEnabled, 1) << i;
    EXPECT_EQ(encoder_.Slice(i)->searchComplexity, encoder_.FrameSearchComplexity()) << i;
    EXPECT_LE(encoder_.Slice(i)->searchComplexity, 5) << i;
  }
}

}  // namespace
