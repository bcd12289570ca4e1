#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EncoderProcess.h"
#include "QuorvelClipRun.h"
#include "ReceiverOutput.h"
#include "common/ProgramPaths.h"
#include "common/ReceivedLine.h"

namespace {

// The encoder on the Quorvel link with the writer tool in another process beside it (both in the
// encoder's private /dev/shm): the writer is accepted, its format reaches the chain through a
// rebuild, capture starts and the writer's pictures are taken.
TEST(EncoderQuorvel, AWriterProcessIsAcceptedAndCaptured) {
  EncoderProcess encoder("CaptureDriver=\"QUOR\" QuorvelVideoBlocks=\"4\" video_type=\"6400480\" video_rate=\"25000\"");
  // The writer's 4 s of pictures end, and it disconnects, well before the encoder's 12 s do, also
  // when a loaded machine starts capture late.
  encoder.SetCompanion({QuorwriterProgram(), "--size", "640", "480", "--fps", "25", "--frames", "100", "--wait", "30"},
                       "writer.txt");
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "120"});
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
  RunQuorvelClipAndCheck(
      {.writer = QuorwriterProgram(), .width = 1280, .height = 720, .frames = 100, .psnrMinimum = 30.0});
}

}  // namespace
