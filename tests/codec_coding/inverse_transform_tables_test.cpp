// The SSSE3 inverses against their portable twins on the blocks a receiver rebuilds: residuals
// within -4095..4095 through the forward transform, quantised and dequantised with every table
// the codec builds (every quality index, I and P frames, all 48 tables of each). The encoder
// and a decoder on another processor level must rebuild the same pictures from them. The fused
// quantisers of each level, likewise against the portable one on those blocks and tables.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "codec/coding/quant/QuantLevels.h"
#include "codec/coding/quant/QuantTables.h"
#include "codec/kernels/Dequantize.h"
#include "codec/kernels/Quantize.h"
#include "codec/kernels/Transform8x8.h"
#include "codec/kernels/ZemlKernelTable.h"
#include "codec/kernels/simd/BlockKernelsSimd.h"
#include "codec/kernels/simd/Transform8x8Simd.h"
#include "codec_coding/EncoderContext.h"
#include "common/BlockKernelHarness.h"

namespace {

using Block = std::array<int16_t, 64>;

constexpr int kHighestQuality = 300;
constexpr int32_t kTableFrameTypes[] = {zeml5::kFrameI, zeml5::kFrameP};

// Residual blocks that reach the largest coefficients: flat at either end; for each frequency
// the signs of its basis function at full scale, both polarities; random residuals and random
// signs at full scale. Returned through the forward transform.
std::vector<Block> TablesTestCoefficientBlocks() {
  std::vector<Block> residuals;
  for (int16_t flat : {int16_t(4095), int16_t(-4095)}) {
    Block block;
    block.fill(flat);
    residuals.push_back(block);
  }
  for (int u = 0; u < 8; ++u) {
    for (int v = 0; v < 8; ++v) {
      for (bool positive : {true, false}) {
        Block block;
        for (int i = 0; i < 64; ++i) {
          const double basis = std::cos((2 * (i % 8) + 1) * u * std::numbers::pi / 16) *
                               std::cos((2 * (i / 8) + 1) * v * std::numbers::pi / 16);
          block[size_t(i)] = int16_t((basis >= 0) == positive ? 4095 : -4095);
        }
        residuals.push_back(block);
      }
    }
  }
  std::mt19937 random(43);
  for (int k = 0; k < 64; ++k) {
    Block uniform;
    Block signs;
    for (int i = 0; i < 64; ++i) {
      uniform[size_t(i)] = int16_t(int(random() % 8191) - 4095);
      signs[size_t(i)] = int16_t(random() % 2 ? 4095 : -4095);
    }
    residuals.push_back(uniform);
    residuals.push_back(signs);
  }
  std::vector<Block> coefficients(residuals.size());
  for (size_t k = 0; k < residuals.size(); ++k) {
    portable::ForwardTransform8x8(residuals[k].data(), 8, coefficients[k].data());
  }
  return coefficients;
}

// The quantiser and dequantisation steps of one table of a frame.
struct QuantiserTable {
  const uint16_t* thresholds;
  const int16_t* scales;
  const int16_t* steps;
};

// Builds the quantiser of a 12-bit frame of the type at the quality in the context's slice.
void BuildTablesOf(EncoderContext& context, int32_t frameType, int quality) {
  zeml5::CSlice& slice = context.Slice();
  slice.frameType = frameType;
  slice.quality = quality;
  slice.bitDepth = 12;
  slice.overflowLevel = 0;
  ASSERT_EQ(slice.SetupQuantMatrix(), 0);
}

QuantiserTable TableOf(EncoderContext& context, int table) {
  const zeml5::CSlice& slice = context.Slice();
  const uint16_t* quantTable = slice.quantTables + table * zeml5::kQuantTableWords;
  return {quantTable, reinterpret_cast<const int16_t*>(quantTable + zeml5::kQuantScalesOffset),
          slice.dequantTables + table * zeml5::kDequantTableWords};
}

// The coefficients a receiver dequantises: the levels of the block, times the steps.
Block QuantisedThrough(const QuantiserTable& table, const Block& coefficients) {
  Block levels;
  Block dequantised;
  portable::QuantizeBlock8x8(coefficients.data(), table.thresholds, table.scales, levels.data());
  portable::DequantizeBlock8x8(levels.data(), table.steps, dequantised.data());
  return dequantised;
}

Block LowCornerOf(Block block) {
  for (int i = 0; i < 64; ++i) {
    if (i / 8 >= 4 || i % 8 >= 4) block[size_t(i)] = 0;
  }
  return block;
}

class InverseTransformTables : public SharedEncoderContext {
 protected:
  void SetUp() override { zeml5::InitTransformScale(); }
};

// Each table takes the two flat blocks and a share of the others in turn, so that every block
// meets tables of every quality; the blocks whose portable result leaves -8192..8191 (those
// the 16-bit sums of the past got wrong) are counted to show that the tables reach them.
TEST_F(InverseTransformTables, Ssse3InversesEqualPortableOnBlocksQuantisedWithEveryTable) {
  if (!kernel_harness::ProcessorSupports(SimdLevel::Ssse3)) GTEST_SKIP() << "the processor lacks SSSE3";
  const std::vector<Block> blocks = TablesTestCoefficientBlocks();
  constexpr size_t kBlocksPerTable = 12;
  size_t turn = 0;
  int beyondThirteenBits = 0;
  int checked = 0;
  for (int32_t frameType : kTableFrameTypes) {
    for (int quality = 0; quality <= kHighestQuality; ++quality) {
      BuildTablesOf(*context_, frameType, quality);
      for (int table = 0; table < zeml5::kDequantTables; ++table) {
        const QuantiserTable quantiser = TableOf(*context_, table);
        for (size_t k = 0; k < kBlocksPerTable; ++k) {
          const size_t index = k < 2 ? k : 2 + (turn++ % (blocks.size() - 2));
          const Block full = QuantisedThrough(quantiser, blocks[index]);
          const Block low = LowCornerOf(full);
          Block expected;
          Block got;
          portable::InverseTransform8x8(full.data(), expected.data());
          InverseTransform8x8_SSSE3(full.data(), got.data());
          for (int16_t sample : expected) beyondThirteenBits += sample < -8192 || sample > 8191;
          ASSERT_EQ(got, expected) << "full inverse, frame type " << frameType << ", quality " << quality
                                   << ", table " << table << ", block " << index;
          portable::InverseTransformLow8x8(low.data(), expected.data());
          InverseTransformLow8x8_SSSE3(low.data(), got.data());
          ASSERT_EQ(got, expected) << "low-corner inverse, frame type " << frameType << ", quality " << quality
                                   << ", table " << table << ", block " << index;
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(beyondThirteenBits, 0) << "no table took a block beyond -8192..8191: the check shows nothing";
  printf("[  TABLES  ] %d blocks through %d tables, %d samples beyond -8192..8191, all as portable\n", checked,
         2 * (kHighestQuality + 1) * zeml5::kDequantTables, beyondThirteenBits);
}

// The fused quantisers of every level against the portable one on the same blocks and tables:
// levels, class and accumulator, so that the encoder codes the same bytes on every processor.
// The classes met are counted to show that the tables give empty, DC-only, low-corner and full
// blocks alike.
TEST_F(InverseTransformTables, FusedQuantisersEqualPortableWithEveryTable) {
  const struct {
    const char* name;
    SimdLevel level;
    QuantizeAndClassifyKernel kernel;
  } quantisers[] = {{"SSSE3", SimdLevel::Ssse3, QuantizeAndClassify8x8_SSSE3},
                    {"AVX2", SimdLevel::Avx2, QuantizeAndClassify8x8_AVX2}};
  const std::vector<Block> blocks = TablesTestCoefficientBlocks();
  std::map<int, int> classes;
  int checked = 0;
  for (int32_t frameType : kTableFrameTypes) {
    for (int quality = 0; quality <= kHighestQuality; quality += 3) {
      BuildTablesOf(*context_, frameType, quality);
      for (int table = 0; table < zeml5::kDequantTables; ++table) {
        const uint16_t* quantTable = context_->Slice().quantTables + table * zeml5::kQuantTableWords;
        for (size_t index = 0; index < blocks.size(); index += 1 + size_t(table % 7)) {
          std::array<uint16_t, 64> seed;
          for (int i = 0; i < 64; ++i) seed[size_t(i)] = uint16_t(i * 0x0101 * (table + 1));
          Block expectedLevels;
          std::array<uint16_t, 64> expectedAccumulator = seed;
          // The portable parts themselves, whatever this process's kernel pointers hold.
          const int expectedClass =
              portable::QuantizeBlock8x8(blocks[index].data(), quantTable,
                                         reinterpret_cast<const int16_t*>(quantTable + zeml5::kQuantScalesOffset),
                                         expectedLevels.data()) == 0
                  ? 0
                  : portable::ClassifyQuantBlock8x8(expectedLevels.data(), expectedAccumulator.data());
          ++classes[expectedClass];
          ++checked;
          for (const auto& quantiser : quantisers) {
            if (!kernel_harness::ProcessorSupports(quantiser.level)) continue;
            Block levels;
            std::array<uint16_t, 64> accumulator = seed;
            ASSERT_EQ(quantiser.kernel(blocks[index].data(), quantTable, levels.data(), accumulator.data()),
                      expectedClass)
                << quantiser.name << ", frame type " << frameType << ", quality " << quality << ", table " << table
                << ", block " << index;
            ASSERT_EQ(levels, expectedLevels) << quantiser.name << ", quality " << quality << ", table " << table;
            ASSERT_EQ(accumulator, expectedAccumulator)
                << quantiser.name << ", quality " << quality << ", table " << table;
          }
        }
      }
    }
  }
  for (int blockClass : {0, 1, 4, 8}) EXPECT_GT(classes[blockClass], 0) << "no block of class " << blockClass;
  printf("[  TABLES  ] %d quantisations: %d empty, %d DC only, %d low corner, %d full, all as portable\n", checked,
         classes[0], classes[1], classes[4], classes[8]);
}

}  // namespace
