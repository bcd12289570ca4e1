// Chain rebuilds while the clip streams. Built in the ThreadSanitizer tree too, where the encoder
// it starts is the sanitized one: a rebuild that changes what the encoder, capture or control
// threads read without the lock they share shows up as a report on the encoder's standard error.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <regex>
#include <string>

#include "EncoderProcess.h"
#include "ReceiverOutput.h"
#include "common/ControlClient.h"
#include "common/Eventually.h"
#include "common/ProgramPaths.h"

namespace {

constexpr int kRebuilds = 20;
constexpr const char* kRebuildStart = "MAIN: START ------------- IntRestartVideoEncoder";
constexpr const char* kFramesPlayed = " drift=";

TEST(EncoderRebuild, TheClipStreamsThroughTwentyRebuildsWithoutARace) {
  const int port = FreeTcpPort();
  EncoderProcess encoder(std::string(kFileSourceSettings) + " PHPENCODER=\"" + std::to_string(port) + "\"");
  ASSERT_TRUE(WriteFileSourceClip(encoder));
  encoder.ShareTestNetwork();
  encoder.SetCompanion({ReceiverProgram(), "--clip", "320", "240", "1"}, "received.txt");
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "0"});
  ASSERT_TRUE(encoder.WaitForOutput("socket prepared on port " + std::to_string(port))) << encoder.Output();
  ASSERT_TRUE(encoder.WaitUntil([&] { return Occurrences(encoder.Log(), kCaptureStartedLine) >= 1; },
                                std::chrono::seconds(60)))
      << encoder.Log();
  // Requests that each raise a rebuild; each waits for the rebuild of the one before, so that all
  // twenty happen while frames flow.
  const std::string requests[] = {"set::Force3D::1", "set::Force3D::0", "set::QuorvelVideoBlocks::8",
                                  "set::CaptureDolbyRaw::0"};
  for (int i = 0; i < kRebuilds; ++i) {
    const int before = Occurrences(encoder.Log(), kRebuildStart);
    ASSERT_EQ(ControlResult(port, requests[i % 4]), "DONE") << i;
    ASSERT_TRUE(encoder.WaitUntil([&] { return Occurrences(encoder.Log(), kRebuildStart) > before; },
                                  std::chrono::seconds(60)))
        << "rebuild " << i << "\n" << encoder.Log();
  }
  // Frames flow after the last rebuild: the file source logs a line every 60 frames it plays, so a
  // new one shows that frames went out to the receiver (a loaded machine may take seconds).
  ASSERT_TRUE(encoder.WaitUntil([&] { return Occurrences(encoder.Log(), kCaptureStartedLine) > kRebuilds; },
                                std::chrono::seconds(60)));
  const int playedLines = Occurrences(encoder.Log(), kFramesPlayed);
  ASSERT_TRUE(encoder.WaitUntil([&] { return Occurrences(encoder.Log(), kFramesPlayed) > playedLines; },
                                std::chrono::seconds(60)))
      << encoder.Log();
  encoder.Signal(SIGTERM);
  ASSERT_TRUE(encoder.WaitForExit(120));
  const std::string output = encoder.Output();
  EXPECT_EQ(output.find("ThreadSanitizer"), std::string::npos) << output;
  EXPECT_EQ(encoder.ExitStatus(), 0) << output;
  std::string received;
  ASSERT_TRUE(WaitForReceivedLine(encoder.Dir().File("received.txt"), &received, &encoder)) << received;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(received, m, std::regex("RECEIVED frames=([0-9]+) decoded=([0-9]+)"))) << received;
  EXPECT_GT(std::stoi(m[2].str()), 0) << received;
}

}  // namespace
