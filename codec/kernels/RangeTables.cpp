#include "codec/kernels/RangeTables.h"

namespace {

// Both tables are fixed by the coded format. They are computed at compile time so that no
// start-up order matters; every argument lies more than 0.0007 from an integer boundary, far
// beyond the error of these double-precision series.
constexpr double kTableScale = 98.0;
constexpr double kLn2 = 0.693147180559945309417232121458;

// ln(x) for x >= 1: x = m * 2^e with m in [1, 2), then ln(m) = 2 atanh((m - 1) / (m + 1)).
constexpr double NaturalLog(double x) {
  int exponent = 0;
  while (x >= 2.0) {
    x /= 2.0;
    ++exponent;
  }
  const double t = (x - 1.0) / (x + 1.0);
  const double tSquared = t * t;
  double power = t;
  double sum = 0.0;
  for (int k = 1; k < 81; k += 2) {
    sum += power / k;
    power *= tSquared;
  }
  return exponent * kLn2 + 2.0 * sum;
}

// exp(y) for |y| < 5 by its Taylor series; every term is small enough for full precision.
constexpr double Exponential(double y) {
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k < 80; ++k) {
    term *= y / k;
    sum += term;
  }
  return sum;
}

constexpr std::array<int16_t, kRangeLogTableSize> MakeRangeLogTable() {
  std::array<int16_t, kRangeLogTableSize> table{};
  for (int i = 0; i < kRangeLogTableSize; ++i) {
    table[i] = static_cast<int16_t>(kTableScale * NaturalLog(i + 1.0));  // non-negative: truncation is floor
  }
  return table;
}

constexpr std::array<uint8_t, kRangeExpTableSize> MakeRangeExpTable() {
  std::array<uint8_t, kRangeExpTableSize> table{};
  for (int index = 0; index < kRangeExpTableSize; ++index) {
    const double x = index - kRangeExpTableBias;
    table[index] = static_cast<uint8_t>(static_cast<int>(Exponential(x / kTableScale)) + 1);
  }
  return table;
}

constexpr std::array<int16_t, kRangeLogTableSize> kLogTable = MakeRangeLogTable();
constexpr std::array<uint8_t, kRangeExpTableSize> kExpTable = MakeRangeExpTable();

constexpr int32_t kMaxCount = 255;

constexpr int32_t SplitRow(int32_t lpsCount, int32_t total) {
  return kLogTable[lpsCount] - kLogTable[total + 1] + kSplitRowBias;
}

// Every pair of counts (the less probable no larger than the other) lands inside the rows, and
// both ends are reached; otherwise the bias or the row count is wrong.
constexpr bool SplitRowsCoverEveryContext() {
  bool firstReached = false;
  bool lastReached = false;
  for (int32_t lps = 0; lps <= kMaxCount; ++lps) {
    for (int32_t mps = lps; mps <= kMaxCount; ++mps) {
      const int32_t row = SplitRow(lps, lps + mps);
      if (row < 0 || row >= kSplitRowCount) return false;
      firstReached = firstReached || row == 0;
      lastReached = lastReached || row == kSplitRowCount - 1;
    }
  }
  return firstReached && lastReached;
}
static_assert(SplitRowsCoverEveryContext());

// Every row's sum stays inside the exp table and leaves the more probable symbol a part of
// 63..254 (at most two doublings from 128..255).
constexpr bool SplitSumsStayInside() {
  for (int32_t row = 0; row < kSplitRowCount; ++row) {
    for (int32_t range = kSplitFirstRange; range <= 255; ++range) {
      const int32_t index = row - kSplitRowBias + kLogTable[range - 1] + kRangeExpTableBias;
      if (index < 0 || index >= kRangeExpTableSize) return false;
      const int32_t mpsWidth = range - kExpTable[index];
      if (mpsWidth < 63 || mpsWidth > 254) return false;
    }
  }
  return true;
}
static_assert(SplitSumsStayInside());

// A width of 1..255 doubled to 128..255, with the doublings in the high byte.
constexpr std::array<uint16_t, 256> MakeDoubledWidths() {
  std::array<uint16_t, 256> doubled{};
  for (int32_t width = 1; width <= 255; ++width) {
    int32_t doublings = 0;
    while ((width << doublings) < kSplitFirstRange) ++doublings;
    doubled[width] = uint16_t((width << doublings) | (doublings << 8));
  }
  return doubled;
}

// Kept lean: the loop below runs 61,056 times within the compilers' constant-evaluation limits.
constexpr RangeSplitTables MakeRangeSplitTables() {
  RangeSplitTables tables{};
  for (int32_t count = 0; count < 256; ++count) {
    tables.rowOfLpsCount[count] = (kLogTable[count] + kSplitRowBias) * kSplitRowStride;
  }
  for (int32_t total = 0; total < 511; ++total) {
    tables.rowOfTotal[total] = kLogTable[total + 1] * kSplitRowStride;
  }
  // Raw pointers: indexing a std::array costs a call in the compilers' step counts.
  constexpr std::array<uint16_t, 256> kDoubledWidths = MakeDoubledWidths();
  const uint16_t* const doubled = kDoubledWidths.data();
  const int16_t* const log = kLogTable.data();
  const uint8_t* const exp = kExpTable.data();
  for (int32_t row = 0; row < kSplitRowCount; ++row) {
    const int32_t sumBase = row - kSplitRowBias + kRangeExpTableBias;
    const int32_t rowStart = row * kSplitRowStride;
    for (int32_t range = kSplitFirstRange; range <= 255; ++range) {
      const int32_t lpsWidth = exp[sumBase + log[range - 1]];
      tables.mps[rowStart + range] = doubled[range - lpsWidth];
      tables.lps[rowStart + range] = doubled[lpsWidth];
    }
  }
  return tables;
}

// The encoder's side-by-side copy, worked out on its own so that each table stays within the
// compilers' constant-evaluation limits.
constexpr RangeSplitPartTables MakeRangeSplitPartTables() {
  RangeSplitPartTables tables{};
  constexpr std::array<uint16_t, 256> kDoubledWidths = MakeDoubledWidths();
  const uint16_t* const doubled = kDoubledWidths.data();
  const int16_t* const log = kLogTable.data();
  const uint8_t* const exp = kExpTable.data();
  uint16_t* const parts = tables.parts;
  for (int32_t row = 0; row < kSplitRowCount; ++row) {
    const int32_t sumBase = row - kSplitRowBias + kRangeExpTableBias;
    uint16_t* const column = parts + 2 * row * kSplitRowStride;
    for (int32_t range = kSplitFirstRange; range <= 255; ++range) {
      const int32_t lpsWidth = exp[sumBase + log[range - 1]];
      column[2 * range] = doubled[range - lpsWidth];
      column[2 * range + 1] = doubled[lpsWidth];
    }
  }
  return tables;
}

}  // namespace

constinit const std::array<int16_t, kRangeLogTableSize> RangeLogTable = kLogTable;
constinit const std::array<uint8_t, kRangeExpTableSize> RangeExpTable = kExpTable;
constinit const RangeSplitTables RangeSplit = MakeRangeSplitTables();
constinit const RangeSplitPartTables RangeSplitParts = MakeRangeSplitPartTables();
