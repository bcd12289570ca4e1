// A self-contained form of the range coder for one byte string, with private contexts cleared
// at entry. Reached through the codec kernel pointers of the same names (ZemlKernelTable.h).
#pragma once

#include <cstdint>

namespace portable {

// Codes count bytes into output, writing at most capacity bytes; returns the coded length, at
// least 4 (an empty string codes to four zero bytes). A length above the capacity means the
// block did not fit: the bytes beyond the capacity were counted, not written.
int32_t RangeEncodeByteBlock(const uint8_t* bytes, int32_t count, uint8_t* output, int32_t capacity);

// Decodes count bytes from the size coded bytes at input (the bytes really available; the
// decoder never reads beyond them) into output; returns the coded bytes consumed, taken as at
// least 4 since no coded block is shorter, and never more than size.
int32_t RangeDecodeByteBlock(const uint8_t* input, int32_t size, int32_t count, uint8_t* output);

}  // namespace portable
