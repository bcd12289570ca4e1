// Transport packets as the encoder sends them, written out byte by byte for the receiver's tests:
// sequence number (16-bit), stream id (1 unless given), packet type, stamp (32-bit), all
// little-endian, then the payload.
#pragma once

#include <cstdint>
#include <vector>

inline std::vector<uint8_t> TransportPacketBytes(uint16_t sequence, uint8_t type, uint32_t stamp,
                                                 const std::vector<uint8_t>& payload, uint8_t streamId = 1) {
  std::vector<uint8_t> packet = {uint8_t(sequence),    uint8_t(sequence >> 8), streamId, type, uint8_t(stamp),
                                 uint8_t(stamp >> 8), uint8_t(stamp >> 16),   uint8_t(stamp >> 24)};
  packet.reserve(packet.size() + payload.size());
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}
