// The SSE2 forms of the deinterlacer's two routines against the portable routines, byte for
// byte: the output picture and every plane of the context the routines write (the repaired
// input, both fields, the comb mask and its widened view), on pictures of every width step to a
// few blocks past 16 and real widths, with planes sized exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/KernelHarness.h"
#include "kernels/Deinterlacer.h"
#include "kernels/simd/ByteResamplersSimd.h"

namespace {

// A context of exactly width x height planes that releases itself.
class DeintSse2Context {
 public:
  // Init's result is kept in ok_ because a constructor has no return value, so a test must look at
  // ok() before it touches a plane.
  DeintSse2Context(int width, int height, int searchWidth, int searchHeight) {
    ok_ = DeintContext::Init(&ctx_, width, height, searchWidth, searchHeight) == 1;
  }
  ~DeintSse2Context() { DeintContext::Release(&ctx_); }
  // Both copies would pass the same planes to Release, so copying is ruled out.
  DeintSse2Context(const DeintSse2Context&) = delete;
  DeintSse2Context& operator=(const DeintSse2Context&) = delete;
  bool ok() const { return ok_; }
  DeintContext* get() { return &ctx_; }

 private:
  DeintContext ctx_;
  bool ok_ = false;
};

enum class DeintSse2Scene { Noise, MovingEdges, SparseMarks };

// A picture whose odd field moved against the even one (the search finds it), plain noise, or a
// smooth picture with a few combed spots.
std::vector<uint8_t> DeintSse2Picture(int width, int height, DeintSse2Scene scene, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> picture(size_t(width) * size_t(height));
  const int shift = int(random() % 5) - 2;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t& sample = picture[size_t(y) * size_t(width) + size_t(x)];
      switch (scene) {
        case DeintSse2Scene::Noise:
          sample = uint8_t(random());
          break;
        case DeintSse2Scene::MovingEdges: {
          // Stripes are three samples wide: positions 0 to 2 give a dark level of 40 to 47, and 3
          // to 5 a bright one of 200 to 207. With a shift of 2, column 1 is dark on an even line
          // and bright on an odd one, which is the combing to be repaired.
          const int moved = x + (y % 2 != 0 ? shift : 0);
          sample = uint8_t((moved / 3) % 2 != 0 ? 200 + int(random() % 8) : 40 + int(random() % 8));
          break;
        }
        case DeintSse2Scene::SparseMarks:
          sample = uint8_t((x * 5 + y * 2) & 0xFF);
          // Odd lines alone get random samples, about one in 23, so the even lines stay a ramp
          // that wraps at 256.
          if (y % 2 != 0 && random() % 23 == 0) sample = uint8_t(random());
          break;
      }
    }
  }
  return picture;
}

// What one call returned and left behind, copied out of the context so that two runs can be
// compared after their contexts are gone.
struct DeintSse2Run {
  std::vector<uint8_t> dst, input, evenField, oddField, mask, view;
  int result = 0;
};

// Builds a fresh context for the call, so nothing the reference run wrote can reach the variant.
// The call gets the output buffer and the context, and its return value becomes the run's result.
template <typename Call>
DeintSse2Run DeintSse2RunOne(int width, int height, const std::vector<uint8_t>& picture, int searchWidth,
                             int searchHeight, Call call) {
  DeintSse2Context context(width, height, searchWidth, searchHeight);
  EXPECT_TRUE(context.ok());
  DeintContext* ctx = context.get();
  const size_t n = size_t(width) * size_t(height);
  // The routines repair the input in place, so each run needs its own copy of the picture.
  std::memcpy(ctx->input, picture.data(), n);
  // Planes start poisoned alike, so that a plane one side leaves unwritten shows.
  std::memset(ctx->evenField, 0xA5, n);
  // The n bytes filled from evenField take in the odd field too, which starts n / 2 bytes later.
  // This fill covers three planes' worth of bytes from the comb mask on.
  std::memset(ctx->combMask, 0x5A, 3 * n);
  kernel_harness::ExactBuffer dst(n, 0);
  std::memset(dst.Data(), 0xC3, n);
  DeintSse2Run run;
  run.result = call(dst.Data(), ctx);
  // Copies are needed because the context releases its planes when this function returns.
  auto plane = [&](const uint8_t* at, size_t bytes) { return std::vector<uint8_t>(at, at + bytes); };
  run.dst = plane(dst.Data(), n);
  run.input = plane(ctx->input, n);
  run.evenField = plane(ctx->evenField, n / 2);
  run.oddField = plane(ctx->oddField, n / 2);
  run.mask = plane(ctx->combMask, n);
  run.view = plane(ctx->maskView, n);
  return run;
}

void DeintSse2ExpectEqual(const DeintSse2Run& reference, const DeintSse2Run& variant, const std::string& name) {
  EXPECT_EQ(variant.result, reference.result) << name;
  EXPECT_EQ(variant.dst, reference.dst) << name << ": output";
  EXPECT_EQ(variant.input, reference.input) << name << ": repaired input";
  EXPECT_EQ(variant.evenField, reference.evenField) << name << ": even field";
  EXPECT_EQ(variant.oddField, reference.oddField) << name << ": odd field";
  EXPECT_EQ(variant.mask, reference.mask) << name << ": comb mask";
  EXPECT_EQ(variant.view, reference.view) << name << ": widened mask";
}

std::vector<std::pair<int, int>> DeintSse2Sizes() {
  std::vector<std::pair<int, int>> sizes;
  // Heights change along with the widths, even and from 2 to 14: width 4 gives 2 + 1 * 2 = 4,
  // width 24 gives 14, and width 28 falls back to 2.
  for (int width = 4; width <= 76; width += 4) sizes.emplace_back(width, 2 + (width / 4) % 7 * 2);
  for (int height : {2, 4, 6, 8, 14}) sizes.emplace_back(36, height);
  sizes.emplace_back(720, 32);
  sizes.emplace_back(1920, 12);
  return sizes;
}

