/*
 * Picks single fields out of a packet's header by fixed offset, with no check of null or length.
 */
#include "codec/coding/packets/ZemlPacket.h"

#include "codec/coding/packets/LittleEndian.h"
#include "codec/coding/slices/Slice.h"

namespace zeml5 {

int GetPacketIndex(const uint8_t* packet) { return packet[kPacketIndexOffset]; }

int GetPacketCount(const uint8_t* packet) { return packet[kPacketCountOffset]; }

int IsLastPacket(const uint8_t* packet) { return GetPacketIndex(packet) + 1 == GetPacketCount(packet); }

// The comparison is unsigned, so a length word with its top bit set is too large here rather than
// negative.
int IsPacketSizeValid(const uint8_t* packet) { return GetPacketFrameLength(packet) <= uint32_t(kMaxFrameBytes); }

uint32_t GetPacketFrameLength(const uint8_t* packet) {
  return GetLe32(packet + kPacketLengthOffset);
}

uint32_t GetPacketHeaderWord(const uint8_t* packet) {
  return GetLe16(packet + kPacketWordOffset);
}

int GetPacketTag(const uint8_t* packet) { return packet[kPacketTagOffset]; }

}  // namespace zeml5
