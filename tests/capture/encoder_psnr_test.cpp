// The PSNR figures of "-psnr": the first frame sets the average, later frames move it by 1/3600;
// the minimum covers the last window of 240 measurements.
#include <gtest/gtest.h>

#include "capture/EncoderPsnr.h"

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
