#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <cmath>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "TransportTestSupport.h"
#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "framework/xml/Profile.h"
#include "transport/FecLayout.h"
#include "transport/PacketStreams.h"

namespace {

const std::vector<uint8_t> kData = Bytes("payload");

int Send(const std::vector<uint8_t>& data, uint8_t type, uint32_t stamp) {
  return SendPack(data.data(), int(data.size()), type, stamp);
}

std::vector<uint8_t> PayloadOf(const std::vector<uint8_t>& packet) {
  return std::vector<uint8_t>(packet.begin() + kTransportHeaderSize, packet.end());
}

std::vector<uint16_t> Sequences(const std::vector<std::vector<uint8_t>>& packets) {
  std::vector<uint16_t> sequences;
  for (const auto& packet : packets) sequences.push_back(HeaderOf(packet).sequence);
  return sequences;
}

class SendLayer : public SendLayerTest {
 protected:
  // Ten packets of 1000 bytes at the clock's present time, then the clock 500 ms on (above the
  // 300 ms interval, below a second): the figure becomes 0.75 of what they and the opening
  // metadata made in those 500 ms and 0.25 of the figure before, the target of 1000 kbps.
  void ExpectRateOfTenPacketsIn500Ms() {
    std::vector<uint8_t> payload(992, 1);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(SendPack(payload.data(), 992, 0x50, 1), 1);
    ASSERT_TRUE(transport_.WaitForCount(10));
    clock_.ms = clock_.ms.load() + 500;
    ASSERT_TRUE(Eventually([] { return GetSendBitrate() != 1000.0; }, std::chrono::seconds(5)));
    const double fresh = ((10.0 * 1028 + OpeningMetaBytes() + 28) / 128.0) / 0.5;
    EXPECT_TRUE(std::isfinite(GetSendBitrate()));
    EXPECT_NEAR(GetSendBitrate(), 0.75 * fresh + 0.25 * 1000.0, 1e-9);
  }
};

TEST_F(SendLayer, EachOpenFlipsBitZeroOfTheStreamId) {
  LogCapture log;
  SetStreamId(0x10);
  Open();
  EXPECT_EQ(GetStreamId(), 0x11);
  EXPECT_EQ(log.Count("3 NETW: NET_LayerOpen STREAM_ID=0x11 "), 1);
  ASSERT_EQ(Send(kData, 0x50, 5), 1);
  ASSERT_TRUE(transport_.WaitForCount(1));
  EXPECT_EQ(HeaderOf(transport_.Packets()[0]).streamId, 0x11);
  NET_LayerClose();
  Open();
  EXPECT_EQ(GetStreamId(), 0x10);
}

TEST_F(SendLayer, StoredMetadataGoesAheadOfTheFirstPacketOnly) {
  transport_.keepMeta = true;
  Open();
  const std::vector<uint8_t> body = Bytes("META-BODY");
  StoreMetaPacket(body.data(), int(body.size()));
  ASSERT_EQ(Send(kData, 0x50, 77), 1);
  ASSERT_EQ(Send(kData, 0x51, 78), 1);
  ASSERT_TRUE(transport_.WaitForCount(3));
  const auto packets = transport_.Packets();
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(HeaderOf(packets[0]).type, kPacketTypeMeta);
  EXPECT_EQ(HeaderOf(packets[0]).timeStamp, 77u);
  EXPECT_EQ(PayloadOf(packets[0]), body);
  EXPECT_EQ(HeaderOf(packets[1]).type, 0x50);
  EXPECT_EQ(HeaderOf(packets[1]).timeStamp, 77u);
  EXPECT_EQ(HeaderOf(packets[2]).type, 0x51);
  EXPECT_EQ(uint16_t(HeaderOf(packets[0]).sequence + 1), HeaderOf(packets[1]).sequence);
  EXPECT_EQ(uint16_t(HeaderOf(packets[1]).sequence + 1), HeaderOf(packets[2]).sequence);

  // A new opening forgets the body: the builder makes a new one.
  NET_LayerClose();
  transport_.Reset();
  transport_.keepMeta = true;
  Open();
  ASSERT_EQ(Send(kData, 0x50, 80), 1);
  ASSERT_TRUE(transport_.WaitForCount(2));
  EXPECT_EQ(HeaderOf(transport_.Packets()[0]).type, kPacketTypeMeta);
  EXPECT_EQ(int(transport_.Packets()[0].size()), OpeningMetaBytes());
  EXPECT_NE(PayloadOf(transport_.Packets()[0]), body);
  EXPECT_EQ(HeaderOf(transport_.Packets()[1]).type, 0x50);
}

TEST_F(SendLayer, MetadataBodiesMustFitAPacket) {
  LogCapture log;
  transport_.keepMeta = true;
  Open();
  std::vector<uint8_t> body(GetMaxPayload() + 1, 'M');
  StoreMetaPacket(body.data(), int(body.size()));
  EXPECT_EQ(log.Count("5 NETW: Bad size of META packet 993B"), 1);
  EXPECT_FALSE(MetaPacketStored());
  StoreMetaPacket(body.data(), GetMaxPayload());
  EXPECT_TRUE(MetaPacketStored());
  SendMetaNow(42);
  ASSERT_TRUE(transport_.WaitForCount(1));
  EXPECT_EQ(HeaderOf(transport_.Packets()[0]).timeStamp, 42u);
  EXPECT_EQ(transport_.Packets()[0].size(), size_t(GetMaxPayload() + kTransportHeaderSize));
  // SendMetaNow stands for the first packet: no second copy ahead of it.
  ASSERT_EQ(Send(kData, 0x50, 43), 1);
  ASSERT_TRUE(transport_.WaitForCount(2));
  EXPECT_EQ(HeaderOf(transport_.Packets()[1]).type, 0x50);
}

TEST_F(SendLayer, MaximumPayloadIsQueuedAndOneByteMoreIsRefused) {
  LogCapture log;
  Open();
  ASSERT_EQ(GetMaxPayload(), 992);
  EXPECT_EQ(PacketOverhead(), 36);
  std::vector<uint8_t> big(993, 7);
  EXPECT_EQ(SendPack(big.data(), 992, 0x50, 1), 1);
  EXPECT_EQ(SendPack(big.data(), 993, 0x50, 1), 0);
  EXPECT_EQ(log.Count("5 NETW: Oversized packet in SendPack (993>992)!"), 1);

  const uint8_t* packets[] = {big.data(), big.data(), big.data()};
  const int lengths[] = {10, 993, 992};
  EXPECT_EQ(SendGroup(packets, lengths, 3, 0x64, 2), 2);
  EXPECT_EQ(log.Count("5 NETW: Oversized packet in SendGroup (993>992)!"), 1);
  EXPECT_EQ(SendGroup(packets, lengths, 0, 0x64, 2), 0);
  ASSERT_TRUE(transport_.WaitForCount(3));
  const auto sent = transport_.Packets();
  EXPECT_EQ(sent[0].size(), 1000u);
  EXPECT_EQ(sent[1].size(), 18u);
  EXPECT_EQ(HeaderOf(sent[2]).type, 0x64);
  EXPECT_EQ(sent[2].size(), 1000u);
}

TEST_F(SendLayer, QueuesOnlyWhileOpenAndWhileSomethingTakesThePackets) {
  EXPECT_EQ(Send(kData, 0x50, 1), 0);
  Open();
  application_.sending = false;
  EXPECT_EQ(Send(kData, 0x50, 1), 0);
  EXPECT_EQ(PacketsInSendBuffer(), 0);
  application_.capture = true;  // capture enabled: queued, then drained without the transport
  EXPECT_EQ(Send(kData, 0x50, 1), 1);
  application_.capture = false;
  TempDir dir;
  FILE* file = fopen(dir.File("record").c_str(), "wb");
  SetRecordFile(file);
  EXPECT_EQ(IsRecordingToFile(), 1);
  EXPECT_EQ(Send(kData, 0x50, 2), 1);
  EXPECT_TRUE(Eventually([] { return PacketsInSendBuffer() == 0; }));
  EXPECT_EQ(transport_.attempts.load(), 0);
  EXPECT_EQ(TotalBytesSent(), 2u * (kData.size() + 8 + 28) + uint64_t(OpeningMetaBytes() + 28));
  SetRecordFile(nullptr);
  fclose(file);
  EXPECT_EQ(ReadWholeFile(dir.File("record")).size(), size_t(kRecordHeadSize + 8 + kData.size()));
}

TEST_F(SendLayer, MarkerIsOneZeroByteStampedWithTheNewestTimeStamp) {
  Open();
  ASSERT_EQ(Send(kData, 0x50, 1234), 1);
  EXPECT_EQ(SendMarkerPacket(), 1);
  ASSERT_TRUE(transport_.WaitForCount(2));
  const auto marker = transport_.Packets()[1];
  EXPECT_EQ(HeaderOf(marker).type, kPacketTypeMarker);
  EXPECT_EQ(HeaderOf(marker).timeStamp, 1234u);
  EXPECT_EQ(PayloadOf(marker), std::vector<uint8_t>{0});
  NET_LayerClose();
  EXPECT_EQ(SendMarkerPacket(), 1);
}

TEST_F(SendLayer, HoldKeepsPacketsQueuedUntilItsTimePasses) {
  Open();
  NET_HoldUntil(500);  // until 1500
  ASSERT_EQ(Send(kData, 0x50, 1), 1);
  ASSERT_TRUE(clock_.WaitForPasses(20));
  EXPECT_EQ(transport_.attempts.load(), 0);
  EXPECT_EQ(PacketsInSendBuffer(), 2);  // the stream's opening metadata and the packet
  EXPECT_EQ(BytesInSendBuffer(), int(kData.size()) + 8 + OpeningMetaBytes());
  clock_.ms = 1500;
  ASSERT_TRUE(transport_.WaitForCount(1));
  EXPECT_EQ(PacketsInSendBuffer(), 0);
  EXPECT_EQ(LastSendTime(), 1500u);
}

// What the queue still holds when the layer closes goes with the table, and the log says how much:
// the packets, their bytes, and the stream time they stand for at the target rate, each packet
// with the transport's 28 bytes, as the pacing counts it.
TEST_F(SendLayer, CloseSaysWhatTheQueueStillHeld) {
  LogCapture log;
  application_.targetKbps = 1000;  // 128 bytes a millisecond
  Open();
  NET_HoldUntil(500);
  ASSERT_EQ(Send(kData, 0x50, 1), 1);
  ASSERT_TRUE(clock_.WaitForPasses(5));
  NET_LayerClose();
  const int heldBytes = int(kData.size()) + 8 + OpeningMetaBytes();
  EXPECT_EQ(log.Count("4 NETW: NET_LayerClose: 2 queued packets (" + std::to_string(heldBytes) + " bytes, about " +
                      std::to_string((heldBytes + 2 * 28) / 128) + " ms of stream at 1000 kbps) not sent"),
            1);
  // Twenty-four packets, the last sized so that the whole takes a round 192 ms on the link.
  log.Clear();
  Open();
  NET_HoldUntil(500);
  const std::vector<uint8_t> big(GetMaxPayload(), 3);
  const int fullWire = GetMaxPayload() + 8 + 28;
  const int lastWire = 192 * 128 - (OpeningMetaBytes() + 28) - 23 * fullWire;
  ASSERT_GT(lastWire, 8 + 28);
  ASSERT_LE(lastWire, fullWire);
  for (int i = 0; i < 23; ++i) ASSERT_EQ(Send(big, 0x50, 1), 1);
  ASSERT_EQ(SendPack(big.data(), lastWire - 36, 0x50, 1), 1);
  ASSERT_TRUE(clock_.WaitForPasses(5));
  NET_LayerClose();
  EXPECT_EQ(log.Count("4 NETW: NET_LayerClose: 25 queued packets (" + std::to_string(192 * 128 - 25 * 28) +
                      " bytes, about 192 ms of stream at 1000 kbps) not sent"),
            1)
      << ::testing::PrintToString(log.Starting("4 NETW: NET_LayerClose:"));
  log.Clear();
  Open();
  NET_HoldUntil(0);
  ASSERT_EQ(Send(kData, 0x50, 1), 1);
  ASSERT_TRUE(transport_.WaitForCount(1));
  NET_LayerClose();
  EXPECT_TRUE(log.Starting("4 NETW: NET_LayerClose:").empty());
}

// The thread runs at the highest real-time priority: a pass that takes nothing out waits a tick,
// whether the packet is held, refused or the bucket is full. Spinning would make tens of thousands
// of passes in the 200 ms this test waits.
TEST_F(SendLayer, PassesThatSendNothingWaitATick) {
  const auto passesIn200Ms = [this] {
    const uint64_t before = clock_.reads.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return clock_.reads.load() - before;
  };
  transport_.accept = [](const uint8_t*, int) { return false; };
  application_.targetKbps = 1;
  Open();
  const std::vector<uint8_t> big(992, 1);
  for (int i = 0; i < 70; ++i) ASSERT_EQ(SendPack(big.data(), 992, 0x50, 1), 1);
  EXPECT_LT(passesIn200Ms(), 1000u) << "refused";
  NET_HoldUntil(100000);
  EXPECT_LT(passesIn200Ms(), 1000u) << "held";
  NET_HoldUntil(0);
  {
    std::lock_guard<std::mutex> lock(transport_.mutex);
    transport_.accept = nullptr;
  }
  ASSERT_TRUE(transport_.WaitForCount(63));
  EXPECT_LT(passesIn200Ms(), 1000u) << "bucket full";
}

TEST_F(SendLayer, PauseDiscardsPacketsAsIfSent) {
  Open();
  NET_PauseUntil(500);
  ASSERT_EQ(Send(kData, 0x50, 1), 1);
  EXPECT_TRUE(Eventually([] { return PacketsInSendBuffer() == 0; }));
  EXPECT_EQ(transport_.attempts.load(), 0);
  EXPECT_EQ(TotalBytesSent(), kData.size() + 8 + 28 + uint64_t(OpeningMetaBytes() + 28));
  clock_.ms = 1500;
  ASSERT_EQ(Send(kData, 0x50, 2), 1);
  ASSERT_TRUE(transport_.WaitForCount(1));
}

// With a 3 s buffer, a refused packet stays until the queue spans more than 8000 ms.
TEST_F(SendLayer, RefusedPacketIsDroppedOnlyPastBufferPlusFiveSeconds) {
  transport_.accept = [](const uint8_t*, int) { return false; };
  Open();
  ASSERT_EQ(Send(kData, 0x50, 1000), 1);
  ASSERT_EQ(Send(kData, 0x50, 9000), 1);
  const int attempts = transport_.attempts.load();
  ASSERT_TRUE(Eventually([&] { return transport_.attempts.load() >= attempts + 48; }));
  EXPECT_EQ(PacketsInSendBuffer(), 3);  // the opening metadata too
  EXPECT_EQ(SendBufferDelay(), 8000u);
  ASSERT_EQ(Send(kData, 0x50, 9001), 1);
  EXPECT_TRUE(Eventually([] { return PacketsInSendBuffer() == 2; }));
  const int later = transport_.attempts.load();
  ASSERT_TRUE(Eventually([&] { return transport_.attempts.load() >= later + 48; }));
  EXPECT_EQ(PacketsInSendBuffer(), 2);
  EXPECT_EQ(SendBufferDelay(), 1u);
  EXPECT_EQ(TotalBytesSent(), 0u);
}

// 500 ms is above the 300 ms interval but below a second: the rate stays a finite figure.
TEST_F(SendLayer, RateAfterA500MillisecondIntervalIsFinite) {
  application_.targetKbps = 1000;
  Open();
  EXPECT_EQ(GetSendBitrate(), 1000.0);
  ExpectRateOfTenPacketsIn500Ms();
}

// A chain slow to start leaves the open layer idle for several rate intervals before its first
// packet: the link was offered nothing, so the rate figure stays at the target (its stream would
// otherwise begin with a rate near 0 and drop frames for a link short of rate). From the first
// packet on it is what the link carried.
TEST_F(SendLayer, RateStaysAtTheTargetUntilTheFirstPacketIsQueued) {
  application_.targetKbps = 1000;
  Open();
  for (uint32_t ms : {1400u, 1800u}) {
    clock_.ms = ms;
    ASSERT_TRUE(clock_.WaitForPasses(2));
  }
  EXPECT_EQ(GetSendBitrate(), 1000.0);
  ExpectRateOfTenPacketsIn500Ms();
}

// The bucket starts at 64000 of its 128000-byte window and drains target x 128 bytes a second.
TEST_F(SendLayer, BucketLetsOutNoMoreThanTheTargetRateAfterAHalfWindow) {
  application_.targetKbps = 1000;  // 128000 bytes per second
  Open();
  std::vector<uint8_t> payload(992, 1);  // 1028 bytes each on the wire
  for (int i = 0; i < 300; ++i) ASSERT_EQ(SendPack(payload.data(), 992, 0x50, 1), 1);
  ASSERT_TRUE(transport_.WaitForCount(63));
  ASSERT_TRUE(clock_.WaitForPasses(30));
  EXPECT_EQ(transport_.Count(), 63u);  // 64000 + 63 x 1028 > 128000
  for (int step = 1; step <= 4; ++step) {
    clock_.wall = 100.0 + 0.25 * step;
    const size_t expected = size_t(std::floor((64000.0 + 32000.0 * step) / 1028.0)) + 1;
    ASSERT_TRUE(transport_.WaitForCount(expected));
    ASSERT_TRUE(clock_.WaitForPasses(30));
    EXPECT_EQ(transport_.Count(), expected) << step;
    EXPECT_LE(double(TotalBytesSent()), 128000.0 * 0.25 * step + 64000.0 + 1028.0);
  }
}

// Idle link time is filled with the metadata buffer at the full payload length: the stored body,
// then zeros (an older, longer body is not carried on behind it).
TEST_F(SendLayer, StuffingFillsIdleTimeWithFullSizeMetadataPackets) {
  transport_.keepMeta = true;
  Open();
  std::vector<uint8_t> longBody(20, 'L');
  StoreMetaPacket(longBody.data(), 20);
  std::vector<uint8_t> shortBody(4, 'S');
  StoreMetaPacket(shortBody.data(), 4);
  ASSERT_EQ(Send(kData, 0x50, 600), 1);
  g_EnableStuffing = 1;
  ASSERT_TRUE(transport_.WaitForCount(6));
  g_EnableStuffing = 0;
  const auto packets = transport_.Packets();
  const auto stuffing = packets[3];
  EXPECT_EQ(HeaderOf(stuffing).type, kPacketTypeMeta);
  EXPECT_EQ(HeaderOf(stuffing).timeStamp, 600u);
  ASSERT_EQ(stuffing.size(), 1000u);
  const std::vector<uint8_t> payload = PayloadOf(stuffing);
  EXPECT_EQ(std::string(payload.begin(), payload.begin() + 4), "SSSS");
  EXPECT_TRUE(std::all_of(payload.begin() + 4, payload.end(), [](uint8_t b) { return b == 0; }));
}

std::vector<uint16_t> FromFirst(const std::vector<std::vector<uint8_t>>& packets) {
  std::vector<uint16_t> sequences = Sequences(packets);
  const uint16_t first = sequences.empty() ? 0 : sequences[0];
  for (uint16_t& sequence : sequences) sequence = uint16_t(sequence - first);
  return sequences;
}

// Two groups of three per block, at a rate and buffer that hold such blocks.
void InterleaveTwoGroupsOfThree() {
  g_FecLayout.groupSize = 3;
  g_FecLayout.interleaveDepth = 2;
}

// Each block goes out member by member once it is written; the next follows at once.
TEST_F(SendLayer, InterleavesEachBlockOfTwoGroupsOfThreeOnceItIsWritten) {
  transport_.keepMeta = true;  // the opening metadata is slot 0
  application_.capture = true;
  InterleaveTwoGroupsOfThree();
  Open();
  for (int i = 0; i < 11; ++i) ASSERT_EQ(Send(kData, 0x50, 1), 1);
  ASSERT_TRUE(transport_.WaitForCount(12));
  EXPECT_EQ(FromFirst(transport_.Packets()), (std::vector<uint16_t>{0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11}));
  EXPECT_EQ(PacketsInSendBuffer(), 0);
}

// A quiet stream that does not fill a block: the block waits for its fill limit (three quarters of
// the buffer time), never longer, and then goes out as it is, in the block's order.
TEST_F(SendLayer, BlockNotWrittenWithinItsFillLimitGoesOutAsItIs) {
  transport_.keepMeta = true;
  application_.capture = true;
  InterleaveTwoGroupsOfThree();
  Open();
  ASSERT_EQ(Send(kData, 0x50, 1), 1);
  ASSERT_EQ(Send(kData, 0x50, 2), 1);
  ASSERT_TRUE(clock_.WaitForPasses(20));
  EXPECT_EQ(transport_.Count(), 0u);
  clock_.ms.fetch_add(uint32_t(application_.bufferSeconds.load() * 750) - 1);
  ASSERT_TRUE(clock_.WaitForPasses(20));
  EXPECT_EQ(transport_.Count(), 0u);
  clock_.ms.fetch_add(1);
  ASSERT_TRUE(transport_.WaitForCount(3));
  EXPECT_EQ(FromFirst(transport_.Packets()), (std::vector<uint16_t>{0, 1, 2}));
  // The next block starts with the next packet.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(Send(kData, 0x50, 3), 1);
  ASSERT_TRUE(transport_.WaitForCount(9));
  EXPECT_EQ(FromFirst(transport_.Packets()), (std::vector<uint16_t>{0, 1, 2, 3, 6, 4, 7, 5, 8}));
}

// The application turns sending off and closes the layer: the blocks that began to go out are
// sent whole, else every group they spread would be lost with the end of the stream.
TEST_F(SendLayer, CloseSendsTheQueuedBlocksOfAnInterleavedStream) {
  transport_.keepMeta = true;
  application_.capture = true;
  InterleaveTwoGroupsOfThree();
  Open();
  for (int i = 0; i < 8; ++i) ASSERT_EQ(Send(kData, 0x50, 1), 1);
  ASSERT_TRUE(transport_.WaitForCount(6));
  application_.sending = false;
  application_.capture = false;
  auto closing = std::async(std::launch::async, [] { return NET_LayerClose(); });
  ASSERT_EQ(closing.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(FromFirst(transport_.Packets()), (std::vector<uint16_t>{0, 3, 1, 4, 2, 5, 6, 7, 8}));
  EXPECT_FALSE(NET_LayerIsOpen());
}

// A depth whose block would outlast the buffer is cut to the groups that fit, and the log says so.
TEST_F(SendLayer, DepthThatDoesNotFitTheBufferIsShortenedAndLogged) {
  LogCapture log;
  transport_.keepMeta = true;
  application_.capture = true;
  application_.targetKbps = 1000;  // 128 bytes a millisecond
  application_.bufferSeconds = 1.0;
  g_FecLayout.groupSize = 10;
  g_FecLayout.interleaveDepth = 20;  // 200 packets of 1028 bytes: 1606 ms
  Open();
  EXPECT_EQ(log.Count("4 NETW: Interleave depth 20 does not fit the buffer (1000 ms at 1000 kbps): blocks of 9 "
                      "groups of 10 packets (722 ms) instead"),
            1);
  for (int i = 0; i < 89; ++i) ASSERT_EQ(Send(kData, 0x50, 1), 1);
  clock_.wall.store(clock_.wall.load() + 100.0);  // the bucket drains for the whole block
  ASSERT_TRUE(transport_.WaitForCount(90));
  const std::vector<uint16_t> sent = FromFirst(transport_.Packets());
  EXPECT_EQ(std::vector<uint16_t>(sent.begin(), sent.begin() + 10),
            (std::vector<uint16_t>{0, 10, 20, 30, 40, 50, 60, 70, 80, 1}));
}

// A group that alone takes longer than the share of the buffer a block may have is not
// interleaved: the log says so, and never calls a single group a block that fits.
TEST_F(SendLayer, DepthWhereNotTwoGroupsFitGoesInQueueOrderAndSaysSo) {
  LogCapture log;
  transport_.keepMeta = true;
  application_.capture = true;
  application_.targetKbps = 1000;
  application_.bufferSeconds = 0.8;
  g_FecLayout.groupSize = 256;  // one group of 1028-byte packets: 2056 ms
  g_FecLayout.interleaveDepth = 20;
  Open();
  EXPECT_EQ(log.Count("4 NETW: Interleave depth 20 does not fit the buffer (800 ms at 1000 kbps): not even two "
                      "groups of 256 packets (2056 ms each) fit, so the groups go out in queue order, without "
                      "interleaving"),
            1)
      << testing::PrintToString(log.Lines());
  EXPECT_EQ(log.Starting("4 NETW: Interleave depth 20 does not fit the buffer").size(), 1u);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Send(kData, 0x50, 1), 1);
  ASSERT_TRUE(transport_.WaitForCount(6));
  EXPECT_EQ(FromFirst(transport_.Packets()), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
}

// The default transport is Zarp, not the plain one; without a decoder it does not open.
TEST_F(SendLayer, ZarpSettingOpensZarpWhichRefusesAMissingDecoder) {
  LogCapture log;
  g_ProfSect.SetString("UseMPUDP", nullptr);  // default 1
  TransportTarget target{};
  EXPECT_FALSE(NET_LayerOpen(&target));
  EXPECT_FALSE(NET_LayerIsOpen());
  EXPECT_EQ(transport_.opens.load(), 0);
  EXPECT_FALSE(log.Starting("5 IPe3: IP_E_MPUDP_InitSocket: decoder '' does not resolve").empty());
  EXPECT_EQ(Send(kData, 0x50, 1), 0);
}

TEST_F(SendLayer, GettersDescribeTheOpenLayerAndResetAtClose) {
  char status[64] = {};
  Open();
  EXPECT_EQ(NET_IsSendActive(), 1);
  EXPECT_GT(GetTransportStatus(status, sizeof(status)), 0);
  EXPECT_STREQ(status, "FAKE Mode:test");
  EXPECT_EQ(GetResendQueueLength(), 0);
  NET_HoldUntil(100000);
  ASSERT_EQ(Send(kData, 0x50, 10), 1);
  ASSERT_EQ(Send(kData, 0x50, 250), 1);
  EXPECT_EQ(PacketsInSendBuffer(), 3);  // the opening metadata too
  EXPECT_EQ(BytesInSendBuffer(), 2 * (int(kData.size()) + 8) + OpeningMetaBytes());
  EXPECT_EQ(SendBufferDelay(), 240u);
  application_.sending = false;
  EXPECT_EQ(BytesInSendBuffer(), 0);
  EXPECT_EQ(SendBufferDelay(), 0u);
  NET_LayerClose();
  EXPECT_EQ(PacketsInSendBuffer(), 0);
  EXPECT_EQ(GetSendBitrate(), 0.0);
  EXPECT_EQ(NET_IsSendActive(), 0);
}

TEST_F(SendLayer, BufferStatusIsLoggedAtMostEveryTenSecondsOfSendPasses) {
  LogCapture log;
  Open();
  ASSERT_EQ(Send(kData, 0x50, 1), 1);
  ASSERT_TRUE(transport_.WaitForCount(1));
  ASSERT_TRUE(clock_.WaitForPasses(2));
  log.Clear();
  ASSERT_EQ(Send(kData, 0x50, 1), 1);
  ASSERT_TRUE(transport_.WaitForCount(2));
  clock_.ms = 1000 + 10001;
  ASSERT_TRUE(clock_.WaitForPasses(2));  // idle passes write no status
  EXPECT_TRUE(log.Starting("3 NETW: Buffer status:").empty());
  ASSERT_EQ(Send(kData, 0x50, 1), 1);
  ASSERT_TRUE(transport_.WaitForCount(3));
  ASSERT_TRUE(log.WaitFor("3 NETW: Buffer status: resendq=      0 mainq=      0 packets BytesInBuffer=      0 "
                          "NetBufferDelay=      0"));
  ASSERT_EQ(Send(kData, 0x50, 1), 1);
  ASSERT_TRUE(transport_.WaitForCount(4));
  EXPECT_EQ(log.Starting("3 NETW: Buffer status:").size(), 1u);
}

// The "NetSend" thread runs first-in-first-out at the highest priority of that policy; no other
// thread of this program does.
std::vector<int> FifoPriorities() {
  std::vector<int> priorities;
  DIR* tasks = opendir("/proc/self/task");
  while (dirent* entry = tasks ? readdir(tasks) : nullptr) {
    if (entry->d_name[0] == '.') continue;
    const pid_t tid = pid_t(atoi(entry->d_name));
    sched_param parameter{};
    if (sched_getscheduler(tid) == SCHED_FIFO && sched_getparam(tid, &parameter) == 0) {
      priorities.push_back(parameter.sched_priority);
    }
  }
  if (tasks) closedir(tasks);
  return priorities;
}

TEST_F(SendLayer, SendThreadRunsAtTheHighestFifoPriority) {
  EXPECT_TRUE(FifoPriorities().empty());
  Open();
  EXPECT_EQ(FifoPriorities(), std::vector<int>{sched_get_priority_max(SCHED_FIFO)});
  NET_LayerClose();
  EXPECT_TRUE(FifoPriorities().empty());
}

}  // namespace
