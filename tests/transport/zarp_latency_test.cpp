// The Zarp latency estimate's smoothing.
#include <gtest/gtest.h>

#include "transport/ZarpLatency.h"

namespace {

// The estimate moves by an eighth of the difference, rounded down: from 18, a figure of 80 adds 62
// >> 3 = 7, giving 25; then 0 adds -25 >> 3 = -4, giving 21.
TEST(ZarpLatencyEstimateOf, SmoothsWithAnEighthOfEachNewFigure) {
  ZarpLatencyReset();
  const struct {
    int machine, estimate;
  } steps[] = {{80, 10}, {80, 18}, {80, 25}, {0, 21}, {400, 68}, {-16, 57}};
  for (const auto& step : steps) {
    ZarpLatencyAfterSend(step.machine);
    EXPECT_EQ(ZarpLatencyEstimate(), step.estimate) << step.machine;
  }
  ZarpLatencyReset();
  EXPECT_EQ(ZarpLatencyEstimate(), 0);
  ZarpLatencyAfterSend(-1);
  EXPECT_EQ(ZarpLatencyEstimate(), -1) << "the shift is arithmetic";
  ZarpLatencyReset();
}

}  // namespace
