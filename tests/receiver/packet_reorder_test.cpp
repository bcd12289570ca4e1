#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "PacketReorder.h"
#include "ZarpDecoder.h"
#include "transport/FecGroup.h"
#include "transport/FecLayout.h"
#include "transport/TransportPacket.h"
#include "transport/ZarpWire.h"

namespace {

using ReorderPackets = std::vector<std::vector<uint8_t>>;

std::vector<uint8_t> ReorderTestPacket(uint16_t sequence, uint8_t type, const std::vector<uint8_t>& payload,
                                       uint8_t streamId = 3) {
  std::vector<uint8_t> packet(kTransportHeaderSize + payload.size());
  TransportHeader header;
  header.sequence = sequence;
  header.streamId = streamId;
  header.type = type;
  header.timeStamp = 1000 + sequence;
  WriteTransportHeader(packet.data(), header);
  std::copy(payload.begin(), payload.end(), packet.begin() + kTransportHeaderSize);
  return packet;
}

// A sender's queue as the send layer writes it: groups of data packets (random lengths) each
// followed by its repair packets, sequence numbers from first. The metadata packet opens it,
// announcing a buffer of bufferMs and an interleave depth; the queue positions in stuffing hold
// stuffing packets (type 253 too, the metadata body padded).
ReorderPackets ReorderTestStream(int kind, int data, int repair, int groups, uint16_t first,
                                 const std::set<size_t>& stuffing = {}, uint16_t bufferMs = 1000,
                                 uint8_t depth = 0) {
  g_FecLayout.kind.store(kind);
  g_FecLayout.dataPackets.store(data);
  g_FecLayout.repairPackets.store(repair);
  FecReset();
  std::mt19937 random(uint32_t(first) + 1);
  ReorderPackets packets;
  uint16_t sequence = first;
  for (int g = 0; g < groups; ++g) {
    for (int i = 0; i < data; ++i) {
      std::vector<uint8_t> payload(1 + random() % 300);
      for (auto& byte : payload) byte = uint8_t(random());
      // The metadata packet opens the stream: the buffer in hundredths of a second and the group
      // layout.
      const bool meta = packets.empty() || stuffing.count(packets.size());
      const uint16_t buffer = bufferMs / 10;
      const std::vector<uint8_t> body = {0, 0, uint8_t(buffer), uint8_t(buffer >> 8), 0, 0, uint8_t(kind),
                                         uint8_t(data), uint8_t(repair), depth, 0x12, 0x34, 0x20, 0};
      if (meta) payload = packets.empty() ? body : std::vector<uint8_t>(body.begin(), body.end());
      if (meta && !packets.empty()) payload.resize(300);
      packets.push_back(ReorderTestPacket(sequence++, meta ? 253 : 0x50, payload));
      if (FecAddPacket(packets.back().data(), int(packets.back().size()), GetLe16(packets.back().data())) == 1) {
        const int size = FecRepairPacketSize();
        for (int j = 0; j < (kind == kFecKindXor ? 1 : repair); ++j) {
          const uint8_t* bytes = FecRepairPacket(j);
          packets.push_back(ReorderTestPacket(sequence++, kind == kFecKindXor ? kPacketTypeXorRepair : kPacketTypeErasureRepair,
                                              std::vector<uint8_t>(bytes, bytes + size)));
        }
        FecGroupReset();
      }
    }
  }
  g_FecLayout.kind.store(0);
  g_FecLayout.dataPackets.store(0);
  g_FecLayout.repairPackets.store(0);
  return packets;
}

struct ReorderTestRun {
  ReorderPackets out;
  uint64_t restored = 0, failed = 0, unneeded = 0;
};

// Feeds the packets whose positions are not in dropped, in the given order, then flushes.
ReorderTestRun ReorderTestFeed(const ReorderPackets& packets, const std::set<size_t>& dropped,
                               std::vector<size_t> order = {}) {
  if (order.empty()) {
    for (size_t i = 0; i < packets.size(); ++i) order.push_back(i);
  }
  ReorderTestRun run;
  PacketReorder reorder([&](const uint8_t* p, size_t n) { run.out.emplace_back(p, p + n); }, 100);
  for (size_t i : order) {
    if (!dropped.count(i)) reorder.OnPacket(packets[i].data(), packets[i].size(), 0);
  }
  reorder.Flush();
  run.restored = reorder.Restored();
  run.failed = reorder.FecFailed();
  run.unneeded = reorder.UnneededRepairsLost();
  return run;
}

// The data packets' sequence numbers, and whether their bytes are those of the sender's.
std::vector<uint16_t> ReorderTestDataOnly(const ReorderPackets& packets, const ReorderPackets& sent) {
  std::vector<uint16_t> data;
  for (const auto& p : packets) {
    if (p.size() < 8 || p[3] == kPacketTypeXorRepair || p[3] == kPacketTypeErasureRepair) continue;
    const bool same = std::find(sent.begin(), sent.end(), p) != sent.end();
    data.push_back(same ? GetLe16(p.data()) : uint16_t(0xDEAD));
  }
  return data;
}

std::vector<uint16_t> ReorderTestSequences(const ReorderPackets& packets) {
  std::vector<uint16_t> sequences;
  for (const auto& p : packets) sequences.push_back(p.size() >= 2 ? GetLe16(p.data()) : uint16_t(0xDEAD));
  return sequences;
}

TEST(PacketReorder, HandsOnInSequenceOrderAcrossTheWrap) {
  ReorderPackets packets;
  for (int i = 0; i < 40; ++i) packets.push_back(ReorderTestPacket(uint16_t(65520 + i), 0x50, {uint8_t(i)}));
  std::vector<size_t> order;
  for (size_t i = 0; i < packets.size(); ++i) order.push_back(i);
  // The first packet opens the stream; the others arrive in any order.
  std::mt19937 random(5);
  std::shuffle(order.begin() + 1, order.end(), random);
  const ReorderTestRun run = ReorderTestFeed(packets, {}, order);
  EXPECT_EQ(ReorderTestSequences(run.out), ReorderTestSequences(packets));
  EXPECT_EQ(run.out, packets);
}

TEST(PacketReorder, AGapIsWaitedForUpToTheHoldTime) {
  ReorderPackets out;
  PacketReorder reorder([&](const uint8_t* p, size_t n) { out.emplace_back(p, p + n); }, 100);
  const auto a = ReorderTestPacket(1, 0x50, {1}), b = ReorderTestPacket(2, 0x50, {2}), c = ReorderTestPacket(3, 0x50, {3});
  reorder.OnPacket(a.data(), a.size(), 1000);
  reorder.OnPacket(c.data(), c.size(), 1010);
  reorder.Poll(1109);
  EXPECT_EQ(out, (ReorderPackets{a}));
  reorder.OnPacket(b.data(), b.size(), 1100);  // late but within the hold time
  EXPECT_EQ(out, (ReorderPackets{a, b, c}));

  const auto e = ReorderTestPacket(5, 0x50, {5});
  reorder.OnPacket(e.data(), e.size(), 2000);
  reorder.Poll(2099);
  EXPECT_EQ(out.size(), 3u);
  reorder.Poll(2100);
  EXPECT_EQ(out.size(), 4u);  // 4 given up on
  EXPECT_EQ(out.back(), e);
}

struct ReorderMetaCase {
  const char* name;
  std::vector<size_t> firstGroup;  // the arrival order of the first group's queue positions
  uint32_t heldMs;                 // how long a later gap is then held
};

// The metadata packet announces 250 ms; until it is read the hold is 400 ms. Whenever it comes
// (first, behind the packets after it, rebuilt from its group's parity packet) its buffer time
// holds the next gap; only when it is lost for good does the hold stay at 400 ms.
TEST(PacketReorder, TheMetadatasBufferTimeHoldsGapsWheneverTheMetadataComes) {
  // XOR groups of 4 data packets: the metadata at 0, data 1 to 3, parity 4; the next group 5 to 9.
  const ReorderPackets packets = ReorderTestStream(kFecKindXor, 4, 1, 2, 0, {}, 250);
  const ReorderMetaCase cases[] = {
      {"ahead of the data", {0, 1, 2, 3, 4}, 250},
      {"after data packet 1", {1, 0, 2, 3, 4}, 250},
      {"after the rest of its group, the parity lost", {1, 2, 3, 0}, 250},
      {"lost, rebuilt from the parity", {1, 2, 3, 4}, 250},
      {"lost with the parity", {1, 2, 3}, 400},
  };
  for (const ReorderMetaCase& c : cases) {
    SCOPED_TRACE(c.name);
    ReorderPackets out;
    PacketReorder reorder([&](const uint8_t* p, size_t n) { out.emplace_back(p, p + n); }, 0, 400);
    for (size_t i : c.firstGroup) reorder.OnPacket(packets[i].data(), packets[i].size(), 0);
    EXPECT_EQ(reorder.HoldMs(), c.heldMs);
    // Packet 6 missing: 7 waits for it from its arrival at 1000 ms for the hold time.
    reorder.OnPacket(packets[5].data(), packets[5].size(), 1000);
    reorder.OnPacket(packets[7].data(), packets[7].size(), 1000);
    reorder.Poll(1000 + c.heldMs - 1);
    EXPECT_NE(ReorderTestSequences(out).back(), 7);
    reorder.Poll(1000 + c.heldMs);
    EXPECT_EQ(ReorderTestSequences(out).back(), 7);
  }
}

// With interleaving the sender announces a decoder buffer (in KB at its bitrate) longer than its
// buffer time: a gap is held for that long, as a decoder that sizes its buffer by it would.
TEST(PacketReorder, TheAnnouncedDecoderBufferHoldsGapsWhenLongerThanTheBufferTime) {
  struct HoldCase {
    uint16_t bufferKb, hundredths, kbps;
    uint32_t heldMs;
  };
  const HoldCase cases[] = {{300, 80, 3000, 800}, {1200, 80, 3000, 3200}, {65535, 80, 0, 800}};
  for (const HoldCase& c : cases) {
    PacketReorder reorder([](const uint8_t*, size_t) {}, 0, 400);
    const std::vector<uint8_t> body = {uint8_t(c.bufferKb), uint8_t(c.bufferKb >> 8), uint8_t(c.hundredths), 0,
                                       uint8_t(c.kbps),     uint8_t(c.kbps >> 8),     2,
                                       64,                  10,                       4,
                                       0x12,                0x34,                     0x20, 0};
    const std::vector<uint8_t> meta = ReorderTestPacket(0, 253, body);
    reorder.OnPacket(meta.data(), meta.size(), 0);
    EXPECT_EQ(reorder.HoldMs(), c.heldMs) << c.bufferKb;
  }
}

// The sequence numbers of the repair packets given up on are told, for the stream's loss marks.
TEST(PacketReorder, TellsTheRepairPacketsGivenUpOn) {
  // Erasure groups of 6 data and 3 rows: 9 positions each; the second group's rows lost whole and
  // one row of the first group beside a data packet it rebuilds.
  const ReorderPackets packets = ReorderTestStream(kFecKindErasure, 6, 3, 3, 100);
  const std::set<size_t> dropped = {2, 7, 15, 16, 17};
  std::vector<uint16_t> told;
  PacketReorder reorder([](const uint8_t*, size_t) {}, 100);
  reorder.SetRepairLostSink([&](uint16_t sequence) { told.push_back(sequence); });
  for (size_t i = 0; i < packets.size(); ++i) {
    if (!dropped.count(i)) reorder.OnPacket(packets[i].data(), packets[i].size(), 0);
  }
  reorder.Flush();
  EXPECT_EQ(told, (std::vector<uint16_t>{107, 115, 116, 117}));
  EXPECT_EQ(reorder.Restored(), 1u);
}

struct ReorderRepairCase {
  const char* name;
  int kind, data, repair;
  std::vector<size_t> dropped;  // positions in the sender's queue
  uint64_t restored, failed, unneeded;
};

TEST(PacketReorder, RepairPacketsRebuildWhatTheyCanAndCountTheRest) {
  // Queue positions: XOR groups of 4 are 5 packets long; erasure groups of 6 with 3 rows are 9.
  const ReorderRepairCase cases[] = {
      {"xor one per group", kFecKindXor, 4, 1, {1, 7, 13}, 3, 0, 0},
      {"xor two in one group", kFecKindXor, 4, 1, {1, 2}, 0, 1, 0},
      {"xor lost parity only", kFecKindXor, 4, 1, {4}, 0, 0, 1},
      {"erasure three of six", kFecKindErasure, 6, 3, {1, 2, 5}, 3, 0, 0},
      {"erasure all rows of a whole group", kFecKindErasure, 6, 3, {15, 16, 17}, 0, 0, 3},
      {"xor data and parity", kFecKindXor, 4, 1, {8, 9}, 0, 1, 0},
      {"erasure data and rows", kFecKindErasure, 6, 3, {1, 6, 7}, 1, 0, 2},
      {"erasure four of six", kFecKindErasure, 6, 3, {1, 2, 3, 4}, 0, 1, 0},
  };
  for (const ReorderRepairCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ReorderPackets packets = ReorderTestStream(c.kind, c.data, c.repair, 3, 65530);
    const ReorderTestRun run = ReorderTestFeed(packets, std::set<size_t>(c.dropped.begin(), c.dropped.end()));
    EXPECT_EQ(run.restored, c.restored);
    EXPECT_EQ(run.failed, c.failed);
    EXPECT_EQ(run.unneeded, c.unneeded);
    if (c.failed == 0) {
      EXPECT_EQ(ReorderTestDataOnly(run.out, packets), ReorderTestDataOnly(packets, packets));
    }
  }
}

TEST(PacketReorder, RepairPacketsThatLieAreIgnored) {
  ReorderPackets out;
  PacketReorder reorder([&](const uint8_t* p, size_t n) { out.emplace_back(p, p + n); }, 100);
  const auto a = ReorderTestPacket(10, 0x50, {1, 2, 3});
  const auto c = ReorderTestPacket(13, 0x50, {1});
  // Claims a group of 1 starting at 11 with a parity that rebuilds a packet of another number.
  std::vector<uint8_t> parity = {11, 0, 1, 12, 0};
  const auto fake = ReorderTestPacket(99, 0x50, {0, 0, 0, 0});
  parity.insert(parity.end(), fake.begin(), fake.end());
  const auto repair = ReorderTestPacket(12, kPacketTypeXorRepair, parity);
  const std::vector<uint8_t> tiny = {1, 2, 3};
  reorder.OnPacket(tiny.data(), tiny.size(), 0);
  reorder.OnPacket(a.data(), a.size(), 0);
  reorder.OnPacket(repair.data(), repair.size(), 0);
  reorder.OnPacket(c.data(), c.size(), 0);
  reorder.Flush();
  EXPECT_EQ(reorder.Restored(), 0u);
  EXPECT_EQ(reorder.FecFailed(), 1u);
  EXPECT_EQ(out, (ReorderPackets{tiny, a, repair, c}));
}

struct ReorderStartCase {
  const char* name;
  int data, repair, groups;
  std::set<size_t> stuffing;  // queue positions of stuffing packets
  size_t join;                // the receiver's first packet: earlier ones never reach it
  std::set<size_t> dropped;
  uint64_t restored, failed, unneeded;
};

TEST(PacketReorder, GroupsLieWhereTheirRepairPacketsSayWhereverTheReceiverStarts) {
  // Erasure groups of 6 data packets and 3 rows are 9 positions long: group 1 holds 9 to 17, its
  // rows 15 to 17.
  const ReorderStartCase cases[] = {
      // The stream's first packet (the metadata) lost in the start-up burst, a stuffing packet
      // next: the groups still begin at the lost one.
      {"first packet lost, a stuffing packet next", 6, 3, 3, {1}, 0, {0, 15, 16, 17}, 1, 0, 3},
      {"joined inside a group at a stuffing packet", 6, 3, 3, {4}, 4, {15, 16, 17}, 0, 0, 3},
      {"joined inside a group whose rows rebuild a loss with the packets before the join", 6, 3, 3, {2}, 2, {4}, 3, 0,
       0},
      {"joined inside a group that then loses more than its rows rebuild", 6, 3, 3, {4}, 4, {5}, 0, 1, 0},
      {"a later group without its rows after one that lost a packet", 6, 3, 4, {1}, 0, {3, 24, 25, 26}, 1, 0, 3},
  };
  for (const ReorderStartCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ReorderPackets packets = ReorderTestStream(kFecKindErasure, c.data, c.repair, c.groups, 100, c.stuffing);
    std::set<size_t> dropped = c.dropped;
    for (size_t i = 0; i < c.join; ++i) dropped.insert(i);
    const ReorderTestRun run = ReorderTestFeed(packets, dropped);
    EXPECT_EQ(run.restored, c.restored);
    EXPECT_EQ(run.failed, c.failed);
    EXPECT_EQ(run.unneeded, c.unneeded);
    if (c.failed == 0) {
      // Every data packet from the first one received on is handed on with the sender's bytes.
      std::vector<uint16_t> handed = ReorderTestDataOnly(run.out, packets);
      std::vector<uint16_t> sent = ReorderTestDataOnly(ReorderPackets(packets.begin() + ptrdiff_t(c.join), packets.end()),
                                                       packets);
      std::sort(handed.begin(), handed.end());
      for (uint16_t sequence : sent) EXPECT_TRUE(std::binary_search(handed.begin(), handed.end(), sequence)) << sequence;
      EXPECT_EQ(std::count(handed.begin(), handed.end(), uint16_t(0xDEAD)), 0);
    }
  }
}

// The send order of a queue of whole groups of size packets interleaved depth deep: a block of
// depth groups goes out member by member (depth 0: queue order).
std::vector<size_t> ReorderTestSendOrder(size_t count, size_t size, size_t depth) {
  std::vector<size_t> order;
  const size_t groups = std::max<size_t>(depth, 1);
  for (size_t start = 0; start < count; start += groups * size) {
    for (size_t member = 0; member < size; ++member) {
      for (size_t group = 0; group < groups; ++group) order.push_back(start + group * size + member);
    }
  }
  return order;
}

struct ReorderFirstLostCase {
  const char* name;
  int data, repair, groups, depth;
  uint16_t first;
  std::set<size_t> lost;  // positions in the send order
  uint64_t restored;
  int stray = 0;  // a packet this far below the stream's first number comes after its first packet
};

// The first datagrams sent are lost: the packets below the first to arrive, and their groups'
// repair packets, come after it. The block is rebuilt and handed on in the sender's order, as a
// decoder that buffers by the announced layout reads it; a packet far below the first ones (a
// previous stream's) is handed on, but no gap down to it is taken for groups lost.
TEST(PacketReorder, ABlockWhoseFirstDatagramsAreLostIsRebuiltInOrder) {
  const ReorderFirstLostCase cases[] = {
      {"queue order, the first two lost", 6, 3, 3, 0, 100, {0, 1}, 2},
      {"four deep, the first member of three groups lost", 6, 3, 8, 4, 100, {0, 1, 2}, 3},
      {"four deep across the wrap, three of the first group lost", 6, 3, 8, 4, 65520, {0, 4, 8}, 3},
      {"twenty deep groups of 64 and 10, the first ten datagrams lost", 64, 10, 20, 20, 0,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 10},
      {"four deep, a packet of an earlier stream after the first", 6, 3, 8, 4, 3000, {0, 1}, 2, 2000},
  };
  for (const ReorderFirstLostCase& c : cases) {
    SCOPED_TRACE(c.name);
    ReorderPackets packets = ReorderTestStream(kFecKindErasure, c.data, c.repair, c.groups, c.first, {}, 1000,
                                               uint8_t(c.depth));
    std::vector<size_t> order = ReorderTestSendOrder(packets.size(), size_t(c.data + c.repair), size_t(c.depth));
    std::set<size_t> dropped;
    for (size_t at : c.lost) dropped.insert(order[at]);
    const ReorderPackets sent = packets;
    if (c.stray > 0) {
      packets.push_back(ReorderTestPacket(uint16_t(c.first - c.stray), 0x50, {7}));
      order.insert(order.begin() + ptrdiff_t(c.lost.size()) + 1, packets.size() - 1);
    }
    const ReorderTestRun run = ReorderTestFeed(packets, dropped, order);
    EXPECT_EQ(run.restored, c.restored);
    EXPECT_EQ(run.failed, 0u);
    ReorderPackets stream;
    for (const auto& p : run.out) {
      if (GetLe16(p.data()) != uint16_t(c.first - c.stray) || c.stray == 0) stream.push_back(p);
    }
    EXPECT_EQ(ReorderTestDataOnly(stream, sent), ReorderTestDataOnly(sent, sent));
    EXPECT_EQ(run.out.size(), sent.size() + (c.stray > 0 ? 1u : 0u));
  }
}

TEST(PacketReorder, RowsAreChosenAmongAllThatArrivedWhenTheFirstOnesCannotRebuild) {
  // Groups of 64 data packets and 10 rows. Rows 0, 2 and 3 are singular for data packets 1, 4
  // and 36 (exp(c) summed pairwise to 0 over them), so with row 1 lost the first three rows that
  // arrived cannot rebuild those three; rows 0, 2 and 4 can.
  const ReorderPackets packets = ReorderTestStream(kFecKindErasure, 64, 10, 2, 7);
  const ReorderTestRun run = ReorderTestFeed(packets, {1, 4, 36, 65});
  EXPECT_EQ(run.restored, 3u);
  EXPECT_EQ(run.failed, 0u);
  EXPECT_EQ(ReorderTestDataOnly(run.out, packets), ReorderTestDataOnly(packets, packets));
  // With rows 1 and 4 to 9 lost as well, no three rows rebuild them: the group fails.
  const ReorderTestRun failed = ReorderTestFeed(packets, {1, 4, 36, 65, 68, 69, 70, 71, 72, 73});
  EXPECT_EQ(failed.restored, 0u);
  EXPECT_EQ(failed.failed, 1u);
}

// Over Zarp a flow's echo carries the metadata packet padded to the echo's size, ahead of the
// packet itself when the flow probes before its data goes. The repairs of the metadata's group
// still rebuild their losses with the sender's bytes: the echo's copy never stands in for it.
TEST(PacketReorder, AnEchosMetadataCopyBeforeThePacketLeavesRepairsWhole) {
  // Erasure groups of 6 data packets and 3 rows; the metadata opens the first group, whose data
  // packet 2 is lost.
  const ReorderPackets packets = ReorderTestStream(kFecKindErasure, 6, 3, 2, 100);
  const auto datagram = [](const std::vector<uint8_t>& packet, uint16_t number, ZarpQueuedTime queued) {
    std::vector<uint8_t> bytes(kZarpLongHeader, 0);
    ZarpWriteLongHeader(bytes.data(), number, queued);
    bytes.insert(bytes.end(), packet.begin(), packet.end());
    return bytes;
  };
  std::vector<std::vector<uint8_t>> datagrams;
  std::vector<uint8_t> padded = packets[0];
  padded.resize(padded.size() + 30, 0);
  datagrams.push_back(datagram(padded, 0, {}));
  for (size_t i = 0; i < packets.size(); ++i) {
    if (i != 2) datagrams.push_back(datagram(packets[i], uint16_t(i + 1), {1766000000, uint32_t(i)}));
  }
  ZarpDecoder zarp;
  ReorderPackets out;
  PacketReorder reorder([&](const uint8_t* p, size_t n) { out.emplace_back(p, p + n); }, 100);
  for (const auto& bytes : datagrams) {
    const ZarpDecoder::Result result = zarp.OnDatagram(bytes.data(), bytes.size());
    if (result.packet) reorder.OnPacket(result.packet, result.packetLength, 0);
  }
  reorder.Flush();
  EXPECT_EQ(reorder.Restored(), 1u);
  EXPECT_EQ(ReorderTestDataOnly(out, packets), ReorderTestDataOnly(packets, packets));
}

}  // namespace

