// A packet of a coded slice frame, as the packetizer writes it and receivers read it.
//
// Every packet opens with a 16-byte header, little-endian:
//   offset 0   u16 the frame's header word (record bytes 5-6)
//   offset 2   2 bytes nobody writes or reads
//   offset 4   u32 the record's payload length L
//   offset 8   u16 low 16 bits of the record offset of the packet's first payload byte (7 first)
//   offset 10  u8  tag: the low 8 bits of the caller's sequence value, equal in all packets
//   offset 11  u8  packet count of the frame
//   offset 12  u8  packet index, 0..count-1
//   offset 13  3 bytes nobody writes or reads
// A frame whose sections fit one packet follows the header as the record holds them (record
// bytes 7 to the end). A larger frame travels as pieces of sections, each behind a 12-byte
// descriptor:
//   offset 0   u32 data size of the whole section
//   offset 4   u32 twice the 23-bit length field of the section's length word
//   offset 8   u16 bytes of this piece
//   offset 10  u8  section id (0 ends the packet's pieces)
//   offset 11  u8  flags: kPieceFirst, kPieceLast, kPieceByteCoded
#pragma once

#include <cstdint>

namespace zeml5 {

constexpr int kPacketHeaderBytes = 16;
constexpr int kPieceDescriptorBytes = 12;
// The largest packet and the smallest packet size the packetizer accepts (a header, a
// descriptor and room to spare).
constexpr int kMaxPacketBytes = 2000;
constexpr int kMinPacketSize = 28;

constexpr int kPacketWordOffset = 0;
constexpr int kPacketLengthOffset = 4;
constexpr int kPacketRecordOffset = 8;
constexpr int kPacketTagOffset = 10;
constexpr int kPacketCountOffset = 11;
constexpr int kPacketIndexOffset = 12;

constexpr int kPieceSizeOffset = 0;
constexpr int kPieceLengthFieldOffset = 4;
constexpr int kPieceBytesOffset = 8;
constexpr int kPieceIdOffset = 10;
constexpr int kPieceFlagsOffset = 11;

constexpr uint8_t kPieceFirst = 1;
constexpr uint8_t kPieceLast = 2;
constexpr uint8_t kPieceByteCoded = 4;

// Readers of a packet header; the packet must hold its 16 header bytes.
int GetPacketIndex(const uint8_t* packet);
int GetPacketCount(const uint8_t* packet);
// 1 when the packet is the last of its frame (index + 1 = count).
int IsLastPacket(const uint8_t* packet);
// 1 when the frame length in the header is at most the largest frame payload.
int IsPacketSizeValid(const uint8_t* packet);
uint32_t GetPacketFrameLength(const uint8_t* packet);
uint32_t GetPacketHeaderWord(const uint8_t* packet);
int GetPacketTag(const uint8_t* packet);

}  // namespace zeml5
