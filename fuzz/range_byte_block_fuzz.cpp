// Range-coded byte blocks arrive inside coded frames: any input decodes within its bytes and
// reports no more consumed than it was given, and what it decodes to codes back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/kernels/RangeByteBlock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes: how many bytes to decode and how much room the re-encoding gets.
  const int32_t count = data[0] * 4;
  const int32_t capacity = data[1] * 8;
  const std::vector<uint8_t> coded(data + 2, data + size);
  const int32_t codedSize = static_cast<int32_t>(coded.size());

  std::vector<uint8_t> decoded(count);
  const int32_t consumed = portable::RangeDecodeByteBlock(coded.data(), codedSize, count, decoded.data());
  if (consumed < 0 || consumed > codedSize) std::abort();

  std::vector<uint8_t> again(capacity);
  const int32_t length = portable::RangeEncodeByteBlock(decoded.data(), count, again.data(), capacity);
  if (length < 4) std::abort();
  if (length > capacity) return 0;  // did not fit: counted, not written
  std::vector<uint8_t> back(count);
  if (portable::RangeDecodeByteBlock(again.data(), length, count, back.data()) != length) std::abort();
  if (back != decoded) std::abort();
  return 0;
}
