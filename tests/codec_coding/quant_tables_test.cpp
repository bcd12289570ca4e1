// The quantiser of a frame: base step and intra DC base from the quality index, the dead-zone
// boost, the AC steps, scales and thresholds of each level and the DC entries, as an encoder
// slice builds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "codec/coding/quant/QuantLevels.h"
#include "codec/coding/quant/QuantTables.h"
#include "codec_coding/EncoderContext.h"

namespace {

using namespace zeml5;

class QuantTablesTest : public SharedEncoderContext {
 protected:
  void SetUp() override { InitTransformScale(); }

  // Builds the quantiser of the slice for quality and frame type at 12 bits.
  CSlice& Setup(int quality, int32_t frameType, int overflowLevel = 0) {
    CSlice& slice = context_->Slice();
    slice.frameType = frameType;
    slice.quality = quality;
    slice.bitDepth = 12;
    slice.overflowLevel = overflowLevel;
    EXPECT_EQ(slice.SetupQuantMatrix(), 0);
    return slice;
  }
  const uint16_t* Thresholds(int table) { return context_->Slice().quantTables + table * kQuantTableWords; }
  const int16_t* Scales(int table) {
    return reinterpret_cast<const int16_t*>(Thresholds(table) + kQuantScalesOffset);
  }
  const int16_t* Steps(int table) { return context_->Slice().dequantTables + table * kDequantTableWords; }

};

TEST_F(QuantTablesTest, ConstantTables) {
  EXPECT_EQ(LevelTarget[0], 32768);
  EXPECT_EQ(LevelTarget[14], 491520);
  EXPECT_EQ(LevelTarget[15], 516096);
  EXPECT_DOUBLE_EQ(TransformGain[0], 1.0);
  EXPECT_NEAR(TransformGain[1], 2 * std::cos(std::numbers::pi / 4) * std::cos(std::numbers::pi / 16), 1e-15);
  EXPECT_NEAR(TransformGain[8 * 7 + 3], 2 * std::cos(7 * std::numbers::pi / 16) * std::cos(3 * std::numbers::pi / 16), 1e-15);
  EXPECT_DOUBLE_EQ(QuantWeight[0], 1.0);
  EXPECT_DOUBLE_EQ(QuantWeight[8 * 2 + 5], 0.974495 * 0.846928);
  EXPECT_DOUBLE_EQ(QuantWeight[63], 0.713585 * 0.713585);
}

struct BaseCase {
  int quality;
  int32_t frameType;
  int bitDepth;
  int d;
  int e;
};

TEST_F(QuantTablesTest, BaseStepAndIntraDcBaseFromTheQuality) {
  const BaseCase cases[] = {
      {0, kFrameI, 12, 1, 1},      {0, kFrameP, 12, 1, 0},      {45, kFrameI, 12, 33, 33},
      {45, kFrameP, 12, 33, 8},    {70, kFrameR, 12, 58, 14},   {100, kFrameI, 12, 97, 97},
      {160, kFrameP, 12, 219, 54}, {173, kFrameI, 12, 255, 255}, {173, kFrameP, 12, 255, 64},
      // e is taken from d before d is clamped: 1025 / 4 = 256, then clamped.
      {300, kFrameP, 12, 255, 255},
      // 2^(12 - b) is added: 16 at 8 bits.
      {0, kFrameI, 8, 16, 16},     {0, kFrameP, 10, 4, 1},
      // Out of range, yet defined.
      {std::numeric_limits<int>::max(), kFrameP, 12, 255, 255}, {-1000, kFrameI, 12, 0, 0},
  };
  for (const BaseCase& c : cases) {
    const QuantBases bases = QuantBasesFor(c.quality, c.bitDepth, c.frameType);
    EXPECT_EQ(bases.baseStep, c.d) << "quality " << c.quality << " type " << c.frameType << " depth " << c.bitDepth;
    EXPECT_EQ(bases.intraDcBase, c.e) << "quality " << c.quality << " type " << c.frameType << " depth " << c.bitDepth;
  }
}

TEST_F(QuantTablesTest, SetupKeepsTheBasesAndClearsTheUsageMap) {
  CSlice& slice = context_->Slice();
  for (int i = 0; i < 64; ++i) slice.quantOrMatrix[i] = uint16_t(i + 1);
  Setup(100, kFrameP);
  EXPECT_EQ(slice.InterQ, 97);
  EXPECT_EQ(slice.IntraQ, 24);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(slice.quantOrMatrix[i], 0) << i;
}

// Quality 0: d 1, e 1 (I) or 0 (other frames, raised to 1 for the DC steps).
TEST_F(QuantTablesTest, DcStepsAtQualityZero) {
  for (int32_t frameType : {kFrameI, kFrameP}) {
    Setup(0, frameType);
    for (int level = 0; level < kQuantLevels; ++level) {
      const int inter = kDequantInter + level;
      EXPECT_EQ(Steps(inter)[0], 2);
      EXPECT_EQ(Scales(inter)[0], 16384);
      EXPECT_EQ(Thresholds(inter)[0], 1);  // (2 * 2) / 3
      for (int intra : {kDequantLumaIntra + level, kDequantChromaIntra + level}) {
        EXPECT_EQ(Steps(intra)[0], 1) << "table " << intra;
        EXPECT_EQ(Scales(intra)[0], 32767) << "table " << intra;
        EXPECT_EQ(Thresholds(intra)[0], 1) << "table " << intra;
      }
    }
  }
}

TEST_F(QuantTablesTest, DcStepsOfACoarseFrame) {
  // d 97, e 24: inter (97 * 72088 + 16384) >> 15 = 213; chroma 2e in P frames, e in I frames.
  Setup(100, kFrameP);
  EXPECT_EQ(Steps(kDequantInter + 3)[0], 213);
  EXPECT_EQ(Thresholds(kDequantInter + 3)[0], 142);
  EXPECT_EQ(Scales(kDequantInter + 3)[0], 154);  // lround(32768 / 213)
  EXPECT_EQ(Steps(kDequantLumaIntra + 9)[0], 24);
  EXPECT_EQ(Steps(kDequantChromaIntra + 15)[0], 48);
  EXPECT_EQ(Scales(kDequantChromaIntra)[0], 683);  // lround(32768 / 48)
  Setup(100, kFrameI);
  EXPECT_EQ(Steps(kDequantChromaIntra + 15)[0], 97);
  // The DC steps stop at 368: d 255 gives an inter step of 561.
  Setup(200, kFrameI);
  EXPECT_EQ(Steps(kDequantInter)[0], 368);
  EXPECT_EQ(Steps(kDequantLumaIntra)[0], 255);
}

// One AC entry: step c = lround(x[L] / 4 * weight); scale lround(32768 f / c); threshold
// ceil(2 s / 3 / f), with f the frequency weight.
TEST_F(QuantTablesTest, AcEntriesCarryTheFrequencyWeightsInScaleAndThreshold) {
  Setup(45, kFrameP);  // d 33: no dead zone yet
  const int inter0 = kDequantInter;
  EXPECT_EQ(Steps(inter0)[1], 66);  // 33 / 4 * 8
  EXPECT_EQ(Scales(inter0)[1], 493);
  EXPECT_EQ(Thresholds(inter0)[1], 45);
  // Level 15 takes the sloped matrix: 33 * 63 / 4 / 4 * 48 = 6237.
  EXPECT_EQ(Steps(kDequantInter + 15)[63], 6237);
  EXPECT_EQ(Scales(kDequantInter + 15)[63], std::lround(32768 * QuantWeight[63] / 6237));
  // Luma intra level 4 is sloped, level 3 flat.
  EXPECT_EQ(Steps(kDequantLumaIntra + 3)[1], 264);
  EXPECT_EQ(Steps(kDequantLumaIntra + 4)[2], 371);  // x = 165, s = 165 / 4 * 9 = 371.25
  // Chroma intra is sloped from level 1: x = 66, s = 66 / 4 * 48.
  EXPECT_EQ(Steps(kDequantChromaIntra + 1)[63], 792);
}

TEST_F(QuantTablesTest, LevelZeroOfAFineQuantiserHasNoFrequencyWeights) {
  // Quality 10: d 7, so inter level 0 has f = 1 everywhere; level 1 keeps the weights.
  Setup(10, kFrameP);
  for (int p : {1, 63}) {
    EXPECT_EQ(Steps(kDequantInter)[p], 14) << p;
    EXPECT_EQ(Scales(kDequantInter)[p], 2341) << p;  // lround(32768 / 14)
    EXPECT_EQ(Thresholds(kDequantInter)[p], 10) << p;  // ceil(28 / 3)
  }
  EXPECT_EQ(Scales(kDequantInter + 1)[63], std::lround(32768 * QuantWeight[63] / 28));
  // Quality 0 in an I frame: e 1, intra level 0 unweighted, its step rounds to 2.
  Setup(0, kFrameI);
  EXPECT_EQ(Steps(kDequantLumaIntra)[63], 2);
  EXPECT_EQ(Scales(kDequantLumaIntra)[63], 16384);
  EXPECT_EQ(Thresholds(kDequantLumaIntra)[63], 2);
  // Level 0 of every group: x = 1, s = 2.
  EXPECT_EQ(Steps(kDequantChromaIntra)[1], 2);
  EXPECT_EQ(Steps(kDequantInter)[1], 2);
}

TEST_F(QuantTablesTest, AStepAbove32767BecomesZeroWithAThresholdThatNothingReaches) {
  Setup(200, kFrameP);  // d 255: level 15 at weight 48 would be 48195
  const int table = kDequantInter + 15;
  EXPECT_EQ(Steps(table)[63], 0);
  EXPECT_EQ(Scales(table)[63], 0);
  EXPECT_EQ(Thresholds(table)[63], 32767);
  EXPECT_EQ(Steps(table)[61], 32130);  // weight 32
}

TEST(BuildQuantLevel, SmallStepsAreOneWithTheThresholdLeftAsItWas) {
  int16_t steps[64] = {};
  uint16_t table[kQuantTableWords];
  for (int i = 0; i < kQuantTableWords; ++i) table[i] = 500;
  // levelStep 0.5: s = 1 at weight 8.
  BuildQuantLevel(steps, table, QuantMatrixFlat, nullptr, 0.5);
  for (int p = 1; p < 64; ++p) {
    EXPECT_EQ(steps[p], 1) << p;
    EXPECT_EQ(table[p], 500) << p;
    EXPECT_EQ(int16_t(table[kQuantScalesOffset + p]), 32767) << p;
  }
  EXPECT_EQ(steps[0], 0);  // the DC is not touched
  EXPECT_EQ(table[0], 500);
  // A threshold whose low 16 bits read negative becomes 32767: s = 30000, 2s / 3 / f = 40000 at
  // f = 0.5.
  double weights[64];
  for (double& w : weights) w = 0.5;
  BuildQuantLevel(steps, table, QuantMatrixFlat, weights, 15000);
  EXPECT_EQ(steps[5], 30000);
  EXPECT_EQ(table[5], 32767);
  // Without a quantiser table only the steps are written.
  BuildQuantLevel(steps, nullptr, QuantMatrixSloped, nullptr, 100);
  EXPECT_EQ(steps[63], 1200);
}

TEST(DeadZone, BoostValues) {
  InitTransformScale();
  struct Case {
    int quality, overflowCount, position;
    uint16_t threshold;
  };
  const Case cases[] = {
      {100, 0, 0, 0},    {100, 0, 1, 1220},    {100, 0, 63, 857},  {100, 0, 7, 971},
      {300, 0, 1, 3994}, {300, 2, 1, 15978},   {300, 2, 63, 2494},  // 128 * 1152 held at 32767
      {254, 3, 1, 3356},  // the overflow shift starts above 254
      {255, 1, 1, 6741},
      // Out-of-range inputs stay defined: held at 32767, or nothing below quality 12.
      {std::numeric_limits<int>::max(), 40, 1, 32767},
      {std::numeric_limits<int>::min(), 3, 1, 0},
  };
  for (const Case& c : cases) {
    uint16_t boost[64];
    DeadZoneBoost(c.quality, c.overflowCount, boost);
    EXPECT_EQ(boost[c.position], c.threshold) << "quality " << c.quality << " overflows " << c.overflowCount
                                              << " position " << c.position;
  }
}

TEST(DeadZone, StartingThresholdsByQualityAndGroup) {
  InitTransformScale();
  struct Case {
    int quality;
    bool inter, intra;
  };
  const Case cases[] = {{0, false, false}, {45, false, false}, {46, true, false}, {70, true, false}, {71, true, true}};
  static uint16_t area[kDequantTables * kQuantTableWords];
  for (const Case& c : cases) {
    uint16_t boost[64];
    DeadZoneBoost(c.quality, 0, boost);
    for (uint16_t& word : area) word = 0xAAAA;
    SetStartingThresholds(area, c.quality, 0);
    for (int table = 0; table < kDequantTables; ++table) {
      const int level = table % kQuantLevels;
      const bool boosted = table >= kDequantInter && table < kDequantInter + kQuantLevels ? c.inter : c.intra && level > 0;
      for (int p = 0; p < 64; ++p) {
        ASSERT_EQ(area[table * kQuantTableWords + p], boosted ? boost[p] : 0)
            << "quality " << c.quality << " table " << table << " position " << p;
      }
      EXPECT_EQ(area[table * kQuantTableWords + kQuantScalesOffset], 0xAAAA);  // scales untouched
    }
  }
}

TEST_F(QuantTablesTest, TheTwoThirdsRuleOnlyRaisesTheDeadZone) {
  Setup(100, kFrameP);
  uint16_t boost[64];
  DeadZoneBoost(100, 0, boost);
  for (int p = 1; p < 64; ++p) {
    const int16_t step = Steps(kDequantInter)[p];
    const double s = 97 * 0.25 * 8;
    const uint16_t twoThirds = uint16_t(std::ceil(2 * s / 3 / QuantWeight[p]));
    ASSERT_EQ(step, 194);
    EXPECT_EQ(Thresholds(kDequantInter)[p], std::max(boost[p], twoThirds)) << p;
    // Intra level 0 starts from zeros.
    EXPECT_EQ(Thresholds(kDequantLumaIntra)[p], uint16_t(std::ceil(2 * s / 3 / QuantWeight[p]))) << p;
  }
}

}  // namespace
