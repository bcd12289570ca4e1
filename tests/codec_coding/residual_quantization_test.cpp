// The residual quantisation: the level choice of a macroblock, the levels, classes and DCs of
// the analysed blocks, refreshed macroblocks, empty blocks and the task split.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "codec/coding/quant/BlockAnalysis.h"
#include "codec/coding/quant/QuantLevels.h"
#include "codec/coding/quant/QuantTables.h"
#include "codec/coding/quant/ResidualQuantization.h"
#include "codec/kernels/Quantize.h"
#include "codec/kernels/ZemlKernelTable.h"
#include "codec_coding/AnalysisFrame.h"
#include "codec_coding/CaseNames.h"
#include "common/KernelHarness.h"

namespace {

using namespace zeml5;

// levelScale is the Z of the targets, the quality plus 3, so quality 161 appears as 164 and
// quality 0 as 3.
struct LevelCase {
  const char* name;
  int32_t minActivity, meanActivity, levelScale, lowest, highest;
  int expected;
};

// LevelTarget[L] = 32768 (L + 1) below the last, 516096. With a mean activity of 0 and a busy
// macroblock the target is 16384 Z.
const LevelCase kLevelCases[] = {
    {"on a target", 100, 0, 4, 0, 15, 1},           // 65536
    {"tie takes the lower level", 100, 0, 5, 0, 15, 1},  // 81920
    {"another tie", 100, 0, 7, 0, 15, 2},               // 114688
    {"calm macroblock", 50, 100, 43, 0, 15, 8},         // (1760 Z 8192 + 1099) / 2200 = 281805
    {"busy macroblock", 82, 100, 43, 0, 15, 10},        // (2640 Z 8192 + 1259) / 2520 = 369030
    {"above the highest", 100, 0, 160, 0, 10, 10},
    {"below the lowest", 100, 0, 4, 3, 15, 3},
    {"quality 161", 1, 400, 164, 0, 15, 15},
    {"quality 160", 1000, 1, 163, 0, 15, 15},
    {"quality 0", 1000, 1, 3, 2, 15, 2},
    {"level range of one", 1, 400, 100, 7, 7, 7},
};

class LevelChoice : public ::testing::TestWithParam<LevelCase> {
 protected:
  void SetUp() override { InitTransformScale(); }
};

TEST_P(LevelChoice, TakesTheNearestTargetInTheRange) {
  const LevelCase& c = GetParam();
  // For the second tie, Z = 7 gives 16384 x 7 = 114688, exactly halfway between level 2 at 98304
  // and level 3 at 131072, and the lower one wins. The calm case gives 281805, nearer to level 8
  // at 294912 than to level 7 at 262144.
  EXPECT_EQ(ChooseQuantLevel(c.minActivity, c.meanActivity, c.levelScale, c.lowest, c.highest), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, LevelChoice, ::testing::ValuesIn(kLevelCases), CaseName<LevelCase>);

// ---- Whole frames against a model of the pass.

// The records of macroblock (row, column) of a plane: all blocks of the plane inside it.
std::vector<BlockRecord*> MacroblockBlocks(AnalysisFrame& frame, int plane, int row, int column) {
  const CSlice& s = frame.Slice();
  // Luma has 2 x 2 blocks in each macroblock. Chroma has one block in 4:2:0, two above each other
  // in 4:2:2 and 2 x 2 in 4:4:4, so a macroblock holds 6, 8 or 12 blocks in all.
  const int rowsPerMb = plane == kPlaneY || s.samplingType != kSampling420 ? 2 : 1;
  const int columnsPerMb = plane == kPlaneY || s.samplingType == kSampling444 ? 2 : 1;
  std::vector<BlockRecord*> blocks;
  for (int r = 0; r < rowsPerMb; ++r) {
    for (int c = 0; c < columnsPerMb; ++c) {
      // These point into the frame's own records, so they show the current state and are valid
      // only as long as the frame is.
      blocks.push_back(&frame.Record(plane, row * rowsPerMb + r, column * columnsPerMb + c));
    }
  }
  return blocks;
}

// Checks every record, level block and the usage map against the pass as the codec defines it,
// computed with the portable kernels.
void ExpectQuantizedAsDefined(AnalysisFrame& frame, const std::vector<BlockRecord>& analysed) {
  CSlice& s = frame.Slice();
  const int z = s.quality + 3;
  std::vector<uint16_t> usage(64, 0);
  // Runs on across the planes without a reset, because `analysed` is one flat list with the planes
  // in order.
  size_t recordIndex = 0;
  for (int plane = 0; plane < kPlanes; ++plane) {
    for (int i = 0; i < s.BlockCount(plane); ++i, ++recordIndex) {
      const BlockRecord& before = analysed[recordIndex];
      const BlockRecord& after = s.blockInfo[plane][i];
      ASSERT_EQ(after.intra, before.intra);
      // A block the analysis left inactive must stay so; it has no levels to compare and adds
      // nothing to the usage map.
      if (!before.Active) {
        ASSERT_EQ(after.Active, 0);
        continue;
      }
      // Inter blocks of all planes share one group of tables; only intra blocks distinguish luma
      // from chroma.
      const int group = !before.intra ? kDequantInter : plane == kPlaneY ? kDequantLumaIntra : kDequantChromaIntra;
      // The level is taken from the result here, so this loop proves only that the coefficients
      // fit the recorded level. Whether that level is the right one is checked by the macroblock
      // loop below.
      const uint16_t* table = s.quantTables + (group + after.Quant) * kQuantTableWords;
      int16_t expected[64];
      // A table has two halves: 64 unsigned words, then 64 words that the kernel takes as signed.
      portable::QuantizeBlock8x8(s.transformPlanes[plane] + i * 64, table, reinterpret_cast<const int16_t*>(table + 64),
                                 expected);
      uint16_t scratch[64] = {};
      const int blockClass = portable::ClassifyQuantBlock8x8(expected, scratch);
      for (int k = 0; k < 64; ++k) {
        ASSERT_EQ(s.coefPlanes[plane][i * 64 + k], expected[k]) << plane << " " << i << " " << k;
        // The map collects the bits of the magnitudes, not their maximum: levels -3 and 4 at one
        // position give 7.
        usage[k] |= uint16_t(std::abs(expected[k]));
      }
      ASSERT_EQ(after.stored_dc, expected[0]);
      // When all levels are zero, an intra block stays active with class 1 and an inter block is
      // dropped with both fields 0.
      if (blockClass == 0) {
        ASSERT_EQ(after.Active, before.intra);
        ASSERT_EQ(after.Bsize, before.intra);
        // The kept intra block marks position 0 as used even though its DC level is 0.
        if (before.intra) usage[0] |= 1;
      } else {
        ASSERT_EQ(after.Active, 1);
        ASSERT_EQ(after.Bsize, blockClass);
      }
    }
  }
  for (int k = 0; k < 64; ++k) EXPECT_EQ(s.quantOrMatrix[k], usage[k]) << k;

  for (int row = 0; row < s.MacroblockRows(); ++row) {
    for (int column = 0; column < s.MacroblockColumns(); ++column) {
      std::vector<BlockRecord*> blocks;
      for (int plane = 0; plane < kPlanes; ++plane) {
        const std::vector<BlockRecord*> of = MacroblockBlocks(frame, plane, row, column);
        blocks.insert(blocks.end(), of.begin(), of.end());
      }
      int least = INT32_MAX;
      // The calmest block of all three planes decides, and inactive blocks take part, so no
      // block's level can be settled before the whole macroblock has been seen.
      for (const BlockRecord* b : blocks) least = std::min<int>(least, b->activity);
      int level = ChooseQuantLevel(least, s.meanActivity, z, s.minQuantLevel, s.maxQuantLevel);
      // A macroblock inside the refresh band gets a finer level: 9 becomes 4. Up to Z = 19, which
      // is quality 16, it gets level 0 outright.
      if (blocks[0]->Recycle == 3) level = z <= 19 ? 0 : level / 2;
      // Every block of the macroblock carries the same level, also those that are inactive.
      for (const BlockRecord* b : blocks) ASSERT_EQ(b->Quant, level) << row << " " << column;
    }
  }
}

// Reads all planes through the luma pointer, which relies on the records of the three planes lying
// one after another in memory.
std::vector<BlockRecord> AllRecords(CSlice& s) {
  return std::vector<BlockRecord>(s.blockInfo[kPlaneY], s.blockInfo[kPlaneY] + RecordCount(s));
}

struct FrameCase {
  const char* name;
  int32_t sampling;
  int32_t frameType;
  int32_t quality;
};

// Qualities 0 and 161 are the two ends, where the levels must all be 0 or all be 15; the others
// leave the choice to the activities.
const FrameCase kFrameCases[] = {
    {"I 420", kSampling420, kFrameI, 30},   {"P 420", kSampling420, kFrameP, 12},
    {"P 422", kSampling422, kFrameP, 60},   {"R 444", kSampling444, kFrameR, 100},
    {"P 420 quality 0", kSampling420, kFrameP, 0}, {"P 422 quality 161", kSampling422, kFrameP, 161},
};

class QuantizeFrame : public ::testing::TestWithParam<FrameCase> {
 protected:
  void SetUp() override { InitTransformScale(); }
};

TEST_P(QuantizeFrame, EveryBlockAsDefined) {
  const FrameCase& c = GetParam();
  AnalysisFrame frame(64, 48, c.sampling, c.frameType);
  std::mt19937 random(11);
  frame.FillRandom(random);
  if (c.frameType == kFrameR) {
    // Arguments are row, column and value. Only the value 3 changes the level; the macroblock
    // marked 1 must be quantised like any other.
    frame.SetRecycle(1, 2, 3);
    frame.SetRecycle(0, 0, 1);
  }
  CSlice& s = frame.Slice();
  s.frameNumber = 3;
  s.quality = c.quality;
  s.PlanQuality();
  // The copy has to be taken between the two passes: PlanQuality leaves the analysed records, and
  // SetupQuantMatrix overwrites the level, class and activity flag in the same records.
  const std::vector<BlockRecord> analysed = AllRecords(s);
  EXPECT_EQ(s.SetupQuantMatrix(), 0);
  ExpectQuantizedAsDefined(frame, analysed);
  if (c.quality == 0 || c.quality == 161) {
    for (const BlockRecord& r : AllRecords(s)) ASSERT_EQ(r.Quant, c.quality == 0 ? 0 : 15);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, QuantizeFrame, ::testing::ValuesIn(kFrameCases), CaseName<FrameCase>);

TEST(QuantizeResidual, ARefreshedMacroblockHalvesItsLevelOrTakesZeroAtFineQuality) {
  InitTransformScale();
  // Qualities 16 and 17 lie on either side of the limit: Z = 19 takes level 0, Z = 20 halves the
  // chosen level.
  for (int quality : {16, 17, 60}) {
    AnalysisFrame frame(32, 16, kSampling420, kFrameR);
    std::mt19937 random(12);
    frame.FillRandom(random);
    frame.SetRecycle(0, 1, 3);
    CSlice& s = frame.Slice();
    s.quality = quality;
    s.PlanQuality();
    s.SetupQuantMatrix();
    const int z = quality + 3;
    // The refreshed macroblock's luma activities are 0, its chroma ones 1.
    const int full = ChooseQuantLevel(0, s.meanActivity, z, 0, 15);
    // Macroblock column 1 starts at luma block column 2 but, in 4:2:0, at chroma block column 1.
    EXPECT_EQ(frame.Record(kPlaneY, 0, 2).Quant, quality <= 16 ? 0 : full >> 1) << quality;
    EXPECT_EQ(frame.Record(kPlaneU, 0, 1).Quant, quality <= 16 ? 0 : full >> 1) << quality;
  }
}

TEST(QuantizeResidual, EmptyIntraBlocksStayCodedAsDcOnlyAndEmptyInterBlocksAreDropped) {
  InitTransformScale();
  AnalysisFrame frame(16, 16, kSampling420, kFrameI);
  frame.FillSource([](int, int, int) { return uint16_t(0); });
  CSlice& s = frame.Slice();
  s.frameNumber = 1;
  s.quality = 50;
  s.PlanQuality();
  s.SetupQuantMatrix();
  for (int plane = 0; plane < kPlanes; ++plane) {
    for (int i = 0; i < s.BlockCount(plane); ++i) {
      EXPECT_EQ(s.blockInfo[plane][i].Active, 1);
      EXPECT_EQ(s.blockInfo[plane][i].Bsize, kBlockClassDc);
      EXPECT_EQ(s.blockInfo[plane][i].stored_dc, 0);
    }
  }
  // No block has a nonzero level, so this 1 comes only from the intra blocks that are kept.
  EXPECT_EQ(s.quantOrMatrix[0], 1);
  for (int k = 1; k < 64; ++k) EXPECT_EQ(s.quantOrMatrix[k], 0);

  // A P frame whose residual is a tiny offset: analysed as coded inter, quantised to nothing.
  AnalysisFrame inter(16, 16, kSampling420, kFrameP);
  inter.FillSource([](int, int, int) { return uint16_t(2050); });
  inter.FillPrediction([](int, int, int) { return uint16_t(2048); });
  CSlice& p = inter.Slice();
  p.quality = 50;
  p.PlanQuality();
  // Without this check the zero expected after quantisation would prove nothing, since the
  // analysis might already have dropped the block.
  ASSERT_EQ(inter.Record(kPlaneY, 0, 0).Active, 1);
  ASSERT_EQ(inter.Record(kPlaneY, 0, 0).intra, 0);
  p.SetupQuantMatrix();
  EXPECT_EQ(inter.Record(kPlaneY, 0, 0).Active, 0);
  EXPECT_EQ(inter.Record(kPlaneY, 0, 0).Bsize, 0);
  // A dropped inter block leaves no mark, in contrast to the empty intra blocks above.
  EXPECT_EQ(p.quantOrMatrix[0], 0);
}

TEST(QuantizeResidual, TheReconstructionOfAFinelyQuantisedFrameIsTheSource) {
  InitTransformScale();
  // Field pairs (interlaced stripes) beside frame pairs (ramps), in an I and a P frame.
  for (int32_t frameType : {kFrameI, kFrameP}) {
    AnalysisFrame frame(64, 32, kSampling420, frameType);
    frame.FillSource([](int plane, int x, int y) {
      if (plane != kPlaneY) return uint16_t(1500 + 20 * x + 7 * y);
      // Macroblocks alternate like a chessboard: even ones have lines that jump between 900 and
      // 3100, odd ones a smooth ramp. Luma block columns 0 and 2 therefore fall in one macroblock
      // of each kind, as the two assertions on Progressive below confirm.
      return uint16_t((x / 16 + y / 16) % 2 == 0 ? (y % 2 ? 3100 : 900) + 5 * x : 1000 + 40 * y + 9 * x);
    });
    frame.FillPrediction([](int, int x, int y) { return uint16_t(1800 + 3 * x + 2 * y); });
    CSlice& s = frame.Slice();
    s.frameNumber = 2;
    s.quality = 0;
    s.PlanQuality();
    ASSERT_EQ(frame.Record(kPlaneY, 0, 0).Progressive, 0);
    ASSERT_EQ(frame.Record(kPlaneY, 0, 2).Progressive, 1);
    s.SetupQuantMatrix();
    for (int plane = 0; plane < kPlanes; ++plane) {
      const int samples = s.PlaneWidth(plane) * s.PlaneHeight(plane);
      // The buffer starts as a copy of the prediction, since an inter block is rebuilt by adding
      // its residual to what is already there.
      std::vector<uint16_t> rebuilt(frame.Prediction(plane), frame.Prediction(plane) + samples);
      s.ReconstructPlane(plane, rebuilt.data(), 0, s.MacroblockRows());
      int worst = 0;
      for (int i = 0; i < samples; ++i) worst = std::max(worst, std::abs(rebuilt[i] - frame.Source(plane)[i]));
      // Even at quality 0 the transform and the quantiser round, so a small difference for each
      // sample is allowed.
      EXPECT_LE(worst, 8) << "frame type " << frameType << ", plane " << plane;
    }
  }
}

// ---- Task split: each task ORs its accumulator once into its task's, and the caller merges
// the tasks, so the OR kernel runs 2 n - 1 times for n tasks.

std::atomic<int> orCalls{0};
// Still does the real work through the portable kernel, so the usage map can be checked in the
// same run. The counter is atomic because tasks may call this at the same time.
void CountingOr(const int16_t* block, uint16_t* accumulator) {
  ++orCalls;
  portable::OrBlock8x8(block, accumulator);
}

TEST(QuantizeResidual, TasksTakeWholeRowsUpToFour) {
  InitTransformScale();
  kernel_harness::ScopedKernelPointers<OrBlock8x8> restore;
  OrBlock8x8 = CountingOr;
  // The task count is the least of the workers, the macroblock rows and 4, but at least 1: height
  // 80 has 5 rows and stays at 4 tasks, height 32 has 2 rows and gets 2, and 0 workers still give
  // 1.
  struct {
    int height, workers, tasks;
  } cases[] = {{64, 8, 4}, {64, 1, 1}, {64, 0, 1}, {32, 4, 2}, {80, 4, 4}, {48, 3, 3}, {16, 2, 1}};
  for (const auto& c : cases) {
    AnalysisFrame frame(32, c.height, kSampling420, kFrameI);
    std::mt19937 random(13);
    frame.FillRandom(random);
    CSlice& s = frame.Slice();
    s.workers = c.workers;
    s.PlanQuality();
    const std::vector<BlockRecord> analysed = AllRecords(s);
    // Reset after the analysis, so that only calls made by the quantisation are counted.
    orCalls = 0;
    s.SetupQuantMatrix();
    // Four tasks make 4 calls of their own and 3 merges, 7 in all; a single task makes just 1.
    EXPECT_EQ(orCalls.load(), 2 * c.tasks - 1) << c.height << " rows, " << c.workers << " workers";
    ExpectQuantizedAsDefined(frame, analysed);
  }
}

TEST(QuantizeResidual, AStopRequestLeavesTheRecordsAsTheAnalysisLeftThem) {
  InitTransformScale();
  AnalysisFrame frame(32, 32, kSampling420, kFrameI);
  std::mt19937 random(14);
  frame.FillRandom(random);
  CSlice& s = frame.Slice();
  s.PlanQuality();
  // A mark set after the analysis, which would otherwise overwrite it; a quantisation pass that
  // ran despite the stop request would replace it with a chosen level.
  frame.Record(kPlaneY, 0, 0).Quant = 9;
  s.overflowFlag.store(1);
  s.SetupQuantMatrix();
  s.overflowFlag.store(0);
  EXPECT_EQ(frame.Record(kPlaneY, 0, 0).Quant, 9);
  // The usage map is all zero after a stopped pass, so it holds no partial result.
  for (int k = 0; k < 64; ++k) EXPECT_EQ(s.quantOrMatrix[k], 0);
}

}  // namespace
