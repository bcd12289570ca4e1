#include "codec/kernels/RangeByteBlock.h"

#include <algorithm>

#include "codec/kernels/RangeDecisions.h"

namespace {

constexpr int kByteTreeContextCount = 256;
constexpr int32_t kShortestCodedBlock = 4;

}  // namespace

namespace portable {

int32_t RangeEncodeByteBlock(const uint8_t* bytes, int32_t count, uint8_t* output, int32_t capacity) {
  uint16_t contexts[kByteTreeContextCount] = {};
  range_coder::EncoderRegisters registers{range_coder::kFullRange, 0,
                                          range_coder::kEncoderStartBits, 0};
  for (int32_t i = 0; i < count; ++i) {
    range_coder::EncodeTreeByte(registers, contexts, bytes[i], output, capacity);
  }
  range_coder::FlushEncoder(registers, output, capacity);
  return registers.position;
}

int32_t RangeDecodeByteBlock(const uint8_t* input, int32_t size, int32_t count, uint8_t* output) {
  uint16_t contexts[kByteTreeContextCount] = {};
  const int32_t available = std::max(size, 0);
  range_coder::DecoderRegisters registers{range_coder::kFullRange, 0, range_coder::kDecoderStartBits, 0, 0};
  range_coder::PreloadDecoder(registers, input, available);
  for (int32_t i = 0; i < count; ++i) {
    output[i] = static_cast<uint8_t>(range_coder::DecodeTreeByte(registers, contexts, input, available));
  }
  // A block shorter than the shortest coded one still counts as consumed whole, not as more.
  return std::min(std::max(registers.position, kShortestCodedBlock), available);
}

}  // namespace portable
