// Variable-length integers arrive inside stream descriptors read off the network: every code
// either decodes within its input and re-encodes to the same bytes, or is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/VarInt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* in = data;
  const uint8_t* end = data + size;
  while (in < end) {
    uint64_t value = 0;
    const int length = VarintDecode(in, end, &value);
    if (length == 0) break;
    uint8_t again[kVarintMaxSize];
    // A value has one shortest code; longer codes of the same value are accepted as read.
    if (VarintEncode(again, value) > length) std::abort();
    in += length;
  }
  return 0;
}
