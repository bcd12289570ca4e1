// Reading one section of a received frame. Every reader here is given the bytes left in the
// frame record from the section's start and reads nothing beyond them, whatever the section's
// length word claims.
#pragma once

#include <cstdint>

#include "codec/kernels/RangeCoder.h"

namespace zeml5 {

// A byte and bit reader over one section's payload: either the stored payload where it lies in
// the frame, or the caller's buffer that a coded payload was decoded into. It is the sink the
// range decoder writes into (data, position, capacity), read afterwards from position 0 up to
// capacity, the payload length. Bits are taken least significant first.
struct SectionReader : BinSink {
  int32_t bitPosition = 0;  // 0..7 within data[position]

  int64_t BitsLeft() const { return (int64_t(capacity) - position) * 8 - bitPosition; }
  bool HasBits(int count) const { return BitsLeft() >= count; }
  // The next count (0..32) bits; bits past the end of the payload read as 0 and are not taken.
  uint32_t ReadBits(int count);
};

// Opens reader over the section at section. On entry reader.data is the caller's buffer and
// reader.capacity its size. Returns the section's size in bytes, length word included, or 0
// when the payload exceeds the buffer's size or, stored, does not lie within bytesLeft. A
// coded payload is decoded from the bytes left after the length word. The caller checks a
// coded section's size against bytesLeft: a damaged payload may claim more than it had.
int32_t OpenSectionReader(const uint8_t* section, int32_t bytesLeft, SectionReader& reader);

// Opens decoder (all contexts cleared) over the payload of the bin section at section. Returns
// the section's size, length word included, or 0 when bytesLeft holds no length word, the
// section is not stored (bit 23 clear) or its payload runs past bytesLeft.
int32_t OpenBinSection(const uint8_t* section, int32_t bytesLeft, CBinDecoder& decoder);

// The size in bytes, length word included, of the section at section: a coded payload's size is
// found by decoding it from the bytes left after the length word. 0 when bytesLeft cannot hold
// a length word, or a coded payload claims more raw bytes than any byte section holds.
int32_t GetSectionSize(const uint8_t* section, int32_t bytesLeft);

}  // namespace zeml5
