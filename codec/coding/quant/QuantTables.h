// The constant tables of quantisation: the quant level multipliers and targets, the weight
// matrices of the level steps, the frequency weights, the transform gains and the dead-zone
// weights. Every matrix is symmetric (entry (i, j) equals entry (j, i)) and indexed by block
// position 8 i + j, position 0 the DC.
#pragma once

#include <cstdint>

namespace zeml5 {

constexpr int kQuantLevels = 16;
constexpr int kMatrixWords = 64;

// The step of quant level L is LevelMultiplier[L] / 4 times the base step (the last is 63, not
// 64).
extern const int16_t LevelMultiplier[kQuantLevels];
// LevelMultiplier[L] * 8192: what the adaptive level choice compares a macroblock against.
extern int32_t LevelTarget[kQuantLevels];
// Weight matrices of the AC steps: 8 everywhere, or rising towards the high frequencies.
extern const uint16_t QuantMatrixFlat[kMatrixWords];
extern const uint16_t QuantMatrixSloped[kMatrixWords];
// Frequency weights w[i] w[j] that soften the high frequencies of a level.
extern double QuantWeight[kMatrixWords];
// The gain 2 a[i] a[j] the scaled transform leaves on each coefficient.
extern double TransformGain[kMatrixWords];
// Dead-zone weights of the threshold boost at coarse quality.
extern const uint16_t DeadZoneWeight[kMatrixWords];

// Builds LevelTarget, QuantWeight and TransformGain; the codec initialisation runs it once,
// before any slice is set up.
void InitTransformScale();

}  // namespace zeml5
