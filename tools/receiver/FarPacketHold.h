// Judges a transport packet of the stream's own id whose sequence number lies more than kFar
// numbers from the newest one received. A valid stream produces such a packet in three ways: a
// re-send that comes that late (a retransmission at a high rate: thousands of numbers a second),
// a jump of the sender's numbering after an outage, and a new sender process that took the same
// stream id and numbers from anywhere. The packet alone cannot tell which, so it is held until
// the next packet of the id tells:
//   - one near the newest: a held packet behind was a straggler (a late re-send), to be taken
//     now, placed by its number (up to half the 16-bit space behind); a held packet ahead stays
//     held, as a new stream's first packet may come before the old one's stragglers;
//   - one near the held packet: the stream starts afresh at the held packet (a new process or
//     the stream's own jump alike: what the old numbers held is history);
//   - one far from both: a held straggler is taken, an unconfirmed packet ahead (a number no
//     stream went on from) is dropped, and the new one is held.
// At the end of the stream a held packet behind is a straggler; one ahead that nothing followed is
// dropped, as no stream went on from it.
// The caller keeps the newest number and the stream id; a new id is its own business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class FarPacketHold {
 public:
  // Numbers within this of the newest are the stream's (its reordering and late copies).
  static constexpr int kFar = 16384;

  // What the caller does with the packets: start its stream afresh, and take one packet of the
  // stream (a whole transport header; the first after a fresh start starts the stream).
  struct Steps {
    std::function<void()> startAfresh;
    std::function<void(const uint8_t* packet, size_t size)> take;
  };

  explicit FarPacketHold(Steps steps) : steps_(std::move(steps)) {}
  // A packet of the stream's id (at least its header) against the stream's newest number: taken
  // at once, held, or taken after what it tells about the one held.
  void Judge(uint16_t newest, const uint8_t* packet, size_t size);
  // The end of the stream: a held packet behind is taken.
  void AtEnd();
  // The stream started afresh by other means (a new id): nothing is held.
  void Clear() { held_.clear(); }

 private:
  static int Distance(uint16_t from, uint16_t to) { return int16_t(uint16_t(to - from)); }
  static bool Near(int distance) { return distance >= -kFar && distance <= kFar; }
  uint16_t HeldSequence() const { return uint16_t(held_[0] | (held_[1] << 8)); }
  // Takes the held packet (and forgets it).
  void TakeHeld();

  Steps steps_;
  std::vector<uint8_t> held_;
  bool heldBehind_ = false;  // the held packet lay behind the newest when it came
};
