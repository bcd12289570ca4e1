// A plain model of the range coder, written from the format's description one doubling at a time
// with the interval split computed from the log and exp tables each time. It is slow on purpose:
// the coder objects are held against it.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/kernels/RangeCoder.h"

class ReferenceEncoder {
 public:
  void EncodeBin(uint32_t context, uint32_t bit);
  // Eight decisions from the most significant bit, down the tree 1, 2..3, ..., 128..255.
  void EncodeByte(uint32_t value);
  // The four final bytes; returns every byte coded.
  std::vector<uint8_t> Flush();

  // The symbol that the context's next decision codes as less probable (1 on a tie).
  uint32_t LessProbable(uint32_t context) const;

  uint16_t contexts[kRangeContextCount] = {};
  int32_t clipsThatNarrowed = 0;  // byte boundaries where the clip made the range smaller
  int32_t halvings = 0;           // decisions that halved a full count instead of counting

 private:
  void Double();

  uint32_t range_ = 255;
  uint32_t low_ = 0;
  int32_t bitCounter_ = -24;
  std::vector<uint8_t> output_;
};

class ReferenceDecoder {
 public:
  explicit ReferenceDecoder(const std::vector<uint8_t>& input);

  uint32_t DecodeBin(uint32_t context);
  // Eight decisions, each in the context (bits decided so far) OR (mask of the bit to decide).
  uint32_t DecodeByte();
  int32_t Position() const { return position_; }

  uint16_t contexts[kRangeContextCount] = {};

 private:
  uint32_t NextByte();
  void Double();

  const std::vector<uint8_t> input_;
  uint32_t range_ = 255;
  uint32_t low_ = 0;
  int32_t bitCounter_ = -8;
  uint32_t currentByte_ = 0;
  uint32_t code_ = 0;
  int32_t position_ = 0;
};
