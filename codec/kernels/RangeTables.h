// The range coder's interval-splitting tables: a scaled logarithm and its inverse, so that
// splitting an interval in the ratio of two counts needs one sum and one look-up instead of a
// multiplication and a division; and every result of that split, laid out for the coder's loops.
#pragma once

#include <array>
#include <cstdint>

constexpr int kRangeLogTableSize = 512;
constexpr int kRangeExpTableSize = 545;
// RangeExpTable is indexed from -68 to 476, the whole span that the split sum can reach.
constexpr int kRangeExpTableBias = 68;

// Entry i = floor(98 x ln(i + 1)).
extern const std::array<int16_t, kRangeLogTableSize> RangeLogTable;

// Entry x, stored at x + kRangeExpTableBias, = floor(exp(x / 98)) + 1.
extern const std::array<uint8_t, kRangeExpTableSize> RangeExpTable;

inline int32_t RangeExpEntry(int32_t x) { return RangeExpTable[x + kRangeExpTableBias]; }

// Every interval split of the format, ready for the coder's loops. The format splits an interval
// of width range (128..255 between decisions) for a context with counts zeros and ones as
//   lps width = RangeExpEntry(RangeLogTable[lpsCount] + RangeLogTable[range - 1]
//                             - RangeLogTable[zeros + ones + 1]),
// and the more probable symbol keeps mps width = range - lps width. Only the middle term depends
// on the range: the two count terms select a row, the range a column. An entry holds a part's
// width doubled back to 128..255 (low byte) and the number of those doublings (high byte), so
// that the next range of either symbol is one load away from the current one.
constexpr int32_t kSplitFirstRange = 128;
// A row's biased value, RangeLogTable[lpsCount] - RangeLogTable[total + 1] + kSplitRowBias, runs
// from 0 (no less probable symbol among 255) to kSplitRowCount - 1 (a tie); it is about
// 98 x ln(lps probability) + 543.
constexpr int32_t kSplitRowBias = 543;
constexpr int32_t kSplitRowCount = 477;
// Rows are indexed by the range itself and overlap by half: row r holds its columns 128..255 at
// r x 128 + 128 .. r x 128 + 255, where the next row's unused columns 0..127 lie.
constexpr int32_t kSplitRowStride = 128;
constexpr int32_t kSplitEntryCount = (kSplitRowCount + 1) * kSplitRowStride;

struct RangeSplitTables {
  int32_t rowOfLpsCount[256];  // the row's first term, biased, times the stride
  int32_t rowOfTotal[512];     // the row's second term times the stride, by zeros + ones
  uint16_t mps[kSplitEntryCount];
  uint16_t lps[kSplitEntryCount];
};

extern const RangeSplitTables RangeSplit;

// The same entries for the encoder, which knows the decision before it splits: the two parts of
// a column side by side, the more probable symbol's first, so that a decision's next range comes
// from one cache line at an index the decision chooses without a branch. (The decoder, which
// mostly reads the more probable part alone, keeps the two apart: half the lines to hold.)
struct RangeSplitPartTables {
  uint16_t parts[2 * kSplitEntryCount];  // column c: the mps entry at 2c, the lps entry at 2c + 1
};

extern const RangeSplitPartTables RangeSplitParts;

// Where the row of a context with these counts starts in RangeSplit.mps and .lps, and among the
// columns of RangeSplitParts; add a range of 128..255.
inline int32_t SplitRowStart(uint32_t lpsCount, uint32_t total) {
  return RangeSplit.rowOfLpsCount[lpsCount] - RangeSplit.rowOfTotal[total];
}
