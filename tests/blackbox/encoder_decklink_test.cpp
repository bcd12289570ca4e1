#include <gtest/gtest.h>

#include <string>

#include "EncoderProcess.h"

namespace {

// Without the card maker's library the DeckLink driver says so and offers no device; an encoder
// told to capture from it keeps retrying and still ends on its own.
TEST(EncoderDeckLink, WithoutCardLibraryTheDriverHasNoDeviceAndTheEncoderEnds) {
  EncoderProcess encoder("CaptureDriver=\"BM\"");
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "10"});
  ASSERT_TRUE(encoder.WaitForExit(60));
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  const std::string log = encoder.Log();
  EXPECT_NE(log.find("BMCA: Driver: BM Capture requires the DeckLink drivers installed."), std::string::npos) << log;
  EXPECT_EQ(log.find("BMCA: Card#"), std::string::npos) << log;
}

}  // namespace
