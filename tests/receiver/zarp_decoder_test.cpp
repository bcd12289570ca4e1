#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ZarpDecoder.h"
#include "transport/ZarpWire.h"

namespace {

// A Zarp data packet in the long or short form around a transport packet with that sequence.
std::vector<uint8_t> ZarpDecoderDatagram(uint16_t zarpNumber, uint16_t transportSequence, bool shortForm) {
  std::vector<uint8_t> datagram(kZarpLongHeader + 20, 0x66);
  ZarpWriteLongHeader(datagram.data(), zarpNumber, {7, 8});
  datagram[kZarpLongHeader] = static_cast<uint8_t>(transportSequence);
  datagram[kZarpLongHeader + 1] = static_cast<uint8_t>(transportSequence >> 8);
  datagram[kZarpLongHeader + 3] = 1;
  if (shortForm) {
    const int length = ZarpSwitchForm(datagram.data(), static_cast<int>(datagram.size()), 64, {});
    datagram.resize(length);
  }
  return datagram;
}

std::vector<uint16_t> ZarpDecoderAckNumbers(const ZarpDecoder::Result& result) {
  std::vector<uint16_t> numbers;
  if (result.ackLength < 9) return numbers;
  numbers.push_back(static_cast<uint16_t>(result.ack[0] | (result.ack[1] << 8)));
  for (int i = 0; i < result.ack[8]; ++i) numbers.push_back(static_cast<uint16_t>(result.ack[9 + 2 * i] | (result.ack[10 + 2 * i] << 8)));
  return numbers;
}

TEST(ZarpDecoderTest, AcknowledgesEachAtOnceWithUpToEightRecentNumbers) {
  ZarpDecoder decoder;
  std::vector<uint16_t> expected;
  for (uint16_t n = 100; n < 112; ++n) {
    const std::vector<uint8_t> datagram = ZarpDecoderDatagram(n, n, n % 2);
    const ZarpDecoder::Result result = decoder.OnDatagram(datagram.data(), datagram.size());
    expected.insert(expected.begin(), n);
    if (expected.size() > 9) expected.pop_back();
    EXPECT_EQ(ZarpDecoderAckNumbers(result), expected);
    EXPECT_EQ(result.ack[2], 0);  // never a re-probe request
    // The flow reads the same numbers from it.
    const ZarpAck ack = ReadZarpAck(result.ack, result.ackLength);
    EXPECT_EQ(ack.first, n);
    EXPECT_EQ(ack.furtherCount, static_cast<int>(expected.size()) - 1);
    ASSERT_NE(result.packet, nullptr);
    EXPECT_EQ(result.packetLength, 20u);
    EXPECT_EQ(result.packet[0], static_cast<uint8_t>(n));
  }
}

TEST(ZarpDecoderTest, HandsOnEachTransportPacketOnceAcrossFormsAndTheWrap) {
  ZarpDecoder decoder;
  int handedOn = 0;
  const auto feed = [&](uint16_t zarp, uint16_t transport, bool shortForm) {
    const std::vector<uint8_t> datagram = ZarpDecoderDatagram(zarp, transport, shortForm);
    const ZarpDecoder::Result result = decoder.OnDatagram(datagram.data(), datagram.size());
    EXPECT_GT(result.ackLength, 0u);  // duplicates are acknowledged as well
    if (result.packet) ++handedOn;
  };
  feed(1, 65530, false);
  feed(2, 65530, true);  // its re-send
  feed(3, 65535, false);
  feed(4, 3, false);     // past the wrap
  feed(5, 65535, true);
  feed(6, 3, false);
  EXPECT_EQ(handedOn, 3);
  EXPECT_EQ(decoder.Duplicates(), 3u);
  // Once the numbers have moved on half the range, an old number counts as new again.
  for (uint32_t s = 4; s < 4 + 40000; s += 1000) feed(7, static_cast<uint16_t>(s), false);
  const int before = handedOn;
  feed(8, 65530, false);
  EXPECT_EQ(handedOn, before + 1);
}

TEST(ZarpDecoderTest, WhatIsNoZarpPacketGetsNoAnswer) {
  ZarpDecoder decoder;
  const std::vector<std::vector<uint8_t>> datagrams = {
      {}, {1, 0, 1, 0xF6}, {1, 0, 2, 0xF6, 0}, {1, 0, 1, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 1, 0xF6, 0, 0, 0, 0, 0, 0, 0, 0}};
  for (const std::vector<uint8_t>& datagram : datagrams) {
    const ZarpDecoder::Result result = decoder.OnDatagram(datagram.empty() ? nullptr : datagram.data(), datagram.size());
    EXPECT_EQ(result.ackLength, 0u) << datagram.size();
    EXPECT_EQ(result.packet, nullptr);
  }
  // An echo without a transport packet is answered, nothing is handed on.
  const std::vector<uint8_t> echo(kZarpLongHeader, 0);
  std::vector<uint8_t> bare = echo;
  bare[2] = 1;
  bare[3] = kZarpLongMarker;
  const ZarpDecoder::Result result = decoder.OnDatagram(bare.data(), bare.size());
  EXPECT_EQ(result.ackLength, 9u);
  EXPECT_EQ(result.packet, nullptr);
}

}  // namespace
