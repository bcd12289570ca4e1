#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EncoderProcess.h"
#include "ReceiverOutput.h"
#include "common/ChildProcess.h"
#include "common/ProgramPaths.h"
#include "common/ReceivedLine.h"

namespace {

struct FecStreamCase {
  const char* name;
  int fec;      // "FEC"
  int shuffle;  // "ShuffleMaxIndex"
  bool zarp;    // over Zarp (both interfaces, every datagram acknowledged), else plain UDP
};

constexpr int kFecClipFrames = 10;
constexpr int kFecStreamFps = 25;

class EncoderFecStream : public ::testing::TestWithParam<FecStreamCase> {};

// An error-corrected stream on a clean loopback, as the run script sends one: the link filled to
// the target rate with stuffing, a 0.8 s buffer. Interleaved or in large groups, every frame goes
// out as coded and arrives whole: no frame is left out for the network's sake (delay, packet
// shaping or bitrate), no packet is lost and no group fails, up to the stream's end: the last
// interleave blocks, queued when the encoder stops, go out and (over Zarp) are acknowledged before
// the transport closes.
TEST_P(EncoderFecStream, EveryFrameArrivesWhole) {
  const FecStreamCase& c = GetParam();
  EncoderProcess encoder("FileSource=\"clip.yuv\" CaptureDriver=\"FSRC\" video_type=\"6400360\" video_rate=\"" +
                         std::to_string(kFecStreamFps * 1000) +
                         "\" file422=\"1\" video_bits=\"8\" Multiplex=\"2\" BufferSuze=\"0.8\" TargetBitrate=\"3000\" "
                         "EnableStuffing=\"1\" FEC=\"" +
                         std::to_string(c.fec) + "\" ShuffleMaxIndex=\"" + std::to_string(c.shuffle) + "\" " +
                         kLogDropsSetting);
  const ChildResult clip = RunProgram(encoder.Dir().Path(), {TestclipProgram(), "clip", "640", "360",
                                                             std::to_string(kFecClipFrames),
                                                             std::to_string(kFecStreamFps * 100), "1"});
  ASSERT_TRUE(clip.exited && clip.status == 0) << clip.output;
  std::vector<std::string> receiver = {ReceiverProgram(), "--clip", "640", "360", "1",
                                       "--frames", encoder.Dir().File("frames.txt")};
  if (c.zarp) receiver.push_back("--zarp");
  encoder.SetCompanion(receiver, "received.txt");
  // Four seconds of stream: several interleave blocks and large groups each way.
  std::vector<std::string> arguments = {"-ttl", kHangGuardPasses};
  if (c.zarp) arguments.push_back("-zarp");
  START_ENCODER_OR_SKIP(encoder, arguments);
  EndOnceReceived(encoder, encoder.Dir().File("frames.txt"), size_t(4 * kFecStreamFps), kHangGuardWait);
  std::string received;
  ASSERT_TRUE(EndsWithReceivedLine(encoder, &received));
  ReceivedLine totals;
  ASSERT_TRUE(ParseReceivedLine(received, &totals)) << received;
  const std::string log = encoder.Log();
  EXPECT_GE(int(totals.frames), 4 * kFecStreamFps) << received << log;
  EXPECT_EQ(totals.decoded, totals.frames) << received;
  EXPECT_EQ(totals.damaged, 0u) << received;
  EXPECT_EQ(totals.lostPackets, 0u) << received;
  EXPECT_EQ(totals.fecFailed, 0u) << received;
  EXPECT_EQ(totals.lostOther, 0u) << received;
  for (const char* networkDrop : {"DROP: (2)", "DROP: (4)", "DROP: (5)", "DROP: (6)"}) {
    EXPECT_EQ(Occurrences(log, networkDrop), 0) << networkDrop << "\n" << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, EncoderFecStream,
                         ::testing::Values(FecStreamCase{"Erasure64x10Depth4", 24, 4, false},
                                           FecStreamCase{"Erasure64x2Depth3", 12, 3, false},
                                           FecStreamCase{"Xor9Depth10", 5, 10, false},
                                           FecStreamCase{"Erasure32x16Depth20", 1032016, 20, false},
                                           FecStreamCase{"Erasure64x128", 31, 0, false},
                                           FecStreamCase{"ZarpXor9Depth20", 5, 20, true},
                                           FecStreamCase{"ZarpErasure64x10Depth5", 24, 5, true}),
                         [](const ::testing::TestParamInfo<FecStreamCase>& info) { return info.param.name; });

// At 1000 kbps one group of 128 data and 128 repair packets takes 2.8 s on the link, more than
// three times the 0.8 s buffer: its repair packets hold the stream behind them, and the rate
// control skips frames for the late send buffer. The log says so once, naming the rate, the
// buffer and the group's time, drop lines or not; the depth asked for is not claimed as a block.
TEST(EncoderFecStreamLink, AGroupLongerThanTheBufferIsSaidOnceWithItsTime) {
  EncoderProcess encoder("FileSource=\"clip.yuv\" CaptureDriver=\"FSRC\" video_type=\"6400360\" video_rate=\"" +
                         std::to_string(kFecStreamFps * 1000) +
                         "\" file422=\"1\" video_bits=\"8\" Multiplex=\"2\" BufferSuze=\"0.8\" TargetBitrate=\"1000\" "
                         "EnableStuffing=\"1\" FEC=\"1128128\" ShuffleMaxIndex=\"20\" " +
                         kLogDropsSetting);
  const ChildResult clip = RunProgram(encoder.Dir().Path(), {TestclipProgram(), "clip", "640", "360",
                                                             std::to_string(kFecClipFrames),
                                                             std::to_string(kFecStreamFps * 100), "1"});
  ASSERT_TRUE(clip.exited && clip.status == 0) << clip.output;
  encoder.SetCompanion({ReceiverProgram(), "--clip", "640", "360", "1"}, "received.txt");
  START_ENCODER_OR_SKIP(encoder, {"-ttl", kHangGuardPasses});
  // Several frames skipped for the late send buffer: the warning was due at the first.
  constexpr int kLateSkips = 5;
  const char* lateSkip = "forced by BitrateControl due NetDelay(";
  EXPECT_TRUE(encoder.EndOnce([&] { return Occurrences(encoder.Log(), lateSkip) >= kLateSkips; }, kHangGuardWait,
                              std::chrono::milliseconds(0)))
      << encoder.EndReport();
  ASSERT_TRUE(encoder.WaitForExit()) << encoder.EndReport();
  const std::string log = encoder.Log();
  ASSERT_GE(Occurrences(log, lateSkip), kLateSkips) << log;
  EXPECT_EQ(Occurrences(log, "Frames dropped for "), 1) << log;
  EXPECT_EQ(Occurrences(log, "VENC: Frames dropped for network delay: the link does not carry the stream at 1000 "
                             "kbps within the buffer of 0.800 s; one error-correction group of 256 packets takes "),
            1)
      << log;
  EXPECT_EQ(Occurrences(log, "NETW: Interleave depth 20 does not fit the buffer (800 ms at 1000 kbps): not even two "
                             "groups of 256 packets ("),
            1)
      << log;
  EXPECT_EQ(Occurrences(log, "without interleaving"), 1) << log;
  EXPECT_EQ(Occurrences(log, "blocks of 1 groups"), 0) << log;
}

}  // namespace
