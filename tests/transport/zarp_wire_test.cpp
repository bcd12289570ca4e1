/*
 * Pins the byte layout of Zarp acknowledgements and packet headers, the order of the in-flight
 * list and the peak of the round-trip window. The acknowledgement cases run as a table through one
 * loop, and the other tests each drive a fresh object or buffer step by step. Within such a test
 * the steps build on one another, so moving one changes what the later ones expect.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "transport/ZarpInFlight.h"
#include "transport/ZarpRttWindow.h"
#include "transport/ZarpWire.h"

namespace {

// One row of the table: the bytes handed to ReadZarpAck and the fields expected back. An invalid
// row also expects zero and an empty list.
struct ZarpAckCase {
  std::vector<uint8_t> datagram;
  bool valid;
  bool reprobe;
  uint16_t first;
  std::vector<uint16_t> further;
};

TEST(ZarpWireTest, AcknowledgementDatagramsReadOnlyTheirOwnBytes) {
  const ZarpAckCase cases[] = {
      {{}, false, false, 0, {}},
      {{7}, false, false, 0, {}},
      {{0x34, 0x12}, true, false, 0x1234, {}},  // no kind byte: never a re-probe
      {{5, 0, 1, 0}, true, true, 5, {}},
      {{5, 0, 1, 0, 0}, true, true, 5, {}},
      {{5, 0, 1, 0, 0, 0}, true, false, 5, {}},  // 6 bytes: an ordinary acknowledgement
      {{5, 0, 2, 0}, true, false, 5, {}},
      // Count 3 at offset 8: the numbers at 9, 11 and 13.
      {{1, 0, 0, 0, 0, 0, 0, 0, 3, 2, 0, 3, 0, 0xD7, 0xD6}, true, false, 1, {2, 3, 54999}},
      // Count 0 with 15 bytes: (15 − 9) ÷ 2 = 3 numbers.
      {{1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 3, 0, 4, 0}, true, false, 1, {2, 3, 4}},
      // A count beyond the datagram reads only the whole numbers inside it.
      {{1, 0, 0, 0, 0, 0, 0, 0, 200, 2, 0, 3}, true, false, 1, {2}},
      {{1, 0, 0, 0, 0, 0, 0, 0, 0}, true, false, 1, {}},
  };
  for (const ZarpAckCase& c : cases) {
    // The empty row passes an explicit null, because data() of an empty vector may or may not be
    // null.
    const ZarpAck ack = ReadZarpAck(c.datagram.empty() ? nullptr : c.datagram.data(), c.datagram.size());
    SCOPED_TRACE(c.datagram.size());
    EXPECT_EQ(ack.valid, c.valid);
    EXPECT_EQ(ack.reprobe, c.reprobe);
    EXPECT_EQ(ack.first, c.first);
    // Only furtherCount entries are compared; the array's remaining entries are not part of the
    // result.
    EXPECT_EQ(std::vector<uint16_t>(ack.further, ack.further + ack.furtherCount), c.further);
  }
}

// With count 0 the length decides: (2047 − 9) ÷ 2 = 1019 numbers, the last at bytes 2045 and 2046.
// Without the limit, 5000 bytes would give 2495.
TEST(ZarpWireTest, LongDatagramWithoutCountReadsAtMostTheFirst2047Bytes) {
  std::vector<uint8_t> datagram(5000, 0x11);
  datagram[8] = 0;
  const ZarpAck ack = ReadZarpAck(datagram.data(), datagram.size());
  EXPECT_EQ(ack.furtherCount, (2047 - 9) / 2);
  EXPECT_EQ(ack.further[ack.furtherCount - 1], 0x1111);
}

TEST(ZarpWireTest, SequenceAfter54999IsZero) {
  EXPECT_EQ(ZarpNextSequence(0), 1);
  EXPECT_EQ(ZarpNextSequence(54998), 54999);
  EXPECT_EQ(ZarpNextSequence(54999), 0);
}

// Each re-send switches the form; back in the long form the packet carries its original queued
// time, not the first bytes of the transport packet.
TEST(ZarpWireTest, ResendsAlternateFormsAndKeepTheQueuedTime) {
  uint8_t packet[64] = {};
  const ZarpQueuedTime queued{0x01020304, 999999};
  ZarpWriteLongHeader(packet, 54321, queued);
  const uint8_t transport[10] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  std::memcpy(packet + kZarpLongHeader, transport, sizeof transport);
  // A copy taken before the first switch, since ZarpSwitchForm rewrites the packet in place.
  uint8_t first[kZarpLongHeader + 10];
  std::memcpy(first, packet, sizeof first);
  int length = kZarpLongHeader + 10;
  EXPECT_EQ(ZarpPayloadLength(packet, length), 10);

  length = ZarpSwitchForm(packet, length, sizeof packet, queued);
  ASSERT_EQ(length, kZarpShortHeader + 10);
  EXPECT_EQ(packet[3], kZarpShortMarker);
  EXPECT_EQ(ZarpSequence(packet), 54321);
  EXPECT_EQ(0, std::memcmp(packet + kZarpShortHeader, transport, sizeof transport));
  EXPECT_EQ(ZarpPayloadLength(packet, length), 10);

  length = ZarpSwitchForm(packet, length, sizeof packet, queued);
  ASSERT_EQ(length, kZarpLongHeader + 10);
  EXPECT_EQ(0, std::memcmp(packet, first, sizeof first));
}

// The long form is 8 bytes longer than the short one, so in a 20 byte buffer a short packet of 12
// bytes just fits and one of 13 does not. Length 12 is refused in the long form but accepted in
// the short one.
TEST(ZarpWireTest, SwitchRefusesWhatIsNoZarpPacketOrDoesNotFit) {
  uint8_t packet[20] = {};
  ZarpWriteLongHeader(packet, 1, {});
  EXPECT_EQ(ZarpSwitchForm(packet, 12, sizeof packet, {}), -1);
  EXPECT_EQ(ZarpSwitchForm(packet, 4, sizeof packet, {}), -1);
  packet[3] = kZarpShortMarker;
  EXPECT_EQ(ZarpSwitchForm(packet, 13, 20, {}), -1);  // 21 bytes would not fit
  EXPECT_EQ(ZarpSwitchForm(packet, 12, 20, {}), 20);
  packet[3] = 0x42;
  EXPECT_EQ(ZarpSwitchForm(packet, 15, 20, {}), -1);
  EXPECT_EQ(ZarpPayloadLength(packet, 3), 0);
}

TEST(ZarpInFlightTest, KeepsSendOrderAndForgetsTheOldestAtTheWindow) {
  ZarpInFlight list;
  list.Enter(7, 100, 3);
  list.Enter(9, 110, 3);
  list.Enter(7, 150, 3);  // already in flight: keeps its first send time
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.SentMs(7), 100u);
  // 65535 is followed by 0 to show that age goes by entry, not by number.
  list.Enter(65535, 120, 3);
  list.Enter(0, 130, 3);  // count 3 = window: 7 is forgotten first
  EXPECT_FALSE(list.Contains(7));
  EXPECT_EQ(list.Count(), 3);
  uint16_t oldest = 0;
  uint32_t sent = 0;
  ASSERT_TRUE(list.Oldest(&oldest, &sent));
  EXPECT_EQ(oldest, 9);
  EXPECT_EQ(sent, 110u);
  EXPECT_TRUE(list.Remove(65535));
  EXPECT_FALSE(list.Remove(65535));
  EXPECT_EQ(list.DropSentAtOrBefore(110), 1);
  ASSERT_TRUE(list.Oldest(&oldest, &sent));
  EXPECT_EQ(oldest, 0);
  list.Clear();
  EXPECT_FALSE(list.Oldest(&oldest, &sent));
  EXPECT_EQ(list.Count(), 0);
}

// 0xFFFFFFF0 lies 16 ms before 0 on the wrapping clock and 5 lies after it. A plain unsigned
// comparison would drop neither entry.
TEST(ZarpInFlightTest, DropComparesAcrossTheClockWrap) {
  ZarpInFlight list;
  list.Enter(1, 0xFFFFFFF0u, 10);
  list.Enter(2, 5, 10);
  EXPECT_EQ(list.DropSentAtOrBefore(0), 1);
  EXPECT_TRUE(list.Contains(2));
}

TEST(ZarpRttWindowTest, PeakIsTheLargestSampleStillInTheWindow) {
  ZarpRttWindow window;
  window.Clear();
  window.Add(300);
  window.Add(40);
  EXPECT_EQ(window.Peak(), 300u);
  // With 300 and 40 this fills the window exactly, so the next sample is the first to overwrite
  // one.
  for (int i = 0; i < ZarpRttWindow::kSamples - 2; ++i) window.Add(10);
  EXPECT_EQ(window.Peak(), 300u);
  window.Add(10);  // overwrites 300
  EXPECT_EQ(window.Peak(), 40u);
  window.Add(10);  // overwrites 40
  EXPECT_EQ(window.Peak(), 10u);
  window.Clear();
  EXPECT_EQ(window.Peak(), 0u);
}

}  // namespace
