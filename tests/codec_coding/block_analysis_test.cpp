// The analysis before quantisation: the residual potential, the intra rules of a block, the
// frame or field transform of luma pairs, refreshed macroblocks, the frame statistics and the
// scene-change verdict.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/coding/quant/BlockAnalysis.h"
#include "codec/coding/rate/RateControl.h"
#include "codec/coding/slices/SliceContext.h"
#include "codec/kernels/BlockStatistics.h"
#include "codec/kernels/Transform8x8.h"
#include "codec_coding/AnalysisFrame.h"
#include "codec_coding/CaseNames.h"

namespace {

using namespace zeml5;

// ---- The residual potential.

// The sizes the potential steps through: ten seconds of the bitrate, then 15/16 of the last.
std::vector<int64_t> PotentialSteps(const CSlice& slice) {
  std::vector<int64_t> steps;
  for (int64_t p = int64_t(slice.bitrate) * 1280; p > 0; p = (15 * p) >> 4) steps.push_back(p);
  return steps;
}

struct PotentialCase {
  const char* name;
  int32_t frameType;
  double latency;
  int32_t bufferLevel;
  int32_t packetSize;
  int32_t mvBytes;
  int expectedRule;  // the rule that refused the step before the potential
};

// 25 fps at 1000 kbit/s: X = 5120; with a one-second buffer B = 128000.
const PotentialCase kPotentialCases[] = {
    {"two thirds of the buffer", kFrameP, 1.0, 64000, 0, 0, 4},
    {"two thirds with the motion part", kFrameP, 1.0, 64000, 0, 2000, 4},
    {"packets", kFrameP, 1.0, 64000, 100, 0, 1},
    {"frame cap", kFrameP, 1.0, 200000, 0, 0, 5},
    {"frame cap of an I frame", kFrameI, 1.0, 200000, 0, 0, 4},
    {"low latency P", kFrameP, 0.0, 200000, 0, 0, 8},
    {"low latency I", kFrameI, 0.0, 200000, 0, 0, 10},
};

class PotentialRule : public ::testing::TestWithParam<PotentialCase> {};

TEST_P(PotentialRule, ShrinksBy15Over16UntilTheRulesAccept) {
  const PotentialCase& c = GetParam();
  CSlice slice{};
  ResetRateState(&slice);
  slice.fastMotionState = 0;
  slice.fps = 25.0;
  slice.bitrate = 1000;
  slice.frameNumber = 10;
  slice.frameType = c.frameType;
  slice.prevFrameType = c.frameType;
  slice.latency = c.latency;
  slice.bufferLevel = c.bufferLevel;
  slice.packetSize = c.packetSize;
  slice.mvBytes = c.mvBytes;
  const int32_t potential = ResidualPotential(slice);
  const std::vector<int64_t> steps = PotentialSteps(slice);
  size_t k = 0;
  while (k < steps.size() && steps[k] != potential) ++k;
  ASSERT_LT(k, steps.size()) << potential << " is no step of the sequence";
  ASSERT_GT(k, 0u) << "ten seconds of the bitrate fit";
  EXPECT_EQ(FiringOverflowRule(slice, potential + c.mvBytes), 0);
  EXPECT_EQ(FiringOverflowRule(slice, steps[k - 1] + c.mvBytes), c.expectedRule);
}

INSTANTIATE_TEST_SUITE_P(Table, PotentialRule, ::testing::ValuesIn(kPotentialCases), CaseName<PotentialCase>);

TEST(ResidualPotential, IsZeroWithoutBitrateOrWhenNothingFits) {
  CSlice slice{};
  ResetRateState(&slice);
  EXPECT_EQ(ResidualPotential(slice), 0) << "bitrate 0";
  slice.bitrate = 1000;
  slice.bufferLevel = -5;  // the credit is spent: no size fits
  EXPECT_EQ(ResidualPotential(slice), 0);
  slice.bitrate = 300;
  slice.rateControl = 0;
  slice.latency = 100.0;
  slice.bufferLevel = 2000000;
  EXPECT_EQ(ResidualPotential(slice), 384000) << "without rate control only the hard limits count";
}

// ---- The intra rules of one block.

// 64 residual values whose energy, (sum of squares) >> 8, is exactly `energy`: as even as
// possible (values c and c + 1), or textured with alternating signs.
std::vector<int> ResidualOfEnergy(int energy, bool textured) {
  const int64_t target = int64_t(energy) * 256 + 128;
  int c = int(std::sqrt(double(target) / 64));
  while (int64_t(c + 1) * (c + 1) * 64 <= target) ++c;
  std::vector<int> magnitudes(64, c);
  int64_t rest = target - int64_t(c) * c * 64;
  for (int i = 0; i < 64 && rest >= 2 * c + 1; ++i, rest -= 2 * c + 1) ++magnitudes[i];
  // The rest in pairs (v + a, v - a), which add 2 a^2, until it is within the rounding.
  for (int pair = 63; rest > 127 && pair > 0; pair -= 2) {
    const int a = int(std::sqrt(double(rest) / 2));
    magnitudes[pair] += a;
    magnitudes[pair - 1] -= a;
    rest -= 2 * int64_t(a) * a;
  }
  std::vector<int> values(64);
  int64_t sum = 0;
  for (int i = 0; i < 64; ++i) {
    const bool negative = textured && ((i / 8 + i % 8) % 2 == 1);
    values[i] = negative ? -magnitudes[i] : magnitudes[i];
    sum += int64_t(values[i]) * values[i];
  }
  EXPECT_EQ(sum >> 8, energy);
  return values;
}

struct IntraCase {
  const char* name;
  int sourceSwing;  // checkerboard amplitude of the source around 2048; 0: flat
  int energy;
  bool texturedResidual;
  int quality;
  bool intra;
};

// Flat source: activity 1. Swing 40: activity 8. Swing 600: activity 1412.
const IntraCase kIntraCases[] = {
    {"energy above 313600", 600, 313601, true, 40, true},
    {"energy 313600", 600, 313600, true, 40, false},
    {"energy above activity x 2048", 0, 2049, false, 40, true},
    {"energy of activity x 2048", 0, 2048, false, 40, false},
    {"flat block, fine quality", 0, 101, false, 19, true},
    {"flat block, quality 20", 0, 101, false, 20, false},
    {"flat block, energy 100", 0, 100, false, 19, false},
    {"textured residual of a calm block", 40, 5000, true, 40, true},
    {"even residual of a calm block", 40, 5000, false, 40, false},
    {"textured residual, energy 4096", 40, 4096, true, 40, false},
    {"textured residual of a busy block", 600, 5000, true, 40, false},
};

class IntraRule : public ::testing::TestWithParam<IntraCase> {};

TEST_P(IntraRule, DecidesIntraOrInter) {
  const IntraCase& c = GetParam();
  const std::vector<int> residual = ResidualOfEnergy(c.energy, c.texturedResidual);
  uint16_t source[64], prediction[64];
  for (int i = 0; i < 64; ++i) {
    source[i] = uint16_t(2048 + ((i / 8 + i % 8) % 2 == 0 ? c.sourceSwing : -c.sourceSwing));
    prediction[i] = uint16_t(source[i] - residual[i]);
  }
  alignas(32) int16_t copy[64];
  alignas(32) int16_t difference[64];
  BlockRecord record{};
  record.Active = 1;
  const int16_t* input = AnalyseLumaBlock(false, record, 0, 8, prediction, source, copy, difference, c.quality);
  EXPECT_EQ(record.activity, portable::BlockVariance8x8(source, 8));
  EXPECT_EQ(record.intra, c.intra ? 1 : 0) << "activity " << record.activity;
  EXPECT_EQ(record.Active, 1);
  EXPECT_EQ(input, c.intra ? copy : difference);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(difference[i], residual[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Table, IntraRule, ::testing::ValuesIn(kIntraCases), CaseName<IntraCase>);

TEST(IntraRule, AForcedBlockIsIntraWithoutLookingAtThePredictionAndAZeroResidualIsNotCoded) {
  uint16_t source[64];
  for (int i = 0; i < 64; ++i) source[i] = uint16_t(100 * i);
  alignas(32) int16_t copy[64];
  alignas(32) int16_t difference[64];
  BlockRecord record{};
  record.Active = 1;
  EXPECT_EQ(AnalyseLumaBlock(true, record, 0, 8, nullptr, source, copy, difference, 40), copy);
  EXPECT_EQ(record.Active, 1);
  EXPECT_EQ(copy[9], 900);
  EXPECT_EQ(AnalyseLumaBlock(false, record, 0, 8, source, source, copy, difference, 40), difference);
  EXPECT_EQ(record.Active, 0);
  EXPECT_EQ(record.activity, portable::BlockVariance8x8(source, 8));
}

// ---- Whole frames.

TEST(PlanQuality, AnIFrameCodesEveryBlockIntraAndRescalesTheFirstIndex) {
  AnalysisFrame frame(64, 32, kSampling420, kFrameI);
  std::mt19937 random(5);
  frame.FillRandom(random);
  CSlice& s = frame.Slice();
  s.quality = 70;
  EXPECT_EQ(s.PlanQuality(), 0);
  for (int plane = 0; plane < kPlanes; ++plane) {
    for (int row = 0; row < s.BlockRows(plane); ++row) {
      for (int column = 0; column < s.BlocksPerRow(plane); ++column) {
        const BlockRecord& record = frame.Record(plane, row, column);
        ASSERT_TRUE(record.Active && record.intra) << plane << " " << row << " " << column;
        EXPECT_EQ(record.Chroma, plane != kPlaneY ? 1 : 0);
      }
    }
  }
  EXPECT_EQ(s.NewBl, 100);
  // Each luma pair from its frame or its field lines.
  int64_t activitySum = 0;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 8; ++column) {
      const BlockRecord& record = frame.Record(kPlaneY, row, column);
      const int pairRow = row & ~1;
      const uint16_t* block = record.Progressive ? frame.Source(kPlaneY) + row * 8 * 64 + column * 8
                                                 : frame.Source(kPlaneY) + (pairRow * 8 + (row & 1)) * 64 + column * 8;
      const int stride = record.Progressive ? 64 : 128;
      EXPECT_EQ(record.activity, portable::BlockVariance8x8(block, stride));
      activitySum += record.activity;
      alignas(32) int16_t copy[64], expected[64];
      portable::CopyStridedBlock8x8(block, copy, stride);
      portable::ForwardTransform8x8(copy, 8, expected);
      for (int i = 0; i < 64; ++i) ASSERT_EQ(frame.Transform(kPlaneY, row, column)[i], expected[i]);
    }
  }
  EXPECT_EQ(s.meanActivity, activitySum / 32);
  EXPECT_EQ(s.quality, std::min(2 * (70 * s.meanActivity / 600), 300));

  // The rescale is capped and happens on the first frame only, and not at all in a single-pass
  // slice, which codes at the index its caller fixed.
  ASSERT_NE(std::min(2 * (70 * s.meanActivity / 600), 300), 70) << "the picture would keep the index anyway";
  s.quality = 70;
  s.maxQuality = 10;
  s.PlanQuality();
  EXPECT_EQ(s.quality, 10);
  s.frameNumber = 1;
  s.quality = 70;
  s.PlanQuality();
  EXPECT_EQ(s.quality, 70);
  s.frameNumber = 0;
  s.singlePass = 1;
  s.PlanQuality();
  EXPECT_EQ(s.quality, 70);
}

TEST(PlanQuality, APerfectPredictionCodesNothingButCountsTheActivity) {
  AnalysisFrame frame(64, 32, kSampling422, kFrameP);
  std::mt19937 random(6);
  frame.FillRandom(random);
  frame.FillPrediction([&](int plane, int x, int y) { return frame.SourceAt(plane, x, y); });
  CSlice& s = frame.Slice();
  s.PlanQuality();
  for (int plane = 0; plane < kPlanes; ++plane) {
    for (int row = 0; row < s.BlockRows(plane); ++row) {
      for (int column = 0; column < s.BlocksPerRow(plane); ++column) {
        ASSERT_EQ(frame.Record(plane, row, column).Active, 0);
        ASSERT_EQ(frame.Record(plane, row, column).intra, 0);
      }
    }
  }
  EXPECT_EQ(s.NewBl, 0);
  EXPECT_GT(s.meanActivity, 100) << "random samples are busy";
  // The same frame again: no change of activity, no intra blocks, no scene change.
  EXPECT_EQ(s.PlanQuality(), 0);
  EXPECT_EQ(s.prevMeanActivity, s.meanActivity);
}

TEST(PlanQuality, InterlacedStripesTakeTheFieldTransformAndRampsDoNot) {
  AnalysisFrame frame(32, 16, kSampling420, kFrameI);
  CSlice& s = frame.Slice();
  // Left macroblock: lines alternate between two levels (two fields); right: a smooth ramp.
  frame.FillSource([](int plane, int x, int y) {
    if (plane != kPlaneY) return uint16_t(2048);
    return uint16_t(x < 16 ? (y % 2 == 0 ? 1000 : 3000) : 1000 + 100 * y + 10 * x);
  });
  s.PlanQuality();
  for (int column = 0; column < 4; ++column) {
    const int progressive = column < 2 ? 0 : 1;
    EXPECT_EQ(frame.Record(kPlaneY, 0, column).Progressive, progressive) << column;
    EXPECT_EQ(frame.Record(kPlaneY, 1, column).Progressive, progressive) << column;
  }
  // The upper block holds the even lines, the lower block the odd ones: two flat fields.
  EXPECT_EQ(frame.Record(kPlaneY, 0, 0).activity, 1);
  EXPECT_EQ(frame.Record(kPlaneY, 1, 0).activity, 1);
  alignas(32) int16_t flat[64], expected[64];
  for (int16_t& v : flat) v = 3000;
  portable::ForwardTransform8x8(flat, 8, expected);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(frame.Transform(kPlaneY, 1, 0)[i], expected[i]) << i;

  // With a field switch off every pair keeps the frame transform.
  s.fieldSwitches[1] = 0;
  s.PlanQuality();
  EXPECT_EQ(frame.Record(kPlaneY, 0, 0).Progressive, 1);
}

TEST(PlanQuality, ARefreshedMacroblockIsIntraWithItsActivitiesCountedThenReset) {
  AnalysisFrame frame(32, 16, kSampling420, kFrameP);
  std::mt19937 random(8);
  frame.FillSource([&](int, int, int) { return uint16_t(random() % 4096); });
  frame.FillPrediction([&](int plane, int x, int y) { return frame.SourceAt(plane, x, y); });
  frame.SetRecycle(0, 1, 3);
  CSlice& s = frame.Slice();
  s.fieldSwitches[0] = 0;  // frame activities only
  s.PlanQuality();
  int64_t activitySum = 0;
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 4; ++column) {
      activitySum += portable::BlockVariance8x8(frame.Source(kPlaneY) + row * 8 * 32 + column * 8, 32);
      const BlockRecord& record = frame.Record(kPlaneY, row, column);
      EXPECT_EQ(record.Recycle, column < 2 ? 0 : 3);
      EXPECT_EQ(record.Active, column < 2 ? 0 : 1);
      EXPECT_EQ(record.intra, column < 2 ? 0 : 1);
      if (column >= 2) {
        EXPECT_EQ(record.activity, 0);
      }
    }
  }
  EXPECT_EQ(s.meanActivity, activitySum / 8) << "counted before the reset";
  for (int plane = kPlaneU; plane <= kPlaneV; ++plane) {
    EXPECT_EQ(frame.Record(plane, 0, 1).activity, 1);
    EXPECT_EQ(frame.Record(plane, 0, 1).intra, 1);
    EXPECT_EQ(frame.Record(plane, 0, 0).Active, 0);
  }
  // Luma 4 of 8 intra, each chroma plane 1 of 2: (50 + 50 + 50 + 2) / 3.
  EXPECT_EQ(s.NewBl, 50);
}

