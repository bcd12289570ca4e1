#include "RangeReference.h"

#include <algorithm>

#include "codec/kernels/RangeTables.h"

namespace {

struct Split {
  uint32_t lps;
  uint32_t lpsWidth;
};

Split SplitOf(uint16_t word, uint32_t range) {
  const uint32_t ones = word & 0xFF;
  const uint32_t zeros = word >> 8;
  const uint32_t lps = zeros < ones ? 0 : 1;
  const uint32_t lpsCount = lps == 1 ? ones : zeros;
  const int32_t sum = RangeLogTable[lpsCount] + RangeLogTable[range - 1] - RangeLogTable[zeros + ones + 1];
  return {lps, static_cast<uint32_t>(RangeExpEntry(sum))};
}

uint16_t Counted(uint16_t word, uint32_t bit, int32_t& halvings) {
  const uint32_t ones = word & 0xFF;
  const uint32_t zeros = word >> 8;
  if ((bit == 1 && ones == 255) || (bit == 0 && zeros == 255)) {
    ++halvings;
    return static_cast<uint16_t>((word >> 1) & 0x7F7F);
  }
  return static_cast<uint16_t>(bit == 1 ? word + 1 : word + 256);
}

}  // namespace

void ReferenceEncoder::EncodeBin(uint32_t context, uint32_t bit) {
  uint16_t& word = contexts[context & 1023];
  const Split split = SplitOf(word, range_);
  word = Counted(word, bit, halvings);
  range_ -= split.lpsWidth;
  if (bit == split.lps) {
    low_ += range_;
    range_ = split.lpsWidth;
  }
  while (range_ < 128) Double();
}

void ReferenceEncoder::Double() {
  range_ *= 2;
  low_ *= 2;
  bitCounter_ += 1;
  if (bitCounter_ < 0) return;
  output_.push_back(static_cast<uint8_t>(low_ >> 24));
  low_ &= 0xFFFFFF;
  bitCounter_ = -8;
  const uint32_t clipped = std::min(range_, 0xFFFFFF - low_);
  clipsThatNarrowed += clipped < range_;
  range_ = clipped;
}

void ReferenceEncoder::EncodeByte(uint32_t value) {
  uint32_t context = 1;
  for (int shift = 7; shift >= 0; --shift) {
    const uint32_t bit = (value >> shift) & 1;
    EncodeBin(context, bit);
    context = 2 * context + bit;
  }
}

std::vector<uint8_t> ReferenceEncoder::Flush() {
  low_ <<= -bitCounter_;
  for (int i = 0; i < 4; ++i) {
    output_.push_back(static_cast<uint8_t>(low_ >> 24));
    low_ <<= 8;
  }
  return output_;
}

uint32_t ReferenceEncoder::LessProbable(uint32_t context) const {
  return SplitOf(contexts[context & 1023], range_).lps;
}

ReferenceDecoder::ReferenceDecoder(const std::vector<uint8_t>& input) : input_(input) {
  code_ = NextByte();
  currentByte_ = NextByte();
}

uint32_t ReferenceDecoder::NextByte() {
  if (position_ >= static_cast<int32_t>(input_.size())) return 0;
  return input_[position_++];
}

uint32_t ReferenceDecoder::DecodeBin(uint32_t context) {
  uint16_t& word = contexts[context & 1023];
  const Split split = SplitOf(word, range_);
  range_ -= split.lpsWidth;
  uint32_t bit = split.lps ^ 1;
  if (code_ >= low_ + range_) {
    bit = split.lps;
    low_ += range_;
    range_ = split.lpsWidth;
  }
  int32_t halvings = 0;
  word = Counted(word, bit, halvings);
  while (range_ < 128) Double();
  return bit;
}

void ReferenceDecoder::Double() {
  range_ *= 2;
  low_ *= 2;
  code_ = code_ * 2 | (currentByte_ >> (~bitCounter_ & 7));
  bitCounter_ += 1;
  if (bitCounter_ < 0) return;
  bitCounter_ = -8;
  currentByte_ = NextByte();
  low_ &= 0xFFFFFF;
  code_ &= 0xFFFFFF;
  range_ = std::min(range_, 0xFFFFFF - low_);
}

uint32_t ReferenceDecoder::DecodeByte() {
  uint32_t value = 0;
  for (uint32_t mask = 0x80; mask != 0; mask >>= 1) {
    if (DecodeBin(value | mask)) value |= mask;
  }
  return value;
}
