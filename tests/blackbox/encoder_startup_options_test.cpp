// The command-line words and settings that choose the start-up's files, as a user gives them.
#include <gtest/gtest.h>

#include <string>

#include "EncoderProcess.h"

namespace {

std::string FileIn(const EncoderProcess& encoder, const std::string& name) {
  return ReadWholeFile(encoder.Dir().File(name));
}

TEST(EncoderStartUpOptions, VersionWordFollowedByAnotherStartsNormally) {
  EncoderProcess encoder;
  START_ENCODER_EXACTLY_OR_SKIP(encoder, {"-v", "-xml", encoder.Dir().File("settings.xml"), "-logfile", "log.txt", "-ttl", "1"});
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  EXPECT_NE(encoder.Output().find("--------- DaderIrezevu64r built "), std::string::npos) << encoder.Output();
  EXPECT_TRUE(AppearInOrder(encoder.Log(), {"MAIN: Starting Encoder", "MAIN: Encoder close and finalization"}));
}

TEST(EncoderStartUpOptions, LogfileAsTheLastWordOpensLogfileTxtFromTheStart) {
  EncoderProcess encoder("LogFile=\"key-log.txt\"");
  START_ENCODER_EXACTLY_OR_SKIP(encoder, {"-xml", "settings.xml", "-ttl", "1", "-logfile"});
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  EXPECT_TRUE(AppearInOrder(FileIn(encoder, "logfile.txt"),
                            {"MAIN: Initializing Application...", "MAIN: Encoder close and finalization"}));
  EXPECT_EQ(FileIn(encoder, "key-log.txt"), "") << "the option wins over the key";
}

TEST(EncoderStartUpOptions, LogFileKeyWithoutTheOptionOpensItOnceTheSettingsAreRead) {
  EncoderProcess encoder("LogFile=\"key-log.txt\"");
  ASSERT_TRUE(WriteWholeFile(encoder.Dir().File("key-log.txt"), "a line of an earlier run\n"));
  START_ENCODER_EXACTLY_OR_SKIP(encoder, {"-xml", "settings.xml", "-ttl", "1"});
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  const std::string log = FileIn(encoder, "key-log.txt");
  EXPECT_TRUE(AppearInOrder(log, {"MAIN: System    PID ", "MAIN: Starting Encoder"})) << log;
  EXPECT_EQ(log.find("Initializing Application"), std::string::npos) << "logged before the settings were read";
  EXPECT_EQ(log.find("earlier run"), std::string::npos) << "the file starts empty at every start";
}

TEST(EncoderStartUpOptions, XmlPathWithAVariableOpensTheExpandedPath) {
  EncoderProcess encoder;
  START_ENCODER_EXACTLY_OR_SKIP(encoder, {"-xml", "${ENCODER_TEST_DIR}/settings.xml", "-logfile", "log.txt", "-ttl", "1"},
                       {{"ENCODER_TEST_DIR", encoder.Dir().Path()}});
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  EXPECT_NE(encoder.Log().find(encoder.Dir().File("settings.xml")), std::string::npos) << encoder.Log();
  EXPECT_NE(encoder.Settings().find("Network=\"0\""), std::string::npos) << encoder.Settings();
}

}  // namespace
