#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "EncoderProcess.h"
#include "common/ProgramPaths.h"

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

namespace {

// The fake cards as the encoder's card library: a 1080i50 card with timecode and ancillary
// data streams, loses its signal for two seconds and gets it back, and capture goes on.
TEST(EncoderDeckLink, FakeCardStreamsThroughALossOfTwoSeconds) {
  EncoderProcess encoder("CaptureDriver=\"BM\" CaptureVANC=\"1\" CaptureTimeCode=\"1\"");
  const std::string script = encoder.Dir().File("cards.txt");
  FILE* file = fopen(script.c_str(), "w");
  ASSERT_NE(file, nullptr);
  fputs("card \"DeckLink Fake\" id=0x77 channels=8 detect\n"
        "input SDI signal=Hi50 timecode=rp188 vanc=0x61:0x01:9:20\n"
        "at 30 loss\n"
        "at 80 return\n",
        file);
  fclose(file);
  START_ENCODER_EXACTLY_OR_SKIP(
      encoder, {"-xml", encoder.Dir().File("settings.xml"), "-logfile", encoder.Dir().File("log.txt"), "-ttl", "80"},
      {{"ENCODER_DECKLINK_MODULE", DeckLinkFakeModule()}, {"FAKE_DECKLINK_SCRIPT", script}});
  ASSERT_TRUE(encoder.WaitForExit(90));
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  const std::string log = encoder.Log();
  EXPECT_TRUE(AppearInOrder(log, {"BMCA: Driver: Found card \"DeckLink Fake\"", "BMCA: Card#0: requested stream started",
                                  "BMCA: Card#0: Signal Loss on SDI", "BMCA: Card#0: Signal Return",
                                  "BMCA: Card#0: Video frame (#"}))
      << log;
}

}  // namespace
