// The plain IP transport on the wire: the layer sends from lo's aliases 127.0.0.2 and 127.0.0.3
// to decoders on 127.0.0.1, all inside the test program's private network.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "LoopbackDecoders.h"
#include "TransportTestSupport.h"
#include "common/ChildProcess.h"
#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "common/PrivateNetwork.h"
#include "common/TempDir.h"
#include "framework/xml/Profile.h"
#include "transport/IpTransport.h"
#include "transport/PacketStreams.h"

namespace {

constexpr uint16_t kPort1 = 5001;
constexpr uint16_t kPort2 = 5002;
constexpr int kWireOverhead = 28;  // counted for every datagram on top of its bytes

// The pacer's rate, taken where it kept pace. It holds a bucket of a window of bytes: a datagram
// whose last eight gaps were all at least 0.3 ms (no catch-up burst) went out with the bucket at
// its window, so between two such datagrams it let out its rate times the time between them, to
// within a packet. A gap of over 0.2 s is a time it was not given the processor for long enough
// to lose bytes the bucket cannot make up (a busy machine): spans do not cross one. The longest
// span inside [from, until) is taken.
struct PacedSpan {
  double seconds = 0.0;
  double bytes = 0.0;  // after its first datagram
  double BytesPerSecond() const { return seconds > 0 ? bytes / seconds : 0.0; }
};

PacedSpan LongestPacedSpan(const std::vector<Datagram>& datagrams, double from, double until) {
  constexpr double kPacedGapSeconds = 0.0003;
  constexpr int kPacedRun = 8;
  constexpr double kLossyGapSeconds = 0.2;
  PacedSpan longest;
  PacedSpan current;
  bool started = false;  // the current span has its first datagram
  double startTime = 0.0;
  double previous = -1.0;
  int pacedRun = 0;
  for (const Datagram& datagram : datagrams) {
    if (datagram.arrival < from || datagram.arrival >= until) continue;
    const bool first = previous < 0;
    const double gap = datagram.arrival - previous;
    previous = datagram.arrival;
    if (first || gap > kLossyGapSeconds) {
      started = false;
      pacedRun = 0;
      continue;
    }
    if (started) current.bytes += double(datagram.bytes.size() + kWireOverhead);
    pacedRun = gap >= kPacedGapSeconds ? pacedRun + 1 : 0;
    if (pacedRun < kPacedRun) continue;
    if (!started) {
      started = true;
      startTime = datagram.arrival;
      current = {};
      continue;
    }
    current.seconds = datagram.arrival - startTime;
    if (current.seconds > longest.seconds) longest = current;
  }
  return longest;
}

// Waits for the first datagram and then until the given seconds after it have passed; gives the
// first datagram's arrival, or a negative number when none came.
double RunPastFirstArrival(UdpDecoder& decoder, double seconds) {
  if (!decoder.WaitForCount(1)) return -1.0;
  const double firstArrival = decoder.Datagrams().front().arrival;
  if (!Eventually([&] { return WallNow() > firstArrival + seconds; }, std::chrono::seconds(20))) return -1.0;
  return firstArrival;
}

// The rate over the longest paced span from one second after the first datagram until the end
// of the run, which must hold such a span of at least 1.5 s.
void ExpectPacedRate(const std::vector<Datagram>& datagrams, double firstArrival, double runSeconds,
                     double bytesPerSecond) {
  const PacedSpan paced = LongestPacedSpan(datagrams, firstArrival + 1.0, firstArrival + runSeconds);
  ASSERT_GE(paced.seconds, 1.5) << "the sender was held too often to keep pace";
  EXPECT_NEAR(paced.BytesPerSecond(), bytesPerSecond, bytesPerSecond * 0.01) << "over " << paced.seconds << " s";
}

class IpWire : public SendLayerTest {
 protected:
  void SetUp() override {
    SendLayerTest::SetUp();
    SKIP_WITHOUT_PRIVATE_NETWORK();
    NET_SetPlainTransport(nullptr);
    NET_SetClock(nullptr);
  }
  bool OpenTo(const char* decoder1, const char* decoder2 = "127.0.0.1") {
    TransportTarget target{};
    snprintf(target.decoder1, sizeof(target.decoder1), "%s", decoder1);
    snprintf(target.decoder2, sizeof(target.decoder2), "%s", decoder2);
    target.port1 = kPort1;
    target.port2 = kPort2;
    return NET_LayerOpen(&target);
  }
  // Opens both links in BROADCAST and sends count numbered packets; true once both decoders have
  // them all.
  bool Broadcast(UdpDecoder& first, UdpDecoder& second, int count) {
    g_NetworkMode = kNetworkModeBroadcast;
    if (!OpenTo("127.0.0.1")) return false;
    SendNumbered(count);
    return first.WaitForCount(size_t(count)) && second.WaitForCount(size_t(count));
  }
  void SendNumbered(int count, int size = 100) {
    std::vector<uint8_t> payload(size_t(size), 0);
    for (int i = 0; i < count; ++i) {
      payload[0] = uint8_t(i);
      ASSERT_EQ(SendPack(payload.data(), size, 0x50, uint32_t(1000 + i)), 1);
    }
  }
};

// Sequence numbers of the datagrams, each checked to follow its predecessor.
bool Continuous(const std::vector<Datagram>& datagrams, std::string* why) {
  for (size_t i = 1; i < datagrams.size(); ++i) {
    const uint16_t before = HeaderOf(datagrams[i - 1].bytes).sequence;
    const uint16_t now = HeaderOf(datagrams[i].bytes).sequence;
    if (now != uint16_t(before + 1)) {
      *why = "sequence " + std::to_string(now) + " after " + std::to_string(before);
      return false;
    }
  }
  return true;
}

TEST_F(IpWire, BroadcastSendsEveryPacketOnBothLinksFrom7770And7771) {
  UdpDecoder first(kPort1);
  UdpDecoder second(kPort2);
  ASSERT_TRUE(Broadcast(first, second, 200));
  for (UdpDecoder* decoder : {&first, &second}) {
    const std::vector<Datagram> datagrams = decoder->Datagrams();
    std::string why;
    EXPECT_TRUE(Continuous(datagrams, &why)) << why;
    EXPECT_EQ(datagrams.front().bytes.size(), 108u);
  }
  EXPECT_EQ(first.Datagrams()[0].sourcePort, 7770);
  EXPECT_EQ(second.Datagrams()[0].sourcePort, 7771);
  EXPECT_EQ(first.Datagrams()[0].bytes, second.Datagrams()[0].bytes);
}

TEST_F(IpWire, SingleModeOpensTheFirstLinkOnly) {
  LogCapture log;
  UdpDecoder second(kPort2);
  UdpDecoder first(kPort1);
  ASSERT_TRUE(OpenTo("127.0.0.1"));
  EXPECT_EQ(log.Count("3 IPIF: IP_Socket2 is down, ignoring!"), 1);
  SendNumbered(10);
  ASSERT_TRUE(first.WaitForCount(10));
  EXPECT_EQ(second.Count(), 0u);
}

// The alternation is process-wide from program start: a child process, whose parent never sent
// in MULTIPLEX, starts with link 1 and carries on across a re-open.
TEST_F(IpWire, MultiplexAlternatesStartingWithLinkOne) {
  const ChildResult child = RunInChild([this] {
    g_NetworkMode = kNetworkModeMultiplex;
    UdpDecoder first(kPort1);
    UdpDecoder second(kPort2);
    if (!OpenTo("127.0.0.1")) _exit(2);
    // Each opening's metadata packet (not kept by the decoders) goes first, on the second link.
    SendNumbered(3);
    if (!first.WaitForCount(2) || !second.WaitForCount(1)) _exit(3);
    NET_LayerClose();
    if (!OpenTo("127.0.0.1")) _exit(4);
    SendNumbered(1);
    if (!first.WaitForCount(3)) _exit(5);
    NET_LayerClose();
    // Payload byte 0 numbers the packets of each opening.
    const auto a = first.Datagrams();
    const auto b = second.Datagrams();
    const bool ok = a.size() == 3 && b.size() == 1 && a[0].bytes[8] == 0 && b[0].bytes[8] == 1 && a[1].bytes[8] == 2 &&
                    a[2].bytes[8] == 0;
    _exit(ok ? 0 : 6);
  });
  EXPECT_TRUE(child.exited) << child.output;
  EXPECT_EQ(child.status, 0) << child.output;
}

// Multiplex with the first link only is single mode.
TEST_F(IpWire, MultiplexWithoutASecondDecoderUsesTheFirstLink) {
  g_NetworkMode = kNetworkModeMultiplex;
  UdpDecoder first(kPort1);
  ASSERT_TRUE(OpenTo("127.0.0.1", ""));
  SendNumbered(4);
  ASSERT_TRUE(first.WaitForCount(4));
}

// A failed first bind raises the process-wide port base by one for both links (in a child, so
// that this process keeps 7770).
TEST_F(IpWire, TakenSourcePortMovesBothLinksOneUp) {
  const ChildResult child = RunInChild([this] {
    const int blocker = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(7770);
    if (bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) _exit(2);
    UdpDecoder first(kPort1);
    UdpDecoder second(kPort2);
    if (!Broadcast(first, second, 1)) _exit(3);
    NET_LayerClose();
    printf("ports %d %d\n", first.Datagrams()[0].sourcePort, second.Datagrams()[0].sourcePort);
    fflush(stdout);
    _exit(first.Datagrams()[0].sourcePort == 7771 && second.Datagrams()[0].sourcePort == 7772 ? 0 : 5);
  });
  EXPECT_EQ(child.status, 0) << child.output;
}

TEST_F(IpWire, AnyPortLetsTheSystemChooseTheSourcePorts) {
  g_ProfSect.SetInt("anyport", 1);
  UdpDecoder first(kPort1);
  UdpDecoder second(kPort2);
  ASSERT_TRUE(Broadcast(first, second, 1));
  for (UdpDecoder* decoder : {&first, &second}) {
    const uint16_t port = decoder->Datagrams()[0].sourcePort;
    EXPECT_NE(port, 0);
    EXPECT_NE(port, 7770);
    EXPECT_NE(port, 7771);
  }
}

// With the queue full from the open, the stream leaves at T x 128 bytes a second (28 bytes of IP
// and UDP headers counted per datagram), and the half-full bucket of the start lets out at most
// 64000 bytes and one packet more than the rate allows. The rate is measured where the sender
// kept pace for at least 1.5 s, from one second after the first datagram (the open itself may take
// a while on a busy machine).
TEST_F(IpWire, FullQueueLeavesAtTheTargetRate) {
  constexpr int kTargetKbps = 4000;
  constexpr double kBytesPerSecond = kTargetKbps * 128.0;
  application_.targetKbps = kTargetKbps;
  UdpDecoder decoder(kPort1);
  const double opened = WallNow();
  ASSERT_TRUE(OpenTo("127.0.0.1"));
  SendNumbered(3000, GetMaxPayload());
  const double packetBytes = GetMaxPayload() + 8 + kWireOverhead;
  const double firstArrival = RunPastFirstArrival(decoder, 7.05);
  ASSERT_GE(firstArrival, 0.0);
  NET_LayerClose();

  const std::vector<Datagram> datagrams = decoder.Datagrams();
  double total = 0.0;
  for (const Datagram& datagram : datagrams) {
    total += double(datagram.bytes.size() + kWireOverhead);
    const double since = datagram.arrival - opened;
    EXPECT_LE(total, kBytesPerSecond * since + 64000.0 + packetBytes) << "at " << since << " s";
  }
  ExpectPacedRate(datagrams, firstArrival, 7.0, kBytesPerSecond);
}

// Measured, like the full queue's rate, where the sender kept pace.
TEST_F(IpWire, StuffingFillsAnIdleLinkWithFullSizeMetadataAtTheTargetRate) {
  constexpr int kTargetKbps = 2000;
  constexpr double kBytesPerSecond = kTargetKbps * 128.0;
  application_.targetKbps = kTargetKbps;
  UdpDecoder decoder(kPort1, true);
  ASSERT_TRUE(OpenTo("127.0.0.1"));
  const std::vector<uint8_t> body = Bytes("stream description");
  StoreMetaPacket(body.data(), int(body.size()));
  g_EnableStuffing = 1;
  const double firstArrival = RunPastFirstArrival(decoder, 5.05);
  ASSERT_GE(firstArrival, 0.0);
  NET_LayerClose();

  const std::vector<Datagram> datagrams = decoder.Datagrams();
  ASSERT_FALSE(datagrams.empty());
  for (const Datagram& datagram : datagrams) {
    EXPECT_EQ(HeaderOf(datagram.bytes).type, kPacketTypeMeta);
    EXPECT_EQ(datagram.bytes.size(), size_t(GetIpPackSize() - kWireOverhead));
  }
  EXPECT_TRUE(std::equal(body.begin(), body.end(), datagrams[0].bytes.begin() + 8));
  ExpectPacedRate(datagrams, firstArrival, 5.0, kBytesPerSecond);
}

// Records keep their bounds and bytes however slowly and in whatever pieces the decoder reads.
TEST_F(IpWire, TcpRecordsArriveIntactAtASlowReader) {
  g_ProfSect.SetInt("TCP", 1);
  TcpDecoder decoder(kPort1);
  ASSERT_TRUE(OpenTo("127.0.0.1"));
  ASSERT_TRUE(decoder.Accept());
  constexpr int kPackets = 3000;
  size_t expectedBytes = size_t(kTcpPrefixSize + OpeningMetaBytes());
  std::vector<uint8_t> payload(static_cast<size_t>(GetMaxPayload()));
  for (int i = 0; i < kPackets; ++i) {
    const int size = 1 + (i * 37) % GetMaxPayload();
    for (int k = 0; k < size; ++k) payload[size_t(k)] = uint8_t(i + k);
    ASSERT_EQ(SendPack(payload.data(), size, 0x50, uint32_t(i)), 1);
    expectedBytes += size_t(kTcpPrefixSize + 8 + size);
  }
  std::vector<uint8_t> stream;
  ASSERT_TRUE(decoder.ReadSlowly(&stream, expectedBytes));
  TcpRecordReader reader;
  const uint8_t* data = stream.data();
  size_t left = stream.size();
  int index = 0;
  while (reader.Take(&data, &left) == TcpRecordReader::Status::kPacket) {
    const std::vector<uint8_t> packet(reader.Packet(), reader.Packet() + reader.PacketSize());
    if (HeaderOf(packet).type == kPacketTypeMeta) continue;  // the stream's opening metadata
    const int size = 1 + (index * 37) % GetMaxPayload();
    ASSERT_EQ(packet.size(), size_t(8 + size)) << index;
    EXPECT_EQ(HeaderOf(packet).timeStamp, uint32_t(index));
    for (int k = 0; k < size; ++k) ASSERT_EQ(packet[size_t(8 + k)], uint8_t(index + k)) << index;
    ++index;
  }
  EXPECT_EQ(index, kPackets);
  EXPECT_EQ(left, 0u);
  char status[64];
  GetTransportStatus(status, sizeof(status));
  EXPECT_STREQ(status, "TCP Mode:SINGLE");
}

// A decoder that goes away must not end the program (no SIGPIPE); the link shows DEAD and asks
// once for a rebuild, which reconnects it.
TEST_F(IpWire, DecoderThatClosesLeavesTheEncoderRunningAndAsksForOneRestart) {
  LogCapture log;
  g_ProfSect.SetInt("TCP", 1);
  TcpDecoder decoder(kPort1);
  ASSERT_TRUE(OpenTo("127.0.0.1"));
  ASSERT_TRUE(decoder.Accept());
  SendNumbered(20);
  std::vector<uint8_t> stream;
  ASSERT_TRUE(decoder.ReadSlowly(&stream, 200));
  decoder.CloseConnection();
  for (int round = 0; round < 50 && application_.restarts.load() == 0; ++round) {
    SendNumbered(20);
    usleep(10000);
  }
  ASSERT_TRUE(Eventually([&] { return application_.restarts.load() == 1; }));
  SendNumbered(50);
  ASSERT_TRUE(Eventually([] { return PacketsInSendBuffer() >= 50; }));
  EXPECT_EQ(application_.restarts.load(), 1);
  EXPECT_EQ(LinkStats(0).state.load(), uint32_t(kLinkDead));
  EXPECT_EQ(log.Starting("5 IPIF: Link #0: TCP send failed").size(), 1u);
  NET_LayerClose();
  EXPECT_EQ(application_.restarts.load(), 1);
}

TEST_F(IpWire, RecordingWhileSendingIsOffKeepsTheWireQuiet) {
  TempDir dir;
  FILE* file = fopen(dir.File("record").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  UdpDecoder decoder(kPort1);
  ASSERT_TRUE(OpenTo("127.0.0.1"));
  application_.sending = false;
  SetRecordFile(file);
  SendNumbered(100);
  ASSERT_TRUE(Eventually([] { return PacketsInSendBuffer() == 0; }));
  SetRecordFile(nullptr);
  fclose(file);
  usleep(100000);
  EXPECT_EQ(decoder.Count(), 0u);
  const std::string bytes = ReadWholeFile(dir.File("record"));
  size_t offset = 0;
  const uint8_t* packet = nullptr;
  size_t length = 0;
  int records = 0;
  while (ReadRecord(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &offset, &packet, &length) ==
         RecordStatus::kRecord) {
    if (packet[3] == kPacketTypeMeta) continue;  // the stream's opening metadata
    EXPECT_EQ(packet[8], uint8_t(records));
    ++records;
  }
  EXPECT_EQ(records, 100);
  EXPECT_EQ(offset, bytes.size());
}

TEST_F(IpWire, DecoderAddressesMustBeDottedQuads) {
  for (const char* address : {"0.0.0.0", "255.255.255.255", "1.2.3", "1.2.3.4.5", "localhost", "127.0.0.1x",
                              " 127.0.0.1", "127.0.0.256", "0x7f.0.0.1", ""}) {
    LogCapture log;
    EXPECT_FALSE(OpenTo(address)) << address;
    EXPECT_EQ(log.Count(std::string("4 IPIF: Socket#0 : Incorrect address \"") + address + "\" specified "), 1)
        << address;
    NET_LayerClose();
  }
}

TEST_F(IpWire, TypeOfServiceLinesNameEveryBitOfTheValue) {
  {
    LogCapture log;
    g_ProfSect.SetInt("TOS", 15);
    ASSERT_TRUE(OpenTo("127.0.0.1"));
    const auto lines = log.Starting("3 IPIF: IP Socket  TOS is set to ");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "3 IPIF: IP Socket  TOS is set to Minimize Monetary Cost [Obsoleted by RFC2474]",
                         "3 IPIF: IP Socket  TOS is set to Maximize Reliability   [Obsoleted by RFC2474]",
                         "3 IPIF: IP Socket  TOS is set to Maximize Throughput    [Obsoleted by RFC2474]",
                         "3 IPIF: IP Socket  TOS is set to Minimize Delay         [Obsoleted by RFC2474]",
                         "3 IPIF: IP Socket  TOS is set to Maximize Security      [Obsoleted by RFC2474]"}));
    EXPECT_EQ(log.Count("3 IPIF: IP Socket TOS is set to to 15, SUCCESS (result=0)"), 1);
    NET_LayerClose();
  }
  LogCapture log;
  g_ProfSect.SetInt("TOS", 0);
  ASSERT_TRUE(OpenTo("127.0.0.1"));
  EXPECT_EQ(log.Starting("3 IPIF: IP Socket  TOS is set to "),
            std::vector<std::string>{"3 IPIF: IP Socket  TOS is set to Default                [Obsoleted by RFC2474]"});
}

