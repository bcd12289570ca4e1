/*
 * Runs the encoder on a file clip with one unusable setting until its -ttl limit ends it, then
 * checks the log for the value used instead and the settings file for what was kept.
 */
#include <gtest/gtest.h>

#include <string>

#include "EncoderProcess.h"

namespace {

TEST(EncoderRestart, ATargetTooLowForTheVideoIsRaisedAndStored) {
  EncoderProcess encoder(std::string(kFileSourceSettings) + " TargetBitrate=\"20\"");
  ASSERT_TRUE(WriteFileSourceClip(encoder));
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "2"});
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  const std::string log = encoder.Log();
  EXPECT_NE(log.find("MAIN: Insufficient bitrate for streaming. Target 20 "), std::string::npos) << log;
  const std::string raiseLine = "MAIN: Increace TargetBitrate 20Kbps -> ";
  const size_t at = log.find(raiseLine);
  ASSERT_NE(at, std::string::npos) << log;
  // stoi stops at the first non-digit, so "1500Kbps" gives 1500; it throws if no digit follows the
  // arrow. Converting back to text lets the checks below require the same figure in the log, the
  // settings and the later bitrate line.
  const std::string raised = std::to_string(std::stoi(log.substr(at + raiseLine.size(), 12)));
  EXPECT_GT(std::stoi(raised), 1000);
  EXPECT_NE(log.find(raiseLine + raised + "Kbps"), std::string::npos) << log;
  EXPECT_NE(encoder.Settings().find("TargetBitrate=\"" + raised + "\""), std::string::npos) << encoder.Settings();
  EXPECT_TRUE(AppearInOrder(log, {raiseLine, "MAIN:   Target bitrate.... " + raised + " Kbps"})) << log;
}

TEST(EncoderRestart, ABufferSettingThatIsNotANumberGivesThreeSecondsAndOneRebuild) {
  EncoderProcess encoder(std::string(kFileSourceSettings) + " BufferSuze=\"nan\"");
  ASSERT_TRUE(WriteFileSourceClip(encoder));
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "3"});
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  const std::string log = encoder.Log();
  EXPECT_NE(log.find("MAIN:   VBR=3.00 seconds"), std::string::npos) << log;
  // The count of one fails on a repeated message as well as a missing one.
  EXPECT_EQ(Occurrences(log, "MAIN: BufferSuze \"nan\" is not a finite number: the default 3 used\r\n"), 1) << log;
  EXPECT_EQ(Occurrences(log, "MAIN: START ------------- IntRestartVideoEncoder"), 1) << log;
  EXPECT_EQ(log.find("WARNING: video settings change during restart!"), std::string::npos) << log;
  // Unlike the raised bitrate above, the default is not written back: the setting keeps its text.
  EXPECT_NE(encoder.Settings().find("BufferSuze=\"nan\""), std::string::npos) << encoder.Settings();
}

}  // namespace
