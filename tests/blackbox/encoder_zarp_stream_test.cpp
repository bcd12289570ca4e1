#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "EncoderProcess.h"
#include "ReceiverOutput.h"
#include "common/ChildProcess.h"
#include "common/ProgramPaths.h"
#include "common/ReceivedLine.h"

namespace {

// The encoder streams over Zarp from both of its interfaces (lo's aliases 127.0.0.2 and
// 127.0.0.3) to the receiver beside it, which acknowledges every datagram: each frame arrives and
// decodes, no packet is lost, and the log shows the transport chosen from the settings.
TEST(EncoderZarpStream, EveryFrameArrivesOverBothFlows) {
  EncoderProcess encoder(
      "FileSource=\"clip.yuv\" CaptureDriver=\"FSRC\" video_type=\"7200576\" video_rate=\"25000\" file422=\"1\" "
      "video_bits=\"8\" Multiplex=\"2\" BufferSuze=\"1.0\"");
  const ChildResult clip =
      RunProgram(encoder.Dir().Path(), {TestclipProgram(), "clip", "720", "576", "10", "2500", "1"});
  ASSERT_TRUE(clip.exited && clip.status == 0) << clip.output;
  encoder.SetCompanion(
      {ReceiverProgram(), "--clip", "720", "576", "1", "--zarp", "--frames", encoder.Dir().File("frames.txt")},
      "received.txt");
  // Two seconds of stream, the run ended once they are decoded (a loaded machine only lengthens
  // the wait).
  START_ENCODER_OR_SKIP(encoder, {"-ttl", kHangGuardPasses, "-zarp"});
  EndOnceReceived(encoder, encoder.Dir().File("frames.txt"), 50, kHangGuardWait);
  std::string received;
  ASSERT_TRUE(EndsWithReceivedLine(encoder, &received));
  ReceivedLine totals;
  ASSERT_TRUE(ParseReceivedLine(received, &totals)) << received;
  const std::string log = encoder.Log();
  EXPECT_GE(int(totals.frames), 50) << received << log;
  EXPECT_EQ(totals.decoded, totals.frames) << received;
  EXPECT_EQ(totals.lostPackets, 0u) << received;
  EXPECT_EQ(totals.lostOther, 0u) << received;
  EXPECT_EQ(totals.damaged, 0u) << received;
  EXPECT_TRUE(AppearInOrder(log, {"IPe3: ---------- AUTO/DYNAMIC Zarp IS ENABLED ----------------- ",
                                  "IPe3: MULTI0PATH UDP MPUDP_ACK_TO  =1200", "IPe3: Max Payload size....... ",
                                  "NETW: SendPacketsThread thread started", "IPe3: IP_E_MPUDP_Close exit",
                                  "NETW: NET_LayerClose: MPUDP closed"}))
      << log;
}

}  // namespace
