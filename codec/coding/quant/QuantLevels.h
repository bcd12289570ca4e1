// Building the quantiser of a frame: the base step and intra DC base from the quality index,
// the dead-zone thresholds, and the steps, scales and thresholds of each quant level. The slice
// operations that use these (CSlice::SetupQuantMatrix, BuildQuantLevels, SetQuantStep) are
// declared with the slice.
//
// A quantiser table (QuantTable) is 128 words: 64 unsigned thresholds, then 64 signed scales
// (1/step in 15-bit fixed point). A slice holds 48 of them and 48 dequantisation matrices of 64
// steps, in three groups of 16 quant levels: chroma intra, inter, luma intra (Slice.h).
#pragma once

#include <cstdint>

namespace zeml5 {

constexpr int kQuantTableWords = 128;
constexpr int kQuantScalesOffset = 64;
constexpr uint16_t kMaxThreshold = 32767;
constexpr int16_t kUnitScale = 32767;

struct QuantBases {
  int32_t baseStep;     // d, 0..255
  int32_t intraDcBase;  // e, 0..255
};

// d = lround(57.782... (exp(quality / 102.4) - 1) + 2^(12 - bitDepth)); e = d in I frames, else
// d / 4 taken before d is clamped; both clamped to 0..255.
QuantBases QuantBasesFor(int quality, int bitDepth, int32_t frameType);

// The dead-zone thresholds of a quality above 45: DeadZoneWeight times max(quality - 12, 0)
// (shifted left by overflowCount once quality passes 254), through the transform gain, each
// at most 32767.
void DeadZoneBoost(int quality, int overflowCount, uint16_t* thresholds);
// The thresholds every quantiser table of quantArea starts from: the boost in the inter tables
// above quality 45 and in intra levels 1-15 above quality 70, else zeros.
void SetStartingThresholds(uint16_t* quantArea, int quality, int overflowCount);

// The AC positions (1..63) of one quant level: from the level step, steps of levelStep / 4
// times the weight matrix; with quantTable, scales that also carry the frequency weights (none:
// 1.0) and thresholds raised to two thirds of a step.
void BuildQuantLevel(int16_t* steps, uint16_t* quantTable, const uint16_t* weights, const double* frequencyWeights,
                     double levelStep);

}  // namespace zeml5
