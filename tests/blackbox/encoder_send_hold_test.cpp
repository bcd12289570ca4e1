// A send buffer held from the console ("ip"): while it is held the encoder skips frames against
// the late buffer, with a drop line each, and afterwards the stream goes on; the receiver decodes
// every frame that was sent and loses no packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "EncoderProcess.h"
#include "ReceiverOutput.h"
#include "common/ChildProcess.h"
#include "common/Eventually.h"
#include "common/ProgramPaths.h"
#include "common/ReceivedLine.h"

namespace {

TEST(EncoderSendHold, FramesAreSkippedWhileTheSendBufferIsHeldAndTheStreamArrivesWhole) {
  constexpr int kHoldMs = 3000;
  constexpr uint32_t kPeriodMs = 40;     // 25 fps
  constexpr uint32_t kBufferMs = 1000;   // "BufferSuze"
  EncoderProcess encoder(
      "FileSource=\"clip.yuv\" CaptureDriver=\"FSRC\" video_type=\"12800720\" video_rate=\"25000\" file422=\"1\" "
      "video_bits=\"8\" Multiplex=\"2\" BufferSuze=\"1.000\" TargetBitrate=\"4000\" " +
      std::string(kLogDropsSetting));
  encoder.EnableConsole();
  const ChildResult clip = RunProgram(encoder.Dir().Path(), {TestclipProgram(), "clip", "1280", "720", "25", "2500", "1"});
  ASSERT_TRUE(clip.exited && clip.status == 0) << clip.output;
  const std::string framesFile = encoder.Dir().File("frames.txt");
  encoder.SetCompanion({ReceiverProgram(), "--clip", "1280", "720", "1", "--frames", framesFile}, "received.txt");
  START_ENCODER_OR_SKIP(encoder, {"-ttl", kHangGuardPasses});
  // The hold lies in the middle of the stream: frames before it and after it. The stream starts
  // once capture does, which on a loaded machine comes seconds after the send thread.
  ASSERT_TRUE(encoder.WaitForOutput("CAPT: CaptureStart - SUCCESS")) << encoder.Output();
  ASSERT_TRUE(Eventually([&] { return !ReadReceivedFrames(framesFile).empty(); }, kHangGuardWait))
      << encoder.Log();
  ASSERT_TRUE(encoder.Console("ip " + std::to_string(kHoldMs) + "\n"));
  // Ended once a frame came after those the hold left out (a gap longer than the buffer), however
  // late a loaded machine brings it: the receiver decodes what was sent before it ends.
  encoder.EndOnce(
      [&] {
        const std::vector<ReceivedFrameLine> lines = ReadReceivedFrames(framesFile);
        for (size_t i = 1; i < lines.size(); ++i) {
          if (lines[i].stamp - lines[i - 1].stamp > kBufferMs) return true;
        }
        return false;
      },
      kHangGuardWait, std::chrono::seconds(1));
  std::string received;
  ASSERT_TRUE(EndsWithReceivedLine(encoder, &received));
  ReceivedLine totals;
  ASSERT_TRUE(ParseReceivedLine(received, &totals)) << received;
  EXPECT_EQ(totals.decoded, totals.frames) << received;
  EXPECT_EQ(totals.damaged, 0u) << received;
  EXPECT_EQ(totals.lostPackets, 0u) << received;
  EXPECT_EQ(totals.lostOther, 0u) << received;

  // Once the held buffer is a second late every frame the encoder takes is skipped, one line each
  // with the delay as it measures it: the frames' numbers follow each other, and the delays rise
  // until the hold ends (its last skip lies less than the longest step between two skips before
  // it), after which the stream goes on.
  const std::string log = encoder.Log();
  const std::regex lateLine("Drop frame#([0-9]+) forced by BitrateControl due NetDelay\\(([0-9]+)ms\\)>10ms\\+VBR\\(([0-9]+)ms\\)");
  std::vector<std::pair<int, int>> late;  // frame number, delay
  for (auto it = std::sregex_iterator(log.begin(), log.end(), lateLine); it != std::sregex_iterator(); ++it) {
    EXPECT_GT(std::stoi((*it)[2].str()), 10 + std::stoi((*it)[3].str())) << it->str();
    late.emplace_back(std::stoi((*it)[1].str()), std::stoi((*it)[2].str()));
  }
  EXPECT_EQ(int(late.size()), Occurrences(log, "forced by BitrateControl due NetDelay(")) << log;
  ASSERT_GE(late.size(), 2u) << log;
  EXPECT_EQ(late.back().first - late.front().first + 1, int(late.size())) << log;
  int longestStep = 0;
  for (size_t i = 1; i < late.size(); ++i) {
    EXPECT_GE(late[i].second, late[i - 1].second) << "skip " << i << "\n" << log;
    longestStep = std::max(longestStep, late[i].second - late[i - 1].second);
  }
  EXPECT_GE(late.back().second + longestStep, kHoldMs) << log;
  EXPECT_EQ(Occurrences(log, "DROP: (0)"), 0) << log;
  EXPECT_EQ(Occurrences(log, "DROP: (8)"), 0) << log;

  // What the receiver saw: the skipped frames are missing from the stream in one gap, and every
  // other frame missing is one the encoder logged as left out.
  const std::vector<ReceivedFrameLine> lines = ReadReceivedFrames(framesFile);
  ASSERT_EQ(lines.size(), size_t(totals.frames));
  int missing = 0;
  int longestGap = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    const int gap = int((lines[i].stamp - lines[i - 1].stamp) / kPeriodMs) - 1;
    missing += gap;
    longestGap = std::max(longestGap, gap);
  }
  EXPECT_GE(longestGap, int(late.size())) << log;
  EXPECT_LE(missing, FramesLeftOut(log)) << log;
}

}  // namespace
