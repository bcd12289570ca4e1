// The metadata packet: what the decoder needs to receive the stream (buffer size, error
// correction and interleaving, picture size and rate, packed formats, encryption mode, the
// receive-buffer figures Zarp needs, and the contribution's free texts), built from the settings
// and the capture's state. The last body (type-253 packet payload) is kept in a 4096-byte buffer
// whose rest every store zeroes (stuffing carries the whole buffer: nothing of an older body may
// go on behind a newer one). The send layer queues it ahead of the first packet after an open,
// the video encoder at its own interval, and the send thread as stuffing. The stored flag is
// cleared at every open.
//
// Body: u16 decoder buffer size, u16 buffer seconds x 100, u16 target kbit/s, u8 FEC kind, data
// and repair packets, interleave depth, the bytes 12 34 20, records (u8 tag, u8 length, value),
// a final 0. Integers little-endian.
#pragma once

#include <cstdint>

constexpr int kMetaBufferSize = 4096;

// Builds the metadata body into buffer (capacity bytes, 4 fewer used over Zarp); its length
// including the final 0, or 0 when nothing was built: a capacity of 0 or less, or a fixed record
// that does not fit ("Too big META Buffer %i > %i"). Optional records that do not fit are left
// out. Nothing is ever written past the capacity.
int BuildMetaPacket(uint8_t* buffer, int capacity);
// With the layer open: builds a body and stores it when it fits.
void SendMetaPacket();
// Stores a caller-made body: 1 to 4095 bytes and not above GetMaxPayload ("Bad size of META
// packet %iB" otherwise, the stored body kept); a length of 0 or less does nothing.
void StoreMetaPacket(const uint8_t* data, int length);
// Queues the stored body (built first when none is stored) as a type-253 packet, while the layer
// is open and sending is on, capture enabled or a record file set.
void SendMetaNow(uint32_t timeStamp);

// The receive-buffer figures (packets) the body announces over Zarp; they only grow until the next
// open clears them (ResetMetaDerivedValues). The Zarp open sets MIN_JITTER1's start.
int MetaMinJitter1();
int MetaMinJitter2();
void SetMetaMinJitter1(int packets);
void SetMetaMinJitter2(int packets);
// The Zarp open's choices: the acknowledgement time-out (ms) and the raised JITTER_RTT_X and
// JITTER2_PERCENT.
void SetMetaZarpFigures(int ackTimeoutMs, int jitterRttX, int jitter2Percent);
// The bandwidth negotiation's figures while a test runs: maximum delay (ms), minimum bitrate
// (kbit/s), seconds left; -1 is sent as 0xFFFF.
void SetMetaBandwidthFigures(int maxDelayMs, int minBitrateKbps, int secondsLeft);
// Clears MIN_JITTER1 and MIN_JITTER2 (every open of the layer).
void ResetMetaDerivedValues();

// For the send layer and its thread (under the layer lock).
bool MetaPacketStored();
void ForgetStoredMetaPacket();
// Queues the stored body, building one first when none is stored; whether it was queued.
bool QueueStoredMetaPacket(uint32_t timeStamp);
// The whole buffer: the stored body and whatever older bytes follow it.
const uint8_t* MetaBuffer();
