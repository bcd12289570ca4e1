// The Zarp datagrams on the wire (integers little-endian).
//
// Data packet, long form: u16 sequence number (0..54999), kind 1, marker 0xF6, one reserved byte
// (echoes carry the flow id there), u32 seconds and u32 microseconds of the wall clock when the
// packet was queued, then the transport packet from offset 13. The short form (marker 0xF7) drops
// the 8 time bytes and carries the transport packet from offset 5; re-sends alternate the forms.
//
// Acknowledgement from the decoder: u16 acknowledged sequence number, a kind byte, 5 bytes not
// read, a count byte at offset 8 and that many further u16 sequence numbers from offset 9. A
// datagram of at most 5 bytes with kind 1 asks the flow to probe its path again.
//
// Both come from the network or go back to it: the readers take any bytes and length.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t kZarpLongMarker = 0xF6;
constexpr uint8_t kZarpShortMarker = 0xF7;
constexpr int kZarpLongHeader = 13;
constexpr int kZarpShortHeader = 5;
constexpr int kZarpSequenceCount = 55000;  // sequence numbers run 0..54999, then 0 again
constexpr uint32_t kZarpNoRtt = 1000000000;  // "no measurement" round-trip time, ms

// The sequence number after s.
inline uint16_t ZarpNextSequence(uint16_t s) {
  return s + 1 >= kZarpSequenceCount ? 0 : static_cast<uint16_t>(s + 1);
}

struct ZarpQueuedTime {
  uint32_t seconds = 0;
  uint32_t microseconds = 0;
};

// Writes the 13-byte long header (the reserved byte 4 is left as it is).
void ZarpWriteLongHeader(uint8_t* packet, uint16_t sequence, ZarpQueuedTime queued);
// Sequence number of a packet of at least 2 bytes.
uint16_t ZarpSequence(const uint8_t* packet);
// Payload bytes of a queued packet by its marker: length − 13 (0xF6) or − 5 (0xF7), 0 when the
// length is shorter than its header.
int ZarpPayloadLength(const uint8_t* packet, int length);

// Switches a packet between the forms in place and returns its new length, or −1 when the packet
// is not a Zarp packet of its form's minimum length or the long form would exceed capacity. The
// long form gets the packet's original queued time back in bytes 5 to 12 (the short form has
// overwritten them with the transport packet).
int ZarpSwitchForm(uint8_t* packet, int length, int capacity, ZarpQueuedTime original);

// What an acknowledgement datagram says.
struct ZarpAck {
  static constexpr int kMaxDatagram = 2047;  // the flows read at most this much
  static constexpr int kMaxFurther = (kMaxDatagram - 9) / 2;
  bool valid = false;    // at least 2 bytes: a sequence number to acknowledge
  bool reprobe = false;  // at most 5 bytes with kind 1 (the flow honours it only outside ECHO)
  uint16_t first = 0;
  int furtherCount = 0;  // further numbers, those that lie wholly inside the datagram
  uint16_t further[kMaxFurther] = {};
};

// Reads one acknowledgement datagram of n bytes (any n ≥ 0; data may be null when n is 0; bytes
// beyond the first 2047 are not read).
// Under 2 bytes nothing counts; with fewer than 3 the kind byte is absent. The count byte is read
// only when n ≥ 9; a count of 0 with n > 9 means (n − 9) ÷ 2.
ZarpAck ReadZarpAck(const uint8_t* data, size_t n);
