// Known answers of the 8x8 transforms, for the portable kernels and their SSSE3 forms, and the
// scale and word layout against the DCT they approximate.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "codec/kernels/Transform8x8.h"
#include "codec/kernels/simd/Transform8x8Simd.h"
#include "codec_kernels/TestBlocks.h"
#include "codec_kernels/TransformModels.h"
#include "common/KernelHarness.h"

namespace {

using test_blocks::Block;
using test_blocks::BlockOf;
using ForwardKernel = void (*)(const int16_t*, int, int16_t*);
using InverseKernel = void (*)(const int16_t*, int16_t*);

template <typename Kernel>
struct Form {
  const char* name;
  Kernel kernel;
  SimdLevel level;
};

// The forms the processor can run.
template <typename Kernel>
std::vector<Form<Kernel>> Runnable(std::vector<Form<Kernel>> forms) {
  std::erase_if(forms, [](const Form<Kernel>& form) { return !kernel_harness::ProcessorSupports(form.level); });
  return forms;
}

std::vector<Form<ForwardKernel>> Forwards() {
  return Runnable<ForwardKernel>({{"portable", portable::ForwardTransform8x8, SimdLevel::None},
                                  {"SSSE3", ForwardTransform8x8_SSSE3, SimdLevel::Ssse3}});
}
std::vector<Form<InverseKernel>> FullInverses() {
  return Runnable<InverseKernel>({{"portable", portable::InverseTransform8x8, SimdLevel::None},
                                  {"SSSE3", InverseTransform8x8_SSSE3, SimdLevel::Ssse3}});
}
std::vector<Form<InverseKernel>> LowInverses() {
  return Runnable<InverseKernel>({{"portable", portable::InverseTransformLow8x8, SimdLevel::None},
                                  {"SSSE3", InverseTransformLow8x8_SSSE3, SimdLevel::Ssse3}});
}

// Coefficients with the given words set, the rest 0.
Block Coefficients(std::initializer_list<std::pair<int, int>> words) {
  Block block{};
  for (const auto& [word, value] : words) block[size_t(word)] = int16_t(value);
  return block;
}

struct ForwardCase {
  const char* name;
  Block samples;
  Block coefficients;
};

TEST(ForwardTransform, FlatAndRampBlocks) {
  const ForwardCase cases[] = {
      {"flat 100", BlockOf([](int, int) { return 100; }), Coefficients({{0, 400}})},
      {"flat 4095", BlockOf([](int, int) { return 4095; }), Coefficients({{0, 16380}})},
      // A ramp along each row: horizontal frequencies, words 8u.
      {"horizontal ramp", BlockOf([](int, int c) { return 10 * c; }),
       Coefficients({{0, 140}, {8, -127}, {24, -11}, {40, -3}, {56, -1}})},
      // The same ramp down the columns: vertical frequencies, words 0..7, other roundings.
      {"vertical ramp", BlockOf([](int r, int) { return 10 * r; }),
       Coefficients({{0, 140}, {1, -128}, {3, -12}, {5, -4}})},
  };
  for (const auto& form : Forwards()) {
    for (const ForwardCase& c : cases) {
      Block out;
      form.kernel(c.samples.data(), 8, out.data());
      EXPECT_EQ(out, c.coefficients) << form.name << ": " << c.name;
      // Stride 16, the field pairs' layout: the same block every other row of 8.
      std::vector<int16_t> wide(128, int16_t(-999));
      for (int i = 0; i < 64; ++i) wide[size_t((i / 8) * 16 + i % 8)] = c.samples[size_t(i)];
      form.kernel(wide.data(), 16, out.data());
      EXPECT_EQ(out, c.coefficients) << form.name << ": " << c.name << " at stride 16";
    }
  }
}

struct InverseCase {
  const char* name;
  Block coefficients;
  Block samples;
};

// Every row (or column) reads the eight values.
Block Rows(std::array<int, 8> row) {
  return BlockOf([row](int, int c) { return row[size_t(c)]; });
}
Block Columns(std::array<int, 8> column) {
  return BlockOf([column](int r, int) { return column[size_t(r)]; });
}

TEST(InverseTransform, SingleCoefficientBlocks) {
  const std::array<int, 8> cosine1 = {64, 55, 36, 13, -13, -36, -54, -64};
  const InverseCase full[] = {
      {"word 8 = 256 (u = 1)", Coefficients({{8, 256}}), Rows(cosine1)},
      {"word 1 = 256 (v = 1)", Coefficients({{1, 256}}), Columns(cosine1)},
      {"word 16 = 5 (u = 2)", Coefficients({{16, 5}}), Rows({1, 1, -1, -1, -1, -1, 1, 1})},
      {"DC 400", Coefficients({{0, 400}}), BlockOf([](int, int) { return 100; })},
  };
  const InverseCase low[] = {
      // The low corner's own formulas round word 16 otherwise.
      {"word 16 = 5 (u = 2)", Coefficients({{16, 5}}), Rows({1, 1, 0, -1, -1, 0, 1, 1})},
      {"word 8 = 256 (u = 1)", Coefficients({{8, 256}}), Rows(cosine1)},
      // Outside the corner: never read.
      {"word 4 = 1000 (v = 4)", Coefficients({{4, 1000}}), Block{}},
      {"words 32 and 63", Coefficients({{32, -7000}, {63, 25000}}), Block{}},
  };
  for (const auto& form : FullInverses()) {
    for (const InverseCase& c : full) {
      Block out;
      form.kernel(c.coefficients.data(), out.data());
      EXPECT_EQ(out, c.samples) << form.name << " full inverse: " << c.name;
    }
  }
  for (const auto& form : LowInverses()) {
    for (const InverseCase& c : low) {
      Block out;
      form.kernel(c.coefficients.data(), out.data());
      EXPECT_EQ(out, c.samples) << form.name << " low-corner inverse: " << c.name;
    }
  }
}

TEST(InverseTransform, DcOnly) {
  const std::pair<int, int16_t> cases[] = {{-1, 0},       {-2, 0},         {-3, -1},       {1, 0},        {2, 1},
                                           {32767, 8192}, {-32768, -8192}, {98305, -8192}, {65536 + 6, 2}};
  for (const auto& [dc, sample] : cases) {
    Block out;
    portable::InverseTransformDc8x8(dc, out.data());
    EXPECT_EQ(out, BlockOf([sample](int, int) { return sample; })) << "dc " << dc;
  }
}

// Every form of an inverse gives the portable result on every block of 16-bit words: its final
// sums are formed in 32 bits, so the largest DC gives 8192 and the smallest -8192 everywhere.
// The harness draws random and extreme blocks; these are the blocks built to reach the ends.
TEST(InverseTransform, EveryFormEqualsPortableOnEvery16BitBlock) {
  const std::pair<int, int> dcs[] = {{32767, 8192}, {-32768, -8192}, {32766, 8192}, {-32767, -8192}};
  for (const auto& forms : {FullInverses(), LowInverses()}) {
    for (const auto& form : forms) {
      for (const auto& [dc, sample] : dcs) {
        Block out;
        form.kernel(Coefficients({{0, dc}}).data(), out.data());
        EXPECT_EQ(out, BlockOf([sample](int, int) { return sample; })) << form.name << ", DC " << dc;
      }
    }
  }
  // Extreme blocks: each word alone at the ends of its range; for each sample the signs of its
  // basis functions at full scale, which add up to the largest sums the sample can get (both
  // polarities); and the final sums of the second pass swept: words 0..7 alone give every column
  // the values X0..X7, so X0 and X1 set the sums of rows 0 and 7 directly.
  std::vector<Block> blocks;
  for (int word = 0; word < 64; ++word) {
    for (int value : {32767, -32768, 32766, -32767, 16384, -16385}) blocks.push_back(Coefficients({{word, value}}));
  }
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      for (bool positive : {true, false}) {
        Block block;
        for (int u = 0; u < 8; ++u) {
          for (int v = 0; v < 8; ++v) {
            const double basis = std::cos((2 * c + 1) * u * std::numbers::pi / 16) *
                                  std::cos((2 * r + 1) * v * std::numbers::pi / 16);
            block[size_t(8 * u + v)] = int16_t((basis >= 0) == positive ? 32767 : -32768);
          }
        }
        blocks.push_back(block);
      }
    }
  }
  for (int x0 = -32768; x0 <= 32767; x0 += 3) {
    for (int x1 : {-32768, -32767, -2, -1, 0, 1, 32766, 32767}) blocks.push_back(Coefficients({{0, x0}, {1, x1}}));
  }
  const std::vector<Form<InverseKernel>> families[] = {FullInverses(), LowInverses()};
  for (const auto& forms : families) {
    for (const Block& block : blocks) {
      Block expected;
      forms.front().kernel(block.data(), expected.data());
      for (const auto& form : forms) {
        Block out;
        form.kernel(block.data(), out.data());
        ASSERT_EQ(out, expected) << form.name << " against " << forms.front().name << ", words 0 and 1: " << block[0]
                                 << " " << block[1];
      }
    }
  }
}