TEST(PlanQuality, AStopRequestLeavesTheLaterRowsAsTheyWere) {
  AnalysisFrame frame(16, 32, kSampling420, kFrameI);
  CSlice& s = frame.Slice();
  frame.Record(kPlaneY, 0, 0).activity = 77;
  s.overflowFlag.store(1);
  s.PlanQuality();
  s.overflowFlag.store(0);
  EXPECT_EQ(frame.Record(kPlaneY, 0, 0).activity, 77);
}

TEST(PlanQuality, ANewStreamStartsWithBothFieldSwitchesAndTheSceneCheckOn) {
  EncoderContext context;
  CSlice& s = context.Slice();
  EXPECT_EQ(s.fieldSwitches[0], 1);
  EXPECT_EQ(s.fieldSwitches[1], 1);
  EXPECT_EQ(s.sceneCheck, 1);
  EXPECT_EQ(s.maxQuality, 300);
  EXPECT_EQ(s.minQuantLevel, 0);
  EXPECT_EQ(s.maxQuantLevel, 15);
  EXPECT_EQ(s.meanActivity, 400);
  // A format switch keeps them.
  s.fieldSwitches[1] = 0;
  context.Resize(32, 16, kSampling422, kFrameI);
  EXPECT_EQ(s.fieldSwitches[1], 0);
}