TEST(DeinterlaceSse2, ClampEqualsThePortableRoutine) {
  if (!kernel_harness::ProcessorSupports(SimdLevel::Sse2)) GTEST_SKIP() << "no SSE2";
  uint32_t seed = 1;
  for (const auto& [width, height] : DeintSse2Sizes()) {
    for (auto scene : {DeintSse2Scene::Noise, DeintSse2Scene::MovingEdges, DeintSse2Scene::SparseMarks}) {
      // Two bytes differ by at most 255, so -300 and 300 lie outside any difference that can
      // occur. A variant that cut the threshold to a byte would turn 300 into 44 and could differ
      // here.
      for (int threshold : {-300, -4, 0, 10, 40, 255, 300}) {
        const std::vector<uint8_t> picture = DeintSse2Picture(width, height, scene, seed++);
        const auto reference = DeintSse2RunOne(width, height, picture, 4, 1, [&](uint8_t* dst, DeintContext* ctx) {
          return DeinterlaceField(dst, width, height, threshold, ctx);
        });
        const auto variant = DeintSse2RunOne(width, height, picture, 4, 1, [&](uint8_t* dst, DeintContext* ctx) {
          return DeinterlaceClamp8Sse2(dst, width, height, threshold, ctx);
        });
        DeintSse2ExpectEqual(reference, variant,
                             std::to_string(width) + "x" + std::to_string(height) + " T " + std::to_string(threshold) +
                                 " scene " + std::to_string(int(scene)));
        if (HasFailure()) return;
      }
    }
  }
}

TEST(DeinterlaceSse2, SearchEqualsThePortableRoutine) {
  if (!kernel_harness::ProcessorSupports(SimdLevel::Sse2)) GTEST_SKIP() << "no SSE2";
  struct Search {
    // The width and height must reach both the context, which builds its offset table from them,
    // and the routine. The other three are passed on as thresholds in this order.
    int width, height, match, accept, comb;
  };
  // The table of 11 x 9 walks far enough to give up after 42 offsets; 4 x 1 holds one offset.
  const Search searches[] = {{11, 9, 2, 6, 10}, {11, 9, 0, 0, 20}, {4, 1, 3, 8, 5}, {16, 5, 5, 40, -3},
                             {11, 9, 100, 200, 300}};
  uint32_t seed = 500;
  for (const auto& [width, height] : DeintSse2Sizes()) {
    for (auto scene : {DeintSse2Scene::Noise, DeintSse2Scene::MovingEdges, DeintSse2Scene::SparseMarks}) {
      for (const Search& s : searches) {
        const std::vector<uint8_t> picture = DeintSse2Picture(width, height, scene, seed++);
        const auto reference =
            DeintSse2RunOne(width, height, picture, s.width, s.height, [&](uint8_t* dst, DeintContext* ctx) {
              return DeinterlaceMotion(dst, width, height, s.match, s.accept, s.comb, ctx, s.width, s.height);
            });
        const auto variant =
            DeintSse2RunOne(width, height, picture, s.width, s.height, [&](uint8_t* dst, DeintContext* ctx) {
              return DeinterlaceSearch8Sse2(dst, width, height, s.match, s.accept, s.comb, ctx, s.width, s.height);
            });
        DeintSse2ExpectEqual(reference, variant,
                             std::to_string(width) + "x" + std::to_string(height) + " search " +
                                 std::to_string(s.width) + "x" + std::to_string(s.height) + " thresholds " +
                                 std::to_string(s.match) + "/" + std::to_string(s.accept) + "/" +
                                 std::to_string(s.comb) + " scene " + std::to_string(int(scene)));
        if (HasFailure()) return;
      }
    }
  }
}

TEST(DeinterlaceSse2, RefusesWhatThePortableRoutinesRefuse) {
  DeintSse2Context context(16, 8, 11, 9);
  ASSERT_TRUE(context.ok());
  std::vector<uint8_t> dst(16 * 8, 7);
  const std::vector<uint8_t> untouched = dst;
  // Each pair breaks one rule: width zero, width not a multiple of 4, odd height, height zero,
  // more lines than the context holds, and negative width. As -4 is itself a multiple of 4, a
  // remainder test alone would let it through.
  for (const auto& [width, height] : {std::pair{0, 8}, {6, 8}, {16, 7}, {16, 0}, {16, 10}, {-4, 8}}) {
    EXPECT_EQ(DeinterlaceClamp8Sse2(dst.data(), width, height, 10, context.get()), 0) << width << "x" << height;
    EXPECT_EQ(DeinterlaceSearch8Sse2(dst.data(), width, height, 2, 6, 10, context.get(), 11, 9), 0)
        << width << "x" << height;
  }
  EXPECT_EQ(DeinterlaceClamp8Sse2(nullptr, 16, 8, 10, context.get()), 0);
  EXPECT_EQ(DeinterlaceClamp8Sse2(dst.data(), 16, 8, 10, nullptr), 0);
  DeintContext planesOnly;
  ASSERT_EQ(DeintContext::InitAligned(&planesOnly, 16, 8), 1);
  // InitAligned builds no search table, so the search has no offsets to walk and must return 0.
  EXPECT_EQ(DeinterlaceSearch8Sse2(dst.data(), 16, 8, 2, 6, 10, &planesOnly, 11, 9), 0);
  DeintContext::ReleaseAligned(&planesOnly);
  // One comparison at the end covers all the calls above: a refusal must leave the output
  // unwritten.
  EXPECT_EQ(dst, untouched);
}

}  // namespace
