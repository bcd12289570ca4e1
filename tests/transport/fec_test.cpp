/*
 * Checks forward error correction from the stored mode text down to rebuilt packets. The settings
 * tests load a mode from an in-memory store and read the global layout and the log. The send tests
 * write that layout directly, open the layer, queue packets and take apart what the fake transport
 * recorded. Small table-free field functions and a linear solver give a second answer beside the
 * decoder's, so an error in the production tables can't hide itself. The receive tests feed the
 * decoder by hand with malformed, surplus or conflicting input. The layout is global, so a test
 * sets it before opening the layer and the settings fixture resets it afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "TransportTestSupport.h"
#include "common/LogCapture.h"
#include "common/MemoryProfile.h"
#include "framework/xml/Profile.h"
#include "transport/FecGroup.h"
#include "transport/FecLayout.h"
#include "transport/FecRestore.h"
#include "transport/GaloisField.h"

namespace {

const uint8_t kFecTestPayload[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// GF(2^8) by shift and add, with no tables: the test's own arithmetic for its decoder.
uint8_t FecTestMul(uint8_t a, uint8_t b) {
  // x is wider than a byte so that bit 8 survives the shift and can be tested. For 0x80 times 2, x
  // becomes 0x100, is reduced with 0x11D to 0x1D, and bit 1 of b adds it to the product.
  unsigned product = 0, x = a;
  for (int bit = 0; bit < 8; ++bit) {
    if (b & (1 << bit)) product ^= x;
    x <<= 1;
    if (x & 0x100) x ^= 0x11D;
  }
  return uint8_t(product);
}

// Powers of 2 repeat after 255 steps, so the exponent is reduced first: row 9, column 63 gives
// 567, which is 57 after reduction.
uint8_t FecTestPow2(int e) {
  uint8_t value = 1;
  for (int i = 0; i < e % 255; ++i) value = FecTestMul(value, 2);
  return value;
}

// Tries each nonzero byte until the product is 1. Zero has no inverse and gives 0; the solver
// passes a pivot it has already found to be nonzero.
uint8_t FecTestInv(uint8_t a) {
  for (int b = 1; b < 256; ++b) {
    if (FecTestMul(a, uint8_t(b)) == 1) return uint8_t(b);
  }
  return 0;
}

// The wire as the fake transport took it.
struct FecTestWire {
  // Whole packets with their transport header, because the repair bytes are computed over header
  // and payload together.
  std::map<uint16_t, std::vector<uint8_t>> data;  // by sequence number
  // Here the transport header is cut off, so offsets count from the repair head.
  std::vector<std::vector<uint8_t>> repairs;      // payloads of type 249 / 254
};

// Whatever is not a repair goes into data, the metadata packet included, since it is a member of
// the first group.
FecTestWire FecTestSplit(const std::vector<std::vector<uint8_t>>& packets) {
  FecTestWire wire;
  for (const auto& packet : packets) {
    const TransportHeader header = HeaderOf(packet);
    if (header.type == kPacketTypeErasureRepair || header.type == kPacketTypeXorRepair) {
      wire.repairs.emplace_back(packet.begin() + kTransportHeaderSize, packet.end());
    } else {
      wire.data[header.sequence] = packet;
    }
  }
  return wire;
}

// Solves a group from the wire layout alone: the data packets kept (by index in the group) and the
// repair payloads kept; the rebuilt packets by index, or empty when the rows are singular.
std::map<int, std::vector<uint8_t>> FecTestSolve(int k, const std::map<int, std::vector<uint8_t>>& kept,
                                                  const std::vector<std::vector<uint8_t>>& repairs, bool* singular) {
  *singular = false;
  // The slot length L sits in bytes 4 and 5 of a repair and is taken from the first one, so the
  // rows passed in must belong to one group.
  const int L = repairs.empty() ? 0 : GetLe16(repairs[0].data() + 4);
  std::vector<int> missing;
  for (int i = 0; i < k; ++i) {
    // Ascending order fixes the meaning of the matrix columns: column x stands for packet
    // missing[x], and the result is read back the same way.
    if (!kept.count(i)) missing.push_back(i);
  }
  const int m = int(missing.size());
  // Nothing to solve also returns an empty map, so callers tell it from a singular group by the
  // flag.
  if (m == 0) return {};
  // For each repair row j: sum over missing c of exp(j c) x_c = row_j - sum over kept c of exp(j c) slot_c.
  std::vector<std::vector<uint8_t>> a(size_t(m), std::vector<uint8_t>(size_t(m), 0));
  std::vector<std::vector<uint8_t>> rhs(size_t(m), std::vector<uint8_t>(size_t(L), 0));
  // One equation is taken per missing packet, so at least m repairs are needed and further ones
  // are not used.
  for (int r = 0; r < m; ++r) {
    const auto& repair = repairs[size_t(r)];
    // The row number comes from the repair itself, not from its place in the list, because the
    // rows that arrive may be 1, 3 and 4.
    const int j = repair[3];
    for (int i = 0; i < L; ++i) rhs[size_t(r)][size_t(i)] = repair[size_t(6 + i)];
    for (const auto& [c, packet] : kept) {
      // A slot is the packet length in two bytes, low byte first, then the packet, then zeros up
      // to L. The zeros let packets of different lengths share one equation, and the length lets
      // the padding be cut off again.
      std::vector<uint8_t> slot(size_t(L), 0);
      slot[0] = uint8_t(packet.size());
      slot[1] = uint8_t(packet.size() >> 8);
      std::copy(packet.begin(), packet.end(), slot.begin() + 2);
      const uint8_t coefficient = FecTestPow2(j * c);
      // Subtraction is XOR in this field, so this removes a kept packet's share and leaves the sum
      // over the missing ones.
      for (int i = 0; i < L; ++i) rhs[size_t(r)][size_t(i)] ^= FecTestMul(coefficient, slot[size_t(i)]);
    }
    for (int x = 0; x < m; ++x) a[size_t(r)][size_t(x)] = FecTestPow2(j * missing[size_t(x)]);
  }
  for (int col = 0; col < m; ++col) {
    // The diagonal entry may be zero after earlier columns were cleared, so a lower row with a
    // nonzero entry is looked for and swapped in.
    int pivot = col;
    while (pivot < m && a[size_t(pivot)][size_t(col)] == 0) ++pivot;
    if (pivot == m) {
      *singular = true;
      // No remaining row has a nonzero entry in this column: the rows depend on each other and the
      // packets can't be told apart.
      return {};
    }
    std::swap(a[size_t(pivot)], a[size_t(col)]);
    std::swap(rhs[size_t(pivot)], rhs[size_t(col)]);
    // Scaling the pivot to 1 lets the entry itself serve as the factor when the column is cleared
    // from the other rows.
    const uint8_t scale = FecTestInv(a[size_t(col)][size_t(col)]);
    for (auto& v : a[size_t(col)]) v = FecTestMul(scale, v);
    for (auto& v : rhs[size_t(col)]) v = FecTestMul(scale, v);
    // Rows above the pivot are cleared as well as those below, so no back substitution is needed
    // and row x ends up holding the slot of missing[x].
    for (int r = 0; r < m; ++r) {
      // Copied by value because the loop below overwrites this very entry with zero while the
      // factor is still needed.
      const uint8_t f = a[size_t(r)][size_t(col)];
      if (r == col || f == 0) continue;
      for (int x = 0; x < m; ++x) a[size_t(r)][size_t(x)] ^= FecTestMul(f, a[size_t(col)][size_t(x)]);
      for (int i = 0; i < L; ++i) rhs[size_t(r)][size_t(i)] ^= FecTestMul(f, rhs[size_t(col)][size_t(i)]);
    }
  }
  std::map<int, std::vector<uint8_t>> rebuilt;
  for (int x = 0; x < m; ++x) {
    const auto& slot = rhs[size_t(x)];
    // The rebuilt slot opens with the packet's length; the bytes after the packet are padding and
    // are dropped.
    const int length = slot[0] | (slot[1] << 8);
    rebuilt[missing[size_t(x)]] = std::vector<uint8_t>(slot.begin() + 2, slot.begin() + 2 + length);
  }
  return rebuilt;
}

// Points the global profile section at a private store, so a test decides which keys exist when
// the settings are loaded.
class FecSettings : public ::testing::Test {
 protected:
  void SetUp() override { g_ProfSect.Attach(&store_, "KV_HD_ENCODER", nullptr); }
  void TearDown() override {
    // The layout outlives the fixture and would carry the last mode into later tests; the section
    // must be detached before store_ is destroyed.
    ResetFecLayoutForTest();
    g_ProfSect.Attach(nullptr, nullptr, nullptr);
  }
  MemoryProfile store_;
};

// One stored mode with the layout and log line it must give. A null distance or packets leaves
// that key out of the store, which is different from storing 0.
struct FecModeCase {
  const char* fec;
  const char* distance;  // mode 31's keys, or null
  const char* packets;
  int kind, data, repair, depth;
  const char* logLine;  // a line the load writes, or null
};

// Loads each mode and compares the whole layout. When a mode is off or refused, the group sizes
// and also the depth must be 0, although ShuffleMaxIndex is stored as 4.
TEST_F(FecSettings, ModesGiveTheirGroupsAndBadSizesSwitchErrorCorrectionOff) {
  // Data and repair packets together may not exceed 256: 200 and 57 make 257 and switch correction
  // off, while mode 31 without keys gives 64 and 128. Mode 1004002 splits into 4 data and 2 repair
  // packets, and 2 of 6 is the logged overhead of 33%.
  const FecModeCase cases[] = {
      {"0", nullptr, nullptr, 0, 0, 0, 0, "3 FEC : FEC settings: FEC_P_Enable=0,FEC_Packets=0,FEC_Distance=0,ShuffleMaxIndex=0"},
      {"5", nullptr, nullptr, 1, 9, 1, 4, "3 FEC : FEC settings: FEC_P_Enable=1,FEC_Packets=1,FEC_Distance=9,ShuffleMaxIndex=4"},
      {"11", nullptr, nullptr, 1, 1, 1, 4, nullptr},
      {"1", nullptr, nullptr, 1, 99, 1, 4, nullptr},
      {"12", nullptr, nullptr, 2, 64, 2, 4, nullptr},
      {"24", nullptr, nullptr, 2, 64, 10, 4, nullptr},
      {"30", nullptr, nullptr, 2, 64, 48, 4, nullptr},
      {"31", nullptr, nullptr, 2, 64, 128, 4, nullptr},
      {"31", "10", "3", 2, 10, 3, 4, nullptr},
      {"31", "0", "3", 0, 0, 0, 0, "5 FEC : ERROR: FEC size is limited to 256 packets: v=31 (data packets=0) (fec packets=3)"},
      {"31", "300", "3", 0, 0, 0, 0, nullptr},
      {"31", "200", "57", 0, 0, 0, 0, nullptr},
      {"1004002", nullptr, nullptr, 2, 4, 2, 4,
       "4 FEC : NON-standard FEC was detected v=1004002 (data packets=4) (fec packets=2) overhead=33%"},
      {"1200100", nullptr, nullptr, 0, 0, 0, 0,
       "5 FEC : ERROR: FEC size is limited to 256 packets: v=1200100 (data packets=200) (fec packets=100)"},
      {"32", nullptr, nullptr, 0, 0, 0, 0, "5 FEC : ERROR: FEC size is limited to 256 packets: v=32 (data packets=0) (fec packets=32)"},
      {"-1", nullptr, nullptr, 0, 0, 0, 0, nullptr},
  };
  for (const FecModeCase& c : cases) {
    SCOPED_TRACE(std::string("FEC=") + c.fec + " " + (c.distance ? c.distance : "") + "/" + (c.packets ? c.packets : ""));
    // Without this, the distance and packet keys of one row would still be stored for the next.
    store_.Clear();
    g_ProfSect.SetString("FEC", c.fec);
    g_ProfSect.SetString("ShuffleMaxIndex", "4");
    if (c.distance) g_ProfSect.SetString("FEC_Distance", c.distance);
    if (c.packets) g_ProfSect.SetString("FEC_Packets", c.packets);
    LogCapture log;
    LoadFecSettings();
    EXPECT_EQ(g_FecLayout.kind.load(), c.kind);
    EXPECT_EQ(g_FecLayout.dataPackets.load(), c.data);
    EXPECT_EQ(g_FecLayout.repairPackets.load(), c.repair);
    EXPECT_EQ(g_FecLayout.groupSize.load(), c.data + c.repair);
    EXPECT_EQ(g_FecLayout.interleaveDepth.load(), c.depth);
    if (c.logLine) {
      EXPECT_EQ(log.Count(c.logLine), 1) << testing::PrintToString(log.Lines());
    }
  }
}

// A stored mode the encoder does not use as written is said once, with the text and the mode in use:
// past 32 bits it is no mode at all (off), never the mode its low 32 bits would name.
TEST_F(FecSettings, AModeNotUsedAsWrittenIsSaidOnceWithTheModeInUse) {
  // 4294967297 is 2^32 + 1, so cutting it to 32 bits would give mode 1, which is a working XOR
  // mode; the row expects off instead. The texts 0x10 and 024 are used as 16 and 20, each with a
  // line saying so.
  const struct {
    const char* fec;
    int kind, data;
    const char* line;
  } cases[] = {
      {"4294967297", 0, 0,
       "4 PROF: FEC \"4294967297\" is outside 32 bits (-2147483648 to 2147483647): the default 0 used"},
      {"0x10", 2, 8, "4 PROF: FEC \"0x10\" reads as a hexadecimal number: 16 used"},
      {"024", 2, 48, "4 PROF: FEC \"024\" has a leading 0 and reads as an octal number: 20 used"},
      {"40", 0, 0,
       "4 FEC : FEC \"40\" is not an error-correction mode (0 to 31, or 1DDDRRR: DDD data and RRR repair packets, 2 "
       "or more each and 256 at most together): 0 (off) used"},
      {"24", 2, 64, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("FEC=") + c.fec);
    store_.Clear();
    g_ProfSect.SetString("FEC", c.fec);
    LogCapture log;
    LoadFecSettings();
    // The second load sees the same text and must add no line, because the lists compared below
    // hold one entry at most.
    LoadFecSettings();
    EXPECT_EQ(g_FecLayout.kind.load(), c.kind);
    EXPECT_EQ(g_FecLayout.dataPackets.load(), c.data);
    // The complaint may come from the profile reader or from the mode check, so both prefixes are
    // gathered. The quote in the second keeps the ordinary settings line out.
    std::vector<std::string> lines = log.Starting("4 PROF: ");
    for (const std::string& line : log.Starting("4 FEC : FEC \"")) lines.push_back(line);
    EXPECT_EQ(lines, c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
  }
}

// The depth travels in one byte of the metadata packet: a stored depth beyond it is clamped, one
// below 0 or no number at all means no interleaving, and the log says which; a value beyond the
// integers is never read as what it wraps to.
TEST_F(FecSettings, AnInterleaveDepthOutsideZeroTo255IsClampedOrRefusedAndSaid) {
  struct DepthCase {
    const char* stored;
    int depth;
    const char* logLine;  // null: none but the settings line
  };
  // 4294967297 would wrap to 1 in 32 bits and the twenty nines don't fit 64 bits either; both must
  // end at 255, as 256 does.
  const DepthCase cases[] = {
      {"20", 20, nullptr},
      {"255", 255, nullptr},
      {" 7 ", 7, nullptr},
      {"", 0, nullptr},
      {"256", 255, "4 FEC : ShuffleMaxIndex 256 is above 255, the most the decoder can be told: interleave depth 255"},
      {"4294967297", 255,
       "4 FEC : ShuffleMaxIndex 4294967297 is above 255, the most the decoder can be told: interleave depth 255"},
      {"99999999999999999999", 255,
       "4 FEC : ShuffleMaxIndex 99999999999999999999 is above 255, the most the decoder can be told: interleave "
       "depth 255"},
      {"-3", 0, "4 FEC : ShuffleMaxIndex -3 is below 0: no interleaving"},
      {"5x", 0, "5 FEC : ShuffleMaxIndex \"5x\" is not a whole number of groups: no interleaving"},
      {"deep", 0, "5 FEC : ShuffleMaxIndex \"deep\" is not a whole number of groups: no interleaving"},
  };
  for (const DepthCase& c : cases) {
    SCOPED_TRACE(std::string("ShuffleMaxIndex=\"") + c.stored + "\"");
    store_.Clear();
    // A standard mode that logs nothing beyond its settings line, so another line can come from
    // the depth alone.
    g_ProfSect.SetString("FEC", "24");
    g_ProfSect.SetString("ShuffleMaxIndex", c.stored);
    LogCapture log;
    LoadFecSettings();
    EXPECT_EQ(g_FecLayout.interleaveDepth.load(), c.depth);
    EXPECT_EQ(log.Count("3 FEC : FEC settings: FEC_P_Enable=2,FEC_Packets=10,FEC_Distance=64,ShuffleMaxIndex=" +
                        std::to_string(c.depth)),
              1);
    // The total is checked too, so an unexpected extra warning fails the row even when the
    // expected one is there.
    EXPECT_EQ(log.Lines().size(), c.logLine ? 2u : 1u) << testing::PrintToString(log.Lines());
    if (c.logLine) {
      EXPECT_EQ(log.Count(c.logLine), 1) << testing::PrintToString(log.Lines());
    }
  }
}

// The first ten powers pin the polynomial: 0x80 doubled is 0x100, which 0x11D reduces to 0x1D, and
// doubling that gives 0x3A. Products are then compared with the table-free multiplication for each
// nonzero a and seven values of b.
TEST(GaloisField, TablesFollowThePolynomialAndEveryInverseHolds) {
  const uint8_t expected[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1D, 0x3A};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(GfExp(i), expected[i]) << i;
  EXPECT_EQ(GfExp(255), 1);
  EXPECT_EQ(GfInv(1), 1);
  // Zero has no logarithm; 255 lies outside the real exponents 0 to 254 and marks it.
  EXPECT_EQ(GfLog(0), 255);
  for (int a = 1; a < 256; ++a) {
    EXPECT_EQ(GfMul(uint8_t(a), GfInv(uint8_t(a))), 1) << a;
    EXPECT_EQ(GfExp(GfLog(uint8_t(a))), a);
    for (int b = 0; b < 256; b += 37) EXPECT_EQ(GfMul(uint8_t(a), uint8_t(b)), FecTestMul(uint8_t(a), uint8_t(b)));
  }
  // Zero needs its own case: adding logarithms would treat it as exponent 255, which equals 1, and
  // the product would come out as 7.
  EXPECT_EQ(GfMul(0, 7), 0);
}

// Error correction through the real queue and the fake transport. Every stream opens with its
// metadata packet, the first member of the first group.
class FecSendLayer : public SendLayerTest {
 protected:
  void SetUp() override {
    SendLayerTest::SetUp();
    transport_.keepMeta = true;
  }
  // Sets the layout without going through the stored settings. It is called before Open(), and
  // groupSize has to stay the sum of data and repair.
  void UseFec(int kind, int data, int repair, int depth = 0) {
    g_FecLayout.kind.store(kind);
    g_FecLayout.dataPackets.store(data);
    g_FecLayout.repairPackets.store(repair);
    g_FecLayout.groupSize.store(data + repair);
    g_FecLayout.interleaveDepth.store(depth);
  }
  // Queues count packets of pseudo-random lengths up to the maximum payload; their payloads.
  std::vector<std::vector<uint8_t>> SendPackets(int count, uint32_t seed, int shortest = 1) {
    std::mt19937 random(seed);
    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < count; ++i) {
      // The length runs from shortest to the maximum payload, both included: with 1 and 276 it is
      // 1 + r % 276. The generator's output is fixed by the seed, so a failing run can be
      // repeated.
      const int length = shortest + int(random() % uint32_t(GetMaxPayload() - shortest + 1));
      std::vector<uint8_t> payload(size_t(length), 0);
      for (auto& byte : payload) byte = uint8_t(random());
      // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns
      // a value.
      EXPECT_EQ(SendPack(payload.data(), length, 0x50, 1000 + uint32_t(i)), 1);
      sent.push_back(payload);
    }
    return sent;
  }
};

TEST_F(FecSendLayer, XorRepairCarriesTheParityOfItsGroup) {
  UseFec(kFecKindXor, 2, 1);
  Open();
  // Room is kept so that a repair of the largest packet still fits. A payload of 979 makes a
  // packet of 987, and its repair takes 8 + 5 + 987 = 1000 bytes.
  EXPECT_EQ(GetMaxPayload(), 1000 - 8 - 13);
  const std::vector<uint8_t> a(92, 0xA5), b(52, 0x3C);  // packets of 100 and 60 bytes
  ASSERT_EQ(SendPack(a.data(), 1, 0x50, 9), 1);  // closes the metadata's group
  ASSERT_EQ(SendPack(a.data(), int(a.size()), 0x50, 10), 1);
  ASSERT_EQ(SendPack(b.data(), int(b.size()), 0x51, 11), 1);
  // Two groups of three: metadata, filler and repair, then a, b and their repair.
  ASSERT_TRUE(transport_.WaitForCount(6));
  const auto packets = transport_.Packets();
  ASSERT_EQ(packets.size(), 6u);
  EXPECT_EQ(HeaderOf(packets[2]).type, kPacketTypeXorRepair);
  const TransportHeader header = HeaderOf(packets[5]);
  EXPECT_EQ(header.type, kPacketTypeXorRepair);
  // A repair takes the time stamp of the group's last data packet and the next sequence number
  // after it.
  EXPECT_EQ(header.timeStamp, 11u);
  EXPECT_EQ(header.sequence, uint16_t(HeaderOf(packets[4]).sequence + 1));
  // The transport header, a 5-byte repair head and as many parity bytes as the longer packet has.
  ASSERT_EQ(packets[5].size(), size_t(8 + 105));
  const uint8_t* repair = packets[5].data() + 8;
  EXPECT_EQ(GetLe16(repair), HeaderOf(packets[3]).sequence);
  EXPECT_EQ(repair[2], 2);
  // 100 ^ 60 is 88; a receiver that holds the 60-byte packet gets the lost length back as 88 ^ 60
  // = 100.
  EXPECT_EQ(GetLe16(repair + 3), 100 ^ 60);
  for (size_t i = 0; i < 100; ++i) {
    // The parity covers the packets from their first header byte, and the shorter one counts as
    // zeros from byte 60 on.
    const uint8_t expected = uint8_t(packets[3][i] ^ (i < 60 ? packets[4][i] : 0));
    ASSERT_EQ(repair[5 + i], expected) << i;
  }
}

TEST_F(FecSendLayer, ErasureRowZeroIsTheXorOfTheSlots) {
  UseFec(kFecKindErasure, 2, 2);
  Open();
  // The largest payload is 976: its packet of 984 bytes, with 2 length bytes, a 6-byte head and
  // the 8-byte header, makes a repair of exactly 1000.
  EXPECT_EQ(GetMaxPayload(), 1000 - 8 - 16);
  const std::vector<uint8_t> a(2, 0x11), b(22, 0x22);  // packets of 10 and 30 bytes
  ASSERT_EQ(SendPack(a.data(), 1, 0x50, 9), 1);  // closes the metadata's group
  ASSERT_EQ(SendPack(a.data(), int(a.size()), 0x50, 10), 1);
  ASSERT_EQ(SendPack(b.data(), int(b.size()), 0x50, 10), 1);
  ASSERT_TRUE(transport_.WaitForCount(8));
  auto packets = transport_.Packets();
  // Drops the first group: metadata, filler and their two repairs.
  packets.erase(packets.begin(), packets.begin() + 4);
  for (int j = 0; j < 2; ++j) {
    const auto& repair = packets[size_t(2 + j)];
    EXPECT_EQ(HeaderOf(repair).type, kPacketTypeErasureRepair);
    // The longer packet of 30 bytes plus its 2 length bytes gives L = 32, and the 6-byte head
    // brings the payload to 38.
    ASSERT_EQ(repair.size(), size_t(8 + 38));
    EXPECT_EQ(repair[8 + 2], 2);
    EXPECT_EQ(repair[8 + 3], j);
    EXPECT_EQ(GetLe16(repair.data() + 8 + 4), 32);
  }
  std::vector<uint8_t> xorOfSlots(32, 0);
  for (int p = 0; p < 2; ++p) {
    // In row 0 each coefficient is 2^0 = 1, so the row is a plain XOR. The low length byte becomes
    // 10 ^ 30 = 20; the high one stays 0 for packets under 256 bytes.
    xorOfSlots[0] ^= uint8_t(packets[size_t(p)].size());
    for (size_t i = 0; i < packets[size_t(p)].size(); ++i) xorOfSlots[2 + i] ^= packets[size_t(p)][i];
  }
  EXPECT_EQ(std::vector<uint8_t>(packets[2].begin() + 14, packets[2].end()), xorOfSlots);
}

// With one data packet per group the repair is an exact copy, header included. It therefore uses
// up no sequence number, and the pairs are numbered one apart.
TEST_F(FecSendLayer, OneDataPacketPerGroupSendsEveryPacketTwice) {
  UseFec(kFecKindXor, 1, 1);
  Open();
  ASSERT_EQ(SendPack(kFecTestPayload, 5, 0x50, 10), 1);
  ASSERT_EQ(SendPack(kFecTestPayload, 3, 0x51, 11), 1);
  ASSERT_TRUE(transport_.WaitForCount(6));
  const auto packets = transport_.Packets();
  ASSERT_EQ(packets.size(), 6u);
  EXPECT_EQ(HeaderOf(packets[0]).type, kPacketTypeMeta);
  for (size_t i = 0; i < 6; i += 2) EXPECT_EQ(packets[i], packets[i + 1]) << i;
  EXPECT_EQ(HeaderOf(packets[2]).sequence, uint16_t(HeaderOf(packets[0]).sequence + 1));
  EXPECT_EQ(HeaderOf(packets[4]).sequence, uint16_t(HeaderOf(packets[0]).sequence + 2));
}

// Index 0 of a group is the metadata packet, so a case that loses it checks that metadata can be
// rebuilt too.
struct FecLossCase {
  int data, repair;
  std::vector<int> lostData;   // indices in the group
  std::vector<int> keptRows;   // repair rows that arrive
  bool singular;
};

// Every lost data packet of a group, rebuilt by the test's own decoder and by FecRestore.
TEST_F(FecSendLayer, LostPacketsAreRebuiltOrTheRowsAreSingular) {
  // In the fifth case rows 0 and 5 see columns 7 and 58 alike: 5 * 58 = 290 reduces to 35, which
  // is also 5 * 7. In the sixth, rows 0, 1 and 3 are dependent because 2^18 ^ 2^50 ^ 2^53 = 0x2D ^
  // 0x05 ^ 0x28 = 0. Consecutive rows such as 7, 8 and 9 can always be solved.
  const FecLossCase cases[] = {
      {4, 2, {1}, {0, 1}, false},
      {4, 2, {0, 3}, {0, 1}, false},
      {8, 5, {2, 4, 6}, {1, 3, 4}, false},
      {64, 10, {0, 9, 17, 30, 31, 32, 40, 50, 62, 63}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false},
      {64, 32, {7, 58}, {0, 5}, true},
      {64, 5, {18, 50, 53}, {0, 1, 3}, true},
      {16, 10, {3, 4, 5}, {7, 8, 9}, false},
  };
  int caseNumber = 0;
  for (const FecLossCase& c : cases) {
    SCOPED_TRACE(caseNumber++);
    // Each case needs a fresh stream under its own layout, so the layer is closed before the
    // layout changes, and keepMeta is set again after the reset.
    NET_LayerClose();
    transport_.Reset();
    transport_.keepMeta = true;
    transport_.payload.store(300);
    UseFec(kFecKindErasure, c.data, c.repair);
    Open();
    // With the metadata as member 0, data - 1 packets fill exactly one group and bring out its
    // repairs.
    const auto sent = SendPackets(c.data - 1, uint32_t(caseNumber));  // after the metadata
    ASSERT_TRUE(transport_.WaitForCount(size_t(c.data + c.repair)));
    const FecTestWire wire = FecTestSplit(transport_.Packets());
    ASSERT_EQ(wire.repairs.size(), size_t(c.repair));
    const uint16_t first = GetLe16(wire.repairs[0].data());
    std::map<int, std::vector<uint8_t>> kept;
    for (int i = 0; i < c.data; ++i) {
      if (std::find(c.lostData.begin(), c.lostData.end(), i) == c.lostData.end()) {
        // The index is added in 16 bits, so a group that runs past sequence 65535 is still found.
        kept[i] = wire.data.at(uint16_t(first + i));
      }
    }
    std::vector<std::vector<uint8_t>> rows;
    for (int j : c.keptRows) rows.push_back(wire.repairs[size_t(j)]);

    bool singular = false;
    const auto rebuilt = FecTestSolve(c.data, kept, rows, &singular);
    EXPECT_EQ(singular, c.singular);

    FecErasureDecoder decoder;
    for (const auto& [index, packet] : kept) ASSERT_TRUE(decoder.AddReceived(packet.data(), int(packet.size()), index));
    int full = 0;
    for (const auto& row : rows) full = decoder.AddRepair(row.data(), int(row.size()));
    EXPECT_EQ(full, 1);
    // The decoder reports a failed inversion on standard error, which is captured here so the
    // singular cases can look for the message.
    testing::internal::CaptureStderr();
    const int restored = decoder.Restore(c.data);
    const std::string errors = testing::internal::GetCapturedStderr();
    if (c.singular) {
      EXPECT_EQ(restored, 0);
      EXPECT_NE(errors.find("InvertMatrix_FEC_Erasure ERROR"), std::string::npos) << errors;
      continue;
    }
    EXPECT_EQ(restored, int(c.lostData.size()));
    for (int index : c.lostData) {
      const auto& original = wire.data.at(uint16_t(first + index));
      uint8_t buffer[kFecSlotPacketMax];
      const int length = decoder.RestoreGet(buffer, index);
      EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + length), original) << index;
      EXPECT_EQ(rebuilt.at(index), original) << index;
      // The metadata packet was not queued by the test, so it has no entry in sent, and the others
      // sit one place lower there.
      if (index > 0) {
        EXPECT_EQ(std::vector<uint8_t>(original.begin() + 8, original.end()), sent[size_t(index - 1)]);
      }
    }
  }
}

// Interleaving sends member m of every group of a block before member m + 1: a burst as long as
// the depth takes one packet of each group, which its XOR packet rebuilds.
TEST_F(FecSendLayer, InterleavedXorGroupsSurviveABurstAsLongAsTheDepth) {
  // Eight groups of ten make a block of 80 packets. The 143 packets sent below and the metadata
  // fill the 72 data places of two blocks.
  UseFec(kFecKindXor, 9, 1, 8);
  transport_.payload.store(200);
  Open();
  // A pass sends while a whole block is queued: the second block brings the first one out.
  const auto sent = SendPackets(9 * 8 * 2 - 1, 7);
  ASSERT_TRUE(transport_.WaitForCount(80));
  auto packets = transport_.Packets();
  packets.resize(80);
  // The burst: 8 packets in a row from the middle of the block.
  std::set<uint16_t> lost;
  // Position p holds member p / 8 of group p % 8. Positions 20 to 23 are member 2 of groups 4 to
  // 7, and 24 to 27 are member 3 of groups 0 to 3, so each group loses one packet.
  for (size_t i = 20; i < 28; ++i) lost.insert(HeaderOf(packets[i]).sequence);
  std::map<uint16_t, std::vector<uint8_t>> arrived;
  std::vector<std::vector<uint8_t>> repairs;
  for (size_t i = 0; i < packets.size(); ++i) {
    if (i >= 20 && i < 28) continue;
    if (HeaderOf(packets[i]).type == kPacketTypeXorRepair) {
      repairs.emplace_back(packets[i].begin() + 8, packets[i].end());
    } else {
      arrived[HeaderOf(packets[i]).sequence] = packets[i];
    }
  }
  int rebuilt = 0;
  for (const auto& repair : repairs) {
    const uint16_t first = GetLe16(repair.data());
    // Starts from the parity bytes, which are as long as the group's longest packet; XORing in the
    // eight that arrived leaves the lost one.
    std::vector<uint8_t> packet(repair.begin() + 5, repair.end());
    uint16_t length = GetLe16(repair.data() + 3);
    int missing = -1;
    for (int i = 0; i < repair[2]; ++i) {
      const auto found = arrived.find(uint16_t(first + i));
      if (found == arrived.end()) {
        ASSERT_EQ(missing, -1) << "two packets of one group lost";
        missing = i;
        continue;
      }
      FecXorInto(packet.data(), found->second.data(), int(found->second.size()));
      length = uint16_t(length ^ found->second.size());
    }
    if (missing < 0) continue;
    // Cuts the zero padding that a packet shorter than the longest carries in the parity.
    packet.resize(length);
    const uint16_t sequence = uint16_t(first + missing);
    ASSERT_TRUE(lost.count(sequence));
    // The sequence number in the rebuilt header must match the gap, which ties the bytes to the
    // right packet.
    EXPECT_EQ(GetLe16(packet.data()), sequence);
    ++rebuilt;
  }
  EXPECT_EQ(rebuilt, 8);
}

TEST(FecReceiveSide, RefusesWhatTheWireCannotMean) {
  FecErasureDecoder decoder;
  // First sequence 1, 4 data packets, row 0 and L = 10: a complete repair would be 6 + 10 = 16
  // bytes.
  uint8_t repair[16] = {1, 0, 4, 0, 10, 0};
  EXPECT_EQ(decoder.AddRepair(repair, 5), 0);   // below the head
  EXPECT_EQ(decoder.AddRepair(repair, 15), 0);  // L = 10 but 9 bytes follow
  repair[2] = 0;
  EXPECT_EQ(decoder.AddRepair(repair, 16), 0);  // no data packets
  EXPECT_EQ(decoder.Entries(), 0);
  const std::vector<uint8_t> big(kFecSlotPacketMax + 1, 1);
  EXPECT_FALSE(decoder.AddReceived(big.data(), int(big.size()), 0));
  EXPECT_FALSE(decoder.AddReceived(big.data(), 10, 256));
  EXPECT_TRUE(decoder.AddReceived(big.data(), kFecSlotPacketMax, 255));
  // Counts from 1 because one entry is already in. Repeats of an index are accepted here, and the
  // table fills up all the same.
  for (int i = 1; i < kFecMaxSlots; ++i) ASSERT_TRUE(decoder.AddReceived(big.data(), 1, 0));
  EXPECT_FALSE(decoder.AddReceived(big.data(), 1, 0));  // the table is full
  // The repair is now well formed, so the full table is what refuses it.
  repair[2] = 4;
  EXPECT_EQ(decoder.AddRepair(repair, 16), 0);
  // Two entries claiming one index never settle: the sort gives up.
  testing::internal::CaptureStderr();
  EXPECT_EQ(decoder.Restore(4), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Sort_FEC_Erasure ERROR"), std::string::npos);

  LogCapture log;
  decoder.Clear();
  // An empty packet is accepted and counts as received, but reading it back gives length 0 and the
  // logged error.
  ASSERT_TRUE(decoder.AddReceived(big.data(), 0, 0));
  testing::internal::CaptureStderr();
  EXPECT_EQ(decoder.Restore(1), 0);  // nothing missing: nothing rebuilt
  testing::internal::GetCapturedStderr();
  uint8_t buffer[kFecSlotPacketMax];
  EXPECT_EQ(decoder.RestoreGet(buffer, 0), 0);
  EXPECT_EQ(log.Count("4 FEC : FEC_E_RestoreGet error, len=0"), 1) << testing::PrintToString(log.Lines());
}

// A group's slot length comes from its repair packets; a last one that says L = 0 leaves the
// restore working over no bytes, never over a length read from a row's bytes.
TEST(FecReceiveSide, ARepairOfSlotLengthZeroRebuildsNothingBeyondTheSlots) {
  FecErasureDecoder decoder;
  const std::vector<uint8_t> data(10, 7);
  ASSERT_TRUE(decoder.AddReceived(data.data(), int(data.size()), 0));
  // The row's bytes are all 0xFF, so a length read from them would be 65535, far beyond a slot.
  std::vector<uint8_t> row(kFecErasureHeadSize + kFecSlotBytes, 0xFF);  // k = 2, row 0, L = 4096
  row[2] = 2;
  row[3] = 0;
  PutLe16(row.data() + 4, uint16_t(kFecSlotBytes));
  EXPECT_EQ(decoder.AddRepair(row.data(), int(row.size())), 1);
  const uint8_t empty[kFecErasureHeadSize] = {0, 0, 2, 1, 0, 0};  // k = 2, row 1, L = 0
  // The second repair is accepted as well and changes the group's slot length from 4096 to 0
  // before the restore.
  EXPECT_EQ(decoder.AddRepair(empty, int(sizeof(empty))), 1);
  testing::internal::CaptureStderr();
  // The missing packet still counts as restored; that it has no bytes shows when it is fetched.
  EXPECT_EQ(decoder.Restore(2), 1);
  testing::internal::GetCapturedStderr();
  LogCapture log;
  uint8_t buffer[kFecSlotPacketMax];
  EXPECT_EQ(decoder.RestoreGet(buffer, 1), 0);  // rebuilt over L = 0 bytes: no packet
  // A packet that was received keeps its own length and does not depend on L.
  EXPECT_EQ(decoder.RestoreGet(buffer, 0), int(data.size()));
  EXPECT_EQ(log.Count("4 FEC : FEC_E_RestoreGet error, len=0"), 1) << testing::PrintToString(log.Lines());
}

}  // namespace
