/*
 * Checks the spiral offset table, the context's set-up and release, and the two portable
 * deinterlacing routines. A helper owns a context and exposes its input plane: a test draws a
 * picture there, runs a routine with a separate output, then reads the output or the input, which
 * the routines repair in place. A changed picture therefore has to be drawn again before the next
 * comparison. The random test rebuilds the final filter from the repaired input and comb mask that
 * the last call left in the context.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "kernels/Deinterlacer.h"

namespace {

// A context for width x height that releases itself.
class DeinterlacerTestContext {
 public:
  DeinterlacerTestContext(int width, int height, int searchWidth = 11, int searchHeight = 9)
      : width_(width), height_(height) {
    ok_ = DeintContext::Init(&ctx_, width, height, searchWidth, searchHeight) == 1;
  }
  ~DeinterlacerTestContext() { DeintContext::Release(&ctx_); }
  DeinterlacerTestContext(const DeinterlacerTestContext&) = delete;
  DeinterlacerTestContext& operator=(const DeinterlacerTestContext&) = delete;

  bool ok() const { return ok_; }
  DeintContext* get() { return &ctx_; }
  uint8_t& At(int y, int x) { return ctx_.input[size_t(y) * size_t(width_) + size_t(x)]; }
  void FillLines(int value) { std::memset(ctx_.input, value, size_t(width_) * size_t(height_)); }
  std::vector<uint8_t> Input() const {
    return std::vector<uint8_t>(ctx_.input, ctx_.input + size_t(width_) * size_t(height_));
  }

 private:
  DeintContext ctx_;
  int width_;
  int height_;
  bool ok_ = false;
};

TEST(BuildSpiralTable, WritesTheRingsNearestFirst) {
  const SpiralTable table = BuildSpiralTable(11, 9, 4, 1);
  ASSERT_NE(table.offsets, nullptr);
  EXPECT_EQ(table.capacity, 72);
  ASSERT_EQ(table.written, 56);
  // Pairs are (dy, dx), and their order is pinned as well. After the centre come six offsets of
  // the first ring, without (0, -1) and (-1, 1), then fourteen of the second, without (-1, -2) and
  // (-2, 2), and (0, 3) opens the third.
  const std::vector<std::pair<int, int>> first = {
      {0, 0},  {0, 1},   {1, 1},   {1, 0},   {1, -1},  {-1, -1}, {-1, 0}, {0, 2},  {1, 2},  {2, 2},  {2, 1},
      {2, 0},  {2, -1},  {2, -2},  {1, -2},  {0, -2},  {-2, -2}, {-2, -1}, {-2, 0}, {-2, 1}, {-1, 2}, {0, 3}};
  for (size_t k = 0; k < first.size(); ++k) {
    EXPECT_EQ(table.offsets[k].dy, first[k].first) << k;
    EXPECT_EQ(table.offsets[k].dx, first[k].second) << k;
  }
  // The limits of 4 for dy and 3 for dx admit 9 x 7 = 63 pairs; the set shows that the 56 written
  // are all different.
  std::set<std::pair<int, int>> seen;
  for (int k = 0; k < table.written; ++k) {
    const auto offset = std::make_pair(table.offsets[k].dy, table.offsets[k].dx);
    EXPECT_TRUE(seen.insert(offset).second) << "offset " << k << " repeats";
    EXPECT_LE(std::abs(offset.first), 4);
    EXPECT_LE(std::abs(offset.second), 3);
  }
  delete[] table.offsets;
}

TEST(DeintContext, InitLaysOutPlanesAndReleaseClears) {
  DeintContext ctx;
  ASSERT_EQ(DeintContext::Init(&ctx, 16, 8, 11, 9), 1);
  EXPECT_EQ(ctx.input, ctx.block);
  // With 16 x 8 = 128 samples to a plane, the even field starts at byte 384 and the odd field 64
  // bytes later, as each holds half the lines.
  EXPECT_EQ(ctx.evenField, ctx.block + 3 * 128);
  EXPECT_EQ(ctx.oddField, ctx.block + 3 * 128 + 64);
  EXPECT_EQ(ctx.maskCopy, ctx.block + 6 * 128);
  EXPECT_EQ(ctx.searchEntries, 56);
  DeintContext::Release(&ctx);
  EXPECT_EQ(ctx.block, nullptr);
  EXPECT_EQ(ctx.searchTable, nullptr);

  ASSERT_EQ(DeintContext::InitAligned(&ctx, 16, 8), 1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ctx.block) % 1024, 0u);
  EXPECT_NE(ctx.rawBlock, nullptr);
  EXPECT_EQ(ctx.searchTable, nullptr);
  DeintContext::ReleaseAligned(&ctx);
  EXPECT_EQ(ctx.rawBlock, nullptr);
  EXPECT_EQ(ctx.block, nullptr);

  EXPECT_EQ(DeintContext::Init(&ctx, 16, 8, 3, 9), 0);
  EXPECT_EQ(DeintContext::Init(&ctx, 16, 8, 11, 0), 0);
  EXPECT_EQ(DeintContext::Init(&ctx, 0, 8, 11, 9), 0);
}

TEST(Deinterlacer, RefusesSizesItCannotProcess) {
  DeinterlacerTestContext context(16, 8);
  ASSERT_TRUE(context.ok());
  std::vector<uint8_t> dst(16 * 8, 0x5A);
  EXPECT_EQ(DeinterlaceField(dst.data(), 14, 8, 10, context.get()), 0);
  EXPECT_EQ(DeinterlaceField(dst.data(), 16, 7, 10, context.get()), 0);
  EXPECT_EQ(DeinterlaceField(dst.data(), 0, 8, 10, context.get()), 0);
  EXPECT_EQ(DeinterlaceField(dst.data(), 16, 10, 10, context.get()), 0);  // larger than the planes
  // A picture narrower than the context is accepted, and success returns the width less 2, here
  // 10.
  EXPECT_EQ(DeinterlaceMotion(dst.data(), 12, 8, 2, 4, 10, context.get(), 11, 9), 12 - 2);
  DeintContext aligned;
  ASSERT_EQ(DeintContext::InitAligned(&aligned, 16, 8), 1);
  EXPECT_EQ(DeinterlaceMotion(dst.data(), 16, 8, 2, 4, 10, &aligned, 11, 9), 0);
  DeintContext::ReleaseAligned(&aligned);
}

TEST(Deinterlacer, EqualFieldsPassUnchanged) {
  constexpr int kWidth = 32, kHeight = 16;
  DeinterlacerTestContext context(kWidth, kHeight);
  ASSERT_TRUE(context.ok());
  for (int y = 0; y < kHeight; y += 2) {
    // Both lines of a pair get the same samples, so the two fields are equal and there is nothing
    // to repair.
    for (int x = 0; x < kWidth; ++x) context.At(y, x) = context.At(y + 1, x) = uint8_t((x * 29 + y * 13) & 0xFF);
  }
  const auto before = context.Input();
  std::vector<uint8_t> dst(before.size());
  EXPECT_EQ(DeinterlaceField(dst.data(), kWidth, kHeight, 10, context.get()), kWidth - 2);
  EXPECT_EQ(dst, before);
  EXPECT_EQ(DeinterlaceMotion(dst.data(), kWidth, kHeight, 2, 4, 10, context.get(), 11, 9), kWidth - 2);
  EXPECT_EQ(dst, before);
}

TEST(Deinterlacer, SingleOddLineIsAnIsolatedMark) {
  constexpr int kWidth = 32, kHeight = 16;
  DeinterlacerTestContext context(kWidth, kHeight);
  ASSERT_TRUE(context.ok());
  context.FillLines(100);
  for (int x = 8; x < 16; ++x) context.At(5, x) = 200;
  const auto before = context.Input();
  std::vector<uint8_t> dst(before.size());
  DeinterlaceField(dst.data(), kWidth, kHeight, 10, context.get());
  EXPECT_EQ(dst, before);
}

TEST(Deinterlacer, CombedRegionTakesItsEvenLines) {
  constexpr int kWidth = 32, kHeight = 16;
  DeinterlacerTestContext context(kWidth, kHeight);
  ASSERT_TRUE(context.ok());
  context.FillLines(100);
  // Five odd lines, 3 to 11, are 200 between even lines of 100. The repair pulls them to 100, and
  // the picture is then flat, so the final filter changes nothing.
  for (int y = 3; y < 12; y += 2) {
    for (int x = 8; x < 16; ++x) context.At(y, x) = 200;
  }
  std::vector<uint8_t> dst(static_cast<size_t>(kWidth * kHeight));
  DeinterlaceField(dst.data(), kWidth, kHeight, 10, context.get());
  for (size_t k = 0; k < dst.size(); ++k) ASSERT_EQ(dst[k], 100) << "sample " << k;
}

TEST(Deinterlacer, ClampsStrictlyBeyondTheThreshold) {
  constexpr int kWidth = 16, kHeight = 8;
  DeinterlacerTestContext context(kWidth, kHeight);
  ASSERT_TRUE(context.ok());
  std::vector<uint8_t> dst(static_cast<size_t>(kWidth * kHeight));
  // (odd sample between 100 above and 120 below, what it becomes) with T = 10.
  const int cases[][2] = {{140, 120}, {85, 100}, {130, 130}, {131, 120}, {89, 100}, {90, 90}};
  // With neighbours 100 and 120, a sample stays from 100 - 10 = 90 to 120 + 10 = 130, both ends
  // included. Beyond that it becomes the nearer neighbour: 131 gives 120 and 89 gives 100.
  for (const auto& [odd, expected] : cases) {
    context.FillLines(110);
    // Column 0 combs on every line, so that the group of columns 0..3 carries marks.
    for (int y = 0; y < kHeight; ++y) context.At(y, 0) = (y % 2) != 0 ? 250 : 0;
    context.At(2, 1) = 100;
    context.At(4, 1) = 120;
    context.At(3, 1) = uint8_t(odd);
    DeinterlaceField(dst.data(), kWidth, kHeight, 10, context.get());
    // The clamp writes to the input plane, so its result is read there rather than in dst.
    EXPECT_EQ(context.At(3, 1), expected) << odd;
  }
}

// Even lines 100, odd lines 200 except a run of 100..103 on line 9, columns 9..12.
void DeinterlacerTestShiftedRun(DeinterlacerTestContext& context, int width, int height) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) context.At(y, x) = (y % 2) != 0 ? 200 : 100;
  }
  for (int c = 0; c < 4; ++c) context.At(9, 9 + c) = uint8_t(100 + c);
}

TEST(Deinterlacer, MotionSearchCopiesAMatchingRunOfTheOddField) {
  constexpr int kWidth = 32, kHeight = 16;
  DeinterlacerTestContext context(kWidth, kHeight);
  ASSERT_TRUE(context.ok());
  std::vector<uint8_t> dst(static_cast<size_t>(kWidth * kHeight));

  DeinterlacerTestShiftedRun(context, kWidth, kHeight);
  DeinterlaceMotion(dst.data(), kWidth, kHeight, 2, 4, 10, context.get(), 11, 9);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(context.At(7, 8 + c), 100 + c) << c;

  DeinterlacerTestShiftedRun(context, kWidth, kHeight);
  // Without a search the same samples are clamped to the even lines around them, so 200 becomes
  // 100.
  DeinterlaceField(dst.data(), kWidth, kHeight, 10, context.get());
  for (int c = 0; c < 4; ++c) EXPECT_EQ(context.At(7, 8 + c), 100) << c;
}

// Steps after the repair, from the repaired picture and the comb mask: samples near a mark whose
// 3x3 neighbourhood varies strongly take the 3x3-plus-cross filter.
std::vector<uint8_t> DeinterlacerTestSmoothed(const DeintContext& ctx, int width, int height) {
  auto in = [&](int y, int x) -> int { return ctx.input[y * width + x]; };
  // The loop below stays two samples away from the border, so the neighbours looked at stay one
  // away, and a mark on an outermost line or column has no effect.
  auto marked = [&](int y, int x) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const int my = y + dy, mx = x + dx;
        const bool inner = my >= 1 && my <= height - 2 && mx >= 1 && mx <= width - 2;
        if ((dy == 0 && dx == 0) || inner) {
          if (ctx.combMask[my * width + mx] != 0) return true;
        }
      }
    }
    return false;
  };
  std::vector<uint8_t> out(ctx.input, ctx.input + width * height);
  // The cross reaches two samples out, which leaves a border of two that keeps the repaired input.
  // With only 4 lines or columns nothing is filtered.
  for (int y = 2; y <= height - 3; ++y) {
    for (int x = 2; x <= width - 3; ++x) {
      if (!marked(y, x)) continue;
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) sum += in(y + dy, x + dx);
      }
      // Rounds up: a sum of 900 gives 100 and 901 gives 101.
      const int mean = (sum + 8) / 9;
      // Starting at 8, the sum passes 98 only when the nine differences add up to more than 90, an
      // average above 10 a sample.
      int deviation = 8;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) deviation += std::abs(in(y + dy, x + dx) - mean);
      }
      if (deviation <= 98) continue;
      // The weights are 1 for the corners, 2 for the sides, 3 for the centre and -1 for the far
      // points, together 4 + 8 + 3 - 4 = 11, so a flat area keeps its value. The negative weights
      // let the result leave 0 to 255, hence the clamp.
      const int value = (in(y - 1, x - 1) + in(y - 1, x + 1) + in(y + 1, x - 1) + in(y + 1, x + 1) +
                         2 * (in(y - 1, x) + in(y + 1, x) + in(y, x - 1) + in(y, x + 1)) + 3 * in(y, x) -
                         in(y - 2, x) - in(y + 2, x) - in(y, x - 2) - in(y, x + 2) + 10) /
                        11;
      out[size_t(y * width + x)] = uint8_t(std::clamp(value, 0, 255));
    }
  }
  return out;
}

TEST(Deinterlacer, RandomPicturesStayInsideExactPlanes) {
  std::mt19937 random(63);
  const std::pair<int, int> sizes[] = {{4, 2}, {4, 8}, {8, 4}, {12, 6}, {36, 10}, {64, 32}, {100, 24}};
  for (const auto& [width, height] : sizes) {
    for (int trial = 0; trial < 3; ++trial) {
      DeinterlacerTestContext context(width, height, 5 + trial * 3, 1 + trial * 4);
      ASSERT_TRUE(context.ok());
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          // Smooth picture with strong combing in places, so that every path runs.
          const int base = (x * 7 + y * 3) & 0xFF;
          context.At(y, x) = uint8_t((y % 2) != 0 && random() % 3 == 0 ? random() & 0xFF : base);
        }
      }
      std::vector<uint8_t> dst(size_t(width) * size_t(height));
      const int threshold = int(random() % 20);
      EXPECT_EQ(DeinterlaceMotion(dst.data(), width, height, 1 + trial, 3 + trial, threshold, context.get(),
                                  5 + trial * 3, 1 + trial * 4),
                width - 2);
      // This call starts from the input the motion call has already repaired. The model reads the
      // picture and mask that it leaves, so the comparison has to come after it.
      EXPECT_EQ(DeinterlaceField(dst.data(), width, height, threshold, context.get()), width - 2);
      EXPECT_EQ(dst, DeinterlacerTestSmoothed(*context.get(), width, height)) << width << "x" << height;
    }
  }
}

}  // namespace
