// "ShareSliceCpu": while the last one or two slices of a frame still code, the video encoder
// hands them the processors of the finished ones, writing the worker count into running slices.
#include <gtest/gtest.h>

#include "CaptureTestSupport.h"
#include "appliance/CpuTopology.h"
#include "capture/CaptureChainSettings.h"
#include "capture/CaptureFront.h"
#include "capture/CaptureInput.h"
#include "capture/EncSlice.h"
#include "capture/FrameSetPool.h"
#include "capture/VideoEncoder.h"
#include "capture/VideoEncoderRules.h"
#include "common/MemoryProfile.h"
#include "control/AppState.h"
#include "framework/xml/Profile.h"

namespace {

class VideoEncoderShareCpu : public CaptureFrontTest {
 protected:
  void SetUp() override {
    g_ProfSect.Attach(&store_, "KV_HD_ENCODER", nullptr);
    PacketPayloadSize.store(1400);
    TargetBitrateKbps.store(10000);
    codecBufferSizeSeconds.store(1.0);
    format_ = TestFormat(12);
    format_.width = 1920;
    format_.height = 1080;
    // Six processors: one slice alone may use four, each of four slices three.
    const int cpus[] = {2, 3, 4, 5, 6, 7};
    CpuTopologySet(cpus, 6, nullptr, 0);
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
    CpuTopologyClear();
  }

  // Encodes the picture a few times; the packets of the last frame.
  int EncodeSharedFrames(int frames) {
    int packets = 0;
    for (int frame = 0; frame < frames; ++frame) {
      CapReleaseQueuedFrame();
      EXPECT_EQ(input().OnVideoFrame(&picture_, nullptr, frame * 0.04), kCapFrameQueued);
      packets = encoder_.EncodeFrame(0, false, false);
    }
    return packets;
  }

  MemoryProfile store_;
  CVideoEncoder encoder_;
  ScriptedDevice device_{false};
  VideoFrameFormat format_;
  CapFrame picture_;
};

TEST_F(VideoEncoderShareCpu, TheLastRunningSliceGetsTheWorkersOfTheFinishedOnes) {
  g_ProfSect.SetString("ShareSliceCpu", "1");
  ASSERT_EQ(encoder_.Open(format_, 12, 0), 0);
  ASSERT_EQ(encoder_.NumSlices(), 4);
  ASSERT_NE(CpusPerSlice(encoder_.cpuCount, 1), CpusPerSlice(encoder_.cpuCount, 4));
  EXPECT_GT(EncodeSharedFrames(3), 0);
  // The last count written was for one slice still running.
  for (int i = 0; i < encoder_.NumSlices(); ++i) {
    EXPECT_EQ(encoder_.Slice(i)->Workers(), CpusPerSlice(encoder_.cpuCount, 1)) << i;
  }
}

TEST_F(VideoEncoderShareCpu, WithoutItEverySliceKeepsItsShare) {
  ASSERT_EQ(encoder_.Open(format_, 12, 0), 0);
  EXPECT_GT(EncodeSharedFrames(2), 0);
  for (int i = 0; i < encoder_.NumSlices(); ++i) {
    EXPECT_EQ(encoder_.Slice(i)->Workers(), CpusPerSlice(encoder_.cpuCount, 4)) << i;
  }
}

}  // namespace
