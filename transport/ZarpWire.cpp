/*
 * Builds, converts and parses the Zarp datagrams one byte at a time, so neither the host's byte
 * order nor the buffer's alignment matters. ZarpWriteLongHeader sets marker byte 3, and
 * ZarpPayloadLength and ZarpSwitchForm go by that byte to find where the payload begins.
 * ReadZarpAck stands apart from these and cuts its counts to the bytes received.
 */
#include "transport/ZarpWire.h"

#include <cstring>

namespace {

void PutU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t GetU16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

}  // namespace

void ZarpWriteLongHeader(uint8_t* packet, uint16_t sequence, ZarpQueuedTime queued) {
  packet[0] = static_cast<uint8_t>(sequence);
  packet[1] = static_cast<uint8_t>(sequence >> 8);
  packet[2] = 1;
  packet[3] = kZarpLongMarker;
  PutU32(packet + 5, queued.seconds);
  PutU32(packet + 9, queued.microseconds);
}

uint16_t ZarpSequence(const uint8_t* packet) { return GetU16(packet); }

// Byte 3 is read before the length is looked at, so four readable bytes are needed; a marker other
// than 0xF7 counts as the long form.
int ZarpPayloadLength(const uint8_t* packet, int length) {
  const int header = packet[3] == kZarpShortMarker ? kZarpShortHeader : kZarpLongHeader;
  return length < header ? 0 : length - header;
}

int ZarpSwitchForm(uint8_t* packet, int length, int capacity, ZarpQueuedTime original) {
  constexpr int kTimeBytes = kZarpLongHeader - kZarpShortHeader;
  if (length < kZarpShortHeader) return -1;
  if (packet[3] == kZarpLongMarker) {
    if (length < kZarpLongHeader) return -1;
    // The ranges overlap, hence memmove: a 113-byte packet has its 100 payload bytes moved from
    // offset 13 to 5 and becomes 105 bytes.
    std::memmove(packet + kZarpShortHeader, packet + kZarpLongHeader, length - kZarpLongHeader);
    packet[3] = kZarpShortMarker;
    return length - kTimeBytes;
  }
  if (packet[3] != kZarpShortMarker || length + kTimeBytes > capacity) return -1;
  // The payload has to move before the time is written, because it still occupies bytes 5 to 12.
  std::memmove(packet + kZarpLongHeader, packet + kZarpShortHeader, length - kZarpShortHeader);
  packet[3] = kZarpLongMarker;
  PutU32(packet + 5, original.seconds);
  PutU32(packet + 9, original.microseconds);
  return length + kTimeBytes;
}

ZarpAck ReadZarpAck(const uint8_t* data, size_t n) {
  ZarpAck ack;
  if (data == nullptr || n < 2) return ack;
  if (n > static_cast<size_t>(ZarpAck::kMaxDatagram)) n = ZarpAck::kMaxDatagram;
  ack.valid = true;
  ack.first = GetU16(data);
  ack.reprobe = n >= 3 && n <= 5 && data[2] == 1;
  if (n < 9) return ack;
  size_t count = data[8];
  if (count == 0 && n > 9) count = (n - 9) / 2;
  const size_t inside = (n - 9) / 2;
  // A count byte of 200 in a 15-byte datagram is cut to (15 − 9) / 2 = 3.
  if (count > inside) count = inside;
  for (size_t i = 0; i < count; ++i) ack.further[i] = GetU16(data + 9 + 2 * i);
  ack.furtherCount = static_cast<int>(count);
  return ack;
}
