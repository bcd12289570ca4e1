// The compact descriptors through which the decoder learns what the stream carries: the
// 10-byte video format descriptor and the 2-byte audio descriptor of the metadata packet, the
// tagged length that introduces each record of the ancillary extra-data stream, and a plain
// 8-byte descriptor. Multi-byte fields are little-endian.
//
// Packers write into a buffer the caller sized (the k...Size constants). Unpackers read bytes
// that came off the network: they take the count available, return 0 and leave their result
// untouched when the item is not whole, else the bytes they consumed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frames/AudioFormat.h"
#include "frames/VideoFormat.h"

constexpr int kVideoFormatDescSize = 10;
constexpr int kVideoFormatDescExtendedSize = 12;  // extension bit set: two bytes follow
constexpr int kAudioFormatDescSize = 2;
constexpr int kTaggedVarintMaxSize = 10;
constexpr int kPlainDesc8Size = 8;

// Size, rate and encoding of a video format; alpha is not carried, range -1 goes as 7 and
// transfer -1 as 15. Returns 10.
int PackVideoFormatDesc(const VideoFrameFormat& format, uint8_t* out);
// Returns 10, or 12 when the extension bit is set (its two bytes are skipped); 0 when short.
// Out-of-range codes come back clamped: sampling to 2, model to 1, range and transfer to -1,
// colorimetry to 0.
int UnpackVideoFormatDesc(const uint8_t* in, size_t size, VideoFrameFormat* format);

// Rate class, codec, flag and channels; returns 2, or 0 with nothing written for a format
// without rate or channels. The bits are not carried (a reader takes 16).
int PackAudioFormatDesc(const AudioFormat& format, uint8_t* out);
int UnpackAudioFormatDesc(const uint8_t* in, size_t size, AudioFormat* format);

// A record header of the extra-data stream: what follows (code) and its length (value).
struct TaggedVarint {
  uint64_t value = 0;
  uint8_t code = 0;
};
// The code byte, then the value as a variable-length integer; returns the bytes written.
int PackTaggedVarint(const TaggedVarint& record, uint8_t* out);
int UnpackTaggedVarint(TaggedVarint* record, const uint8_t* in, size_t size);

// A 16-bit field, two 8-bit fields and a 32-bit field, copied as they are.
struct PlainDesc8 {
  uint16_t word16 = 0;
  uint8_t byte0 = 0;
  uint8_t byte1 = 0;
  uint32_t word32 = 0;
};
int PackPlainDesc8(const PlainDesc8& descriptor, uint8_t* out);
int UnpackPlainDesc8(PlainDesc8* descriptor, const uint8_t* in, size_t size);
