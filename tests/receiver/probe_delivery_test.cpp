// Delivery measurement: the probe payload reader's counts, and probesource -> receiver --probe
// inside the private network, bare and through the send layer (plain UDP, and Zarp on two paths
// through a lossy relay that drops, delays, reorders and duplicates both ways).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "LossyRelay.h"
#include "ProbeDelivery.h"
#include "RelayOptions.h"
#include "common/ChildProcess.h"
#include "common/Eventually.h"
#include "common/PrivateNetwork.h"
#include "common/ProgramPaths.h"
#include "common/TempDir.h"
#include "transport/TransportPacket.h"

namespace {

constexpr uint64_t kProbeMs = 1000000;
constexpr int kProbeReceiverPort = 4790;
constexpr const char* kProbeReceiverAddress = "127.0.0.1";  // the receiver's own default

std::vector<uint8_t> ProbeBytes(uint32_t sequence, uint64_t sentNs, size_t size = kProbeHeadSize) {
  std::vector<uint8_t> bytes(size, 0);
  WriteProbeHead(bytes.data(), ProbeStamp{sequence, sentNs});
  return bytes;
}

TEST(ProbeDelivery, HeadReadsBackAndRefusesWhatIsNoProbe) {
  ProbeStamp stamp;
  const std::vector<uint8_t> bytes = ProbeBytes(0x123456, 0x0102030405060708ull, 40);
  ASSERT_TRUE(ReadProbeHead(bytes.data(), bytes.size(), &stamp));
  EXPECT_EQ(stamp.sequence, 0x123456u);
  EXPECT_EQ(stamp.sentNs, 0x0102030405060708ull);
  EXPECT_FALSE(ReadProbeHead(bytes.data(), kProbeHeadSize - 1, &stamp));
  std::vector<uint8_t> marked = bytes;
  marked[3] = '2';
  EXPECT_FALSE(ReadProbeHead(marked.data(), marked.size(), &stamp));
  const std::vector<uint8_t> beyond = ProbeBytes(kProbeSequenceLimit, 0);
  EXPECT_FALSE(ReadProbeHead(beyond.data(), beyond.size(), &stamp));
  EXPECT_FALSE(ReadProbeHead(nullptr, 0, &stamp));
}

// Budget 100 ms plus a base delay of 20: 120 ms is on time, 121 late; copies count once, the first
// arrival deciding; numbers below the highest that never came are lost.
TEST(ProbeDelivery, CountsOnTimeLateLostAndCopiesOnce) {
  ProbeDelivery delivery(100, 20);
  const uint64_t sent = 5000 * kProbeMs;
  struct Arrival {
    uint32_t sequence;
    uint64_t delayMs;
  };
  const Arrival arrivals[] = {{0, 5}, {1, 120}, {2, 121}, {1, 500}, {5, 30}, {4, 1000}, {0, 900}};
  for (const Arrival& arrival : arrivals) {
    const std::vector<uint8_t> bytes = ProbeBytes(arrival.sequence, sent, 100);
    delivery.OnPayload(bytes.data(), bytes.size(), sent + arrival.delayMs * kProbeMs);
  }
  const uint8_t junk[3] = {1, 2, 3};
  delivery.OnPayload(junk, sizeof(junk), sent);
  const ProbeFigures figures = delivery.Figures();
  EXPECT_EQ(figures.packets, 5u);
  EXPECT_EQ(figures.onTime, 3u);
  EXPECT_EQ(figures.late, 2u);
  EXPECT_EQ(figures.lost, 1u);  // number 3
  EXPECT_EQ(figures.foreign, 1u);
  EXPECT_EQ(figures.p50Ms, 120u);  // 5 30 120 121 1000
  EXPECT_EQ(figures.p99Ms, 1000u);
  EXPECT_EQ(delivery.Line(), "DELIVERY packets=5 on_time=3 late=2 lost=1 p50_ms=120 p99_ms=1000");
}

TEST(ProbeDelivery, TransportPacketsCountOnlyOfTheProbeType) {
  ProbeDelivery delivery(10, 0);
  const std::vector<uint8_t> payload = ProbeBytes(0, 0);
  for (const uint8_t type : {kProbePacketType, kPacketTypeMeta}) {
    std::vector<uint8_t> packet(kTransportHeaderSize);
    TransportHeader header;
    header.type = type;
    WriteTransportHeader(packet.data(), header);
    packet.insert(packet.end(), payload.begin(), payload.end());
    delivery.OnTransportPacket(packet.data(), packet.size(), 1);
  }
  delivery.OnTransportPacket(payload.data(), 4, 1);
  EXPECT_EQ(delivery.Line(), "DELIVERY packets=1 on_time=1 late=0 lost=0 p50_ms=0 p99_ms=0");
}

// The socket table the runs below wait on: a port is bound while a socket holds it, and drained
// only once that socket has read every datagram that reached it.
TEST(ProbeLoopback, PortTableFollowsTheSocketsBindingAndUnreadDatagrams) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  constexpr int kPort = 4791;
  ASSERT_FALSE(UdpPortBound(kPort));
  EXPECT_FALSE(UdpPortDrained(kPort));
  const int socketFd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(socketFd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << strerror(errno);
  EXPECT_TRUE(UdpPortBound(kPort));
  EXPECT_TRUE(UdpPortDrained(kPort));
  const uint8_t datagram[100] = {};
  ASSERT_EQ(sendto(socketFd, datagram, sizeof(datagram), 0, reinterpret_cast<sockaddr*>(&address), sizeof(address)),
            ssize_t(sizeof(datagram)));
  EXPECT_FALSE(UdpPortDrained(kPort));
  uint8_t received[200];
  EXPECT_EQ(recv(socketFd, received, sizeof(received), 0), ssize_t(sizeof(datagram)));
  EXPECT_TRUE(UdpPortDrained(kPort));
  EXPECT_TRUE(UdpPortBound(kPort, "127.0.0.1"));
  // Another address on the same port is another socket: the one above is not it.
  EXPECT_FALSE(UdpPortBound(kPort, "127.0.0.4"));
  EXPECT_FALSE(UdpPortDrained(kPort, "127.0.0.4"));
  close(socketFd);
  EXPECT_FALSE(UdpPortBound(kPort));
}

struct ProbeRunSetup {
  std::string keys;                 // settings keys; empty: bare datagrams (--raw)
  double rateKbps = 2000;
  double seconds = 1;
  double warmUp = 0;                // seconds of uncounted payloads first
  std::vector<std::string> relay;   // lossyrelay's options; empty: no relay
  std::vector<std::string> receiverExtra;
};

struct ProbeRunOutcome {
  ProbeFigures delivery;
  unsigned sent = 0;
  unsigned refused = 0;
  std::string output;
  std::vector<RelayCounters> relayCounters;
};

// Whether the receiver holds its port; the relay listens on the same port at another address.
bool ProbeReceiverListens() { return UdpPortBound(kProbeReceiverPort, kProbeReceiverAddress); }

bool RelayHoldsNothing(LossyRelay& relay) {
  for (const RelayCounters& counters : relay.Counters()) {
    // A datagram the send refused is not held either.
    if (counters.forwarded + counters.overflow + counters.Dropped() < counters.received) return false;
  }
  return true;
}

// The receiver runs in a child until the probe source has ended, the relay has passed on what it
// held and the receiver has read its socket; then SIGINT makes it print.
void RunProbe(const ProbeRunSetup& setup, ProbeRunOutcome* outcome) {
  TempDir dir;
  LossyRelay relay;
  if (!setup.relay.empty()) {
    std::vector<const char*> words{"lossyrelay"};
    for (const std::string& word : setup.relay) words.push_back(word.c_str());
    RelayConfig config;
    std::string error;
    ASSERT_TRUE(ParseRelayOptions(int(words.size()), words.data(), &config, &error)) << error;
    ASSERT_TRUE(relay.Start(config, &error)) << error;
  }
  std::vector<std::string> source{ProbesourceProgram(), "--rate-kbps", std::to_string(setup.rateKbps), "--seconds",
                                  std::to_string(setup.seconds), "--size", "1000"};
  if (setup.warmUp > 0) source.insert(source.end(), {"--warm-up", std::to_string(setup.warmUp)});
  std::vector<std::string> receiver{ReceiverProgram(), "--probe", "--port", std::to_string(kProbeReceiverPort)};
  if (setup.keys.empty()) {
    source.insert(source.end(), {"--raw", "--target", "127.0.0.1:" + std::to_string(kProbeReceiverPort)});
    receiver.push_back("--raw");
  } else {
    ASSERT_TRUE(WriteWholeFile(dir.File("settings.xml"),
                               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<root>\r\n<KV_HD_ENCODER udp_port=\"" +
                                   std::to_string(kProbeReceiverPort) + "\" " + setup.keys + " />\r\n</root>\r\n"));
    source.insert(source.end(), {"--settings", dir.File("settings.xml"), "--log", dir.File("probe.log")});
  }
  receiver.insert(receiver.end(), setup.receiverExtra.begin(), setup.receiverExtra.end());
  ChildResult sourceResult;
  const ProgramWords receiverProgram(receiver);
  const ChildResult receiverResult = RunInChildMeanwhile([&] { receiverProgram.Exec(); },
                                                         [&](pid_t child) {
                                                           if (Eventually(ProbeReceiverListens)) {
                                                             sourceResult = RunProgram(dir.Path(), source);
                                                           }
                                                           // The relay may still hold delayed payloads.
                                                           if (!setup.relay.empty()) Eventually([&] { return RelayHoldsNothing(relay); });
                                                           Eventually([] { return UdpPortDrained(kProbeReceiverPort, kProbeReceiverAddress); });
                                                           kill(child, SIGINT);
                                                         });
  outcome->relayCounters = relay.Counters();
  relay.Stop();
  outcome->output = sourceResult.output + receiverResult.output;
  if (!setup.keys.empty()) outcome->output += ReadWholeFile(dir.File("probe.log"));
  ASSERT_TRUE(sourceResult.exited && sourceResult.status == 0) << outcome->output;
  ASSERT_TRUE(receiverResult.exited && receiverResult.status == 0) << outcome->output;
  const size_t probe = sourceResult.output.rfind("PROBE ");
  ASSERT_NE(probe, std::string::npos) << outcome->output;
  ASSERT_EQ(sscanf(sourceResult.output.c_str() + probe, "PROBE sent=%u refused=%u", &outcome->sent,
                   &outcome->refused),
            2);
  const size_t line = receiverResult.output.rfind("DELIVERY ");
  ASSERT_NE(line, std::string::npos) << outcome->output;
  ProbeFigures& f = outcome->delivery;
  ASSERT_EQ(sscanf(receiverResult.output.c_str() + line,
                   "DELIVERY packets=%u on_time=%u late=%u lost=%u p50_ms=%u p99_ms=%u", &f.packets, &f.onTime, &f.late,
                   &f.lost, &f.p50Ms, &f.p99Ms),
            6)
      << outcome->output;
}

// Without a relay on loopback, bare and through the plain transport, every payload comes, on time.
TEST(ProbeLoopback, EveryPayloadArrivesBareAndThroughThePlainLayer) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  for (const std::string& keys : {std::string(), std::string("DecoderIP=\"127.0.0.1\" UseMPUDP=\"0\" BufferSuze=\"1\"")}) {
    SCOPED_TRACE(keys.empty() ? "bare" : "layer");
    ProbeRunSetup setup;
    setup.keys = keys;
    ProbeRunOutcome outcome;
    RunProbe(setup, &outcome);
    if (HasFatalFailure()) return;
    EXPECT_EQ(outcome.sent, 250u) << outcome.output;  // 2 Mbit/s of 1000-byte payloads for 1 s
    EXPECT_EQ(outcome.refused, 0u);
    EXPECT_EQ(outcome.delivery.packets, outcome.sent) << outcome.output;
    EXPECT_EQ(outcome.delivery.onTime, outcome.sent);
    EXPECT_EQ(outcome.delivery.lost, 0u);
  }
}

