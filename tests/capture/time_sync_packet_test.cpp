/*
 * Checks the time packet's byte layout, the smoothing of the shift and the choice of master as
 * plain functions, with no socket or thread. Packets are built by WriteTimeSyncPacket, some are
 * then damaged, and they are fed to ReadTimeSyncPacket or AcceptTimeSyncPacket. The caller passes
 * in the clock, sender address and offline flag, so thirty seconds of silence take no real time.
 * TimeSyncPeers and the shift carry the state from one packet to the next.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "capture/chain/TimeSyncPacket.h"
#include "common/LogCapture.h"

namespace {

// At this size a double resolves about 0.24 microseconds and a packet holds whole microseconds,
// hence the 2e-6 tolerance for shifts taken from packets.
constexpr double kPacketNow = 1700000000.0;

std::vector<uint8_t> TimePacketBytes(double time) {
  std::vector<uint8_t> packet(kTimeSyncPacketBytes);
  WriteTimeSyncPacket(time, packet.data());
  return packet;
}

// 1700000000 is 0x6553F100, stored as 00 F1 53 65, and 0.25 s is 250000 microseconds or
// 0x0003D090, stored as 90 D0 03 00. A quarter is exact in binary, so the time reads back
// unchanged.
TEST(TimeSyncPacket, HoldsMagicZeroSecondsAndMicrosecondsLittleEndian) {
  const std::vector<uint8_t> packet = TimePacketBytes(1700000000.25);
  const std::vector<uint8_t> expected = {0x22, 0x04, 0x20, 0x04, 0, 0, 0, 0, 0x00, 0xF1, 0x53, 0x65,
                                         0x90, 0xD0, 0x03, 0x00};
  EXPECT_EQ(packet, expected);
  double time = 0;
  ASSERT_TRUE(ReadTimeSyncPacket(packet.data(), packet.size(), &time));
  EXPECT_DOUBLE_EQ(time, 1700000000.25);
}

TEST(TimeSyncPacket, OnlyDatagramsOfSixteenBytesOrMoreWithTheMagicAreTimePackets) {
  std::vector<uint8_t> packet = TimePacketBytes(kPacketNow);
  double time = 0;
  EXPECT_FALSE(ReadTimeSyncPacket(packet.data(), 15, &time));
  EXPECT_FALSE(ReadTimeSyncPacket(nullptr, 16, &time));
  // Bytes after the sixteenth are ignored, whatever they hold.
  packet.resize(64, 0xEE);
  packet[4] = 7;  // the second word is not examined
  EXPECT_TRUE(ReadTimeSyncPacket(packet.data(), packet.size(), &time));
  packet[3] = 0x05;
  EXPECT_FALSE(ReadTimeSyncPacket(packet.data(), packet.size(), &time));
}

struct SmoothingCase {
  double shift;
  double received;
  double expected;
};

TEST(TimeSyncPacket, ShiftMovesSevenPercentTowardsTheDifferenceByAtMostFiveMilliseconds) {
  const SmoothingCase cases[] = {
      {0.0, 2.0, 0.005},         // far away: one 5 ms step
      {1.0, -1.0, 0.995},        // downwards too
      {0.5, 0.503, 0.50021},     // 3 ms away: 0.07 x 3 ms
      {2.0, 2.0, 2.0},
      {0.0, 0.0714, 0.004998},   // just inside the 5 ms limit
  };
  for (const SmoothingCase& test : cases) {
    EXPECT_NEAR(SmoothTimeShift(test.shift, test.received), test.expected, 1e-9) << test.shift << " " << test.received;
  }
  // From 0 towards a master 2 s ahead: 5 ms steps until about 71 ms remain, then 7 % of the rest.
  double shift = 0;
  int steps = 0;
  // The limit applies while more than 0.005 / 0.07, about 0.07143 s, remains; 0.0715 stops just
  // above that. Reaching 1.9285 takes 385.7 steps, so 386, which leaves 0.07 s.
  while (2.0 - shift > 0.0715) {
    const double next = SmoothTimeShift(shift, 2.0);
    ASSERT_NEAR(next - shift, 0.005, 1e-12);
    shift = next;
    ++steps;
  }
  EXPECT_EQ(steps, 386);
  const double rest = 2.0 - shift;
  EXPECT_NEAR(2.0 - SmoothTimeShift(shift, 2.0), rest * 0.93, 1e-12);
}

constexpr uint32_t IpOf(int a, int b, int c, int d) { return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | d; }

// One packet and the state expected after it. The rows build on each other, so moving or removing
// one changes what the later ones must expect; a second of 0 means no other master is known.
struct ElectionStep {
  uint32_t sender;
  double at;        // seconds after kPacketNow
  double ahead;     // the master's clock minus the receiver's
  bool offline;
  TimePacketVerdict verdict;
  uint32_t master;
  uint32_t second;
  double shift;
  const char* line;  // a log line the step writes
};

TEST(TimeSyncPacket, KeepsTheLowestAddressAsMasterAndForgetsASilentOneAfterThirtySeconds) {
  const uint32_t five = IpOf(10, 0, 0, 5), three = IpOf(10, 0, 0, 3), nine = IpOf(10, 0, 0, 9);
  const ElectionStep steps[] = {
      {five, 0, 2.0, true, TimePacketVerdict::kAccepted, five, 0, 2.0, "3 TSYN: New TimeSync Master found 10.0.0.5"},
      {five, 1, 2.5, false, TimePacketVerdict::kAccepted, five, 0, 2.005, "3 TSYN: TimeSync: TimeDiff = 2.005sec (received 2.500sec)"},
      {three, 2, 1.0, false, TimePacketVerdict::kAccepted, three, five, 2.0, "5 TSYN: Multimaster detected! Switch to new TimeSync Master 10.0.0.3"},
      {nine, 3, 9.0, true, TimePacketVerdict::kDropped, three, nine, 2.0, "5 TSYN: Multimaster detected! Stay with old TimeSync Master 10.0.0.3"},
      {three, 4, 2.0, false, TimePacketVerdict::kAccepted, three, nine, 2.0, "3 TSYN: TimeSync: TimeDiff = 2.000sec (received 2.000sec)"},
      // Silent master: the next packet more than 30 s after the last accepted one elects anew.
      {nine, 40, 3.0, false, TimePacketVerdict::kAccepted, nine, 0, 2.005, "3 TSYN: Old Master timed out"},
      {three, 41, 1.0, true, TimePacketVerdict::kAccepted, three, nine, 1.0, "5 TSYN: Multimaster detected! Switch to new TimeSync Master 10.0.0.3"},
  };
  // Peers and shift live outside the loop to carry over between steps, while the log is captured
  // afresh in each, so a line from an earlier step cannot satisfy a later one. In the row at 40 s,
  // 36 s have passed since the packet accepted at 4 s, so the higher address .9 wins and the
  // second master is cleared.
  TimeSyncPeers peers;
  double shift = 0;
  for (const ElectionStep& step : steps) {
    LogCapture log;
    const double now = kPacketNow + step.at;
    // The packet is stamped relative to this step's now, so the difference received is step.ahead
    // whatever the step's time.
    const std::vector<uint8_t> packet = TimePacketBytes(now + step.ahead);
    EXPECT_EQ(AcceptTimeSyncPacket(peers, shift, packet.data(), packet.size(), step.sender, now, step.offline),
              step.verdict)
        << step.at;
    EXPECT_EQ(peers.master, step.master) << step.at;
    EXPECT_EQ(peers.second, step.second) << step.at;
    EXPECT_NEAR(shift, step.shift, 2e-6) << step.at;
    EXPECT_FALSE(log.Starting(step.line).empty()) << step.line;
  }
}

// Passed as offline with a time 2 s ahead, so a packet taken by mistake would move the shift from
// 0.25 to 2 and make sender 1 the master.
TEST(TimeSyncPacket, IgnoresShortAndForeignDatagramsWithoutTouchingTheState) {
  TimeSyncPeers peers;
  double shift = 0.25;
  std::vector<uint8_t> packet = TimePacketBytes(kPacketNow + 2);
  EXPECT_EQ(AcceptTimeSyncPacket(peers, shift, packet.data(), 15, 1, kPacketNow, true), TimePacketVerdict::kIgnored);
  packet[0] ^= 1;
  EXPECT_EQ(AcceptTimeSyncPacket(peers, shift, packet.data(), 16, 1, kPacketNow, true), TimePacketVerdict::kIgnored);
  EXPECT_EQ(peers.master, 0u);
  EXPECT_EQ(peers.lastAccepted, 0.0);
  EXPECT_EQ(shift, 0.25);
}

}  // namespace
