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

constexpr const char* kHeldLine = "CAPT: Send held for ";
constexpr const char* kSkipText = "forced by BitrateControl due NetDelay(";

constexpr uint32_t kPeriodMs = 40;  // 25 fps

// The frames missing between the stamps of those the receiver decoded, and the longest run.
int FramesMissing(const std::vector<ReceivedFrameLine>& lines, int* longestGap) {
  int missing = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    const int gap = int((lines[i].stamp - lines[i - 1].stamp) / kPeriodMs) - 1;
    missing += gap;
    *longestGap = std::max(*longestGap, gap);
  }
  return missing;
}

TEST(EncoderSendHold, FramesAreSkippedWhileTheSendBufferIsHeldAndTheStreamArrivesWhole) {
  constexpr long kHoldMs = 3000;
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
  ASSERT_TRUE(encoder.WaitUntil([&] { return !ReadReceivedFrames(framesFile).empty(); }, kHangGuardWait))
      << encoder.Log();
  // Frames are skipped once the held buffer is a second of stream late: an encoder that codes less
  // than a second of stream in the hold's three (a busy machine) skips none, and the test holds
  // again (a hold asked for while one lasts lengthens it).
  const size_t sentBefore = ReadReceivedFrames(framesFile).size();
  bool skipped = false;
  for (int holds = 1; !skipped; ++holds) {
    ASSERT_TRUE(encoder.Console("ip " + std::to_string(kHoldMs) + "\n"));
    ASSERT_TRUE(encoder.WaitUntil([&] { return Occurrences(encoder.Log(), kHeldLine) >= holds; }, kHangGuardWait))
        << encoder.Log();
    skipped = encoder.WaitUntil([&] { return encoder.Log().find(kSkipText) != std::string::npos; },
                                std::chrono::seconds(2 * kHoldMs / 1000), std::chrono::milliseconds(50));
  }
  // Ended once a frame came after those the hold left out (a gap, after the frames decoded before
  // the hold, of at least as many frames as the encoder logged skips: the frame after it was coded
  // after the last skip), however late a loaded machine brings it: the receiver decodes what was
  // sent before it ends.
  encoder.EndOnce(
      [&] {
        const int skips = Occurrences(encoder.Log(), kSkipText);
        std::vector<ReceivedFrameLine> lines = ReadReceivedFrames(framesFile);
        lines.erase(lines.begin(), lines.begin() + std::ptrdiff_t(std::min(lines.size(), sentBefore)));
        int longestGap = 0;
        FramesMissing(lines, &longestGap);
        return longestGap >= skips;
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
  // with the delay as it measures it: the frames' numbers follow each other, the delays rise, and
  // the skips go on until the hold ends as the encoder's own stamps tell (the last skip lies less
  // than a step before it: the longest between two skips, or from the last skip to the encoder's
  // next line, which a stalled encoder prints late), after which the stream goes on.
  const std::string log = encoder.Log();
  const std::string output = encoder.Output();  // complete once the encoder ended: its stamps are elapsed time
  const std::vector<long> helds = OutputStampsMs(output, kHeldLine);
  ASSERT_EQ(int(helds.size()), Occurrences(log, kHeldLine)) << output;
  const std::regex lateLine("Drop frame#([0-9]+) forced by BitrateControl due NetDelay\\(([0-9]+)ms\\)>10ms\\+VBR\\(([0-9]+)ms\\)");
  std::vector<std::pair<int, int>> late;  // frame number, delay
  for (auto it = std::sregex_iterator(log.begin(), log.end(), lateLine); it != std::sregex_iterator(); ++it) {
    EXPECT_GT(std::stoi((*it)[2].str()), 10 + std::stoi((*it)[3].str())) << it->str();
    late.emplace_back(std::stoi((*it)[1].str()), std::stoi((*it)[2].str()));
  }
  EXPECT_EQ(int(late.size()), Occurrences(log, kSkipText)) << log;
  ASSERT_GE(late.size(), 2u) << log;
  EXPECT_EQ(late.back().first - late.front().first + 1, int(late.size())) << log;
  for (size_t i = 1; i < late.size(); ++i) EXPECT_GE(late[i].second, late[i - 1].second) << "skip " << i << "\n" << log;
  const std::vector<long> skips = OutputStampsMs(output, kSkipText);
  ASSERT_EQ(skips.size(), late.size()) << output;
  long longestStep = 0;
  for (size_t i = 1; i < skips.size(); ++i) longestStep = std::max(longestStep, skips[i] - skips[i - 1]);
  for (long stamp : OutputStampsMs(output, "")) {
    if (stamp > skips.back()) {
      longestStep = std::max(longestStep, stamp - skips.back());
      break;
    }
  }
  EXPECT_GE(skips.back() + longestStep, helds.back() + kHoldMs) << output;
  EXPECT_EQ(Occurrences(log, "DROP: (0)"), 0) << log;
  EXPECT_EQ(Occurrences(log, "DROP: (8)"), 0) << log;

  // What the receiver saw: the skipped frames are missing from the stream in one gap, and every
  // other frame missing is one the encoder logged as left out.
  const std::vector<ReceivedFrameLine> lines = ReadReceivedFrames(framesFile);
  ASSERT_EQ(lines.size(), size_t(totals.frames));
  int longestGap = 0;
  const int missing = FramesMissing(lines, &longestGap);
  EXPECT_GE(longestGap, int(late.size())) << log;
  EXPECT_LE(missing, FramesLeftOut(log)) << log;
}

}  // namespace
