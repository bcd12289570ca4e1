// The portable quantisation kernels: the threshold compare and the rounding of the reciprocal
// multiply, the block class by the last coded scan position, and the OR accumulators.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>

#include "codec/kernels/Quantize.h"
#include "codec_kernels/TestBlocks.h"

namespace {

using test_blocks::Block;

struct QuantizeCase {
  const char* name;
  int16_t value;
  uint16_t threshold;
  int16_t scale;
  int16_t level;
};

TEST(QuantizeBlock8x8, ComparesMagnitudeWithThresholdAndRoundsTheScaledMagnitude) {
  const QuantizeCase cases[] = {
      {"below the threshold", 99, 100, 16384, 0},
      {"at the threshold", 100, 100, 16384, 50},
      {"negative at the threshold", -100, 100, 16384, -50},
      {"half rounds up", 3, 0, 16384, 2},                    // 1.5
      {"rounds to nearest", 5, 0, 6553, 1},                  // 5 * 6553 / 32768 = 0.99994
      {"scale 32767 is just below one", 32767, 0, 32767, 32766},
      {"-32768 has magnitude 32768", -32768, 0, 32767, -32767},
      {"-32768 reaches threshold 32768", -32768, 32768, 32767, -32767},
      {"unsigned threshold above 32767", 32767, 40000, 32767, 0},
      {"scale 0 gives 0 above the threshold", 1000, 0, 0, 0},
      {"just below half rounds to 0", 1, 0, 16383, 0},
  };
  for (const QuantizeCase& c : cases) {
    Block source{}, thresholds{}, scales{}, levels{};
    thresholds.fill(int16_t(65535));
    source[37] = c.value;
    thresholds[37] = int16_t(c.threshold);
    scales[37] = c.scale;
    levels.fill(77);
    const int count = portable::QuantizeBlock8x8(source.data(), reinterpret_cast<const uint16_t*>(thresholds.data()),
                                                 scales.data(), levels.data());
    EXPECT_EQ(levels[37], c.level) << c.name;
    EXPECT_EQ(count, c.level != 0 ? 1 : 0) << c.name;
    for (int i = 0; i < 64; ++i) {
      if (i != 37) {
        EXPECT_EQ(levels[size_t(i)], 0) << c.name << " position " << i;
      }
    }
  }
}

TEST(QuantizeBlock8x8, MatchesTheRoundedQuotientOnRandomBlocks) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    Block source, scales, levels;
    uint16_t thresholds[64];
    for (int i = 0; i < 64; ++i) {
      source[size_t(i)] = int16_t(random());
      thresholds[i] = uint16_t(random() % 4 == 0 ? random() : random() % 64);
      scales[size_t(i)] = int16_t(random() % 32768);
    }
    int expectedCount = 0;
    const int count = portable::QuantizeBlock8x8(source.data(), thresholds, scales.data(), levels.data());
    for (int i = 0; i < 64; ++i) {
      const int64_t m = std::abs(int64_t(source[size_t(i)]));
      int64_t level = m < thresholds[i] ? 0 : (2 * m * scales[size_t(i)] + 32768) / 65536;
      if (source[size_t(i)] < 0) level = -level;
      expectedCount += level != 0;
      ASSERT_EQ(levels[size_t(i)], level) << "round " << round << " position " << i;
    }
    EXPECT_EQ(count, expectedCount);
  }
}

struct ClassCase {
  const char* name;
  int position;  // -1: an all-zero block
  int blockClass;
};

TEST(ClassifyQuantBlock8x8, ClassifiesByTheLastScanPositionAsReceiversDo) {
  const ClassCase cases[] = {
      {"all zero", -1, 0},
      {"DC only", 0, 1},
      // Scan positions 1..9.
      {"row 0 column 1", 1, 4},
      {"row 1 column 0", 8, 4},
      {"row 2 column 0", 16, 4},
      {"row 1 column 1", 9, 4},
      {"row 0 column 2", 2, 4},
      {"row 0 column 3", 3, 4},
      {"row 1 column 2", 10, 4},
      {"row 2 column 1", 17, 4},
      {"row 3 column 0", 24, 4},
      // Inside the 4x4 corner, but at scan positions 11..24.
      {"row 3 column 3", 27, 8},
      {"row 2 column 2", 18, 8},
      {"row 1 column 3", 11, 8},
      {"row 2 column 3", 19, 8},
      {"row 3 column 1", 25, 8},
      {"row 3 column 2", 26, 8},
      // Outside the corner.
      {"row 0 column 4", 4, 8},
      {"row 4 column 0", 32, 8},
      {"row 7 column 7", 63, 8},
  };
  for (const ClassCase& c : cases) {
    for (int16_t value : {int16_t(1), int16_t(-3)}) {
      Block levels{};
      if (c.position >= 0) levels[size_t(c.position)] = value;
      if (c.position > 0) levels[0] = 5;  // the DC does not change a class above 1
      uint16_t accumulator[64] = {};
      EXPECT_EQ(portable::ClassifyQuantBlock8x8(levels.data(), accumulator), c.blockClass) << c.name;
    }
  }
}

TEST(ClassifyQuantBlock8x8, OrsTheMagnitudesIntoTheAccumulator) {
  Block levels{};
  levels[0] = -4;
  levels[9] = 3;
  levels[63] = -32767;
  levels[20] = -32768;
  uint16_t accumulator[64] = {};
  accumulator[9] = 4;
  accumulator[1] = 0x100;
  EXPECT_EQ(portable::ClassifyQuantBlock8x8(levels.data(), accumulator), 8);
  EXPECT_EQ(accumulator[0], 4);
  EXPECT_EQ(accumulator[9], 7);
  EXPECT_EQ(accumulator[63], 32767);
  EXPECT_EQ(accumulator[20], 32768);
  EXPECT_EQ(accumulator[1], 0x100);
  EXPECT_EQ(accumulator[2], 0);
}

TEST(QuantizeAndClassify8x8, LeavesTheAccumulatorAloneForAnEmptyBlock) {
  uint16_t table[128];
  for (int i = 0; i < 64; ++i) {
    table[i] = 10;
    table[64 + i] = 16384;
  }
  Block source{};
  source[5] = 9;  // below its threshold
  source[40] = -9;
  Block levels;
  levels.fill(1);
  uint16_t accumulator[64] = {};
  EXPECT_EQ(portable::QuantizeAndClassify8x8(source.data(), table, levels.data(), accumulator), 0);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(levels[size_t(i)], 0);
    EXPECT_EQ(accumulator[i], 0);
  }
  // One value over the threshold in the corner: class 4 and its magnitude ORed in.
  source[2] = -30;
  EXPECT_EQ(portable::QuantizeAndClassify8x8(source.data(), table, levels.data(), accumulator), 4);
  EXPECT_EQ(levels[2], -15);
  EXPECT_EQ(accumulator[2], 15);
  source[5] = 100;
  EXPECT_EQ(portable::QuantizeAndClassify8x8(source.data(), table, levels.data(), accumulator), 8);
}

TEST(OrBlock8x8, OrsEveryWord) {
  Block source;
  uint16_t destination[64];
  for (int i = 0; i < 64; ++i) {
    source[size_t(i)] = int16_t(i % 3 == 0 ? -1 - i : i << 8);
    destination[i] = uint16_t(i);
  }
  portable::OrBlock8x8(source.data(), destination);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(destination[i], uint16_t(uint16_t(source[size_t(i)]) | i)) << i;
}

}  // namespace