// ---- Frame statistics.

TEST(FrameStatistics, NewBlAveragesTheTruncatedPercentagesOfThePlanes) {
  const int32_t all[kPlanes] = {32, 8, 8};
  EXPECT_EQ(IntraBlockPercentage(all, 32, 8), 100);
  const int32_t some[kPlanes] = {1, 1, 0};
  EXPECT_EQ(IntraBlockPercentage(some, 3, 3), (33 + 33 + 0 + 2) / 3);
  const int32_t none[kPlanes] = {0, 0, 0};
  EXPECT_EQ(IntraBlockPercentage(none, 0, 0), 0);
}

struct SceneCase {
  const char* name;
  int32_t a0, a1;
  int32_t intraY, intraU, intraV;  // of 100 blocks each
  bool previousWasI;
  int verdict;
};

// D = lround(|a0 - a1| * 200 / (a0 + a1 + 1)).
const SceneCase kSceneCases[] = {
    {"mostly intra luma", 100, 100, 51, 0, 0, false, 1},
    {"mostly intra chroma", 100, 100, 0, 0, 51, false, 1},
    {"mostly intra after an I frame", 100, 100, 51, 0, 0, true, 0},  // then D 0 < 4
    {"half intra is not most", 100, 100, 50, 50, 50, false, 0},
    {"activity change 68", 100, 203, 14, 0, 0, false, 1},  // lround(103 * 200 / 304)
    {"activity change 52", 100, 170, 14, 0, 0, false, 1},  // lround(70 * 200 / 271)
    // A sharp edge in a flat picture, at a block border and then inside a block: the luma is
    // predicted, and neither the activity nor the flat chroma blocks turned intra make a scene.
    {"activity change 182 with the luma predicted", 135, 6, 3, 14, 0, false, 0},
    {"activity change 182 with luma intra 13", 6, 135, 13, 0, 0, false, 0},
    {"activity change 182 with luma intra 14", 6, 135, 14, 0, 0, false, 1},
    {"change 31, luma intra 14", 100, 137, 14, 0, 0, false, 1},  // lround(37 * 200 / 238)
    {"change 30, luma intra 14", 100, 136, 14, 0, 0, false, 0},  // lround(36 * 200 / 237)
    {"change 11 and intra 66", 1000, 1116, 14, 21, 21, false, 1},
    {"change 10 and intra 66", 1000, 1105, 13, 21, 22, false, 0},
    {"change 46, luma intra 13", 100, 160, 13, 6, 6, false, 0},
    {"no intra", 100, 110, 0, 0, 0, false, 0},
    {"intra but no change", 100, 100, 20, 10, 10, false, 0},
    {"intra and change 4", 100, 104, 20, 10, 10, false, 1},  // lround(800 / 205)
    {"intra and change 3", 100, 103, 20, 10, 10, false, 0},  // lround(600 / 204)
    {"intra 19 in all", 100, 108, 15, 4, 0, false, 0},
    {"luma intra 13", 100, 108, 13, 30, 30, false, 0},
};

