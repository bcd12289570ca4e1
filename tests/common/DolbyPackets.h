// Dolby Vision metadata as a grading host sends it, built for the tests from the carriers' rules
// alone: tunnelled packets (versions 2, 3, 4) with zlib's crc32 as their CRC, HDMI payloads and
// their 128-byte packets with a bitwise CRC-32/MPEG-2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct DolbyTunnelSpec {
  int version = 4;
  std::vector<uint16_t> trimTargets;  // one 40-byte trim per entry
  uint8_t address[4] = {127, 0, 0, 1};
  uint16_t port = 0;
  float crush = 0.0f, mid = 0.0f, clip = 0.0f;
  uint8_t colourSpace = 0, encoding = 0, range = 0;
  int32_t frame = 0;
  uint16_t sourceId = 0;
  // When not 0, the length field says this instead of the fixed part and trims.
  uint32_t lengthOverride = 0;
};

// The packet: as long as its length field unless the override makes the field differ.
std::vector<uint8_t> BuildDolbyTunnelPacket(const DolbyTunnelSpec& spec);
// The reflected CRC over bytes 0 to 3 and 8 to L - 1, and stored at 4.
void SealDolbyTunnelPacket(std::vector<uint8_t>* packet);

// A payload of size bytes (at least 71): master minimum, maximum and diagonal PQ and the given
// extension blocks (level 1 each, three values), the rest a pattern.
std::vector<uint8_t> BuildDolbyPayload(size_t size, uint16_t minPq, uint16_t maxPq, uint16_t diagonal, int blocks);
uint32_t BitwiseCrc32Mpeg2(const uint8_t* data, size_t n);
// One 128-byte HDMI packet: type, the length at 3 (first and whole packets) and the payload bytes,
// CRC at 124.
std::vector<uint8_t> BuildDolbyHdmiPacket(uint8_t type, uint16_t length, const uint8_t* bytes, size_t n);
// The packets of a payload (whole, or first, middles and last), each three times in a row.
std::vector<uint8_t> DolbyHdmiStream(const std::vector<uint8_t>& payload);
