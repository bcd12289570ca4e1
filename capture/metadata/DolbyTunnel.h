// Dolby Vision metadata tunnelled in the least significant bits of 10-bit ("R10L") and 12-bit
// ("R12L") RGB pictures: a little-endian packet with its own header (version 2, 3 or 4, the magic
// 0x4C 0x1B 0xD0, a reflected CRC-32, the length), the mastering display, Level 0 and Level 1
// values and 40-byte trims. It also names the grading host that the encoder probes.
//
// Bit stream: a 10-bit line of 32-bit little-endian words gives bits 22, 12 and 2 of each whole
// word; a 12-bit line (two components in three bytes, little-endian) gives bit 2 of each
// component. Eight bits make a byte, the first the most significant; a read takes whole bytes
// from a line and goes on with the next. Nothing is read past a line's row bytes or the
// picture's last line.
//
// Every reader takes untrusted pictures and packets: any input gives a result or nothing.
#pragma once

#include <cstdint>
#include <cstdio>

#include "frames/VideoFrame.h"

class CRawData;

constexpr int kDolbyTunnelHeaderBytes = 12;
constexpr uint32_t kDolbyMagic = 0xD01B4C00u;  // with the version byte in the low 8 bits

// The packet length that the picture's first bytes announce, or 0: no magic, 9 bits or fewer,
// or a length shorter than its own header.
uint32_t DolbyTunnelPeekLength(const CVideoFrame& frame);
// Reads length bytes of the picture into the raw data and keeps them when they are a packet of
// version 2, 3 or 4 whose CRC holds; the bytes kept, or 0 with the raw data as it was (too
// little room, the lines ran out) or emptied (wrong CRC or version).
uint32_t DolbyTunnelExtract(const CVideoFrame& frame, uint32_t length, CRawData* raw);
// Whether a packet of size bytes, which is its length, carries a good CRC.
bool DolbyTunnelCrcValid(const uint8_t* packet, uint32_t size);
// The bytes the CRC covers beyond the header, the end L of the range 8 to L - 1; negative when
// the length is too short for any trim (only bytes 0 to 3 are covered then).
int64_t DolbyTunnelCrcEnd(int version, int64_t length);

// Decodes a packet into the Dolby record, probes the grading host it names (version 3 and up)
// and, with printing, dumps it on standard output. Packets shorter than 146 bytes are ignored.
void DolbyProcessMetadata(const uint8_t* packet, uint32_t size);
// The dump of a packet of at least 146 bytes.
void DolbyTunnelDump(FILE* out, const uint8_t* packet, uint32_t size);

// What the packet says, by its version's offsets (version 2 with those of version 4).
struct DolbyTunnelFields {
  int version;
  uint32_t crc;
  uint32_t length;
  int trims;
  int trimOffset;
  uint8_t address[4];  // network order
  uint16_t port;
};
// The fields of a packet of at least 146 bytes.
DolbyTunnelFields DolbyTunnelRead(const uint8_t* packet, uint32_t size);

// A float times 4095, truncated and held inside the 32-bit range (not-a-number gives 0).
int32_t DolbyScaledPq(float value);
