// "ShareSliceCpu": while the last one or two slices of a frame still code, the video encoder
// hands them the processors of the finished ones, writing the worker count into running slices.
#include <gtest/gtest.h>

#include "EncoderPictureTest.h"
#include "appliance/CpuTopology.h"
#include "capture/video/EncSlice.h"
#include "capture/video/VideoEncoderRules.h"
#include "framework/xml/Profile.h"

namespace {

class VideoEncoderShareCpu : public EncoderPictureTest {
 protected:
  void SetUp() override {
    // Six processors: one slice alone may use four, each of four slices three.
    const int cpus[] = {2, 3, 4, 5, 6, 7};
    CpuTopologySet(cpus, 6, nullptr, 0);
    SetUpPictures(1920, 1080);
  }
  void TearDown() override {
    EncoderPictureTest::TearDown();
    CpuTopologyClear();
  }

  // Encodes the picture a few times; the packets of the last frame.
  int EncodeSharedFrames(int frames) {
    int packets = 0;
    for (int frame = 0; frame < frames; ++frame) packets = EncodeQueuedPicture(frame);
    return packets;
  }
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
