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

// A flow's echo carries the last metadata packet padded to the echo's size, and its header's
// queued time is zero: no copy of that transport packet. It is answered, hands on nothing and
// leaves the number to the packet itself, which goes on with its own bytes. (Taken for the
// packet, the padding would have passed into the repairs of its group, rebuilding its neighbours
// with wrong lengths.)
TEST(ZarpDecoderTest, AnEchosPaddedMetadataCopyLeavesTheNumberToThePacketItself) {
  ZarpDecoder decoder;
  std::vector<uint8_t> metadata(kZarpLongHeader + 40, 0x5A);
  ZarpWriteLongHeader(metadata.data(), 9, {1766000000, 250000});
  metadata[kZarpLongHeader] = 128;  // transport sequence 128
  metadata[kZarpLongHeader + 1] = 0;
  metadata[kZarpLongHeader + 3] = 253;
  for (const uint8_t flowId : {uint8_t(0), uint8_t(1)}) {
    std::vector<uint8_t> echo(kZarpLongHeader + 60, 0);
    ZarpWriteLongHeader(echo.data(), uint16_t(7 + flowId), {});
    echo[4] = flowId;
    std::copy(metadata.begin() + kZarpLongHeader, metadata.end(), echo.begin() + kZarpLongHeader);
    const ZarpDecoder::Result answer = decoder.OnDatagram(echo.data(), echo.size());
    EXPECT_GT(answer.ackLength, 0u) << int(flowId);
    EXPECT_EQ(answer.packet, nullptr) << int(flowId);
  }
  const ZarpDecoder::Result data = decoder.OnDatagram(metadata.data(), metadata.size());
  ASSERT_NE(data.packet, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(data.packet, data.packet + data.packetLength),
            std::vector<uint8_t>(metadata.begin() + kZarpLongHeader, metadata.end()));
  EXPECT_EQ(decoder.Duplicates(), 0u);
}

}  // namespace
