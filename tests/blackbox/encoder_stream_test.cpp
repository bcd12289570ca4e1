#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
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

// The file source plays 4:2:2 clips; "ColorSpace" sets the stream's sampling.
// Frame rates the sanitizer build sustains at each size.
struct StreamCase {
  int width, height, sampling;
  int fps;
  std::set<int> types;  // the packet types of every frame's slices
};

constexpr int kClipFrames = 10;

class EncoderStream : public ::testing::TestWithParam<StreamCase> {};

// The README's road at several sizes: a generated clip through the file source, coded in slices,
// packetized, paced and sent over UDP to the receiver beside the encoder, which decodes every
// frame and measures it against the clip.
TEST_P(EncoderStream, EveryFrameArrivesWhole) {
  const StreamCase& c = GetParam();
  const std::string type = std::to_string(c.width * 10000 + c.height);
  EncoderProcess encoder("FileSource=\"clip.yuv\" CaptureDriver=\"FSRC\" video_type=\"" + type + "\" video_rate=\"" +
                         std::to_string(c.fps * 1000) + "\" file422=\"1\" ColorSpace=\"" + std::to_string(c.sampling) +
                         "\" video_bits=\"8\" Multiplex=\"2\" BufferSuze=\"1.0\" " + kLogDropsSetting);
  const ChildResult clip =
      RunProgram(encoder.Dir().Path(), {TestclipProgram(), "clip", std::to_string(c.width), std::to_string(c.height),
                                        std::to_string(kClipFrames), std::to_string(c.fps * 100), "1"});
  ASSERT_TRUE(clip.exited && clip.status == 0) << clip.output;
  encoder.SetCompanion({ReceiverProgram(), "--clip", std::to_string(c.width), std::to_string(c.height), "1", "--frames",
                        encoder.Dir().File("frames.txt")},
                       "received.txt");
  // Two seconds of stream: the run ends once they are decoded, however late a loaded machine
  // brings them (up to the pass limit, a minute).
  START_ENCODER_OR_SKIP(encoder, {"-ttl", kHangGuardPasses});
  EndOnceReceived(encoder, encoder.Dir().File("frames.txt"), size_t(2 * c.fps), kHangGuardWait);
  std::string received;
  ASSERT_TRUE(EndsWithReceivedLine(encoder, &received));
  ReceivedLine totals;
  ASSERT_TRUE(ParseReceivedLine(received, &totals)) << received;
  const int frames = int(totals.frames);
  EXPECT_GE(frames, 2 * c.fps) << received << encoder.Log();
  EXPECT_EQ(int(totals.decoded), frames) << received;
  EXPECT_EQ(totals.damaged, 0u) << received;
  EXPECT_EQ(totals.lostPackets, 0u) << received;
  EXPECT_EQ(totals.lostOther, 0u) << received;
  EXPECT_GE(totals.psnrMinimum, 30.0) << received;

  const std::vector<ReceivedFrameLine> lines = ReadReceivedFrames(encoder.Dir().File("frames.txt"));
  ASSERT_EQ(int(lines.size()), frames);
  // The clip of ten frames plays in order, round and round, but for the frames the encoder logged
  // as left out; every frame sent arrives.
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].types, c.types) << "frame " << i;
  const ClipOrder order = ReadClipOrder(lines, uint32_t(1000 / c.fps), kClipFrames);
  const std::string log = encoder.Log();
  EXPECT_EQ(order.faults, std::vector<std::string>{}) << log;
  EXPECT_LE(order.leftOut, FramesLeftOut(log)) << log;
}

INSTANTIATE_TEST_SUITE_P(Sizes, EncoderStream,
                         ::testing::Values(StreamCase{720, 576, 0, 25, {50}}, StreamCase{1280, 720, 0, 25, {72, 73}},
                                           StreamCase{1920, 1080, 0, 5, {64, 65, 66, 67}},
                                           StreamCase{1280, 720, 1, 25, {74, 75}}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
                                  (info.param.sampling == 1 ? "_422" : "_420");
                         });

}  // namespace

namespace {

// The clip flashes its top-left square and clicks its sound on the same frame once a second: the
// A/V test finds both and logs their offset, which the file source keeps within a frame.
TEST(EncoderAvCheck, TheClipsFlashAndClickLineUpWithinAFramePeriod) {
  EncoderProcess encoder(std::string(kFileSourceSettings) + " Multiplex=\"2\" BufferSuze=\"1.0\"");
  ASSERT_TRUE(WriteFileSourceClip(encoder));
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "60", "-avcheck"});
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  const std::string log = encoder.Log();
  const std::vector<int> offsets = AvCheckOffsets(log);
  for (int offset : offsets) EXPECT_LE(std::abs(offset), 40);
  EXPECT_GE(offsets.size(), 1u) << log;
}

}  // namespace
