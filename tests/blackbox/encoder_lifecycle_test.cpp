/*
 * Runs the encoder as a child process and judges its start-up, passes and shut-down from outside,
 * by exit status, console output, log and settings file. The pass limit given with -ttl decides
 * how a run ends: a positive one lets it end by itself, 0 leaves the end to a signal, and -1 goes
 * straight to the close. Results are read after WaitForExit, once the log and settings are final.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "EncoderProcess.h"

namespace {

TEST(EncoderLifecycle, RunsTheGivenPassesAndShutsDownInOrder) {
  EncoderProcess encoder;
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "3"});
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  const std::string log = encoder.Log();
  EXPECT_TRUE(AppearInOrder(log, {"MAIN: Initializing Application...", "PROF: Open XML", "CSSE: ",
                                  "MAIN: System    PID ", "MAIN: Starting Encoder",
                                  "MAIN: STOP ------------- IntRestartVideoEncoder",
                                  "MAIN: Encoder close and finalization", "MAIN: StopEncoder StopCap",
                                  "PROF: Close XmlProfile complete"}))
      << log;
  // Checked apart from the list above, so the OX86 line is tied only to a CSSE line after it, not
  // to the other entries.
  EXPECT_TRUE(AppearInOrder(log, {"OX86: ", "CSSE: "})) << log;
  // The system lets no program handle SIGKILL, so this message is expected on a normal start.
  EXPECT_NE(encoder.Output().find("Can't catch SIGKILL"), std::string::npos);
}

TEST(EncoderLifecycle, SettingsHoldTheKeysTheStartUpWrites) {
  EncoderProcess encoder(kFileSourceSettings);
  ASSERT_TRUE(WriteFileSourceClip(encoder));
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "1"});
  ASSERT_TRUE(encoder.WaitForExit());
  const std::string settings = encoder.Settings();
  // TargetBitrate is matched without a value, so only its presence counts; the other keys must
  // hold exactly these values.
  for (const char* key : {"Meta_GPS_X=\"\"", "Multiplex=\"0\"", "DecoderIP=\"127.0.0.1\"", "udp_port=\"1770\"",
                          "BufferSuze=\"0.8\"", "Network=\"0\"", "TargetBitrate="}) {
    EXPECT_NE(settings.find(key), std::string::npos) << key << "\n" << settings;
  }
  EXPECT_TRUE(std::filesystem::exists(encoder.Dir().File("settings.xml.bak")));
}

TEST(EncoderLifecycle, OneSignalEndsInOrderWithStatusZero) {
  EncoderProcess encoder;
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "0"});
  // A SIGINT that came before the handler was installed would kill the process by default, without
  // the orderly close.
  ASSERT_TRUE(encoder.WaitForOutput("MAIN: Starting Encoder"));
  encoder.Signal(SIGINT);
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0);
  const std::string output = encoder.Output();
  EXPECT_NE(output.find("Caught SIGINT: interactive attention signal, probably a ctrl+c (first time)"),
            std::string::npos);
  EXPECT_NE(output.find("signal: signal_handler caught. executing sync"), std::string::npos);
  EXPECT_TRUE(AppearInOrder(encoder.Log(), {"MAIN: Starting Encoder", "MAIN: Encoder close and finalization"}));
}

TEST(EncoderLifecycle, SecondSignalEndsAtOnceWith128) {
  EncoderProcess encoder;
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "0"});
  ASSERT_TRUE(encoder.WaitForOutput("MAIN: Starting Encoder"));
  // Both signals wait while the program is stopped, so the second arrives before any shut-down.
  encoder.Signal(SIGSTOP);
  encoder.Signal(SIGINT);
  // A different signal from the first on purpose: two pending SIGINTs would merge into one and
  // count as a single signal.
  encoder.Signal(SIGTERM);
  encoder.Signal(SIGCONT);
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 128);
  // The second signal must cut the run short, so the line of the orderly close may not appear.
  EXPECT_EQ(encoder.Log().find("Encoder close and finalization"), std::string::npos);
}

TEST(EncoderLifecycle, NegativePassLimitSkipsTheLoop) {
  EncoderProcess encoder("EnableAutoStart=\"0\"");
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "-1"});
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0);
  EXPECT_TRUE(AppearInOrder(encoder.Log(), {"MAIN: Starting Encoder", "Net=0", "Encoder close and finalization"}));
}

}  // namespace
