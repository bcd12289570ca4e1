#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EncoderProcess.h"
#include "ReceiverOutput.h"
#include "common/ProgramPaths.h"
#include "common/ReceivedLine.h"

namespace {

// The encoder on the Quorvel link with the writer tool in another process beside it (both in the
// encoder's private /dev/shm): the writer is accepted, its format reaches the chain through a
// rebuild, capture starts and the writer's pictures are taken.
TEST(EncoderQuorvel, AWriterProcessIsAcceptedAndCaptured) {
  EncoderProcess encoder("CaptureDriver=\"QUOR\" QuorvelVideoBlocks=\"4\" video_type=\"6400480\" video_rate=\"25000\"");
  encoder.SetCompanion({QuorwriterProgram(), "--size", "640", "480", "--fps", "25", "--frames", "200", "--wait", "30"},
                       "writer.txt");
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "80"});
  ASSERT_TRUE(encoder.WaitForExit(120));
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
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

// The writer tool posts the clip in 'UYVY' beside the encoder and the receiver decodes what
// arrives. On a loaded machine the writer falls behind: empty frames stand in for its late
// periods (before its first picture they carry none), its late pictures follow them. What
// arrives comes in order (stamps rising, clip numbers never going back) and decodes whole.
TEST(EncoderQuorvel, TheWritersClipArrivesInOrderAndDecodesWhole) {
  constexpr int kQuorClipFrames = 100;
  EncoderProcess encoder("CaptureDriver=\"QUOR\" QuorvelVideoBlocks=\"4\" video_type=\"12800720\" "
                         "video_rate=\"25000\" ColorSpace=\"0\" video_bits=\"8\" Multiplex=\"2\" BufferSuze=\"1.0\"");
  // One companion: a shell that starts the writer in the background and becomes the receiver
  // (which gets the companion's signal when the encoder ends).
  const std::string writer = "'" + std::string(QuorwriterProgram()) +
                             "' --size 1280 720 --fps 25 --frames " + std::to_string(kQuorClipFrames) +
                             " --wait 30 > writer.txt 2>&1 & exec '" + ReceiverProgram() +
                             "' --clip 1280 720 1 --frames '" + encoder.Dir().File("frames.txt") + "'";
  encoder.SetCompanion({"/bin/sh", "-c", writer}, "received.txt");
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "100"});
  std::string received;
  ASSERT_TRUE(EndsWithReceivedLine(encoder, &received));
  ReceivedLine totals;
  ASSERT_TRUE(ParseReceivedLine(received, &totals)) << received;
  const std::vector<ReceivedFrameLine> lines = ReadReceivedFrames(encoder.Dir().File("frames.txt"));
  ASSERT_EQ(lines.size(), size_t(totals.frames)) << received;
  size_t leading = 0;
  while (leading < lines.size() && lines[leading].clipFrame < 0) ++leading;
  const std::string posted = ReadWholeFile(encoder.Dir().File("writer.txt"));
  ASSERT_GE(lines.size() - leading, 10u) << received << posted << encoder.Log();
  EXPECT_EQ(totals.decoded, totals.frames - leading) << received;
  EXPECT_EQ(totals.damaged, 0u) << received;
  EXPECT_EQ(totals.lostPackets, 0u) << received;
  EXPECT_GE(totals.psnrMinimum, 30.0) << received;
  EXPECT_GT(lines.back().clipFrame, lines[leading].clipFrame) << received;
  for (size_t i = leading; i < lines.size(); ++i) {
    EXPECT_GE(lines[i].clipFrame, 0) << "frame " << i;
    EXPECT_LT(lines[i].clipFrame, kQuorClipFrames) << "frame " << i;
    if (i == 0) continue;
    EXPECT_GT(int32_t(lines[i].stamp - lines[i - 1].stamp), 0) << "frame " << i;
    // An empty frame repeats the picture before it; nothing comes back from earlier.
    if (i > leading) EXPECT_GE(lines[i].clipFrame, lines[i - 1].clipFrame) << "frame " << i;
  }
}

}  // namespace
