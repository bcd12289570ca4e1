// The PSNR test on a real encoder: every slice thread scales its rebuilt rows into the combine
// frame while the others code, the encoder thread fixes the seams, and the queued picture
// measured against it gives a high figure for a smooth picture at a generous bitrate.
#include <gtest/gtest.h>

#include "EncoderPictureTest.h"
#include "capture/CaptureInput.h"
#include "capture/CapturePipeline.h"
#include "capture/FrameSetPool.h"
#include "capture/video/EncoderPsnr.h"
#include "common/LogCapture.h"
#include "frames/CaptureConversion.h"

namespace {

class VideoEncoderPsnr : public EncoderPictureTest {
 protected:
  void SetUp() override { SetUpPictures(1280, 720); }
  void TearDown() override {
    PsnrClose();
    EncoderPictureTest::TearDown();
  }
};

TEST_F(VideoEncoderPsnr, CodedFramesMeasureHighAgainstTheirPictures) {
  LogCapture log;
  ASSERT_EQ(encoder_.Open(format_, 12, 0), 0);
  ASSERT_GT(encoder_.NumSlices(), 1);
  ConvertBufferDesc converter;
  ConvertDescReset(&converter);
  ASSERT_TRUE(PsnrOpen(format_, 12, converter));
  // Before any frame is coded the combine is black: the queued picture measures low.
  CapReleaseQueuedFrame();
  ASSERT_EQ(input().OnVideoFrame(&picture_, nullptr, 0.0), kCapFrameQueued);
  PsnrMeasureHead();
  ASSERT_FALSE(PsnrFigures().Empty());
  EXPECT_LT(PsnrFigures().Minimum(), 20.0);
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_GT(EncodeQueuedPicture(frame), 0);
    EXPECT_FALSE(encoder_.PreviousFrameNotCoded());
    PsnrMeasureHead();
  }
  EXPECT_FALSE(log.Contains("incomaptible w FullCombine"));
  // The black first measurement keeps the minimum; the average moves up by 1/3600 per frame.
  EXPECT_LT(PsnrFigures().Minimum(), 20.0);
  const double black = PsnrFigures().Minimum();
  EXPECT_GT(PsnrFigures().Average(), black + 3 * (35.0 - black) / 3600);
}

TEST_F(VideoEncoderPsnr, WithoutThePsnrFramesNothingIsMeasured) {
  ASSERT_EQ(encoder_.Open(format_, 12, 0), 0);
  EXPECT_GT(EncodeQueuedPicture(0), 0);
  PsnrMeasureHead();
  EXPECT_FALSE(PsnrModeOn());
}

}  // namespace
