#include <gtest/gtest.h>

#include <string>

#include "EncoderProcess.h"

namespace {

// The CPU control learns the topology before the other early modules start their threads, so no
// thread of the program fails to pin itself; capture initialises after the network layer.
TEST(EncoderCaptureStartUp, LearnsTheCpusFirstAndInitialisesCapture) {
  EncoderProcess encoder;
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "2"});
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  const std::string log = encoder.Log();
  EXPECT_TRUE(AppearInOrder(log, {"CPUC: Check CPU count", "CPUC: Use CPU(s) # *", " CPU (homogeneous system)",
                                  "SMPU: Init for ", "CAPI: Capture system initialization",
                                  "CAPI: Total 1 devices found", "MAIN: Starting Encoder"}))
      << log;
  EXPECT_NE(log.find("CPUC: Found "), std::string::npos);
  EXPECT_EQ(log.find("setaffinity"), std::string::npos) << log;
  EXPECT_EQ(encoder.Output().find("setaffinity"), std::string::npos);
}

}  // namespace
