/*
 * Packs bit fields or binary decisions into sections whose length word can only be written at
 * Finish, once the payload's form and size are settled. A byte section gathers its fields in a raw
 * buffer and chooses between coded and stored form at the end, while a bin section feeds its coder
 * in batches as it goes. Init comes before any other call on either writer and Finish comes last.
 */
#include "codec/coding/sections/SectionWriter.h"

#include <algorithm>
#include <cstring>

namespace zeml5 {

void WriteLengthWord(uint8_t* section, uint32_t word) {
  section[0] = uint8_t(word);
  section[1] = uint8_t(word >> 8);
  section[2] = uint8_t(word >> 16);
}

uint32_t ReadLengthWord(const uint8_t* section) {
  return uint32_t(section[0]) | uint32_t(section[1]) << 8 | uint32_t(section[2]) << 16;
}

void ByteSectionWriter::Init(uint8_t* raw, int32_t rawCapacity, uint8_t* section, int32_t outputCapacity) {
  raw_ = raw;
  rawCapacity_ = rawCapacity;
  rawLength_ = 0;
  bitPosition_ = 0;
  section_ = section;
  outputCapacity_ = outputCapacity;
  payloadSize_ = 0;
  // Byte coding uses contexts 1..255 only.
  coder_.Init(section + kLengthWordBytes, outputCapacity, 0);
}

// Bits beyond the raw capacity are counted, not written: Finish then reports a payload longer
// than the section may take.
void ByteSectionWriter::PutBits(uint32_t value, int count) {
  while (count > 0) {
    if (bitPosition_ == 0) {
      if (rawLength_ < rawCapacity_) raw_[rawLength_] = 0;  // a byte is cleared as it begins
      ++rawLength_;
    }
    // A value is split at byte borders: 3 bits of 5 at bit position 6 put binary 01 into bits 6-7,
    // then the remaining 1 into bit 0 of the next byte.
    const int taken = std::min(count, 8 - bitPosition_);
    const uint32_t bits = value & ((1u << taken) - 1);
    if (rawLength_ <= rawCapacity_) raw_[rawLength_ - 1] |= uint8_t(bits << bitPosition_);
    value >>= taken;
    count -= taken;
    bitPosition_ = (bitPosition_ + taken) & 7;
  }
}

void ByteSectionWriter::AppendZeroByte() {
  if (rawLength_ < rawCapacity_) raw_[rawLength_] = 0;
  ++rawLength_;
}

int32_t ByteSectionWriter::Finish() {
  bitPosition_ = 0;  // a partial byte already counts in rawLength_
  // The length word counts 2-byte units, so an odd last byte would be lost: 17 bits begin 3 bytes,
  // padded to 4, and give 2 units.
  if (rawLength_ % 2 != 0) AppendZeroByte();
  const int32_t n = rawLength_;
  const uint32_t units = uint32_t(n / 2);
  uint8_t* const payload = section_ + kLengthWordBytes;
  if (n > rawCapacity_) {
    // The fields did not fit their buffer: report the section as too long without coding it.
    payloadSize_ = n;
    WriteLengthWord(section_, units | kStoredSectionBit);
    return payloadSize_;
  }
  if (n > kStoredByteSectionLimit) {
    coder_.EncodeBytes(raw_, n);
    coder_.Flush();
    if (coder_.position <= n) {
      payloadSize_ = coder_.position;
      // The word holds the raw length, not the coded one, since the decoder must know how many
      // bytes to produce.
      WriteLengthWord(section_, units);
      return payloadSize_;
    }
  }
  // This overwrites what the longer coding attempt left in the payload area.
  if (n <= outputCapacity_) memcpy(payload, raw_, size_t(n));
  payloadSize_ = n;
  WriteLengthWord(section_, units | kStoredSectionBit);
  return payloadSize_;
}

void BinSectionWriter::Init(uint8_t* section, int32_t outputCapacity, uint16_t* pending, int pendingCapacity,
                            int flushAt) {
  section_ = section;
  outputCapacity_ = outputCapacity;
  payloadSize_ = 0;
  pending_ = pending;
  pendingCapacity_ = pendingCapacity;
  pendingCount_ = 0;
  flushAt_ = flushAt;
  coder_.Init(section + kLengthWordBytes, outputCapacity, 1);
}

void BinSectionWriter::FlushBins() {
  // Coder state carries over from batch to batch; only the buffer starts afresh.
  coder_.EncodeBins(pending_, pendingCount_);
  pendingCount_ = 0;
}

int32_t BinSectionWriter::Finish() {
  FlushBins();
  coder_.Flush();
  int32_t size = coder_.position;
  if (size % 2 != 0) {
    if (size < outputCapacity_) section_[kLengthWordBytes + size] = 0;
    ++size;
  }
  payloadSize_ = size;
  // The size is even by now, so the rounding changes nothing: 7 coded bytes became 8, which gives
  // 4 units.
  WriteLengthWord(section_, uint32_t((size + 1) / 2) | kStoredSectionBit);
  return payloadSize_;
}

}  // namespace zeml5
