// The SSE2 forms of the UYVY scaled converters and their row routines against the portable
// kernels, byte for byte, in the kernel harness: exact sources (a read past them fails under
// AddressSanitizer) and poisoned targets with guards.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/KernelHarness.h"
#include "kernels/ByteResamplers.h"
#include "kernels/simd/ByteResamplersSimd.h"

namespace {

const kernel_harness::InputDomain kResamplerSse2Bytes{0, 255, {0, 1, 127, 128, 254, 255}};

// Both sides' tables start from a pair that serves nothing the cases ask for, so that each case
// sees the same tables on both sides whatever ran before it.
void ResamplerSse2FreshTables() {
  uint8_t source[7] = {};
  uint8_t out[5];
  CubicResampleRow8(out, source, 5, 7);
  ScaledRowCubicSse2(out, source, 5, 7);
}

struct ResamplerSse2Routine {
  const char* name;
  ScaledRowSse2Routine routine;
  int input;  // the ratio it serves, input : output
  int output;
};

const ResamplerSse2Routine kResamplerSse2Routines[] = {
    {"ScaledRowCubicSse2", ScaledRowCubicSse2, 0, 0}, {"ScaledRow4To3Sse2", ScaledRow4To3Sse2, 4, 3},
    {"ScaledRow3To2Sse2", ScaledRow3To2Sse2, 3, 2},   {"ScaledRow2To1Sse2", ScaledRow2To1Sse2, 2, 1},
    {"ScaledRow8To5Sse2", ScaledRow8To5Sse2, 8, 5},
};

void PrintTo(const ResamplerSse2Routine& routine, std::ostream* stream) { *stream << routine.name; }

// One row of a samples into n through the routine and through CubicResampleRow8.
bool ResamplerSse2RowMatches(const ResamplerSse2Routine& r, int n, int a, uint32_t seed,
                             kernel_harness::InputMix mix, size_t misalignment) {
  kernel_harness::ExactBuffer source(size_t(a), misalignment);
  kernel_harness::InputGenerator(seed).Fill(source.Data(), size_t(a), 1, kResamplerSse2Bytes, mix);
  kernel_harness::GuardedArea before(size_t(n), misalignment), reference(size_t(n), misalignment),
      variant(size_t(n), misalignment);
  before.Poison(seed, (seed & 1) != 0);
  reference.CopyFrom(before);
  variant.CopyFrom(before);
  CubicResampleRow8(reference.Data(), source.Data(), n, a);
  r.routine(variant.Data(), source.Data(), n, a);
  const std::string context = std::string(r.name) + " " + std::to_string(a) + " to " + std::to_string(n) + " (" +
                              kernel_harness::InputMixName(mix) + ")";
  return kernel_harness::CheckOutputBytes(context, before, reference, variant, {0, n}, 1);
}

class ResamplerSse2RowTest : public testing::TestWithParam<ResamplerSse2Routine> {};

// Each routine on its own ratio from one output to a few blocks past 16, at real widths, and on
// other pairs (which it hands to the cubic row), both input mixes, aligned and not.
TEST_P(ResamplerSse2RowTest, EqualsTheCubicRow) {
  if (!kernel_harness::ProcessorSupports(SimdLevel::Sse2)) GTEST_SKIP() << "no SSE2";
  const ResamplerSse2Routine& r = GetParam();
  std::vector<std::pair<int, int>> pairs;  // (a, n)
  if (r.input != 0) {
    for (int g = 1; g <= 24; ++g) pairs.emplace_back(r.input * g, r.output * g);
    for (int width : kernel_harness::kPictureWidths) {
      if (width % r.input == 0) pairs.emplace_back(width, width / r.input * r.output);
    }
    pairs.emplace_back(1920, 1920 * r.output / r.input);  // luma above 720 outputs: nearest
    pairs.emplace_back(1442, 721);
    pairs.emplace_back(100, 77);  // another ratio
  } else {
    for (int a = 0; a <= 40; a += 3) {
      for (int n = 0; n <= 56; n += 5) pairs.emplace_back(a, n);
    }
    for (int width : kernel_harness::kPictureWidths) {
      pairs.emplace_back(width, 704);
      pairs.emplace_back(width, 721);
      pairs.emplace_back(352, width);
    }
  }
  uint32_t seed = 1;
  for (const auto& [a, n] : pairs) {
    for (auto mix : {kernel_harness::InputMix::Random, kernel_harness::InputMix::Extremes}) {
      for (size_t misalignment : {size_t(0), size_t(5)}) {
        ResamplerSse2FreshTables();
        ASSERT_TRUE(ResamplerSse2RowMatches(r, n, a, seed++, mix, misalignment));
      }
    }
  }
}

// Tables reused for half the lengths, as the chroma rows after a luma row take them, where the
// reused entries differ from rebuilt ones (an odd difference of the halves).
TEST_P(ResamplerSse2RowTest, ReusesATableForHalfTheLengthsAsThePortableRowDoes) {
  if (!kernel_harness::ProcessorSupports(SimdLevel::Sse2)) GTEST_SKIP() << "no SSE2";
  const ResamplerSse2Routine& r = GetParam();
  const std::vector<std::vector<std::pair<int, int>>> sequences = {
      {{720, 1280}, {360, 640}},
      {{1924, 962}, {962, 481}},
      {{1928, 1205}, {964, 602}, {964, 602}},
      {{1920, 1440}, {960, 720}},
      {{1926, 1284}, {963, 642}, {1926, 1284}},
      {{1286, 858}, {643, 429}},
  };
  uint32_t seed = 100;
  for (const auto& sequence : sequences) {
    ResamplerSse2FreshTables();
    for (const auto& [a, n] : sequence) {
      ASSERT_TRUE(ResamplerSse2RowMatches(r, n, a, seed++, kernel_harness::InputMix::Random, 0));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Routines, ResamplerSse2RowTest, testing::ValuesIn(kResamplerSse2Routines),
                         [](const testing::TestParamInfo<ResamplerSse2Routine>& info) { return info.param.name; });

TEST(ScaledRowSse2For, ChoosesByTheWidthPair) {
  EXPECT_EQ(ScaledRowSse2For(720, 540), ScaledRowCubicSse2);
  EXPECT_EQ(ScaledRowSse2For(720, 360), ScaledRowCubicSse2);
  EXPECT_EQ(ScaledRowSse2For(1920, 1440), ScaledRow4To3Sse2);
  EXPECT_EQ(ScaledRowSse2For(1920, 1280), ScaledRow3To2Sse2);
  EXPECT_EQ(ScaledRowSse2For(1920, 960), ScaledRow2To1Sse2);
  EXPECT_EQ(ScaledRowSse2For(1280, 800), ScaledRow8To5Sse2);
  EXPECT_EQ(ScaledRowSse2For(1280, 720), ScaledRowCubicSse2);
}

struct ResamplerSse2Picture {
  int width, height, targetWidth, targetHeight;
};

using ResamplerSse2Converter = void (*)(const uint8_t*, int, int, int, uint8_t*, uint8_t*, uint8_t*, int, int);

// One picture through the portable converter and its SSE2 form into guarded planes.
void ResamplerSse2PictureMatches(ResamplerSse2Converter portableKernel, ResamplerSse2Converter variantKernel,
                                 bool pairs, const ResamplerSse2Picture& c, uint32_t seed) {
  const int stride = 2 * c.width + int(seed % 3) * 4;
  const size_t sourceBytes = c.height > 0 ? size_t(stride) * size_t(c.height - 1) + 2 * size_t(c.width) : 0;
  kernel_harness::ExactBuffer source(sourceBytes, seed % 4);
  kernel_harness::InputGenerator(seed).Fill(source.Data(), sourceBytes, 1, kResamplerSse2Bytes,
                                            kernel_harness::InputMix::Random);
  const int chromaRows = pairs ? (c.targetHeight + 1) / 2 : c.targetHeight;
  const size_t lumaBytes = size_t(c.targetWidth) * size_t(c.targetHeight);
  const size_t chromaBytes = size_t(c.targetWidth / 2) * size_t(chromaRows);
  struct Planes {
    kernel_harness::GuardedArea y, u, v;
  };
  auto planes = [&] { return Planes{{lumaBytes, 3}, {chromaBytes, 1}, {chromaBytes, 0}}; };
  Planes before = planes(), reference = planes(), variant = planes();
  before.y.Poison(seed, false);
  before.u.Poison(seed + 1, true);
  before.v.Poison(seed + 2, false);
  for (Planes* p : {&reference, &variant}) {
    p->y.CopyFrom(before.y);
    p->u.CopyFrom(before.u);
    p->v.CopyFrom(before.v);
  }
  ResamplerSse2FreshTables();
  portableKernel(source.Data(), c.width, c.height, stride, reference.y.Data(), reference.u.Data(), reference.v.Data(),
                 c.targetWidth, c.targetHeight);
  ResamplerSse2FreshTables();
  variantKernel(source.Data(), c.width, c.height, stride, variant.y.Data(), variant.u.Data(), variant.v.Data(),
                c.targetWidth, c.targetHeight);
  const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                           std::to_string(c.targetWidth) + "x" + std::to_string(c.targetHeight) +
                           (pairs ? " 4:2:0" : " 4:2:2");
  // What the portable kernel leaves untouched (another height ratio) the variant leaves as well.
  const ptrdiff_t luma = ptrdiff_t(lumaBytes);
  const ptrdiff_t chroma = ptrdiff_t(chromaBytes);
  EXPECT_TRUE(kernel_harness::CheckOutputBytes(name + " Y", before.y, reference.y, variant.y, {0, luma}, 1));
  EXPECT_TRUE(kernel_harness::CheckOutputBytes(name + " U", before.u, reference.u, variant.u, {0, chroma}, 1));
  EXPECT_TRUE(kernel_harness::CheckOutputBytes(name + " V", before.v, reference.v, variant.v, {0, chroma}, 1));
}

// Real widths (heights cut short: the row rules do not depend on them) at every ratio routine,
// the 720 source (half-pel into more than 320, cubic into fewer), other
// ratios, odd and tiny sizes, each height rule (equal, twice, other, shorter) and nothing at all.
const ResamplerSse2Picture kResamplerSse2Pictures[] = {
    {1920, 60, 1440, 60},     {1920, 108, 1280, 72},   {1920, 108, 960, 54},    {1280, 72, 800, 36},
    {720, 58, 1280, 72},      {720, 58, 640, 29},      {720, 48, 320, 24},      {720, 57, 360, 57},
    {1280, 720, 720, 720},    {1000, 31, 700, 31},     {1000, 30, 700, 15},     {48, 9, 36, 7},
    {34, 5, 17, 3},           {33, 6, 22, 3},          {80, 12, 50, 5},         {2, 2, 1, 1},
    {1, 1, 3, 1},             {16, 3, 24, 2},          {64, 6, 32, 9},          {0, 4, 8, 4},
    {8, 4, 0, 4},             {40, 3, 20, 2},
};

TEST(Packed422ScaledSse2, ConvertersEqualThePortableKernels) {
  if (!kernel_harness::ProcessorSupports(SimdLevel::Sse2)) GTEST_SKIP() << "no SSE2";
  uint32_t seed = 7;
  for (const ResamplerSse2Picture& c : kResamplerSse2Pictures) {
    ResamplerSse2PictureMatches(portable::Packed422To420Scaled8, Packed422To420Scaled8Sse2, true, c, seed++);
    ResamplerSse2PictureMatches(portable::Packed422To422Scaled8, Packed422To422Scaled8Sse2, false, c, seed++);
  }
}

}  // namespace
