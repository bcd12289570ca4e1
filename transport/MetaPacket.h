// The metadata packet store: the last metadata body (type-253 packet payload) in a 4096-byte
// buffer that only overwriting clears, so a shorter body leaves the tail of a longer one behind
// it. The send layer queues it ahead of the first packet after an open, the video encoder at its
// own interval, and the send thread as stuffing. The stored flag is cleared at every open.
#pragma once

#include <cstdint>

constexpr int kMetaBufferSize = 4096;

// Builds the metadata body from the settings into buffer; its length including the final 0, or 0
// when nothing was built (capacity 0 or less). No records are written yet: the body comes from
// StoreMetaPacket.
int BuildMetaPacket(uint8_t* buffer, int capacity);
// With the layer open: builds a body and stores it when it fits.
void SendMetaPacket();
// Stores a caller-made body: 1 to 4095 bytes and not above GetMaxPayload ("Bad size of META
// packet %iB" otherwise, the stored body kept); a length of 0 or less does nothing.
void StoreMetaPacket(const uint8_t* data, int length);
// Queues the stored body (built first when none is stored) as a type-253 packet, while the layer
// is open and sending is on, capture enabled or a record file set.
void SendMetaNow(uint32_t timeStamp);

// For the send layer and its thread (under the layer lock).
bool MetaPacketStored();
void ForgetStoredMetaPacket();
// Queues the stored body, building one first when none is stored; whether it was queued.
bool QueueStoredMetaPacket(uint32_t timeStamp);
// The whole buffer: the stored body and whatever older bytes follow it.
const uint8_t* MetaBuffer();
