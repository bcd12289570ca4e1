/*
 * Checks the network side of the encoder's chain through its log: one run opens the UDP links and
 * closes them again, the other cannot open its link at all. Both play a generated clip, so that a
 * missing source is not what fails the chain. In both the program must still exit with status 0.
 */
#include <gtest/gtest.h>

#include "EncoderProcess.h"

namespace {

// In its private network the encoder's interfaces are lo's aliases; the start-up settings put the
// stream in BROADCAST to the decoders on 127.0.0.1 over plain UDP.
TEST(EncoderNetwork, OpensBothUdpLinksFromTheLoopbackAliasesAndClosesThemInOrder) {
  EncoderProcess encoder(kFileSourceSettings);
  ASSERT_TRUE(WriteFileSourceClip(encoder));
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "3"});
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  const std::string log = encoder.Log();
  // The order at the end matters too: the sending thread is closed before the sockets, so it
  // cannot be left sending on closed ones.
  EXPECT_TRUE(AppearInOrder(log, {"NETW: NET_LayerOpen STREAM_ID=0x1 ", "IPIF: >>>>>>>>>>>> UDP/IP mode<<<<<<<<<<<<<",
                                  "IPIF: Encoder IP #1/Local_IP  is set to 127.0.0.2",
                                  "IPIF: Encoder IP #2/Local_IP2 is set to 127.0.0.3",
                                  "IPIF: Interface#0, UDP source port 7770", "IPIF: Interface#1, UDP source port 7771",
                                  "NETW: SendPacketsThread thread started", "MAIN: Encoder close and finalization",
                                  "NETW: NET_LayerClose: thread closed", "IPIF: IP sockets are closed",
                                  "NETW: NET_LayerClose: end"}))
      << log;
  EXPECT_EQ(log.find("Starting of Network fail"), std::string::npos) << log;
}

TEST(EncoderNetwork, ZarpToADecoderThatDoesNotResolveFailsTheOpenAndTheRebuildRetries) {
  EncoderProcess encoder(kFileSourceSettings);
  ASSERT_TRUE(WriteFileSourceClip(encoder));
  // Names under .invalid are reserved never to resolve, so the lookup fails on any machine, with
  // or without a name server.
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "-1", "-zarp", "-dip", "bad.invalid"});  // the first rebuild only
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  // The failed open must surface as a restart request, not as an exit with an error.
  EXPECT_TRUE(AppearInOrder(encoder.Log(), {"IPe3: IP_E_MPUDP_InitSocket: decoder 'bad.invalid' does not resolve",
                                            "MAIN: 001, Cannot initialize TCP/IP socket",
                                            "RESTART-EVENT: Reason=\"Starting of Network fail\""}))
      << encoder.Log();
}

}  // namespace
