/*
 * Supplies the numbers from which quant level steps, thresholds and level targets are derived. The
 * matrices and level multipliers are compile-time constants, while LevelTarget, QuantWeight and
 * TransformGain stay zero until InitTransformScale fills them. Code that reads those three depends
 * on that call having come first; calling it again writes the same values.
 */
#include "codec/coding/quant/QuantTables.h"

#include <cmath>
#include <numbers>

namespace zeml5 {

namespace {

constexpr int kSide = 8;
constexpr int32_t kLevelTargetUnit = 8192;
constexpr double kFrequencyWeight[kSide] = {1.0, 0.993587, 0.974495, 0.943165, 0.900316, 0.846928, 0.784213, 0.713585};

// a[0] = cos(pi/4), a[k] = cos(k pi/16): the scale factors of the transform's outputs.
double TransformScale(int k) { return k == 0 ? std::cos(std::numbers::pi / 4) : std::cos(k * std::numbers::pi / 16); }

}  // namespace

const int16_t LevelMultiplier[kQuantLevels] = {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 63};

int32_t LevelTarget[kQuantLevels];

// clang-format off
const uint16_t QuantMatrixFlat[kMatrixWords] = {
    0, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8,
};

// Each entry depends on i + j alone, which makes the matrix symmetric; a changed entry needs the
// same change at its mirror position.
const uint16_t QuantMatrixSloped[kMatrixWords] = {
     0,  8,  9, 10, 11, 12, 13, 16,
     8,  9, 10, 11, 12, 13, 16, 16,
     9, 10, 11, 12, 13, 16, 16, 16,
    10, 11, 12, 13, 16, 16, 16, 16,
    11, 12, 13, 16, 16, 16, 16, 16,
    12, 13, 16, 16, 16, 16, 16, 32,
    13, 16, 16, 16, 16, 16, 32, 48,
    16, 16, 16, 16, 16, 32, 48, 48,
};

// The weight at position 0 is 0, so the boost gives the DC no threshold.
const uint16_t DeadZoneWeight[kMatrixWords] = {
     0,  10,  16,  20,  24,  28,  32,  40,
    10,  16,  20,  24,  28,  32,  40,  48,
    16,  20,  24,  28,  32,  40,  48,  64,
    20,  24,  28,  32,  40,  48,  64,  64,
    24,  28,  32,  40,  48,  64,  64,  64,
    28,  32,  40,  48,  64,  64,  64,  96,
    32,  40,  48,  64,  64,  64,  96, 128,
    40,  48,  64,  64,  64,  96, 128, 128,
};
// clang-format on

double QuantWeight[kMatrixWords];
double TransformGain[kMatrixWords];

// The DC gain works out as 2 cos(pi/4)^2 = 1, and the largest target as 63 * 8192 = 516096, well
// inside int32_t.
void InitTransformScale() {
  for (int level = 0; level < kQuantLevels; ++level) LevelTarget[level] = LevelMultiplier[level] * kLevelTargetUnit;
  for (int i = 0; i < kSide; ++i) {
    for (int j = 0; j < kSide; ++j) {
      QuantWeight[kSide * i + j] = kFrequencyWeight[i] * kFrequencyWeight[j];
      TransformGain[kSide * i + j] = 2 * TransformScale(i) * TransformScale(j);
    }
  }
}

}  // namespace zeml5
