// The black-box harness itself: a wait on an encoder that has ended ends with it, at once, and
// says how it ended (its exit status and its last output), whether the launcher refused to start
// it or the encoder ended at its start; only a program that still runs is waited for up to the
// limit.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "EncoderProcess.h"

namespace {

TEST(EncoderProcessHarness, AWaitOnAnEncoderThatEndedAtItsStartEndsAtOnceWithItsStatusAndOutput) {
  const struct {
    const char* name;
    bool bindMissing;  // a bind the launcher cannot make: it refuses
    std::vector<std::string> words;
    int status;
    const char* output;
  } cases[] = {
      {"the launcher refuses", true, {"-ttl", "0"}, kLaunchRefused, "private_launch: no private /no-such-path"},
      {"the encoder refuses its command line", false, {"-no-such-option"}, 2, "-no-such-option"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EncoderProcess encoder;
    if (c.bindMissing) encoder.AddPrivateBind(encoder.Dir().File("no-such-file"), "/no-such-path");
    START_ENCODER_OR_SKIP(encoder, c.words);
    // Far longer than the start takes: a wait that ran to it did not see the end.
    const std::chrono::seconds limit(60);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(encoder.WaitForOutput("socket prepared on port", int(limit.count())));
    EXPECT_FALSE(encoder.WaitUntil([] { return false; }, limit));
    EXPECT_LT(std::chrono::steady_clock::now() - started, limit) << "the waits outlived the encoder";
    EXPECT_FALSE(encoder.Running());
    EXPECT_EQ(encoder.ExitStatus(), c.status);
    const std::string report = encoder.EndReport();
    EXPECT_NE(report.find("exit status " + std::to_string(c.status)), std::string::npos) << report;
    EXPECT_NE(report.find(c.output), std::string::npos) << report;
  }
}

TEST(EncoderProcessHarness, AWaitOnARunningEncoderLastsUntilWhatItWaitsForHolds) {
  EncoderProcess encoder;
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "0"});
  EXPECT_TRUE(encoder.WaitUntil([&] { return encoder.Log().find("PROF: Profile") != std::string::npos; },
                                kHangGuardWait))
      << encoder.EndReport();
  EXPECT_TRUE(encoder.Running()) << encoder.EndReport();
  EXPECT_EQ(encoder.EndReport(), "the encoder still runs\n");
  encoder.Signal(SIGINT);
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.EndReport();
}

// The program is reaped as soon as it has ended, the reader of its output maybe later: what it
// wrote last is in the output once the wait for its end returns. A loaded machine once lost the
// whole usage text of "-h" that way. Many quick ends at once give the race its chances.
TEST(EncoderProcessHarness, TheWholeOutputIsThereOnceTheWaitForTheEndReturns) {
  constexpr int kRuns = 16;
  std::vector<std::unique_ptr<EncoderProcess>> encoders;
  for (int run = 0; run < kRuns; ++run) {
    encoders.push_back(std::make_unique<EncoderProcess>());
    START_ENCODER_EXACTLY_OR_SKIP(*encoders.back(), {"-xml", "settings.xml", "-logfile", "log.txt", "-h"});
  }
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    EncoderProcess& encoder = *encoders[size_t(run)];
    ASSERT_TRUE(encoder.WaitForExit());
    EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.EndReport();
    const std::string output = encoder.Output();
    EXPECT_EQ(output.rfind("Usage: encoder [OPTION]...", 0), 0u) << output;
    EXPECT_NE(output.find("\n  -grabnum N "), std::string::npos) << output;
  }
}

}  // namespace