// Scale and layout: coefficient (u, v) at word 8u + v approximates
// (1/16) h(u) h(v) sum x[r][c] cos((2c+1)u pi/16) cos((2r+1)v pi/16); a transposed layout or a
// wrong factor would be off by far more than the roundings.
TEST(ForwardTransform, ApproximatesTheScaledDct) {
  std::mt19937 random(20);
  double worst = 0;
  for (int trial = 0; trial < 200; ++trial) {
    Block samples;
    for (int16_t& value : samples) value = int16_t(int(random() % 8191) - 4095);
    double exact[64];
    transform_models::ScaledDct(samples.data(), exact);
    Block out;
    portable::ForwardTransform8x8(samples.data(), 8, out.data());
    for (int i = 0; i < 64; ++i) worst = std::max(worst, std::abs(out[size_t(i)] - exact[i]));
  }
  EXPECT_LE(worst, 4.0);
}

// The inverse approximates x[r][c] = (1/4) sum F[u][v] n(u) n(v) cos((2c+1)u pi/16)
// cos((2r+1)v pi/16), n(0) = 1, n(k) = 1 / cos(k pi / 16), without fraction bits of its own.
TEST(InverseTransform, ApproximatesTheScaledInverseDct) {
  std::mt19937 random(21);
  double worst = 0;
  for (int trial = 0; trial < 200; ++trial) {
    Block coefficients;
    for (int16_t& value : coefficients) value = int16_t(int(random() % 301) - 150);
    double exact[64];
    transform_models::ScaledInverseDct(coefficients.data(), exact);
    Block out;
    portable::InverseTransform8x8(coefficients.data(), out.data());
    for (int i = 0; i < 64; ++i) worst = std::max(worst, std::abs(out[size_t(i)] - exact[i]));
  }
  EXPECT_LE(worst, 8.0);
}

