/*
 * Predicts a block's DC from neighbouring records and codes it as bins, either as a difference
 * from the prediction or raw. PutDcValue and DecodeDcValue mirror each other bin for bin, so both
 * need the same prediction and intra bit, which choose the contexts. The predictors read earlier
 * records, whose stored_dc must already be final.
 */
#include "codec/coding/sections/DcCoding.h"

#include <cstddef>
#include <cstdlib>

namespace zeml5 {

namespace {

constexpr uint32_t kRawContext = 1023;
constexpr uint32_t kSuffixContext = 512;
constexpr uint32_t kSignContextBase = 1022;
// m + 1 of a 16-bit value and a prediction of at most 32764 is below 2^16.
constexpr int kMaxPrefixZeros = 16;

// 4 trunc(g / 16), truncating toward zero for negative g too.
int QuantisedPrediction(int g) { return 4 * (g / 16); }

// A raw value ignores the prediction's sign. With intra 0 or 1, c is at most 6, so 16c + 16 stays
// below the suffix contexts.
int DcClass(int intra, bool raw, int prediction) { return 4 * intra + (raw ? 1 : prediction < 0 ? 2 : 0); }

int FloorLog2(uint32_t value) { return 31 - __builtin_clz(value); }

bool Matches(const BlockRecord& candidate, const BlockRecord& record) {
  return candidate.Active && candidate.intra == record.intra;
}

}  // namespace

int PredictDcAverage(const BlockRecord* record, int column, int row, int perRow) {
  if (column == 0 && row == 0) return 0;
  if (column == 0) return QuantisedPrediction(4 * record[-perRow].stored_dc);
  if (row == 0) return QuantisedPrediction(4 * record[-1].stored_dc);
  return QuantisedPrediction(2 * (record[-1].stored_dc + record[-perRow].stored_dc));
}

int PredictDcNearest(const BlockRecord* record, int column, int row, int perRow) {
  int left = 0;
  int leftDistance = column + 1;
  bool leftFound = false;
  for (int d = 1; d <= column; ++d) {
    if (!Matches(record[-d], *record)) continue;
    left = record[-d].stored_dc;
    leftDistance = d;
    leftFound = true;
    break;
  }
  int above = 0;
  int aboveDistance = row + 1;
  bool aboveFound = false;
  for (int d = 1; d <= row; ++d) {
    const BlockRecord& candidate = record[-ptrdiff_t(d) * perRow];
    if (!Matches(candidate, *record)) continue;
    above = candidate.stored_dc;
    aboveDistance = d;
    aboveFound = true;
    break;
  }
  // A side without a match takes the other's value, so each weighting below gives g = 4 times that
  // value; with neither, g is 0.
  if (!aboveFound) above = leftFound ? left : 0;
  if (!leftFound) left = above;
  int g;
  // The nearer side weighs 3 to 1 only when over 2 blocks closer: left 10 at distance 1 and above
  // 2 at distance 4 give g = 32, prediction 8.
  if (leftDistance > aboveDistance + 2) {
    g = 3 * above + left;
  } else if (leftDistance + 2 < aboveDistance) {
    g = 3 * left + above;
  } else {
    g = 2 * (left + above);
  }
  return QuantisedPrediction(g);
}

int PredictDc(const BlockRecord* record, int column, int row, int perRow, bool intraFrame) {
  return intraFrame ? PredictDcAverage(record, column, row, perRow) : PredictDcNearest(record, column, row, perRow);
}

void PutDcValue(BinSectionWriter& writer, int value, int prediction, int intra) {
  // Value 3 with prediction -5 goes raw, as 8 > 7: code is 4 and k is 2, giving two zeros, a one,
  // suffix bits 0 and 0, and sign 0.
  const bool raw = std::abs(value - prediction) > 2 * std::abs(value) + 1;
  const int sent = raw ? value : value - prediction;
  const int c = DcClass(intra, raw, prediction);
  const uint32_t code = uint32_t(std::abs(sent)) + 1;  // m + 1
  const int k = FloorLog2(code);
  writer.PutBin(kRawContext, raw ? 1 : 0);
  for (int i = 0; i < k; ++i) writer.PutBin(16 * c + i, 0);
  writer.PutBin(16 * c + k, 1);
  for (int i = 0; i < k; ++i) writer.PutBin(kSuffixContext + i, (code >> i) & 1);
  if (sent != 0) writer.PutBin(kSignContextBase - c, sent < 0 ? 1 : 0);
}

int DecodeDcValue(int prediction, CBinDecoder& decoder, int intra) {
  const bool raw = decoder.DecodeBin(kRawContext) != 0;
  const int c = DcClass(intra, raw, prediction);
  const int base = raw ? 0 : prediction;
  int k = 0;
  while (decoder.DecodeBin(16 * c + k) == 0) {
    // Bounds the prefix on damaged input, keeping the shift and contexts in range.
    if (++k > kMaxPrefixZeros) return kBadDcValue;
  }
  uint32_t code = 1u << k;
  for (int i = 0; i < k; ++i) code |= decoder.DecodeBin(kSuffixContext + i) << i;
  const int magnitude = int(code - 1);
  if (magnitude == 0) return base;
  return decoder.DecodeBin(kSignContextBase - c) ? base - magnitude : base + magnitude;
}

int DecodeDcValueIntra(int prediction, CBinDecoder& decoder) { return DecodeDcValue(prediction, decoder, 1); }

}  // namespace zeml5
