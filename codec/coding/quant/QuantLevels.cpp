#include "codec/coding/quant/QuantLevels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec/coding/quant/QuantTables.h"
#include "codec/coding/quant/ResidualQuantization.h"
#include "codec/coding/slices/Slice.h"

namespace zeml5 {

namespace {

constexpr int32_t kMaxBase = 255;
constexpr int kDeadZoneFromQuality = 45;   // inter tables get the boost above this
constexpr int kIntraDeadZoneFrom = 70;     // intra levels 1-15 above this
constexpr int kDeadZoneQualityOffset = 12;
constexpr int kOverflowShiftFrom = 254;    // repeated overflows widen the dead zone above this
constexpr int32_t kMaxDcStep = 368;
// The inter DC step is about 2.2 d: d * 72088 / 32768, rounded.
constexpr int32_t kInterDcFactor = 72088;
// Level 0 of a fine quantiser gets no frequency weights.
constexpr int32_t kUnweightedInterBase = 8;
constexpr int32_t kUnweightedIntraBase = 4;
// The last inter level with the flat weights, and the same for luma and chroma intra.
constexpr int kLastFlatInter = 13;
constexpr int kLastFlatLumaIntra = 3;
constexpr int kLastFlatChromaIntra = 0;

uint16_t* Thresholds(uint16_t* quantArea, int table) { return quantArea + ptrdiff_t(table) * kQuantTableWords; }

int16_t* Scales(uint16_t* quantArea, int table) {
  return reinterpret_cast<int16_t*>(Thresholds(quantArea, table) + kQuantScalesOffset);
}

// A DC step of 1..368 and its reciprocal in 15-bit fixed point.
struct DcStep {
  int32_t step;
  int16_t scale;
};

DcStep DcStepOf(int32_t step) {
  step = std::min(step, kMaxDcStep);
  if (step <= 0) step = 1;
  return {step, step == 1 ? kUnitScale : int16_t(std::lround(32768.0 / step))};
}

// The DC of every level of the group starting at table firstTable.
void SetGroupDc(CSlice& slice, uint16_t* quantArea, int firstTable, DcStep dc, uint16_t threshold) {
  for (int table = firstTable; table < firstTable + kQuantLevels; ++table) {
    slice.dequantTables[ptrdiff_t(table) * kDequantTableWords] = int16_t(dc.step);
    if (quantArea == nullptr) continue;
    Thresholds(quantArea, table)[0] = threshold;
    Scales(quantArea, table)[0] = dc.scale;
  }
}

// Weights of one group's levels.
struct GroupWeights {
  int firstTable;
  int lastFlatLevel;   // levels up to this one take QuantMatrixFlat, the rest QuantMatrixSloped
  bool unweightedLevel0;
};

void BuildGroup(CSlice& slice, uint16_t* quantArea, const GroupWeights& group, int d) {
  for (int level = 0; level < kQuantLevels; ++level) {
    const int table = group.firstTable + level;
    const uint16_t* weights = level <= group.lastFlatLevel ? QuantMatrixFlat : QuantMatrixSloped;
    const double* frequencyWeights = level == 0 && group.unweightedLevel0 ? nullptr : QuantWeight;
    const double levelStep = d * LevelMultiplier[level] * 0.25;
    BuildQuantLevel(slice.dequantTables + ptrdiff_t(table) * kDequantTableWords,
                    quantArea != nullptr ? Thresholds(quantArea, table) : nullptr, weights, frequencyWeights,
                    levelStep);
  }
}

}  // namespace

QuantBases QuantBasesFor(int quality, int bitDepth, int32_t frameType) {
  const double raw = 57.78200927061473 * (std::exp(quality * 0.015625 / 1.6) - 1) + std::ldexp(1.0, 12 - bitDepth);
  // Far outside 0..255 either way; keeps the rounding defined for any quality or depth.
  const long d = std::lround(std::clamp(raw, -1e9, 1e9));
  const long e = frameType == kFrameI ? d : d / 4;
  return {int32_t(std::clamp<long>(d, 0, kMaxBase)), int32_t(std::clamp<long>(e, 0, kMaxBase))};
}

void DeadZoneBoost(int quality, int overflowCount, uint16_t* thresholds) {
  // Held at 32767 before the shift as well as after: the same result, and no shift overflows.
  int64_t offset = std::clamp<int64_t>(int64_t(quality) - kDeadZoneQualityOffset, 0, kMaxThreshold);
  if (overflowCount > 0 && quality > kOverflowShiftFrom) offset <<= std::min(overflowCount, 16);
  offset = std::min<int64_t>(offset, kMaxThreshold);
  for (int p = 0; p < kMatrixWords; ++p) {
    const int64_t weighted = std::min<int64_t>(DeadZoneWeight[p] * offset, kMaxThreshold);
    const uint32_t gained = uint32_t(double(weighted) * TransformGain[p]);
    thresholds[p] = uint16_t(std::min<uint32_t>(gained, kMaxThreshold));
  }
}

void SetStartingThresholds(uint16_t* quantArea, int quality, int overflowCount) {
  uint16_t boost[kMatrixWords];
  DeadZoneBoost(quality, overflowCount, boost);
  static constexpr uint16_t kZeros[kMatrixWords] = {};
  const uint16_t* inter = quality > kDeadZoneFromQuality ? boost : kZeros;
  const uint16_t* intra = quality > kIntraDeadZoneFrom ? boost : kZeros;
  for (int level = 0; level < kQuantLevels; ++level) {
    memcpy(Thresholds(quantArea, kDequantInter + level), inter, sizeof boost);
    const uint16_t* start = level == 0 ? kZeros : intra;
    memcpy(Thresholds(quantArea, kDequantLumaIntra + level), start, sizeof boost);
    memcpy(Thresholds(quantArea, kDequantChromaIntra + level), start, sizeof boost);
  }
}

void BuildQuantLevel(int16_t* steps, uint16_t* quantTable, const uint16_t* weights, const double* frequencyWeights,
                     double levelStep) {
  int16_t* scales = quantTable != nullptr ? reinterpret_cast<int16_t*>(quantTable + kQuantScalesOffset) : nullptr;
  for (int p = 1; p < kMatrixWords; ++p) {
    const double s = levelStep * 0.25 * weights[p];
    const long c = std::lround(s);
    if (c > 32767) {
      // No step fits: the position always quantises to 0 and rebuilds as 0.
      steps[p] = 0;
      if (quantTable == nullptr) continue;
      scales[p] = 0;
      quantTable[p] = kMaxThreshold;
    } else if (c <= 1) {
      steps[p] = 1;
      if (scales != nullptr) scales[p] = kUnitScale;
    } else {
      steps[p] = int16_t(c);
      if (quantTable == nullptr) continue;
      const double f = frequencyWeights != nullptr ? frequencyWeights[p] : 1.0;
      scales[p] = int16_t(std::lround(32768 * f / double(c)));
      // Below two thirds of a step, in weighted units, a coefficient becomes 0.
      uint16_t threshold = uint16_t(int32_t(std::ceil(2 * s / 3 / f)));
      if (int16_t(threshold) < 0) threshold = kMaxThreshold;
      quantTable[p] = std::max(quantTable[p], threshold);
    }
  }
}

int CSlice::SetupQuantMatrix() {
  memset(quantOrMatrix, 0, kBlockValues * sizeof(uint16_t));
  const QuantBases bases = QuantBasesFor(quality, bitDepth, frameType);
  if (quantTables != nullptr) SetStartingThresholds(quantTables, quality, overflowLevel);
  BuildQuantLevels(bases.baseStep, bases.intraDcBase, quantTables);
  SetQuantStep(bases.baseStep, bases.intraDcBase, quantTables);
  // An encoder quantises the blocks its analysis transformed.
  if (quantTables != nullptr && transformPlanes[kPlaneY] != nullptr) QuantizeSliceResidual(this);
  return 0;
}

void CSlice::BuildQuantLevels(int d, int e, uint16_t* quantArea) {
  InterQ = d;
  IntraQ = e;
  const GroupWeights groups[] = {
      {kDequantInter, kLastFlatInter, d <= kUnweightedInterBase},
      {kDequantLumaIntra, kLastFlatLumaIntra, e <= kUnweightedIntraBase},
      {kDequantChromaIntra, kLastFlatChromaIntra, e <= kUnweightedIntraBase},
  };
  for (const GroupWeights& group : groups) BuildGroup(*this, quantArea, group, d);
}

void CSlice::SetQuantStep(int d, int e, uint16_t* quantArea) {
  const DcStep inter = DcStepOf((d * kInterDcFactor + 16384) >> 15);
  const DcStep luma = DcStepOf(e);
  const DcStep chroma = DcStepOf(frameType == kFrameI ? e : 2 * e);
  SetGroupDc(*this, quantArea, kDequantInter, inter, uint16_t((2 * inter.step) / 3));
  SetGroupDc(*this, quantArea, kDequantLumaIntra, luma, 1);
  SetGroupDc(*this, quantArea, kDequantChromaIntra, chroma, 1);
}

}  // namespace zeml5
