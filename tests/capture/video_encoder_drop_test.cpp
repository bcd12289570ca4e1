// Frames the video encoder codes and then drops: the quality rule sends skip frames in place of
// the coded ones and the sequence moves on. Every slice plans with the frame's search flags, and a
// maximum intra distance of one codes only intra frames.
#include <gtest/gtest.h>

#include "EncoderPictureTest.h"
#include "capture/CaptureChainSettings.h"
#include "capture/video/EncSlice.h"
#include "capture/video/VideoEncoder.h"
#include "codec/coding/packets/FrameHeader.h"
#include "common/LogCapture.h"
#include "control/AppState.h"
#include "framework/xml/Profile.h"
#include "transport/FecLayout.h"
#include "transport/SendLayer.h"

namespace {

class VideoEncoderDrops : public EncoderPictureTest {
 protected:
  void SetUp() override {
    SetUpPictures(720, 576);
    g_ProfSect.SetString("EnableLogDrop", "1");
  }

  bool AllSlicesSkipFrames() const {
    for (int i = 0; i < encoder_.NumSlices(); ++i) {
      if (encoder_.Slice(i)->frameType != zeml5::kFrameS || encoder_.Slice(i)->packetCount != 1) return false;
    }
    return true;
  }
};

TEST_F(VideoEncoderDrops, ACodedFrameCoarserThanRequiredIsSentAsSkipFrames) {
  // A picture with edges in every block at a low rate, so the frames are quantised above the
  // finest steps and an intra frame has room to be coarser than the inter limit.
  picture_.FreeBuffer();
  FillPlanarPicture(&picture_, format_, 3);
  TargetBitrateKbps.store(2000);
  ASSERT_EQ(encoder_.Open(format_, 12, 0), 0);
  ASSERT_EQ(encoder_.NumSlices(), 1);
  // The first frames may overflow while the rate control learns the picture.
  int frame = 0;
  while (frame < 8 && (EncodeQueuedPicture(frame) == 0 || encoder_.PreviousFrameNotCoded())) ++frame;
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
  EXPECT_EQ(EncodeQueuedPicture(frame + 1), 1);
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
    EncodeQueuedPicture(frame);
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
  ASSERT_GT(EncodeQueuedPicture(0), 0);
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
  ASSERT_GT(EncodeQueuedPicture(1), 0);
  for (int i = 0; i < encoder_.NumSlices(); ++i) {
    EXPECT_EQ(encoder_.Slice(i)->searchEnabled, 1) << i;
    EXPECT_EQ(encoder_.Slice(i)->searchComplexity, encoder_.FrameSearchComplexity()) << i;
    EXPECT_LE(encoder_.Slice(i)->searchComplexity, 5) << i;
  }
}

// A buffer far shorter than one frame at the target rate: packet shaping finds no room for any
// frame, whatever the codec would make of it.
class VideoEncoderLinkDrops : public EncoderPictureTest {
 protected:
  void SetUp() override {
    SetUpPictures(720, 576);
    g_ProfSect.SetString("EnableLogDrop", "0");
    codecBufferSizeSeconds.store(0.00005);  // 64 bytes at 10000 kbps
  }
  void TearDown() override {
    UseErrorCorrection(0, 0);
    NET_SetTransportSizes(0, 0);
    EncoderPictureTest::TearDown();
  }
  static void UseErrorCorrection(int data, int repair) {
    g_FecLayout.kind.store(data > 0 ? kFecKindErasure : kFecKindOff);
    g_FecLayout.dataPackets.store(data);
    g_FecLayout.repairPackets.store(repair);
    g_FecLayout.groupSize.store(data + repair);
  }
  // Encodes count frames from number first on; how many were skipped for packet shaping.
  uint64_t EncodeFrames(int first, int count) {
    const uint64_t before = VideoFigures().newDrops[kDropPacketShaping].load();
    for (int frame = first; frame < first + count; ++frame) EncodeQueuedPicture(frame);
    return VideoFigures().newDrops[kDropPacketShaping].load() - before;
  }
};

// Without drop lines, the log says once per chain build that the link does not carry the stream,
// with the rate and the buffer; with a group of error correction longer than the buffer, it names
// the group's time on the link.
TEST_F(VideoEncoderLinkDrops, FramesTheLinkCannotCarryAreSaidOncePerBuildWithTheGroupTime) {
  const std::string plain =
      "4 VENC: Frames dropped for packet shaping: the link does not carry the stream at 10000 kbps within the "
      "buffer of 0.000 s";
  ASSERT_EQ(encoder_.Open(format_, 12, 0), 0);
  {
    LogCapture log;
    EXPECT_EQ(EncodeFrames(0, 3), 3u);
    EXPECT_EQ(log.Count(plain), 1) << testing::PrintToString(log.Lines());
    EXPECT_EQ(log.Starting("4 VENC: Frames dropped for").size(), 1u);
  }
  // 256 packets of 1392 bytes on the wire take 278 ms at 1280 bytes a millisecond.
  UseErrorCorrection(128, 128);
  NET_SetTransportSizes(28, 1364);
  ASSERT_EQ(FecGroupMs(10000), 278u);
  ASSERT_EQ(encoder_.Open(format_, 12, 0), 0);
  LogCapture log;
  EXPECT_EQ(EncodeFrames(3, 3), 3u);
  EXPECT_EQ(log.Count(plain + "; one error-correction group of 256 packets takes 278 ms at that rate"),
            1)
      << testing::PrintToString(log.Lines());
  EXPECT_EQ(log.Starting("4 VENC: Frames dropped for").size(), 1u);
}

}  // namespace
