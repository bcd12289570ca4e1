/*
 * Checks the overlay blending rows, the plane difference measures and the BT.2020 to P3
 * conversion. For the first two, a plain model follows the formula, and one adapter gives kernel
 * and model the same call shape. A contract states the element ranges and sample values of a call,
 * and a case bundles kernel, model and contract for the harness. Plane order in a contract must
 * match its adapter, which casts untyped pointers by index. Tests with fixed numbers pin down edge
 * values; the colour conversion has only those.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/PlaneKernelHarness.h"
#include "kernels/BlendKernels.h"

namespace {

using namespace kernel_harness;

// ---- Blend rows: models from the weight rule.

template <typename Target>
Target BlendModel(Target old, uint8_t overlay, uint8_t alpha) {
  // Alpha 0 to 127 keeps its value and 128 to 255 moves up by one, so weights run from 0 to 256
  // without 128. Alpha 255 thus becomes 256 and removes the old sample completely.
  const int weight = alpha < 128 ? alpha : alpha + 1;
  // Words hold 12-bit samples, so an 8-bit overlay is scaled by 16 and tops out at 255 * 16 =
  // 4080, not 4095.
  const int scaled = sizeof(Target) == 1 ? overlay : overlay * 16;
  return Target((old * (256 - weight) + scaled * weight) / 256);
}

enum class BlendShape { Full, Pairs, Luma };

ptrdiff_t Pixels(int count) { return count > 0 ? count : 0; }
ptrdiff_t Pairs(int count) { return RoundUp(count, 2) / 2; }

// Pairs works in whole pairs, so count 3 blends four luma samples and two of each chroma. A pair's
// chroma takes the alpha of its first pixel; the second pixel's alpha reaches only its own luma.
// Blending is in place, each target sample being read before it is overwritten.
template <typename Target, BlendShape S>
void BlendRowModel(Target* y, Target* u, Target* v, const uint8_t* oy, const uint8_t* ou, const uint8_t* ov,
                   const uint8_t* alpha, int count) {
  const ptrdiff_t pixels = S == BlendShape::Pairs ? 2 * Pairs(count) : Pixels(count);
  for (ptrdiff_t i = 0; i < pixels; ++i) {
    y[i] = BlendModel(y[i], oy[i], alpha[i]);
    if (S == BlendShape::Luma || (S == BlendShape::Pairs && i % 2 == 1)) continue;
    const ptrdiff_t k = S == BlendShape::Pairs ? i / 2 : i;
    u[k] = BlendModel(u[k], ou[k], alpha[i]);
    v[k] = BlendModel(v[k], ov[k], alpha[i]);
  }
}

// The indices follow BlendContract: outputs are Y, U, V; inputs are overlay Y, U, V, then alpha.
// Kernel and model both go through this call, and its last argument is unused.
template <typename Target>
PlaneCall BlendCallOf(BlendRowKernel<Target> kernel) {
  return [kernel](const PlanePointers& p, int count, uint32_t) {
    kernel(static_cast<Target*>(p.outputs[0]), static_cast<Target*>(p.outputs[1]), static_cast<Target*>(p.outputs[2]),
           static_cast<const uint8_t*>(p.inputs[0]), static_cast<const uint8_t*>(p.inputs[1]),
           static_cast<const uint8_t*>(p.inputs[2]), static_cast<const uint8_t*>(p.inputs[3]), count);
  };
}

const NullPlanes kChromaNullForms[] = {NullPlane(1) | NullPlane(2)};

// Inputs: overlay Y, U, V and alpha; outputs: the target Y, U, V, which start from samples of the
// target's depth since the rows read them.
template <typename Target>
PlaneContract BlendContract(BlendShape shape) {
  const auto pixels = [shape](int count) { return shape == BlendShape::Pairs ? 2 * Pairs(count) : Pixels(count); };
  const auto chroma = [shape](int count) {
    return shape == BlendShape::Luma ? 0 : shape == BlendShape::Pairs ? Pairs(count) : Pixels(count);
  };
  const InputDomain bytes{0, 255, {1, 127, 128, 129, 254}};
  // 127 and 128 sit on either side of the weight's step: they give 127 and 129.
  const InputDomain alpha{0, 255, {1, 127, 128, 254}};
  PlaneContract contract;
  contract.inputs = {{1, bytes, [pixels](int count, NullPlanes) { return pixels(count); }},
                     {1, bytes, [chroma](int count, NullPlanes) { return chroma(count); }},
                     {1, bytes, [chroma](int count, NullPlanes) { return chroma(count); }},
                     {1, alpha, [pixels](int count, NullPlanes) { return pixels(count); }}};
  const InputDomain samples = sizeof(Target) == 1 ? bytes : InputDomain{0, 4095, {1, 2048, 4080, 4094}};
  contract.outputs = {{sizeof(Target),
                       [pixels](int count, NullPlanes) {
                         return ElementRange{0, pixels(count)};
                       },
                       samples},
                      {sizeof(Target),
                       [chroma](int count, NullPlanes) {
                         return ElementRange{0, chroma(count)};
                       },
                       samples},
                      {sizeof(Target),
                       [chroma](int count, NullPlanes) {
                         return ElementRange{0, chroma(count)};
                       },
                       samples}};
  // The luma rows ignore the chroma arguments, null or not.
  if (shape == BlendShape::Luma) contract.nullForms.assign(std::begin(kChromaNullForms), std::end(kChromaNullForms));
  return contract;
}

template <typename Target, BlendShape S>
PlaneKernelCase BlendCase(std::string name, BlendRowKernel<Target> kernel) {
  return {std::move(name),
          "BlendModel",
          SimdLevel::None,
          BlendCallOf(kernel),
          BlendCallOf<Target>(BlendRowModel<Target, S>),
          BlendContract<Target>(S)};
}

std::vector<PlaneKernelCase> BlendCases() {
  return {
      BlendCase<uint16_t, BlendShape::Full>("BlendOverlay444W", portable::BlendOverlay444W),
      BlendCase<uint8_t, BlendShape::Full>("BlendOverlay444B", portable::BlendOverlay444B),
      BlendCase<uint16_t, BlendShape::Pairs>("BlendOverlay422W", portable::BlendOverlay422W),
      BlendCase<uint8_t, BlendShape::Pairs>("BlendOverlay422B", portable::BlendOverlay422B),
      BlendCase<uint16_t, BlendShape::Luma>("BlendOverlayLumaW", portable::BlendOverlayLumaW),
      BlendCase<uint8_t, BlendShape::Luma>("BlendOverlayLumaB", portable::BlendOverlayLumaB),
  };
}

class BlendRowHarness : public testing::TestWithParam<PlaneKernelCase> {};

TEST_P(BlendRowHarness, MatchesTheModel) { CheckPlaneKernel(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Rows, BlendRowHarness, testing::ValuesIn(BlendCases()), HarnessCaseName<PlaneKernelCase>);

// One 12-bit or 8-bit sample blended through the 4:4:4 row.
uint16_t Blend12(uint16_t old, uint8_t overlay, uint8_t alpha) {
  // The row writes all three planes, so chroma needs storage of its own even though only luma is
  // returned.
  uint16_t y = old, u = old, v = old;
  BlendOverlay444W(&y, &u, &v, &overlay, &overlay, &overlay, &alpha, 1);
  return y;
}
uint8_t Blend8(uint8_t old, uint8_t overlay, uint8_t alpha) {
  uint8_t y = old, u = old, v = old;
  BlendOverlay444B(&y, &u, &v, &overlay, &overlay, &overlay, &alpha, 1);
  return y;
}

TEST(BlendRowValues, TheWeightSkipsOneAtHalfAlpha) {
  EXPECT_EQ(Blend12(0, 255, 128), 2055);                               // w = 129: (255 x 16 x 129) >> 8
  EXPECT_EQ(Blend12(1000, 100, 127), (1000 * 129 + 1600 * 127) >> 8);  // w = 127
  EXPECT_EQ(Blend12(1000, 200, 255), 3200);                            // opaque: the overlay
  EXPECT_EQ(Blend8(17, 200, 255), 200);
  EXPECT_EQ(Blend12(1234, 200, 0), 1234);  // transparent: unchanged
  EXPECT_EQ(Blend8(17, 200, 0), 17);
}

TEST(BlendRowValues, PairsBlendAnOddCountsLastPixelToo) {
  // Six entries leave room past the rounded-up pair: luma 4 and 5 and chroma 2 must stay 0.
  // Overlay and alpha need at least four entries because the fourth pixel is blended too.
  std::vector<uint16_t> y(6, 0), u(3, 0), v(3, 0);
  const std::vector<uint8_t> overlay(6, 255), alpha(6, 255);
  BlendOverlay422W(y.data(), u.data(), v.data(), overlay.data(), overlay.data(), overlay.data(), alpha.data(), 3);
  EXPECT_EQ(y, (std::vector<uint16_t>{4080, 4080, 4080, 4080, 0, 0}));
  EXPECT_EQ(u, (std::vector<uint16_t>{4080, 4080, 0}));
  EXPECT_EQ(v, u);
}

// ---- Difference rows, through the picture driver: two planes at their own strides, the result
// stored as the only output.

template <typename Sample, typename Result>
using DifferenceKernel = Result (*)(const Sample*, int, int, int, const Sample*, int);

// Layouts count strides in elements but the kernels take bytes, hence the multiplication by
// element size. The returned number is copied into output plane 0, so the harness can treat it
// like any written sample.
template <typename Sample, typename Result>
PictureCall DifferenceCallOf(DifferenceKernel<Sample, Result> kernel) {
  return [kernel](const PlanePointers& p, const PictureSize& size, const PictureLayout& layout, uint32_t) {
    const auto strideOf = [&layout](size_t plane) {
      return int(layout.inputs[plane].stride * ptrdiff_t(layout.inputs[plane].element));
    };
    const Result result = kernel(static_cast<const Sample*>(p.inputs[0]), size.width, size.height, strideOf(0),
                                 static_cast<const Sample*>(p.inputs[1]), strideOf(1));
    memcpy(p.outputs[0], &result, sizeof(result));
  };
}

// Models: per line an exact sum, added to the total once per line.
int DifferenceModel(uint8_t p, uint8_t q) { return p - q; }
// The subtraction wraps modulo 2^16 and is then read as signed: 0 - 0xFFFF gives 1, and 0 - 0x8000
// gives -32768.
int DifferenceModel(uint16_t p, uint16_t q) { return int16_t(uint16_t(p - q)); }

// The stride is in bytes, so the step is made on a byte pointer; adding it to a word pointer would
// go twice as far.
template <typename Sample>
const Sample* LineOf(const Sample* plane, int line, int stride) {
  return reinterpret_cast<const Sample*>(reinterpret_cast<const uint8_t*>(plane) + ptrdiff_t(line) * stride);
}

template <typename Sample>
double SquaredModel(const Sample* a, int width, int height, int strideA, const Sample* b, int strideB) {
  // Without this return a block with a zero side would divide 0 by 0 and give NaN instead of 0.
  if (width <= 0 || height <= 0) return 0.0;
  double total = 0;
  for (int line = 0; line < height; ++line) {
    // Squares reach 2^30 for words, so the line sum needs 64 bits. Converting once per line fixes
    // the number and order of floating additions, on which their rounding depends.
    int64_t sum = 0;
    for (int i = 0; i < width; ++i) {
      const int64_t d = DifferenceModel(LineOf(a, line, strideA)[i], LineOf(b, line, strideB)[i]);
      sum += d * d;
    }
    total += double(sum);
  }
  return total / (double(width) * height);
}

// No early return is needed: with an empty or negative size no sample is visited and the result
// stays 0. Both samples widen to int before subtracting, so words 0 and 0xFFFF differ by 65535
// here, whereas SquaredModel sees 1.
template <typename Sample>
int LargestModel(const Sample* a, int width, int height, int strideA, const Sample* b, int strideB) {
  int largest = 0;
  for (int line = 0; line < height; ++line) {
    for (int i = 0; i < width; ++i) {
      const int p = LineOf(a, line, strideA)[i], q = LineOf(b, line, strideB)[i];
      largest = std::max(largest, p > q ? p - q : q - p);
    }
  }
  return largest;
}

template <typename Sample, typename Result>
PictureKernelCase DifferenceCase(std::string name, DifferenceKernel<Sample, Result> kernel,
                                 DifferenceKernel<Sample, Result> model) {
  PictureContract contract;
  contract.sizes = PictureSizesPastBlock(8);
  // Any samples: the 16-bit rows take wrapped differences and unsigned largest ones.
  const InputDomain domain = sizeof(Sample) == 1 ? InputDomain{0, 255, {1, 128, 254}}
                                                 : InputDomain{0, 0xFFFF, {1, 2048, 4095, 0x8000, 0xFFFE}};
  contract.layout = [domain](const PictureSize& size, ptrdiff_t padding, NullPlanes) {
    const int width = std::max(size.width, 0), height = std::max(size.height, 0);
    PictureLayout layout;
    // The second stride differs from the first for any padding of 0 or more: width 5 and padding 3
    // give 8 and 12 elements. A kernel that mixed up the strides would read the wrong lines.
    layout.inputs = {InputPlane(sizeof(Sample), height, width, width + padding, domain),
                     InputPlane(sizeof(Sample), height, width, width + 2 * padding + 1, domain)};
    // One result is expected whatever the size, so an empty block must still store its 0.
    layout.outputs = {OutputPlane(sizeof(Result), 1, 1, 1, [](int) { return ElementRange{0, 1}; })};
    return layout;
  };
  return {std::move(name),          "DifferenceModel",       SimdLevel::None,
          DifferenceCallOf(kernel), DifferenceCallOf(model), contract};
}

std::vector<PictureKernelCase> DifferenceCases() {
  return {
      DifferenceCase<uint8_t, double>("SumSquaredDiff8", portable::SumSquaredDiff8, SquaredModel<uint8_t>),
      DifferenceCase<uint16_t, double>("SumSquaredDiff16", portable::SumSquaredDiff16, SquaredModel<uint16_t>),
      DifferenceCase<uint8_t, int>("MaxAbsDiff8", portable::MaxAbsDiff8, LargestModel<uint8_t>),
      DifferenceCase<uint16_t, int>("MaxAbsDiff16", portable::MaxAbsDiff16, LargestModel<uint16_t>),
  };
}

class DifferenceHarness : public testing::TestWithParam<PictureKernelCase> {};

TEST_P(DifferenceHarness, MatchesTheModel) { CheckPictureKernel(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Blocks, DifferenceHarness, testing::ValuesIn(DifferenceCases()),
                         HarnessCaseName<PictureKernelCase>);

TEST(DifferenceValues, MeansAndLargestDifferences) {
  const std::vector<uint8_t> a(64, 100), b(64, 101);
  EXPECT_EQ(SumSquaredDiff8(a.data(), 8, 8, 8, a.data(), 8), 0.0);
  EXPECT_EQ(SumSquaredDiff8(a.data(), 8, 8, 8, b.data(), 8), 1.0);
  EXPECT_EQ(MaxAbsDiff8(a.data(), 8, 8, 8, b.data(), 8), 1);
  // Stride 8 is in bytes: four words per line, packed.
  const std::vector<uint16_t> black(16, 0), white(16, 4095), wrapped(16, 0xFFFF);
  EXPECT_EQ(MaxAbsDiff16(black.data(), 4, 4, 8, white.data(), 8), 4095);
  EXPECT_EQ(SumSquaredDiff16(black.data(), 4, 4, 8, white.data(), 8), 4095.0 * 4095.0);
  // Differences modulo 2^16 for the squares; unsigned values for the largest difference.
  EXPECT_EQ(SumSquaredDiff16(black.data(), 4, 4, 8, wrapped.data(), 8), 1.0);
  EXPECT_EQ(MaxAbsDiff16(black.data(), 4, 4, 8, wrapped.data(), 8), 0xFFFF);
}

TEST(DifferenceValues, AnEmptyBlockGivesZero) {
  // Each plane is a single sample, so a kernel that walked the block would soon leave it, and
  // reading just the first sample would already show as a difference of 191.
  const uint8_t sample = 9, other = 200;
  for (auto [width, height] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{-1, 4}, std::pair{4, -3}}) {
    EXPECT_EQ(SumSquaredDiff8(&sample, width, height, 4, &other, 4), 0.0) << width << " x " << height;
    EXPECT_EQ(MaxAbsDiff8(&sample, width, height, 4, &other, 4), 0) << width << " x " << height;
  }
}

// ---- BT.2020 to P3 rows.

TEST(P3Rows, FloatingRowsAreTheMatrix) {
  EXPECT_DOUBLE_EQ(Bt2020ToP3Red(1000, 0, 0), 1343.578);
  EXPECT_DOUBLE_EQ(Bt2020ToP3Green(0, 1000, 0), 1075.788);
  EXPECT_DOUBLE_EQ(Bt2020ToP3Blue(0, 0, 1000), 1016.777);
  // Each term is a channel times its coefficient, such as 200 * 0.28218 = 56.436. The tolerance
  // covers rounding in the sum of three products.
  EXPECT_NEAR(Bt2020ToP3Red(100, 200, 300), 134.3578 - 56.436 - 18.4197, 1e-9);
  EXPECT_NEAR(Bt2020ToP3Green(100, 200, 300), -6.5297 + 215.1576 - 3.147, 1e-9);
  EXPECT_NEAR(Bt2020ToP3Blue(100, 200, 300), 0.2822 - 3.9196 + 305.0331, 1e-9);
}

TEST(P3Rows, Q15RowsShiftEachProductAndClamp) {
  // Grey stays grey: 1343 - 282 - 61, 1075 - 65 - 10, 2 + 1016 - 19.
  EXPECT_EQ(Bt2020ToP3RedQ15(1000, 1000, 1000), 1000);
  EXPECT_EQ(Bt2020ToP3GreenQ15(1000, 1000, 1000), 1000);
  // The exact products 2.822, 19.598 and 1016.777 lose their fractions separately, so grey comes
  // out one lower.
  EXPECT_EQ(Bt2020ToP3BlueQ15(1000, 1000, 1000), 999);
  // Each product rounds down on its own: 44026 >> 15 = 1, -(9246 >> 15) = 0.
  EXPECT_EQ(Bt2020ToP3RedQ15(1, 1, 0), 1);
  EXPECT_EQ(Bt2020ToP3RedQ15(0, 10000, 0), 0);      // negative: 0
  EXPECT_EQ(Bt2020ToP3RedQ15(10000, 0, 0), 10000);  // 13435: 10000
  // The real product 9835 * 1.016777 is just above 10000, but the Q15 coefficient, cut to 33317,
  // gives 327672695 >> 15 = 9999. So 9836 is the first input to reach the upper limit.
  EXPECT_EQ(Bt2020ToP3BlueQ15(0, 0, 9835), 9999);
  EXPECT_EQ(Bt2020ToP3BlueQ15(0, 0, 9836), 10000);  // exactly 10000
  EXPECT_EQ(Bt2020ToP3GreenQ15(-1, 0, 0), 1);       // -2139 >> 15 is -1: the shift rounds down
  // The blue term alone gives about -104, which the clamp raises to 0.
  EXPECT_EQ(Bt2020ToP3GreenQ15(0, 0, 10000), 0);
}

}  // namespace
