#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EncoderProcess.h"
#include "QuorvelClipRun.h"
#include "ReceiverOutput.h"
#include "common/ProgramPaths.h"
#include "common/ReceivedLine.h"

namespace {

const char* const kQuorvelVgaSettings =
    "CaptureDriver=\"QUOR\" QuorvelVideoBlocks=\"4\" video_type=\"6400480\" video_rate=\"25000\"";

// The encoder on the Quorvel link with the writer tool in another process beside it (both in the
// encoder's private /dev/shm): the writer is accepted, its format reaches the chain through a
// rebuild, capture starts and the writer's pictures are taken.
TEST(EncoderQuorvel, AWriterProcessIsAcceptedAndCaptured) {
  EncoderProcess encoder(kQuorvelVgaSettings);
  // The writer's 4 s of pictures end, and it disconnects, well before the encoder's 12 s do, also
  // when a loaded machine starts capture late.
  encoder.SetCompanion({QuorwriterProgram(), "--size", "640", "480", "--fps", "25", "--frames", "100", "--wait", "30"},
                       "writer.txt");
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "120"});
  ASSERT_TRUE(EndsCleanly(encoder, 120));
  const std::string log = encoder.Log();
  EXPECT_TRUE(AppearInOrder(log, {"CAPI: Capture driver FSRC probe", "CAPI: Capture driver QUOR probe",
                                  "CAPI: Capture driver QUOR probed, found 1 devices", "QUOR: MAPPED OK",
                                  "QUOR: New Connection accepted AVID#", "QUOR: New Fmt 640x480p25",
                                  "CAPT: CaptureStart - SUCCESS", "QUOR: Plugin Disconnection request",
                                  "QUOR: CloseDevice", "QUOR: Unlink Shared memory"}))
      << log;
  const std::string writer = ReadWholeFile(encoder.Dir().File("writer.txt"));
  EXPECT_NE(writer.find("ACCEPTED"), std::string::npos) << writer;
  EXPECT_NE(writer.find("POSTED 50"), std::string::npos) << writer;
}

// The writer tool posts the clip in 'UYVY' with its sound beside the encoder and the receiver
// decodes what arrives. On a loaded machine the writer falls behind: empty frames stand in for
// its late periods (before its first picture they carry none), its late pictures follow them.
// What arrives comes in order (stamps rising, clip numbers never going back) and decodes whole,
// and the clip's click lines up with its flash.
TEST(EncoderQuorvel, TheWritersClipArrivesInOrderAndDecodesWhole) {
  QuorvelClipRun run;
  run.writer = QuorwriterProgram();
  run.avCheck = true;
  RunQuorvelClipAndCheck(run);
}

// The encoder first: its capture start is refused while no writer is connected, and once the
// writer comes it is accepted, capture starts and its clip arrives whole.
TEST(EncoderQuorvel, AnEncoderStartedBeforeTheWriterCapturesItOnceItComes) {
  QuorvelClipRun run;
  run.writer = QuorwriterProgram();
  run.frames = 75;
  run.writerAfter = "QUOR: Start rejected due no Plugin connected";
  RunQuorvelClipAndCheck(run);
}

// A writer killed in the middle of a post falls silent; a second writer asking meanwhile waits
// until the first has been silent for 2 s, is then accepted in its place and captured.
TEST(EncoderQuorvel, ASecondWriterTakesOverAfterTheFirstFallsSilent) {
  EncoderProcess encoder(kQuorvelVgaSettings);
  const std::string writer = std::string("'") + QuorwriterProgram() + "' --size 640 480 --wait 30";
  const std::string first = writer + " --frames 50 --hostile half-post";
  const std::string second = writer + " --frames 25 --id 0x2469";
  // The second asks once the first is accepted.
  encoder.SetCompanion({"/bin/sh", "-c",
                        first + " > first.txt 2>&1 & " + ShellWaitForLogText(encoder, "QUOR: New Connection accepted") +
                            second + " > second.txt 2>&1; wait"},
                       "writers.txt");
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "120"});
  ASSERT_TRUE(EndsCleanly(encoder, 120));
  const std::string log = encoder.Log();
  EXPECT_TRUE(AppearInOrder(log, {"QUOR: New Connection accepted AVID#", "CAPT: CaptureStart - SUCCESS",
                                  "QUOR: Timeout of connection", "drop connection due new pending request",
                                  "QUOR: New Connection accepted AVID#00002469"}))
      << log;
  const std::string posted = ReadWholeFile(encoder.Dir().File("second.txt"));
  EXPECT_TRUE(AppearInOrder(posted, {"ACCEPTED", "POSTED 24", "DONE"})) << posted;
  EXPECT_EQ(ReadWholeFile(encoder.Dir().File("first.txt")).find("DONE"), std::string::npos);
}

// The clip in each pack the writer posts, at two sizes: every picture decodes, in order, and
// measures against the clip. RGB packs carry its luma as full-range grey; through the encoder's
// RGB chain they measure 27.1 to 27.6 dB here, against 58 dB and more for 'UYVY'.
struct QuorvelPackCase {
  const char* pack;
  int width;
  int height;
};

class EncoderQuorvelPacks : public ::testing::TestWithParam<QuorvelPackCase> {};

TEST_P(EncoderQuorvelPacks, TheClipDecodesWholeAndInOrder) {
  const QuorvelPackCase& c = GetParam();
  QuorvelClipRun run;
  run.writer = QuorwriterProgram();
  run.width = c.width;
  run.height = c.height;
  // Three seconds of clip: the pictures posted while the encoder rebuilds for the writer's
  // format are not captured, and a loaded machine rebuilds late.
  run.frames = 75;
  run.pack = c.pack;
  run.psnrMinimum = std::string(c.pack) == "UYVY" ? 30.0 : 25.0;
  run.ttl = 80;
  RunQuorvelClipAndCheck(run);
}

std::string QuorvelPackCaseName(const ::testing::TestParamInfo<QuorvelPackCase>& info) {
  return std::string(info.param.pack) + "_" + std::to_string(info.param.width) + "x" +
         std::to_string(info.param.height);
}

constexpr QuorvelPackCase kQuorvelPackCases[] = {
    {"UYVY", 1280, 720}, {"RGBA", 1280, 720}, {"A46L", 1280, 720}, {"L48R", 1280, 720}, {"AB30", 1280, 720},
    {"R10L", 1280, 720}, {"R12L", 1280, 720}, {"UYVY", 1920, 1080}, {"RGBA", 1920, 1080}, {"A46L", 1920, 1080},
    {"L48R", 1920, 1080}, {"AB30", 1920, 1080}, {"R10L", 1920, 1080}, {"R12L", 1920, 1080},
};
INSTANTIATE_TEST_SUITE_P(Packs, EncoderQuorvelPacks, ::testing::ValuesIn(kQuorvelPackCases), QuorvelPackCaseName);

}  // namespace
