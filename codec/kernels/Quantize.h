// Quantisation of 8x8 coefficient blocks and the bookkeeping around it: the levels of a block
// from a quantiser table (64 thresholds, 64 reciprocal scales), the class of a quantised block,
// and the OR of magnitudes from which the frame's coefficient usage map grows. Reached through
// the codec kernel pointers of the same names (ZemlKernelTable.h); every faster form gives
// these results.
#pragma once

#include <cstdint>

// The block positions a level may take in a class-4 block besides the DC: scan positions 1..9,
// all inside the low 4x4 corner. Receivers choose the low-corner inverse for a block whose last
// coded scan position is 9 or below, so the encoder classifies by the same positions (a level
// at row 3, column 3 lies in the corner but at scan position 24: class 8).
constexpr uint64_t kLowScanPositionsMask = (1ull << 1) | (1ull << 2) | (1ull << 3) | (1ull << 8) | (1ull << 9) |
                                           (1ull << 10) | (1ull << 16) | (1ull << 17) | (1ull << 24);

// The block class of the levels whose positions are the set bits of nonZero (bit i for word i):
// 0, 1, 4 or 8 as ClassifyQuantBlock8x8 gives it. Static, so that the SIMD forms' copies,
// compiled for their own level, stay their own.
static constexpr int QuantBlockClass(uint64_t nonZero) {
  constexpr uint64_t kDcOnly = 1;
  if (nonZero == 0) return 0;
  if (nonZero == kDcOnly) return 1;
  if ((nonZero & ~(kLowScanPositionsMask | kDcOnly)) == 0) return 4;
  return 8;
}

namespace portable {

// For each position, m = |coefficient| (32768 for -32768): below its threshold (unsigned) the
// level is 0, else (2 m scale + 32768) >> 16 with the coefficient's sign. Returns the number of
// non-zero levels.
int QuantizeBlock8x8(const int16_t* coefficients, const uint16_t* thresholds, const int16_t* scales, int16_t* levels);
// ORs |level| (16 bits) of each position into the accumulator; returns the block class: 0 all
// levels 0, 1 only the DC non-zero, 4 every non-zero AC level at a position of
// kLowScanPositionsMask, else 8.
int ClassifyQuantBlock8x8(const int16_t* levels, uint16_t* accumulator);
// QuantizeBlock8x8 with the table's two halves, through the kernel pointer; 0 when every level
// is 0 (the accumulator untouched), else ClassifyQuantBlock8x8 through its pointer.
int QuantizeAndClassify8x8(const int16_t* coefficients, const uint16_t* table, int16_t* levels,
                           uint16_t* accumulator);
// accumulator[i] |= block[i] for all 64 words.
void OrBlock8x8(const int16_t* block, uint16_t* accumulator);

}  // namespace portable
