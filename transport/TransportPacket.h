// The transport packet: what every datagram or TCP record to a decoder carries. An 8-byte header
// (16-bit sequence number, stream id, packet type, 32-bit time stamp in milliseconds; integers
// little-endian) and the payload.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kTransportHeaderSize = 8;
// The largest packet, header included, that a send-table slot holds.
constexpr int kTransportPacketMax = 2000;

// Packet types the send layer queues itself (producers choose the others).
constexpr uint8_t kPacketTypeErasureRepair = 249;
constexpr uint8_t kPacketTypeMarker = 250;
constexpr uint8_t kPacketTypeMeta = 253;
constexpr uint8_t kPacketTypeXorRepair = 254;

struct TransportHeader {
  uint16_t sequence = 0;
  uint8_t streamId = 0;
  uint8_t type = 0;
  uint32_t timeStamp = 0;
};

// Writes the 8 header bytes.
void WriteTransportHeader(uint8_t* out, const TransportHeader& header);
// Reads the header of a packet of size bytes; false when the packet is shorter than a header.
bool ReadTransportHeader(const uint8_t* packet, size_t size, TransportHeader* header);

// Little-endian words, as every transport field is stored.
inline void PutLe16(uint8_t* out, uint16_t value) {
  out[0] = uint8_t(value);
  out[1] = uint8_t(value >> 8);
}
inline void PutLe32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(value >> (8 * i));
}
inline uint16_t GetLe16(const uint8_t* in) { return uint16_t(in[0] | (in[1] << 8)); }
inline uint32_t GetLe32(const uint8_t* in) {
  return uint32_t(in[0]) | (uint32_t(in[1]) << 8) | (uint32_t(in[2]) << 16) | (uint32_t(in[3]) << 24);
}
