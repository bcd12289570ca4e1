// An ancillary data packet from the blanking of a captured picture (captions, timecode, HDR
// and vendor packets) and its compact serialised form in the extra data sent to the decoder.
//
// Serialised form: a flags byte (bits 0-2 the stream, bit 3 set for a two-byte line, bits 6-7
// the mode); the line in one byte, or two (high first) above 255; DID; SDID; the count; then
// the payload: count bytes in 8-bit mode, or the count 10-bit words as one little-endian bit
// stream (word k in bits 10k to 10k + 9) in ceil(10 x count / 8) bytes in 10-bit mode.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kAncPacketDataSize = 510;
constexpr uint8_t kAncStreamMask = 0x07;
constexpr uint8_t kAncModeMask = 0xC0;   // 0 10-bit words, 0x40 bytes, above: not serialisable
constexpr uint8_t kAncMode8Bit = 0x40;
constexpr int kAncPacketMaxWireSize = 6 + (10 * 255 + 7) / 8;

struct AncPacket {
  uint16_t line = 0;
  uint8_t did = 0;
  uint8_t sdid = 0;
  // 10-bit mode: 16-bit words, low byte first, holding 10-bit values; 8-bit mode: bytes.
  uint8_t data[kAncPacketDataSize] = {};
  uint8_t count = 0;  // words (10-bit mode) or bytes (8-bit mode)
  uint8_t flags = 0;  // stream (bits 0-2), kept bits 3-5, mode (bits 6-7)
};

// Sets a 10-bit packet of byteCount / 2 words from byteCount bytes of 16-bit words; more than
// 510 bytes leave the packet as it was. Bits 3-5 of the flags stay.
void AncPacketSet(AncPacket* packet, uint8_t did, uint8_t sdid, const uint8_t* data, size_t byteCount, uint16_t line,
                  uint8_t stream);
// Turns a packet of valid SMPTE user data words (bit 8 the parity of bits 0-7, bit 9 its
// inverse, nothing above) into 8-bit mode, so that it travels as bytes. True when the packet
// is (now) in 8-bit mode; false, the packet unchanged, when a word is not valid.
bool AncPacketTo8Bit(AncPacket* packet);
// Bytes of the serialised form; 0 for the modes that cannot be serialised.
int AncPacketWireSize(const AncPacket& packet);
// Writes the serialised form (kAncPacketMaxWireSize bytes at most) and returns its length; 0
// and nothing written for the modes that cannot be serialised.
int AncPacketSerialize(const AncPacket& packet, uint8_t* out);
// Reads a serialised packet of received bytes; returns its length. 0 when the bytes are not
// whole (the packet untouched) or name a mode that cannot be serialised (DID and flags 0).
int AncPacketDeserialize(AncPacket* packet, const uint8_t* in, size_t size);
// Copies line, DID, SDID, count, flags and the payload that the count covers.
void AncPacketCopy(AncPacket* to, const AncPacket& from);