// Every way a valid stream's sequence numbers can move, at the rates where a second of Zarp
// re-sends spans thousands of numbers (about 9400 a second at 100 Mbit/s), over the 16-bit wrap:
// runs of packets arrive at their times (hold 100 ms) and come out in the order a decoder wants
// them. A re-send that comes after a gap it left was given up is handed on late; one still
// awaited fills its gap; nothing held for a gap is given up early because of far numbers; a new
// sender's numbers are followed once they go on while nothing comes near the old ones.
TEST(PacketReorder, PlacesEverySequenceNumberAValidStreamSends) {
  struct Run {
    uint16_t first;
    int count;
    uint32_t ms;
    uint8_t id = 3;
    int step = 1;
  };
  struct Case {
    const char* name;
    std::vector<Run> arrivals;
    std::vector<std::pair<uint16_t, int>> handedOn;  // runs of sequence numbers, in order
  };
  const Case cases[] = {
      // 100 is given up at 200 ms; 19995 is still awaited when the re-send of 100 comes, 19900
      // numbers after it (2.1 s at 100 Mbit/s).
      {"a re-send late by more than a quarter of the numbers",
       {{0, 100, 0}, {101, 19894, 0}, {19996, 5, 200}, {100, 1, 250}, {19995, 1, 260}, {20001, 5, 270}},
       {{0, 100}, {101, 19894}, {100, 1}, {19995, 11}}},
      {"re-sends late by that much, several together",
       {{0, 10, 0}, {15, 19980, 0}, {19996, 5, 200}, {10, 5, 250}, {19995, 1, 260}, {20001, 5, 270}},
       {{0, 10}, {15, 19980}, {10, 5}, {19995, 11}}},
      // Both paths were out for 500 ms; the re-sends of what they lost come first, together, past
      // the hold: the first fills the gap, the others follow it late.
      {"the re-sends after an outage, ahead of the stream",
       {{0, 50, 0}, {60, 20000, 0}, {50, 10, 500}, {20060, 10, 510}},
       {{0, 51}, {60, 20000}, {51, 9}, {20060, 10}}},
      {"a re-send late by almost half the numbers",
       {{0, 10, 0}, {11, 32740, 0}, {32752, 5, 200}, {10, 1, 250}, {32751, 1, 260}},
       {{0, 10}, {11, 32740}, {10, 1}, {32751, 6}}},
      {"a re-send late across the wrap",
       {{50000, 10, 0}, {50011, 20000, 0}, {4476, 5, 200}, {50010, 1, 250}, {4475, 1, 260}},
       {{50000, 10}, {50011, 20000}, {50010, 1}, {4475, 6}}},
      // The slower path's packets come 50 ms after the faster one's, over the wrap.
      {"two flows, one slower",
       {{65000, 1000, 0, 3, 2}, {65001, 1000, 50, 3, 2}},
       {{65000, 2000}}},
      {"the sender opened again: a new id, the numbers going on",
       {{0, 5, 0}, {6, 4, 0}, {10, 10, 10, 2}},
       {{0, 5}, {6, 4}, {10, 10}}},
      {"a new sender process: the same id, numbers far behind",
       {{30000, 10, 0}, {5001, 5, 10}, {5000, 1, 20}, {5006, 5, 300}},
       {{30000, 10}, {5000, 11}}},
      {"a new sender process: the same id, numbers far ahead",
       {{1000, 10, 0}, {20000, 5, 10}, {20005, 5, 300}},
       {{1000, 10}, {20000, 10}}},
      // The numbers jump at 10 ms and go on; 20005 is still awaited when the re-send of 50, from
      // before the outage, comes.
      {"an outage jumps the numbers ahead, then re-sends from before it come",
       {{0, 50, 0}, {51, 49, 0}, {20000, 5, 10}, {20006, 4, 220}, {50, 1, 230}, {20005, 1, 240}, {20010, 10, 250}},
       {{0, 50}, {51, 49}, {20000, 5}, {50, 1}, {20005, 15}}},
      {"a lone number far ahead that nothing follows",
       {{0, 10, 0}, {30000, 1, 10}, {10, 10, 20}},
       {{0, 20}}},
  };
  for (const Case& k : cases) {
    ReorderPackets out;
    PacketReorder reorder([&](const uint8_t* p, size_t n) { out.emplace_back(p, p + n); }, 100);
    for (const Run& run : k.arrivals) {
      for (int i = 0; i < run.count; ++i) {
        const std::vector<uint8_t> packet = ReorderTestPacket(uint16_t(run.first + i * run.step), 0x50, {1}, run.id);
        reorder.OnPacket(packet.data(), packet.size(), run.ms);
      }
    }
    reorder.Flush();
    std::vector<uint16_t> expected;
    for (const auto& [first, count] : k.handedOn) {
      for (int i = 0; i < count; ++i) expected.push_back(uint16_t(first + i));
    }
    const std::vector<uint16_t> got = ReorderTestSequences(out);
    EXPECT_EQ(got.size(), expected.size()) << k.name;
    const auto differ = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
    EXPECT_TRUE(differ.first == got.end() && differ.second == expected.end())
        << k.name << ": first difference at position " << (differ.first - got.begin()) << ": "
        << (differ.first == got.end() ? -1 : int(*differ.first)) << " instead of "
        << (differ.second == expected.end() ? -1 : int(*differ.second));
  }
}
