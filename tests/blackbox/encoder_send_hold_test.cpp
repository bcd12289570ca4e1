// A send buffer held from the console ("ip"): while it is held the encoder skips frames against
// the late buffer, with a drop line each, and afterwards the stream goes on; the receiver decodes
// every frame that was sent and loses no packet.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "EncoderProcess.h"
#include "ReceiverOutput.h"
#include "common/ChildProcess.h"
#include "common/ProgramPaths.h"
#include "common/ReceivedLine.h"

namespace {

TEST(EncoderSendHold, FramesAreSkippedWhileTheSendBufferIsHeldAndTheStreamArrivesWhole) {
  EncoderProcess encoder(
      "FileSource=\"clip.yuv\" CaptureDriver=\"FSRC\" video_type=\"12800720\" video_rate=\"25000\" file422=\"1\" "
      "video_bits=\"8\" Multiplex=\"2\" BufferSuze=\"1.000\" TargetBitrate=\"4000\" EnableLogDrop=\"1\"");
  encoder.EnableConsole();
  const ChildResult clip = RunProgram(encoder.Dir().Path(), {TestclipProgram(), "clip", "1280", "720", "25", "2500", "1"});
  ASSERT_TRUE(clip.exited && clip.status == 0) << clip.output;
  encoder.SetCompanion({ReceiverProgram(), "--clip", "1280", "720", "1"}, "received.txt");
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "140"});
  // The hold lies in the middle of the stream: frames before it and after it. The stream starts
  // once capture does, which on a loaded machine comes seconds after the send thread.
  ASSERT_TRUE(encoder.WaitForOutput("CAPT: CaptureStart - SUCCESS")) << encoder.Output();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_TRUE(encoder.Console("ip 3000\n"));
  std::string received;
  ASSERT_TRUE(EndsWithReceivedLine(encoder, &received));
  ReceivedLine totals;
  ASSERT_TRUE(ParseReceivedLine(received, &totals)) << received;
  EXPECT_GE(totals.frames, 150u) << received;
  EXPECT_EQ(totals.decoded, totals.frames) << received;
  EXPECT_EQ(totals.damaged, 0u) << received;
  EXPECT_EQ(totals.lostPackets, 0u) << received;
  EXPECT_EQ(totals.lostOther, 0u) << received;

  // Three seconds held: the buffer is late after one, then every frame is skipped (one line each)
  // while the delay stays above the buffer. An encoder behind capture on a loaded machine adds its
  // own lag to the delay (4.2 s seen for this hold), so up to two seconds of frames more may go;
  // that the stream goes on afterwards is the frame count above.
  const std::string log = encoder.Log();
  const std::regex lateLine("NetDelay\\(([0-9]+)ms\\)>10ms\\+VBR\\(([0-9]+)ms\\)");
  int late = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), lateLine); it != std::sregex_iterator(); ++it, ++late) {
    EXPECT_GT(std::stoi((*it)[1].str()), 10 + std::stoi((*it)[2].str())) << it->str();
  }
  EXPECT_EQ(late, Occurrences(log, "forced by BitrateControl due NetDelay(")) << log;
  EXPECT_GE(late, 25) << log;
  EXPECT_LE(late, 125) << log;
  EXPECT_EQ(Occurrences(log, "DROP: (0)"), 0) << log;
  EXPECT_EQ(Occurrences(log, "DROP: (8)"), 0) << log;
}

}  // namespace