// Link figures close an interval once more than 1000 ms passed since its start: ONLINE for a
// link that sent in it, DEAD for one that did not.
TEST_F(IpWire, LinkFiguresFollowEachIntervalOfMoreThanASecond) {
  NET_SetClock(&clock_);
  g_NetworkMode = kNetworkModeBroadcast;
  UdpDecoder first(kPort1);
  UdpDecoder second(kPort2);
  ASSERT_TRUE(OpenTo("127.0.0.1"));
  EXPECT_EQ(LinkStats(0).state.load(), uint32_t(kLinkStartup));
  EXPECT_EQ(ActiveLinkCount(), 2);
  SendNumbered(10);
  ASSERT_TRUE(first.WaitForCount(10));
  EXPECT_EQ(LinkStats(0).packetsSent.load(), 0u);
  clock_.ms = 2001;
  SendNumbered(1);
  ASSERT_TRUE(first.WaitForCount(11));
  // The stream's opening metadata packet is one of them.
  ASSERT_TRUE(Eventually([] { return LinkStats(1).packetsSent.load() == 12; }));
  const uint64_t sent = 11 * 108 + uint64_t(OpeningMetaBytes());
  const uint32_t rate = uint32_t((sent * 8000 / 1001) >> 10);
  char text[256];
  const std::string figures = ";sent=" + std::to_string(sent) + ";pack=12;rate=" + std::to_string(rate);
  FlowStatsText(LinkStats(0), text, sizeof(text));
  EXPECT_EQ(std::string(text), "state=ONLINE;name=lo;addr=127.0.0.2" + figures);
  FlowStatsText(LinkStats(1), text, sizeof(text));
  EXPECT_EQ(std::string(text), "state=ONLINE;name=lo;addr=127.0.0.3" + figures);

  g_NetworkMode = kNetworkModeSingle;
  clock_.ms = 3003;
  SendNumbered(1);
  ASSERT_TRUE(Eventually([] { return LinkStats(1).state.load() == kLinkDead; }));
  EXPECT_EQ(LinkStats(0).state.load(), uint32_t(kLinkOnline));
  EXPECT_EQ(LinkStats(0).packetsSent.load(), 13u);
}

}  // namespace
