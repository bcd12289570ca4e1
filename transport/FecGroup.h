// The sending side of the error correction: the current group of packets and its repair packets.
// The send layer adds every packet it queues (header included) that is not itself a repair
// packet; when the group holds its data packets it queues the repair packets right behind the
// group and starts a new one. One group, process-wide, used under the layer lock. Each erasure
// packet adds its share to every repair row as it joins, so that completing a group only copies
// the rows out.
//
// XOR repair packet (type 254), longest + 5 bytes: u16 first sequence number, u8 data packet
// count, u16 XOR of the packets' lengths, then the XOR of the packets (shorter ones padded with
// zeros). Erasure repair packet j (type 249), L + 6 bytes: u16 first sequence number, u8 data
// packet count k, u8 j, u16 slot length L (longest packet + 2), then row j of the code over the
// group's slots (each slot: the u16 packet length, the packet, zeros up to L). Integers
// little-endian.
#pragma once

#include <cstdint>

constexpr int kFecSlotBytes = 4096;
// The longest packet a slot keeps (the slot also holds its length).
constexpr int kFecSlotPacketMax = kFecSlotBytes - 2;
constexpr int kFecXorHeadSize = 5;
constexpr int kFecErasureHeadSize = 6;
constexpr int kFecMaxSlots = 256;

// Builds the field tables and starts an empty group (at every open of the layer).
void FecReset();
// Adds one whole transport packet (length bytes, at most kFecSlotPacketMax are kept) with its
// sequence number; 1 when the group now holds its data packets, 0 otherwise (and while off).
int FecAddPacket(const uint8_t* packet, int length, uint16_t sequence);
// The size of each repair packet of the current group; 0 while off or the group is empty.
int FecRepairPacketSize();
// Builds repair packet j of the current group (XOR: the parity packet whatever j) in a buffer of
// the module, valid until the next call; null while off or for a j out of range.
const uint8_t* FecRepairPacket(int j);
// Starts a new empty group.
void FecGroupReset();