// The pair returns a block up to the roundings of its four passes: off by about 2.5 on average.
TEST(InverseTransform, UndoesTheForwardTransformUpToRounding) {
  std::mt19937 random(21);
  int64_t errors = 0;
  for (int trial = 0; trial < 200; ++trial) {
    Block samples;
    for (int16_t& value : samples) value = int16_t(random() % 4096);
    Block coefficients;
    Block back;
    portable::ForwardTransform8x8(samples.data(), 8, coefficients.data());
    portable::InverseTransform8x8(coefficients.data(), back.data());
    for (int i = 0; i < 64; ++i) errors += std::abs(back[size_t(i)] - samples[size_t(i)]);
  }
  EXPECT_LE(double(errors) / (200 * 64), 3.0);
}

// Bit-exact pins of random blocks, so that a change of any rounding shows even where a model
// would change with it: the digest of the outputs of 1000 blocks per kernel.
uint64_t Digest(const Block& block, uint64_t digest) {
  for (int16_t value : block) digest = (digest ^ uint16_t(value)) * 1099511628211u;
  return digest;
}

TEST(Transforms, DigestsOfRandomBlocks) {
  std::mt19937 random(22);
  uint64_t forward = 14695981039346656037u;
  uint64_t inverse = forward;
  uint64_t low = forward;
  for (int trial = 0; trial < 1000; ++trial) {
    Block samples;
    Block coefficients;
    for (int16_t& value : samples) value = int16_t(int(random() % 8191) - 4095);
    for (int16_t& value : coefficients) value = int16_t(int(random() % 51753) - 25876);
    Block out;
    portable::ForwardTransform8x8(samples.data(), 8, out.data());
    forward = Digest(out, forward);
    portable::InverseTransform8x8(coefficients.data(), out.data());
    inverse = Digest(out, inverse);
    portable::InverseTransformLow8x8(coefficients.data(), out.data());
    low = Digest(out, low);
  }
  EXPECT_EQ(forward, 3913211271173582659u);
  EXPECT_EQ(inverse, 11731930825271372805u);
  EXPECT_EQ(low, 11368351987894028962u);
}

}  // namespace