class SceneRule : public ::testing::TestWithParam<SceneCase> {};

TEST_P(SceneRule, AnswersInOrder) {
  const SceneCase& c = GetParam();
  const SceneChange change{c.a0, c.a1, {c.intraY, c.intraU, c.intraV}, 100, 100, c.previousWasI};
  EXPECT_EQ(SceneChangeVerdict(change), c.verdict);
}

INSTANTIATE_TEST_SUITE_P(Table, SceneRule, ::testing::ValuesIn(kSceneCases), CaseName<SceneCase>);

// A flat picture whose one sharp edge moved from a block border into the blocks, predicted
// whole by the previous picture moved along: its mean activity grew many times over, and it is
// still no scene change.
TEST(SceneRule, AnEdgeMovingIntoTheBlocksIsNoSceneChange) {
  const auto edgeAt = [](int column) {
    return [column](int plane, int x, int) -> uint16_t {
      if (plane != kPlaneY) return 2048;
      return x < column ? 3600 : 300;
    };
  };
  AnalysisFrame frame(64, 32, kSampling420, kFrameI);
  CSlice& s = frame.Slice();
  frame.FillSource(edgeAt(32));
  EXPECT_EQ(s.PlanQuality(), 0);
  const int32_t atTheBorder = s.meanActivity;
  s.prevFrameType = kFrameP;
  s.frameType = kFrameP;
  frame.FillSource(edgeAt(36));
  frame.FillPrediction([&](int plane, int x, int y) { return frame.SourceAt(plane, x, y); });
  EXPECT_EQ(s.PlanQuality(), 0);
  EXPECT_GT(s.meanActivity, 20 * atTheBorder);
}

TEST(SceneRule, OnlyPredictedFramesWithTheSwitchOnAreJudged) {
  AnalysisFrame frame(32, 16, kSampling420, kFrameP);
  CSlice& s = frame.Slice();
  // A flat prediction of a busy source: every block intra, the activity far from 400.
  std::mt19937 random(9);
  frame.FillSource([&](int, int, int) { return uint16_t(random() % 4096); });
  EXPECT_EQ(s.PlanQuality(), 1);
  s.meanActivity = 400;
  s.sceneCheck = 0;
  EXPECT_EQ(s.PlanQuality(), 0);
  s.sceneCheck = 1;
  s.frameType = kFrameI;
  EXPECT_EQ(s.PlanQuality(), 0);
}

}  // namespace
