/*
 * Checks how ancillary data packets are filled, turned from 10-bit words into bytes, copied, and
 * written to and read from their wire form. Most cases start from a packet made by TenBit, and
 * Serialized and SamePacket give the bytes and the comparison to judge by. On the wire a header of
 * flags, line, did, sdid and count comes before the payload, which is a bit stream of 10-bit words
 * or plain bytes depending on the mode bits in the flags.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "frames/AncPacket.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each word goes in as two bytes, low byte first, so n words hand 2n bytes to AncPacketSet while
// the packet's count becomes n.
AncPacket TenBit(uint16_t line, std::vector<uint16_t> words, uint8_t stream = 0) {
  std::vector<uint8_t> data;
  for (uint16_t word : words) {
    data.push_back(uint8_t(word));
    data.push_back(uint8_t(word >> 8));
  }
  AncPacket packet;
  AncPacketSet(&packet, 0x61, 0x01, data.data(), data.size(), line, stream);
  return packet;
}

// Writes into a buffer of the largest wire size, then cuts it to the returned length, which must
// agree with AncPacketWireSize.
Bytes Serialized(const AncPacket& packet) {
  Bytes out(kAncPacketMaxWireSize);
  const int length = AncPacketSerialize(packet, out.data());
  EXPECT_EQ(length, AncPacketWireSize(packet));
  out.resize(size_t(length));
  return out;
}

// Mode 0 holds two bytes for each counted word, so three words compare six bytes; the byte mode
// compares count bytes. What lies behind the payload is left out of the comparison.
bool SamePacket(const AncPacket& a, const AncPacket& b) {
  const size_t payload = (a.flags & kAncModeMask) ? a.count : 2 * size_t(a.count);
  return a.line == b.line && a.did == b.did && a.sdid == b.sdid && a.count == b.count && a.flags == b.flags &&
         std::memcmp(a.data, b.data, payload) == 0;
}

TEST(AncPacket, TenBitWordsPackAsALittleEndianBitStream) {
  const AncPacket packet = TenBit(9, {0x3FF, 0x001, 0x2AA}, 5);
  EXPECT_EQ(packet.count, 3);
  // 0x3FF | 0x001 << 10 | 0x2AA << 20 = 0x2AA007FF over 30 bits.
  EXPECT_EQ(Serialized(packet), (Bytes{0x05, 9, 0x61, 0x01, 3, 0xFF, 0x07, 0xA0, 0x2A}));

  const Bytes far = Serialized(TenBit(300, {0x3FF, 0x001, 0x2AA}, 5));
  EXPECT_EQ(far.size(), 10u);
  EXPECT_EQ(far[0], 0x05 | 0x08);
  EXPECT_EQ(far[1], 1);
  EXPECT_EQ(far[2], 44);

  // Four words fill five bytes exactly: word k at bits 10k.
  const Bytes four = Serialized(TenBit(9, {0x101, 0x202, 0x303, 0x3C4}));
  EXPECT_EQ(Bytes(four.begin() + 5, four.end()), (Bytes{0x01, 0x09, 0x38, 0x30, 0xF1}));
  // Five words are 50 bits, which round up to 7 bytes.
  EXPECT_EQ(Serialized(TenBit(9, {1, 2, 3, 4, 5})).size(), 5u + 7);
  EXPECT_EQ(Serialized(TenBit(9, {})).size(), 5u);
}

TEST(AncPacket, SetKeepsMiddleFlagBitsAndRefusesMoreThanItHolds) {
  AncPacket packet;
  // With all flags set beforehand, the result shows where each bit comes from: the low three are
  // the stream (0x0E gives 6), 0x38 stays, and the two mode bits are cleared.
  packet.flags = 0xFF;
  const uint8_t data[4] = {1, 2, 3, 4};
  AncPacketSet(&packet, 1, 2, data, 4, 21, 0x0E);
  EXPECT_EQ(packet.flags, 0x38 | 0x06);
  EXPECT_EQ(packet.count, 2);
  // 511 bytes are one more than 255 two-byte words take. The refused call must leave the earlier
  // did, line and data in place.
  const std::vector<uint8_t> tooMany(511, 9);
  AncPacketSet(&packet, 7, 7, tooMany.data(), tooMany.size(), 99, 0);
  EXPECT_EQ(packet.did, 1);
  EXPECT_EQ(packet.line, 21);
  EXPECT_EQ(packet.data[0], 1);
}

TEST(AncPacket, OnlyValidUserDataWordsTurnIntoBytes) {
  AncPacket packet = TenBit(9, {0x161, 0x180, 0x200});  // 0x61 odd parity, 0x80 odd, 0x00 even
  ASSERT_TRUE(AncPacketTo8Bit(&packet));
  EXPECT_EQ(packet.flags & kAncModeMask, kAncMode8Bit);
  EXPECT_EQ(packet.data[0], 0x61);
  EXPECT_EQ(packet.data[1], 0x80);
  EXPECT_EQ(packet.data[2], 0x00);
  EXPECT_EQ(Serialized(packet), (Bytes{0x40, 9, 0x61, 0x01, 3, 0x61, 0x80, 0x00}));
  EXPECT_TRUE(AncPacketTo8Bit(&packet));  // already bytes

  // Bit 8 must make the parity of the low byte even and bit 9 must be its inverse. 0x261 and 0x100
  // have the two swapped, 0x061 has neither, 0x361 has both, and 0x561 has a bit above the ten.
  // The valid word in front would reveal a conversion that stopped halfway.
  for (uint16_t bad : {0x261, 0x061, 0x361, 0x561, 0x100}) {
    AncPacket tenBit = TenBit(9, {0x161, bad});
    const AncPacket before = tenBit;
    EXPECT_FALSE(AncPacketTo8Bit(&tenBit)) << std::hex << bad;
    EXPECT_TRUE(SamePacket(tenBit, before));
  }
  AncPacket empty = TenBit(9, {});
  EXPECT_TRUE(AncPacketTo8Bit(&empty));
  EXPECT_EQ(empty.flags & kAncModeMask, kAncMode8Bit);
}

TEST(AncPacket, UnserialisableModesWriteNothing) {
  AncPacket packet = TenBit(9, {1, 2});
  // Mode bits 0x80 are neither the 10-bit mode (0) nor the byte mode (0x40).
  packet.flags |= 0x80;
  uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(AncPacketWireSize(packet), 0);
  EXPECT_EQ(AncPacketSerialize(packet, out), 0);
  EXPECT_EQ(out[0], 0xEE);
  const uint8_t modeThree[] = {0xC1, 9, 0x61, 1, 0};
  // An unknown mode clears the packet that was to be read, whereas input that is too short leaves
  // it as it was.
  AncPacket read = TenBit(9, {1});
  EXPECT_EQ(AncPacketDeserialize(&read, modeThree, sizeof modeThree), 0);
  EXPECT_EQ(read.did, 0);
  EXPECT_EQ(read.flags, 0);
}

TEST(AncPacket, SerializedPacketsReadBackAndShortInputIsRefused) {
  std::mt19937 random(3);
  for (int i = 0; i < 300; ++i) {
    std::vector<uint16_t> words(random() % 256);
    for (uint16_t& word : words) word = uint16_t(random() & 0x3FF);
    AncPacket packet = TenBit(uint16_t(random() % 1200), words, uint8_t(random()));
    // Odd rounds test the byte mode: the count stays, and that many payload bytes are replaced.
    if (i % 2) {
      for (int k = 0; k < packet.count; ++k) packet.data[k] = uint8_t(random());
      packet.flags |= kAncMode8Bit;
    }
    const Bytes bytes = Serialized(packet);
    AncPacket read;
    ASSERT_EQ(AncPacketDeserialize(&read, bytes.data(), bytes.size()), int(bytes.size()));
    ASSERT_TRUE(SamePacket(read, packet)) << i;
    // Every shorter prefix, in a block of exactly its size, is refused and changes nothing.
    for (size_t length = 0; length < bytes.size(); length += 1 + length / 8) {
      // The exact size lets a memory checker notice a read past the end. Lengths go up by one as
      // far as 8 and then in wider steps: 10, 12, 14, 16, 19.
      const std::unique_ptr<uint8_t[]> block(new uint8_t[length]);
      if (length) std::memcpy(block.get(), bytes.data(), length);
      AncPacket untouched = TenBit(1, {2});
      ASSERT_EQ(AncPacketDeserialize(&untouched, block.get(), length), 0) << length;
      ASSERT_EQ(untouched.line, 1);
    }
  }
}

TEST(AncPacket, CopyTakesThePayloadItsModeCovers) {
  const AncPacket tenBit = TenBit(300, {0x3FF, 0x155, 0x2AA}, 2);
  AncPacket copy;
  AncPacketCopy(&copy, tenBit);
  EXPECT_TRUE(SamePacket(copy, tenBit));
  EXPECT_EQ(copy.data[6], 0);  // past the three words nothing is copied
}

}  // namespace
