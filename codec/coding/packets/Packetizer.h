// Cutting a coded slice frame into packets (ZemlPacket.h) and rebuilding it from them.
#pragma once

#include <cstdint>

#include "codec/coding/packets/ZemlPacket.h"
#include "codec/coding/slices/Slice.h"

namespace zeml5 {

// Cuts the record (it must hold its L + 4 bytes) into packets of at most min(packetSize, 2000)
// bytes: packets[i] must hold that many bytes, packets and packetLengths at least kMaxPackets
// entries. sectionSizes (kSectionIds entries, or null) gives the payload size of byte-coded
// sections; without it they are measured in the record. tag's low 8 bits go into every packet.
// Returns the packet count (1..255); 0 for a malformed record or a packetSize below 28, -1
// when more than 255 packets would be needed. Logs under "DSTR" why it failed.
int PacketizeFrame(int packetSize, const uint8_t* record, uint8_t* const* packets, int32_t* packetLengths,
                   const int32_t* sectionSizes, int tag);

// PacketizeFrame over the slice's frame buffer into its packet slots, with its section sizes;
// the result is also stored as the slice's packetCount.
int PacketizeSliceFrame(CSlice* slice, int packetSize, int tag);

// Rebuilds a frame record from the count packets of one frame, in the order given (a missing
// packet: a null pointer or a length below 16). Sections the packets do not carry become empty
// stored sections. Writes nothing beyond capacity bytes of record. Returns the record's size
// L + 4 when it was rebuilt whole; else 0, with the record's length word 0 when capacity
// holds it. Packets of another frame (header word, L, tag or count unlike packet 0's) count
// as missing.
int DepacketizeFrame(uint8_t* record, int32_t capacity, int count, const uint8_t* const* packets,
                     const int32_t* packetLengths);

// Rebuilds what arrived of a frame whose packets are partly lost, for a decoder that reads it as
// far as it can: missing packets as for DepacketizeFrame (packet 0, which carries the frame's
// start, must be there). Of each section only the bytes that arrived without a gap from its
// start are kept, and its length word gives what it holds (a byte-coded section cut short, and
// every section that never arrived, becomes an empty stored section); the record's length word
// gives the rebuilt size. Writes nothing beyond capacity bytes (the record plus 3 bytes per
// section of its list suffices). Returns the rebuilt record's size; 0 when packet 0 is missing
// or refused as by DepacketizeFrame, with the record's length word 0 when capacity holds it.
int DepacketizeDamagedFrame(uint8_t* record, int32_t capacity, int count, const uint8_t* const* packets,
                            const int32_t* packetLengths);

// The record size L + 4 that packet 0 announces, the capacity DepacketizeFrame needs (plus 3
// bytes for each section it may insert; kMaxFrameBytes + kMaxPacketBytes always suffice); 0
// without a packet 0 of 16 bytes or more, or when L lies outside 3..kMaxFrameBytes.
int FrameSizeFromPackets(int count, const uint8_t* const* packets, const int32_t* packetLengths);

}  // namespace zeml5
