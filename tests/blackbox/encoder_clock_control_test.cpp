#include <gtest/gtest.h>

#include "EncoderProcess.h"

namespace {

// With the clocks left to the kernel ("DynamicClock" 0 by default) the CPU-control threads still
// run and end with the program.
TEST(EncoderClockControl, ThreadsRunAndEndWithDynamicClockOff) {
  EncoderProcess encoder;
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "1"});
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  const std::string log = encoder.Log();
  EXPECT_TRUE(AppearInOrder(log, {"CPUC: Check Platform", "CPUC: CPU DynamicClock OFF", "CPUC: HeatProtection OFF"}))
      << log;
  EXPECT_NE(log.find("CPUC: CpuLoad Thread started"), std::string::npos) << log;
  EXPECT_NE(log.find("CPUC: CpuControl Thread started"), std::string::npos) << log;
  EXPECT_TRUE(AppearInOrder(log, {"CPUC: CpuControl Thread started", "CPUC: CpuControl Quiet Down"})) << log;
  EXPECT_EQ(log.find("Switch to LowPower"), std::string::npos) << log;
}

}  // namespace
