// Known answers of the block measures, packers, put and add, and the clip table.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codec/kernels/BlockStatistics.h"
#include "codec/kernels/BlockTransfers.h"
#include "codec/kernels/ClipTable.h"
#include "codec_kernels/TestBlocks.h"

namespace {

using test_blocks::Block;
using test_blocks::BlockOf;

// The same block as 12-bit samples inside a plane at the given stride.
std::vector<uint16_t> InPlane(const Block& block, int stride) {
  // The 0xBEEF padding, 48879, lies far above any 12-bit sample, so a kernel that reads beyond
  // column 7 or steps by the wrong stride gets a visibly different result. At stride 8 there is no
  // padding.
  std::vector<uint16_t> plane(size_t(8 * stride), 0xBEEF);
  // The stride counts samples, not bytes: at stride 1920, block value 10 (row 1, column 2) lands
  // at index 1922.
  for (int i = 0; i < 64; ++i) plane[size_t((i / 8) * stride + i % 8)] = uint16_t(block[size_t(i)]);
  return plane;
}

struct ActivityCase {
  const char* name;
  Block block;
  int activity;
};

TEST(BlockActivity, KnownBlocksThroughEachMeasure) {
  // A flat block does not always measure 1: 95 gives 2, while the flat multiples of 16 give 1. The
  // alternating block has a sum of squares that would turn negative in a signed 32-bit integer.
  const ActivityCase cases[] = {
      {"flat 0", BlockOf([](int, int) { return 0; }), 1},
      {"flat 2048", BlockOf([](int, int) { return 2048; }), 1},
      {"flat 4080", BlockOf([](int, int) { return 4080; }), 1},
      // S = 8160, a is 8160 or -8220: the sum of squares lies between 2^31 and 2^32.
      {"columns alternating 0 and 4095", BlockOf([](int, int c) { return c % 2 ? 4095 : 0; }), 16377},
      {"all 95 (not a multiple of 16)", BlockOf([](int, int) { return 95; }), 2},
  };
  for (const ActivityCase& c : cases) {
    EXPECT_EQ(portable::BlockActivity8x8(c.block.data()), c.activity) << c.name;
    // Stride 8 packs the rows tightly and 1920 spreads them far apart; the activity must not
    // depend on it.
    for (int stride : {8, 1920}) {
      const std::vector<uint16_t> plane = InPlane(c.block, stride);
      EXPECT_EQ(portable::BlockVariance8x8(plane.data(), stride), c.activity) << c.name << ", stride " << stride;
      Block copy{};
      EXPECT_EQ(portable::GatherActivity8x8(plane.data(), copy.data(), stride), c.activity) << c.name;
      EXPECT_EQ(copy, c.block) << c.name << ": the gathered copy keeps rows in order";
    }
  }
}

// 64 values of 16 give 64 * 256 = 16384, and 16384 >> 8 is 64; squaring makes the sign irrelevant.
TEST(BlockEnergy, IsTheSumOfSquaresShiftedDownBy8) {
  EXPECT_EQ(portable::BlockEnergy8x8(BlockOf([](int, int) { return 16; }).data()), 64);
  EXPECT_EQ(portable::BlockEnergy8x8(BlockOf([](int, int) { return -16; }).data()), 64);
  // One value of 15: 225 >> 8 is 0.
  EXPECT_EQ(portable::BlockEnergy8x8(BlockOf([](int r, int c) { return r + c == 0 ? 15 : 0; }).data()), 0);

  // Just the prediction has a stride; samples and residual are contiguous 8x8 blocks. 85344 >> 8
  // is 333, with the remainder dropped.
  const Block samples = BlockOf([](int r, int c) { return 100 + r * 8 + c; });
  const std::vector<uint16_t> prediction = InPlane(BlockOf([](int, int) { return 100; }), 960);
  Block residual{};
  // Residual r * 8 + c: the sum of squares 0..63 is 85344.
  EXPECT_EQ(portable::ResidualEnergy8x8(samples.data(), prediction.data(), residual.data(), 960), 85344 >> 8);
  // The energy alone would not reveal a subtraction done the wrong way round, since squares hide
  // the sign, so the residual itself is compared.
  EXPECT_EQ(residual, BlockOf([](int r, int c) { return r * 8 + c; }));
}

// The ramp's lines differ by 200 within a field and by 100 between neighbours, so F is four times
// G, and 10000 + 256 < 2500 fails.
TEST(PreferFieldTransform, ChoosesFieldsOnlyWhenTheirLinesMatchBetter) {
  // Rows alternating 0 and 4000 in both blocks: F = 0, G = 4000000.
  const Block interlaced = BlockOf([](int r, int) { return r % 2 ? 4000 : 0; });
  EXPECT_EQ(portable::PreferFieldTransform(interlaced.data(), interlaced.data()), 1);
  // Rows 0, 100, ..., 700: F = 10000, G = 2500.
  const Block ramp = BlockOf([](int r, int) { return 100 * r; });
  EXPECT_EQ(portable::PreferFieldTransform(ramp.data(), ramp.data()), 0);
  // Equal energies are no reason for fields: F + 256 < G is needed.
  const Block flat = BlockOf([](int, int) { return 7; });
  EXPECT_EQ(portable::PreferFieldTransform(flat.data(), flat.data()), 0);
}

// Index i / 16 is the row. Alternating rows make the lines of each field identical, which selects
// fields. In the ramp, lines two apart differ by 20 but neighbours by 10, so frames win, as they
// do on a tie.
TEST(PreferFieldMotion16x16, TiesAndFieldsAndFrames) {
  std::array<uint8_t, 256> block;
  block.fill(77);
  EXPECT_EQ(portable::PreferFieldMotion16x16(block.data()), 0) << "all rows equal: a tie";
  for (int i = 0; i < 256; ++i) block[size_t(i)] = (i / 16) % 2 ? 200 : 10;
  EXPECT_EQ(portable::PreferFieldMotion16x16(block.data()), 1) << "rows alternating";
  for (int i = 0; i < 256; ++i) block[size_t(i)] = uint8_t(i / 16 * 10);
  EXPECT_EQ(portable::PreferFieldMotion16x16(block.data()), 0) << "a vertical ramp";
}

TEST(SumsOfSquares, AreExactAndEmptyForNoValues) {
  const uint16_t values[] = {4095, 65535, 3};
  const int16_t a[] = {-32768, 100, 5};
  const int16_t b[] = {1, -100, 5};
  EXPECT_EQ(portable::SumOfSquares(values, 0), 0u);
  EXPECT_EQ(portable::SumOfSquares(values, -5), 0u);
  // The total is 4311605259, just past 2^32, so a 32-bit accumulator would fail here. The ull
  // suffixes keep the expected value itself from overflowing int.
  EXPECT_EQ(portable::SumOfSquares(values, 3), 4095ull * 4095 + 65535ull * 65535 + 9);
  EXPECT_EQ(portable::SumOfSquaredDiffs(a, b, 0), 0u);
  // -32768 - 1 wraps to 32767 in 16 bits.
  EXPECT_EQ(portable::SumOfSquaredDiffs(a, b, 3), 32767ull * 32767 + 200 * 200);
}

using Packer = void (*)(const uint16_t*, uint8_t*, int);

TEST(Packers, RoundTo8BitAndSaturate) {
  struct Row {
    uint16_t sample;
    uint8_t packed;
  };
  // The expected bytes follow (sample + 8) >> 4, limited to 255: 23 gives 31 >> 4 = 1 and 24 gives
  // 32 >> 4 = 2. From 4088 up the rounded value reaches 256 and must saturate, and 65535 must not
  // wrap to 0 when 8 is added.
  const Row rows[] = {{0, 0}, {7, 0}, {8, 1}, {23, 1}, {24, 2}, {4087, 255}, {4088, 255}, {4095, 255}, {65535, 255}};
  struct PackerCase {
    const char* name;
    Packer packer;
    int rows;
    int columns;
  };
  const PackerCase packers[] = {{"Pack16x16To8Bit", portable::Pack16x16To8Bit, 16, 16},
                                {"Pack16x8To8Bit", portable::Pack16x8To8Bit, 8, 16},
                                {"Pack8x8To8Bit", portable::Pack8x8To8Bit, 8, 8}};
  const int stride = 40;
  for (const PackerCase& p : packers) {
    for (const Row& row : rows) {
      std::vector<uint16_t> source(size_t(p.rows * stride), row.sample);
      // The extra byte at the end is a guard: the packed output is contiguous, so a write beyond
      // rows * columns changes it.
      std::vector<uint8_t> packed(size_t(p.rows * p.columns) + 1, 0xA5);
      p.packer(source.data(), packed.data(), stride);
      for (int i = 0; i < p.rows * p.columns; ++i) {
        ASSERT_EQ(packed[size_t(i)], row.packed) << p.name << " of " << row.sample << " at byte " << i;
      }
      EXPECT_EQ(packed.back(), 0xA5) << p.name << " wrote past its block";
    }
  }
}

TEST(PutAndAdd, ClampToTwelveBitsAfterTheSixteenBitSum) {
  struct Row {
    const char* name;
    uint16_t plane;
    int16_t block;
    uint16_t put;
    uint16_t added;
  };
  const Row rows[] = {
      {"within range", 1000, 500, 500, 1500},
      {"above 4095", 4000, 200, 200, 4095},
      {"below 0", 100, -200, 0, 0},
      {"put limits the block", 0, 4096, 4095, 4095},
      // 4095 + 30000 = 34095 wraps to -31441 in 16 bits before the clamp.
      {"16-bit wrap first", 4095, 30000, 4095, 0},
      {"lowest block value", 2048, -32768, 0, 0},
  };
  const int stride = 24;
  for (const Row& row : rows) {
    const Block block = BlockOf([&row](int, int) { return row.block; });
    std::vector<uint16_t> put(size_t(8 * stride), row.plane);
    std::vector<uint16_t> added(size_t(8 * stride), row.plane);
    // The argument orders differ: put takes the block first, add takes the plane first.
    portable::PutBlockClip8x8(block.data(), put.data(), stride);
    portable::AddBlockClip8x8(added.data(), block.data(), stride);
    for (int r = 0; r < 8; ++r) {
      // Columns 8 to 23 lie outside the block and must keep the plane's value.
      for (int c = 0; c < stride; ++c) {
        const size_t at = size_t(r * stride + c);
        ASSERT_EQ(put[at], c < 8 ? row.put : row.plane) << row.name << ": put at " << r << ", " << c;
        ASSERT_EQ(added[at], c < 8 ? row.added : row.plane) << row.name << ": add at " << r << ", " << c;
      }
    }
  }
}

TEST(ClipTable, LimitsEveryEntryToAByte) {
  // The table must be filled before it is read.
  InitClipTable();
  const std::pair<int, int> entries[] = {{-512, 0}, {-1, 0}, {0, 0}, {1, 1}, {255, 255}, {256, 255}, {639, 255}};
  // The offset turns a possibly negative value into an index, so -512 reads entry kClipTableOffset
  // - 512.
  for (const auto& [i, expected] : entries) EXPECT_EQ(ClipTable[i + kClipTableOffset], expected) << "entry for " << i;
}

}  // namespace
