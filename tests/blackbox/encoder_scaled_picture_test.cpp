// The scaled picture modes ("resolution") end to end: the encoder codes the clip at the mode's
// share of its size with P frames after its first I frame, as at full size, and the receiver,
// told the mode, measures each picture against the clip as the encoder scaled it and reads the
// clip's frame numbers from the scaled pictures.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ClipOrder.h"
#include "EncoderProcess.h"
#include "ReceiverOutput.h"
#include "common/ChildProcess.h"
#include "common/ProgramPaths.h"
#include "common/ReceivedLine.h"

namespace {

constexpr int kClipFrames = 25;
constexpr int kFps = 25;

struct ScaledCase {
  const char* name;
  int resolution;
  uint32_t width, height;  // the coded picture of a 720 x 576 clip
};

class EncoderScaledPicture : public ::testing::TestWithParam<ScaledCase> {};

TEST_P(EncoderScaledPicture, CodesPFramesMeasuredAgainstTheScaledClip) {
  const ScaledCase& c = GetParam();
  EncoderProcess encoder("FileSource=\"clip.yuv\" CaptureDriver=\"FSRC\" video_type=\"7200576\" video_rate=\"25000\" "
                         "file422=\"1\" video_bits=\"8\" Multiplex=\"2\" BufferSuze=\"1.0\" resolution=\"" +
                         std::to_string(c.resolution) + "\" " + kLogDropsSetting);
  const ChildResult clip = RunProgram(encoder.Dir().Path(), {TestclipProgram(), "clip", "720", "576",
                                                             std::to_string(kClipFrames), std::to_string(kFps * 100), "1"});
  ASSERT_TRUE(clip.exited && clip.status == 0) << clip.output;
  encoder.SetCompanion({ReceiverProgram(), "--clip", "720", "576", "1", "--resolution", std::to_string(c.resolution),
                        "--frames", encoder.Dir().File("frames.txt")},
                       "received.txt");
  // Two seconds of stream, the clip played twice: the run ends once they are decoded.
  START_ENCODER_OR_SKIP(encoder, {"-ttl", kHangGuardPasses});
  EndOnceReceived(encoder, encoder.Dir().File("frames.txt"), size_t(2 * kFps), kHangGuardWait);
  std::string received;
  ASSERT_TRUE(EndsWithReceivedLine(encoder, &received));
  ReceivedLine totals;
  ASSERT_TRUE(ParseReceivedLine(received, &totals)) << received;
  const int frames = int(totals.frames);
  EXPECT_GE(frames, 2 * kFps) << received << encoder.Log();
  EXPECT_EQ(int(totals.decoded), frames) << received;
  EXPECT_EQ(totals.damaged, 0u) << received;
  // Against the clip as the encoder scaled it; against anything else (the full-size clip, or
  // the clip scaled another way) a picture measures far below 30 dB.
  EXPECT_GE(totals.psnrAverage, 45.0) << received;
  EXPECT_GE(totals.psnrMinimum, 30.0) << received;

  const std::vector<ReceivedFrameLine> lines = ReadReceivedFrames(encoder.Dir().File("frames.txt"));
  ASSERT_EQ(int(lines.size()), frames);
  const std::string log = encoder.Log();
  // The clip's frame numbers, read from the scaled pictures, come in the clip's order.
  const ClipOrder order = ReadClipOrder(lines, uint32_t(1000 / kFps), kClipFrames);
  EXPECT_EQ(order.faults, std::vector<std::string>{}) << log;
  EXPECT_LE(order.leftOut, FramesLeftOut(log)) << log;
  int replays = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].width, c.width) << "frame " << i;
    EXPECT_EQ(lines[i].height, c.height) << "frame " << i;
    if (i > 0 && lines[i].clipFrame < lines[i - 1].clipFrame) ++replays;
  }
  // One slice a picture. An I frame first and where the clip starts again (its pictures jump
  // there, a scene change), as at full size, and one more at most: every other picture is P.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(received, m, std::regex("FRAMES I=([0-9]+) P=([0-9]+) R=0 S=0\nRECEIVED ")))
      << received;
  const int i = std::stoi(m[1].str());
  const int p = std::stoi(m[2].str());
  EXPECT_EQ(i + p, frames) << received;
  EXPECT_GE(i, 1) << received;
  EXPECT_LE(i, 1 + replays + 1) << received << " replays " << replays;
}

INSTANTIATE_TEST_SUITE_P(Modes, EncoderScaledPicture,
                         ::testing::Values(ScaledCase{"HalfWidth", 0, 352, 576},
                                           ScaledCase{"HalfWidthAndHeight", 4, 352, 288}),
                         [](const ::testing::TestParamInfo<ScaledCase>& info) { return std::string(info.param.name); });

}  // namespace
