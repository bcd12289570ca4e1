// P and R frames over the wire: the encoder codes a clip with P frames after its first I frame,
// or with R frames in refresh mode, and the receiver beside it decodes every frame whole and
// counts the slice frames by type.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "EncoderProcess.h"
#include "ReceiverOutput.h"
#include "common/ChildProcess.h"
#include "common/ProgramPaths.h"
#include "common/ReceivedLine.h"

namespace {

struct MotionFramesCase {
  int refresh;          // codecRecycleIntraBlock
  const char* counted;  // the FRAMES field that must count most slice frames
};

class EncoderMotionFrames : public ::testing::TestWithParam<MotionFramesCase> {};

TEST_P(EncoderMotionFrames, InterFramesDecodeWholeAtTheReceiver) {
  const MotionFramesCase& c = GetParam();
  EncoderProcess encoder("FileSource=\"clip.yuv\" CaptureDriver=\"FSRC\" video_type=\"7200576\" video_rate=\"25000\" "
                         "file422=\"1\" video_bits=\"8\" Multiplex=\"2\" BufferSuze=\"1.0\" codecRecycleIntraBlock=\"" +
                         std::to_string(c.refresh) + "\"");
  const ChildResult clip = RunProgram(encoder.Dir().Path(), {TestclipProgram(), "clip", "720", "576", "10", "2500", "1"});
  ASSERT_TRUE(clip.exited && clip.status == 0) << clip.output;
  encoder.SetCompanion({ReceiverProgram(), "--clip", "720", "576", "1", "--frames", encoder.Dir().File("frames.txt")},
                       "received.txt");
  // 40 frames, the run ended once they are decoded (a loaded machine only lengthens the wait).
  START_ENCODER_OR_SKIP(encoder, {"-ttl", kHangGuardPasses});
  EndOnceReceived(encoder, encoder.Dir().File("frames.txt"), 40, kHangGuardWait);
  std::string received;
  ASSERT_TRUE(EndsWithReceivedLine(encoder, &received));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(received, m, std::regex("FRAMES I=([0-9]+) P=([0-9]+) R=([0-9]+) S=([0-9]+)\nRECEIVED ")))
      << received;
  const int i = std::stoi(m[1].str());
  const int p = std::stoi(m[2].str());
  const int r = std::stoi(m[3].str());
  ReceivedLine totals;
  ASSERT_TRUE(ParseReceivedLine(received, &totals)) << received;
  const int frames = int(totals.frames);
  EXPECT_GE(frames, 40) << received << encoder.Log();
  // A last frame that the encoder's stop cut short is not counted.
  EXPECT_EQ(int(totals.decoded), frames) << received;
  EXPECT_EQ(totals.damaged, 0u) << received;
  EXPECT_EQ(totals.lostPackets, 0u) << received;
  EXPECT_EQ(totals.lostOther, 0u) << received;
  EXPECT_GE(i, 1) << received;
  const int counted = std::string(c.counted) == "P" ? p : r;
  EXPECT_GT(counted, frames / 2) << received;
  EXPECT_EQ(std::string(c.counted) == "P" ? r : p, 0) << received;
}

INSTANTIATE_TEST_SUITE_P(Modes, EncoderMotionFrames,
                         ::testing::Values(MotionFramesCase{0, "P"}, MotionFramesCase{1, "R"}),
                         [](const ::testing::TestParamInfo<MotionFramesCase>& info) {
                           return std::string(info.param.counted) + "Frames";
                         });

}  // namespace
