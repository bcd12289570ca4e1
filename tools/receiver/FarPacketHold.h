// Judges the transport packets of the stream's own id whose sequence numbers lie more than kFar
// numbers from the newest one received. A valid stream produces such packets in three ways:
// re-sends that come that late (retransmissions at a high rate: thousands of numbers a second,
// often several together, as a re-sender sends what fell due at once), a jump of the sender's
// numbering after an outage, and a new sender process that took the same stream id and numbers
// from anywhere. Numbers alone cannot tell them apart; time can: while the stream lives, packets
// near its newest keep coming. So far packets near each other are held as a group:
//   - a packet near the newest makes a group behind it stragglers (late re-sends), taken now and
//     placed by their numbers (up to half the 16-bit space back); a group ahead stays held;
//   - a packet near the group, kQuietMs after the group's first packet with nothing near the
//     newest since, starts the stream afresh at the group's lowest number (a new process or the
//     stream's own jump alike: what the old numbers held is history);
//   - a packet far from both makes a group behind stragglers, drops a group ahead (numbers no
//     stream went on from) and starts a group.
// At the end of the stream a group behind is taken as stragglers, one ahead is dropped. A group
// holds at most kMaxHeld packets, the oldest going first. The caller keeps the newest number and
// the stream id; a new id is its own business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

class FarPacketHold {
 public:
  // Numbers within this of the newest are the stream's (its reordering and late copies).
  static constexpr int kFar = 16384;
  // A re-sender's burst after an outage goes out at the link's rate (200 re-sends in about 20 ms
  // at 100 Mbit/s) before new packets; a new sender sends on and on. 200 ms of packets near the
  // group, none near the newest, tell the second.
  static constexpr uint32_t kQuietMs = 200;
  static constexpr size_t kMaxHeld = 8192;

  // What the caller does with the packets: start its stream afresh, and take one packet of the
  // stream (a whole transport header; the first after a fresh start starts the stream).
  struct Steps {
    std::function<void()> startAfresh;
    std::function<void(const uint8_t* packet, size_t size)> take;
  };

  explicit FarPacketHold(Steps steps) : steps_(std::move(steps)) {}
  // A packet of the stream's id (at least its header) against the stream's newest number, at
  // nowMs (any monotonic millisecond clock): taken at once, held, or taken after what it tells
  // about the group held.
  void Judge(uint16_t newest, const uint8_t* packet, size_t size, uint32_t nowMs);
  // The end of the stream: a group behind is taken.
  void AtEnd();
  // The stream started afresh by other means (a new id): nothing is held.
  void Clear() { held_.clear(); }

 private:
  static int Distance(uint16_t from, uint16_t to) { return int16_t(uint16_t(to - from)); }
  static bool Near(int distance) { return distance >= -kFar && distance <= kFar; }
  static uint16_t SequenceOf(const std::vector<uint8_t>& packet) { return uint16_t(packet[0] | (packet[1] << 8)); }
  void Hold(const uint8_t* packet, size_t size);
  // Takes the group as stragglers, in the order they came.
  void TakeStragglers();
  // The stream starts afresh at the group, lowest number first.
  void StartAtGroup();

  Steps steps_;
  std::deque<std::vector<uint8_t>> held_;
  uint16_t heldNewest_ = 0;   // the group's newest number
  bool heldBehind_ = false;   // the group lay behind the newest when it began
  uint32_t quietSinceMs_ = 0;  // the group's first packet, or the last packet near the newest after it
};
