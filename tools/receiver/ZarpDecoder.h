// The receiver's side of the Zarp transport: every data or echo datagram (markers 0xF6 and 0xF7,
// kind 1) is acknowledged at once in the long form (its own number, then a count and up to 8
// numbers acknowledged before it, in case earlier answers were lost), and the transport packet it
// carries is handed on unless its transport sequence number was seen recently (re-sends and
// duplicates go on once). Echoes (long form, queued time zero: the last metadata packet padded to
// the echo's size, no copy of that packet) and datagrams that are no Zarp packets hand on nothing.
//
// The datagrams come from the network: any bytes of any length give a result, never a read
// outside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ZarpDecoder {
 public:
  static constexpr int kRecentAcks = 8;
  static constexpr size_t kMaxAck = 9 + 2 * kRecentAcks;

  struct Result {
    size_t ackLength = 0;  // 0: not a Zarp packet, nothing to answer
    uint8_t ack[kMaxAck] = {};
    const uint8_t* packet = nullptr;  // the transport packet to hand on (inside the datagram), or null
    size_t packetLength = 0;
  };

  ZarpDecoder();
  Result OnDatagram(const uint8_t* data, size_t size);
  uint64_t Duplicates() const { return duplicates_; }

 private:
  // True when the transport sequence number is new within the last 32768 numbers.
  bool FirstTime(uint16_t sequence);

  uint16_t recent_[kRecentAcks] = {};
  int recentCount_ = 0;
  std::vector<bool> seen_;
  bool anySeen_ = false;
  uint16_t highest_ = 0;
  uint64_t duplicates_ = 0;
};
