#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>

#include "EncoderProcess.h"
#include "LossyRelay.h"
#include "ReceiverOutput.h"
#include "RelayOptions.h"
#include "common/ProgramPaths.h"
#include "common/ReceivedLine.h"

namespace {

constexpr int kLateResendReceiverPort = 1772;
constexpr int kLateResendFps = 25;

// A Zarp stream of small datagrams (IP_PackSize 256: about 4300 a second at 8000 kbit/s with
// stuffing) whose acknowledgement time-out is 5 s: the relay drops one datagram in 1500 once,
// from 1.5 s to 4 s of the path's traffic, so each is re-sent 5 s after its first send, about
// 21000 transport sequence numbers behind the newest: as far behind as a packet lost three times
// at 50 Mbit/s (3.6 s) or twice at 100 Mbit/s, while the next ones still wait for theirs. The 7 s
// buffer still waits for it. The receiver takes it for the late packet it is: every frame arrives
// whole, no gap is given up early, and the encoder gives up on nothing (the re-send is within
// half the sequence space). A receiver that took the far number for a new stream lost each
// re-send (lost_other) and gave up what it held.
TEST(EncoderZarpLateResend, AReSendThousandsOfNumbersBehindFillsItsGap) {
  EncoderProcess encoder(std::string(kFileSourceSettings) +
                         " Multiplex=\"2\" BufferSuze=\"7\" TargetBitrate=\"8000\" EnableStuffing=\"1\" "
                         "IP_PackSize=\"256\" ManualZarp=\"1\" MPUDP_ACK_TO=\"5000\" MPUDP_SND_TO=\"10000\" "
                         "MPUDP_CWND=\"200\" MPUDP_CWND_MIN=\"5\" MPUDP_CWND_MAX=\"75\"");
  encoder.ShareTestNetwork();
  ASSERT_TRUE(WriteFileSourceClip(encoder));
  encoder.SetCompanion({ReceiverProgram(), "--zarp", "--port", std::to_string(kLateResendReceiverPort), "--clip",
                        "320", "240", "1", "--frames", encoder.Dir().File("frames.txt")},
                       "received.txt");
  const std::string target = "127.0.0.1:" + std::to_string(kLateResendReceiverPort);
  const std::string dropLog = encoder.Dir().File("relay-drops.txt");
  const char* words[] = {"lossyrelay", "--listen", "127.0.0.4:1770", "--target", target.c_str(), "--drop-log",
                         dropLog.c_str(), "--every", "1500", "--loss-window", "1500", "4000"};
  RelayConfig config;
  std::string error;
  ASSERT_TRUE(ParseRelayOptions(int(std::size(words)), words, &config, &error)) << error;
  START_ENCODER_OR_SKIP(encoder, {"-ttl", kHangGuardPasses, "-dip", "127.0.0.4", "-zarp"});
  LossyRelay relay;
  ASSERT_TRUE(relay.Start(config, &error)) << error;
  // Eleven seconds of frames: the re-sends come from about 6.5 s to 9 s.
  EndOnceReceived(encoder, encoder.Dir().File("frames.txt"), size_t(11 * kLateResendFps), kHangGuardWait);
  std::string received;
  ASSERT_TRUE(EndsWithReceivedLine(encoder, &received));
  relay.Stop();
  uint64_t dropped = 0;
  for (const RelayCounters& counters : relay.Counters()) dropped += counters.Dropped();
  ReceivedLine totals;
  ASSERT_TRUE(ParseReceivedLine(received, &totals)) << received;
  const std::string log = encoder.Log();
  EXPECT_GE(dropped, 1u);
  EXPECT_GE(int(totals.frames), 11 * kLateResendFps) << received;
  EXPECT_EQ(totals.decoded, totals.frames) << received;
  EXPECT_EQ(totals.damaged, 0u) << received;
  EXPECT_EQ(totals.lostPackets, 0u) << received;
  EXPECT_EQ(totals.lostOther, 0u) << received;
  EXPECT_EQ(log.find("re-sends given up"), std::string::npos) << log;
}

}  // namespace