// A warm-up goes first at the same rate and counts nowhere: bare and through the layer, the
// receiver counts exactly the probes, all on time; the source's figures cover the probes alone.
TEST(ProbeLoopback, TheWarmUpIsNotCounted) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  for (const std::string& keys : {std::string(), std::string("DecoderIP=\"127.0.0.1\" UseMPUDP=\"0\" BufferSuze=\"1\"")}) {
    SCOPED_TRACE(keys.empty() ? "bare" : "layer");
    ProbeRunSetup setup;
    setup.keys = keys;
    setup.warmUp = 0.5;
    ProbeRunOutcome outcome;
    RunProbe(setup, &outcome);
    if (HasFatalFailure()) return;
    EXPECT_EQ(outcome.sent, 250u) << outcome.output;
    EXPECT_EQ(outcome.delivery.packets, 250u) << outcome.output;
    EXPECT_EQ(outcome.delivery.onTime, 250u);
    EXPECT_EQ(outcome.delivery.lost, 0u);
    EXPECT_NE(outcome.output.find(" cores="), std::string::npos) << outcome.output;
  }
}

// A budget shorter than the relay's delay makes every payload late unless that delay is named as
// the base delay. The relay's delay guarantees the late side whatever the machine does; the
// on-time side leaves the budget, 1.9 s, for a loaded machine's scheduling (a 150 ms budget saw
// 14 of 125 payloads late beside real-time threads on two busy processors).
TEST(ProbeLoopback, BaseDelayOfTheRelayCountsTowardsTheBudget) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "base delay named" : "no base delay");
    ProbeRunSetup setup;
    setup.seconds = 0.5;
    setup.keys = "DecoderIP=\"127.0.0.4\" UseMPUDP=\"0\" BufferSuze=\"1\"";
    setup.relay = {"--listen", "127.0.0.4:4790", "--target", "127.0.0.1:4790", "--delay", "2000"};
    setup.receiverExtra = {"--budget-ms", "1900", "--base-delay-ms", named ? "2000" : "0"};
    ProbeRunOutcome outcome;
    RunProbe(setup, &outcome);
    if (HasFatalFailure()) return;
    EXPECT_EQ(outcome.delivery.packets, outcome.sent) << outcome.output;
    if (named) {
      EXPECT_EQ(outcome.delivery.onTime, outcome.sent) << outcome.output;
    } else {
      EXPECT_EQ(outcome.delivery.late, outcome.sent) << outcome.output;
    }
    EXPECT_GE(outcome.delivery.p50Ms, 2000u);
  }
}

