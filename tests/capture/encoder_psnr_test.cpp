// The PSNR figures of "-psnr": the first frame sets the average, later frames move it by 1/3600;
// the minimum covers the last window of 240 measurements.
#include <gtest/gtest.h>

#include "CaptureTestSupport.h"
#include "capture/video/EncoderPsnr.h"
#include "common/LogCapture.h"
#include "frames/CaptureConversion.h"
#include "frames/VideoFormat.h"

TEST(EncoderPsnr, FirstFrameSetsTheAverageAndLaterOnesMoveItSlowly) {
  PsnrAccumulator psnr;
  EXPECT_TRUE(psnr.Empty());
  psnr.Add(40.0);
  EXPECT_FALSE(psnr.Empty());
  EXPECT_DOUBLE_EQ(psnr.Average(), 40.0);
  EXPECT_DOUBLE_EQ(psnr.Minimum(), 40.0);
  psnr.Add(4.0);
  EXPECT_DOUBLE_EQ(psnr.Average(), (40.0 * 3599 + 4.0) / 3600);
  EXPECT_DOUBLE_EQ(psnr.Minimum(), 4.0);
  psnr.Add(50.0);
  EXPECT_DOUBLE_EQ(psnr.Average(), ((40.0 * 3599 + 4.0) / 3600 * 3599 + 50.0) / 3600);
  EXPECT_DOUBLE_EQ(psnr.Minimum(), 4.0);
}

TEST(EncoderPsnr, MinimumStartsAgainAfterEvery240Measurements) {
  PsnrAccumulator psnr;
  psnr.Add(20.0);
  for (int i = 1; i < PsnrAccumulator::kMinimumPeriod; ++i) psnr.Add(45.0);
  EXPECT_DOUBLE_EQ(psnr.Minimum(), 20.0) << "the whole first window keeps its low frame";
  psnr.Add(45.0);
  EXPECT_DOUBLE_EQ(psnr.Minimum(), 45.0) << "the 241st measurement starts a new window";
  for (int i = 1; i < PsnrAccumulator::kMinimumPeriod; ++i) psnr.Add(i == 100 ? 30.0 : 45.0);
  EXPECT_DOUBLE_EQ(psnr.Minimum(), 30.0);
  psnr.Add(60.0);
  EXPECT_DOUBLE_EQ(psnr.Minimum(), 60.0);
}

TEST(EncoderPsnr, SteadyFramesKeepTheAverage) {
  PsnrAccumulator psnr;
  for (int i = 0; i < 5000; ++i) psnr.Add(36.5);
  EXPECT_NEAR(psnr.Average(), 36.5, 1e-9);
}

// The PSNR frames: allocated in the stream format at the codec's depth, and a picture format the
// scaler cannot take is logged while the frame goes on, with nothing scaled into the combine.
TEST(EncoderPsnrFrames, OpenAllocatesAndAnIncompatiblePictureIsLoggedNotFatal) {
  LogCapture log;
  const VideoFrameFormat stream = TestFormat(8);
  ConvertBufferDesc converter;
  ConvertDescReset(&converter);
  ASSERT_TRUE(PsnrOpen(stream, 12, converter));
  EXPECT_TRUE(PsnrModeOn());
  EXPECT_TRUE(log.Contains("Alloc PSNR frames"));
  EXPECT_TRUE(log.Contains("PSNR ResMedia "));
  EXPECT_TRUE(log.Contains("PSNR  Combine "));
  // An 8-bit picture beside 12-bit PSNR frames: the scaler refuses it.
  PsnrPrepareFrame(TestFormat(8));
  EXPECT_TRUE(log.Contains("ERRRRRRRRRRRRRRRRRRRRRR VideoProcess incomaptible w FullCombine"));
  log.Clear();
  PsnrPrepareFrame(TestFormat(12));
  EXPECT_FALSE(log.Contains("incomaptible"));
  // Nothing queued: nothing measured.
  PsnrMeasureHead();
  EXPECT_TRUE(PsnrFigures().Empty());
  PsnrClose();
  EXPECT_FALSE(PsnrModeOn());
}
