// Dolby Vision metadata carried in the parity of 10-bit pictures (HDMI tunnelling): each pixel,
// a 32-bit word, gives the parity of the upper 8 bits of its three 10-bit components; eight
// pixels make a byte, the first in the most significant bit. The bytes form 128-byte packets
// (a type, the payload length, payload bytes, a CRC-32/MPEG-2), each sent three times in a row;
// the first copy whose CRC holds counts. A payload of at most 384 bytes comes whole in one
// packet or as a first, middle and last packets.
//
// Every reader takes untrusted pictures and payloads: any input gives a result or nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "framework/BufferTemplates.h"
#include "frames/VideoFrame.h"

constexpr int kDolbyHdmiPacketBytes = 128;
constexpr int kDolbyHdmiCopies = 3;
constexpr int kDolbyPayloadBytes = 384;

// Reassembly of one payload.
struct DolbyPacketParser {
  int state = 0;  // 0 waiting for a first packet, 1 collecting, 2 finished
  uint32_t length = 0;  // the payload length the first packet announced
  CLineBuffer<unsigned char, 0, kDolbyPayloadBytes> raw;      // three copies of one packet
  CLineBuffer<unsigned char, 0, kDolbyPayloadBytes> payload;
};

// ceil(pixels / 8) bytes of parity bits of the line's pixels.
void DolbyReadParityBits(const uint8_t* line, size_t pixels, uint8_t* out);
// State 0, both buffers empty.
void DolbyTunnelReset(DolbyPacketParser* parser);
// Takes the next bytes; true while the parser wants more.
bool DolbyParsePacket(DolbyPacketParser* parser, const uint8_t* bytes, size_t count);
// Resets the parser and runs every line of a 10-bit picture through it, from the top, until it
// finishes or the lines end; true when it finished with a payload.
bool DolbyParityExtract(const CVideoFrame& frame, DolbyPacketParser* parser);

// Decodes a payload into the Dolby record and, with printing, dumps it on standard output.
void DolbyDecodeMetadata(const uint8_t* payload, size_t size);
// The dump of a payload; it stops at the payload's end.
void DolbyPayloadDump(FILE* out, const uint8_t* payload, size_t size);
