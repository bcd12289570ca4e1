// Dequantisation of 8x8 blocks of quantised levels: each level times the step of its position
// in a 64-word table, kept to 16 bits. Reached through the codec kernel pointers of the same
// names (ZemlKernelTable.h).
#pragma once

#include <cstdint>

namespace portable {

// output[i] = levels[i] * table[i], truncated to 16 bits, for all 64 words.
void DequantizeBlock8x8(const int16_t* levels, const int16_t* table, int16_t* output);
// The same for the 16 words of the low 4x4 corner (0-3, 8-11, 16-19, 24-27) only; the other
// 48 output words keep their values and no other level or step is read.
void DequantizeBlockLow8x8(const int16_t* levels, const int16_t* table, int16_t* output);

}  // namespace portable