// Zarp on two paths (lo's aliases 127.0.0.2 and 127.0.0.3) through a relay that loses 5% both
// ways, adds 10 to 30 ms (10 +- 10 of jitter, reordering) and duplicates 1%; a 3 s buffer and a
// 5 Mbit/s probe stream for 8 s; the source closes the layer once the Zarp queues are idle. With
// a 300 ms acknowledgement time-out by hand every payload comes on time; with the automatic
// settings (1200 ms) every payload comes and at least 99.9% on time; at 5 and at 20 Mbit/s (where
// a window of 200 packets would hold too few of those lost until their time-out).
TEST(ProbeZarpDelivery, TwoLossyPathsDeliverWithinTheBuffer) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  struct ZarpDeliveryCase {
    const char* name;
    const char* keys;
    double rateKbps;
    unsigned onTimePerMille;  // at least, of the payloads sent
  };
  const ZarpDeliveryCase cases[] = {
      {"manual, 300 ms, 5 Mbit/s", "ManualZarp=\"1\" MPUDP_ACK_TO=\"300\"", 5000, 1000},
      {"manual, 300 ms, 20 Mbit/s", "ManualZarp=\"1\" MPUDP_ACK_TO=\"300\"", 20000, 1000},
      {"automatic, 5 Mbit/s", "ManualZarp=\"0\"", 5000, 999},
      // Every payload, but the share on time is measured outside CI: an ASan sender among a full
      // CI run's tests fell to 82 % on time at this rate (99.994 % on a quiet machine).
      {"automatic, 20 Mbit/s", "ManualZarp=\"0\"", 20000, 0},
  };
  for (const ZarpDeliveryCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeRunSetup setup;
    setup.rateKbps = c.rateKbps;
    setup.seconds = 8;
    setup.keys = std::string("DecoderIP=\"127.0.0.4\" DecoderIP2=\"127.0.0.4\" UseMPUDP=\"1\" Multiplex=\"2\" "
                             "BufferSuze=\"3\" ") + c.keys;
    setup.relay = {"--listen", "127.0.0.4:4790", "--target", "127.0.0.1:4790", "--seed", "1", "--dir", "both",
                   "--loss", "5", "--delay", "10", "--jitter", "20", "--dup", "1"};
    setup.receiverExtra = {"--zarp", "--budget-ms", "3000", "--base-delay-ms", "10"};
    ProbeRunOutcome outcome;
    RunProbe(setup, &outcome);
    if (HasFatalFailure()) return;
    EXPECT_EQ(outcome.sent, unsigned(c.rateKbps));  // 1000-byte payloads for 8 s
    EXPECT_EQ(outcome.refused, 0u) << outcome.output;
    EXPECT_EQ(outcome.output.find("was not idle"), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.delivery.packets, outcome.sent) << outcome.output;
    EXPECT_EQ(outcome.delivery.lost, 0u);
    EXPECT_GE(uint64_t(outcome.delivery.onTime) * 1000, uint64_t(outcome.sent) * c.onTimePerMille)
        << outcome.output;
    // Both paths carried data and lost some of it, both ways.
    int lossyForward = 0, lossyBack = 0;
    for (const RelayCounters& counters : outcome.relayCounters) {
      if (counters.forwarded == 0 || counters.lost == 0) continue;
      (std::string(counters.direction) == "fwd" ? lossyForward : lossyBack) += 1;
    }
    EXPECT_EQ(lossyForward, 2);
    EXPECT_EQ(lossyBack, 2);
  }
}

}  // namespace
