/*
 * Checks the colour-matrix row kernels in a chain: the portable form of each kernel against a
 * model computed in 64-bit integers, then its AVX2 form against the portable one. The kernel list
 * macro builds one record per kernel, holding both forms, the model and a contract of sample
 * ranges, extents and null planes for the shared plane harness. A further test walks the
 * coefficient table row by row. The tests after it feed chosen pixels to the kernels and compare
 * with written-out results, covering clamping, missing chroma planes, empty rows and the round
 * trip from RGB and back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/PlaneKernelHarness.h"
#include "kernels/ColourMatrixKernels.h"
#include "kernels/simd/ColourMatrixKernelsSimd.h"

namespace {

using namespace kernel_harness;

// ---- Models, from the matrix formulas and the table of constants per pair of depths.

struct Depths {
  // Brings the scaled sum to the output depth. For RGB to YCbCr it is 19 between equal depths, 4
  // more from 12 to 8 bits and 4 less from 8 to 12.
  int shift;
  // Half of 1 << shift, so that the shift rounds to nearest.
  int64_t rounding;
  int64_t offsetFactor;  // what the table's offset is multiplied by
  int mid;               // chroma mid value: of the output (RGB to YCbCr) or of the input
  int max;
};

template <typename In, typename Out>
Depths RgbToYCbCrDepths() {
  // Two-byte samples hold 12 bits. Their sums run about 16 times those of 8-bit input, so the
  // offset has to grow by the same factor.
  if (sizeof(In) == 2)
    return sizeof(Out) == 2 ? Depths{19, 1 << 18, 16, 2048, 4095} : Depths{23, 1 << 22, 16, 128, 255};
  return sizeof(Out) == 1 ? Depths{19, 1 << 18, 1, 128, 255} : Depths{15, 1 << 14, 1, 2048, 4095};
}

template <typename In, typename Out>
Depths YCbCrToRgbDepths() {
  // Here mid follows the input, because it is taken off the chroma samples before they are
  // multiplied: 12 to 8 bits pairs mid 2048 with max 255.
  if (sizeof(In) == 2)
    return sizeof(Out) == 2 ? Depths{17, 1 << 16, 16, 2048, 4095} : Depths{21, 1 << 20, 16, 2048, 255};
  return sizeof(Out) == 2 ? Depths{13, 1 << 12, 1, 128, 4095} : Depths{17, 1 << 16, 1, 128, 255};
}

int64_t Clamp(int64_t value, int64_t low, int64_t high) { return std::min(std::max(value, low), high); }

// Named after the procedures of the kernel list (ColourMatrixKernels.h).
enum class Shape { RgbToYCbCr444, RgbToYCbCr422, RgbToLuma, YCbCrToRgb444, YCbCrToRgb422 };

// Counts below zero become empty rows, so the loops and extents built on this do not go negative.
ptrdiff_t MatrixPixels(int count) { return count > 0 ? count : 0; }
ptrdiff_t MatrixPairs(int count) { return RoundUp(count, 2) / 2; }

// RGB to YCbCr; the 4:2:2 shape with chroma over whole pairs from the first pixel, luma only
// without chroma planes.
template <typename In, typename Out, Shape S>
void RgbToYCbCrModel(const In* g, const In* b, const In* r, int count, Out* y, Out* cb, Out* cr, unsigned row) {
  const RgbToYCbCrCoefficients& c = RgbToYCbCrCoeffTable[row];
  const Depths d = RgbToYCbCrDepths<In, Out>();
  // In the 4:2:2 shape one missing chroma pointer switches both planes off. The 4:4:4 shape does
  // not look at the pointers and needs both.
  const bool chroma = S == Shape::RgbToYCbCr444 || (S == Shape::RgbToYCbCr422 && cb && cr);
  const ptrdiff_t pixels = S == Shape::RgbToYCbCr422 && chroma ? 2 * MatrixPairs(count) : MatrixPixels(count);
  for (ptrdiff_t i = 0; i < pixels; ++i) {
    const int64_t sum = int64_t(c.rToY) * r[i] + int64_t(c.gToY) * g[i] + int64_t(c.bToY) * b[i] +
                        c.yOffset * d.offsetFactor + d.rounding;
    y[i] = Out(Clamp(sum >> d.shift, 0, d.max));
    // A pair takes its chroma from its first pixel alone, without averaging: pixel 6 writes cb[3],
    // pixel 7 writes only luma.
    if (!chroma || (S == Shape::RgbToYCbCr422 && i % 2 == 1)) continue;
    const ptrdiff_t k = S == Shape::RgbToYCbCr422 ? i / 2 : i;
    const int64_t sumCb = int64_t(c.rToCb) * r[i] + int64_t(c.gToCb) * g[i] + int64_t(c.bToCb) * b[i];
    const int64_t sumCr = int64_t(c.rToCr) * r[i] + int64_t(c.gToCr) * g[i] + int64_t(c.bToCr) * b[i];
    // The sum can be negative, so it is rounded and shifted as a signed value and mid is added
    // afterwards. The lower bound is 1, not 0, unlike luma.
    cb[k] = Out(Clamp(((sumCb + d.rounding) >> d.shift) + d.mid, 1, d.max));
    cr[k] = Out(Clamp(((sumCr + d.rounding) >> d.shift) + d.mid, 1, d.max));
  }
}

// YCbCr to RGB into the planes G, B, R; the 4:2:2 shape over count / 2 pairs.
template <typename In, typename Out, Shape S>
void YCbCrToRgbModel(const In* y, const In* cb, const In* cr, int count, Out* g, Out* b, Out* r, unsigned row) {
  const YCbCrToRgbCoefficients& c = YCbCrToRgbCoeffTable[row];
  const Depths d = YCbCrToRgbDepths<In, Out>();
  // An odd count drops its last pixel, 5 becoming 4, while the other direction rounds up to whole
  // pairs.
  const ptrdiff_t pixels = S == Shape::YCbCrToRgb422 ? 2 * (MatrixPixels(count) / 2) : MatrixPixels(count);
  for (ptrdiff_t i = 0; i < pixels; ++i) {
    const ptrdiff_t k = S == Shape::YCbCrToRgb422 ? i / 2 : i;
    const int64_t base = int64_t(c.yGain) * y[i] + c.offset * d.offsetFactor + d.rounding;
    const int64_t blue = cb[k] - d.mid, red = cr[k] - d.mid;
    r[i] = Out(Clamp((base + c.crToR * red) >> d.shift, 0, d.max));
    g[i] = Out(Clamp((base + c.cbToG * blue + c.crToG * red) >> d.shift, 0, d.max));
    b[i] = Out(Clamp((base + c.cbToB * blue) >> d.shift, 0, d.max));
  }
}

// ---- Contracts. 4:2:2 rows take even counts, as their callers pass.

template <typename Sample>
InputDomain MatrixSampleDomain() {
  if (sizeof(Sample) == 1) return {0, 255, {1, 16, 127, 128, 129, 235, 240, 254}};
  // These marks follow the 8-bit ones times 16 where they can: 16 becomes 256, 235 becomes 3760
  // and 240 becomes 3840. The neighbours of mid and of the maximum stay one code away.
  return {0, 4095, {1, 256, 2047, 2048, 2049, 3760, 3840, 4094}};
}

bool ChromaGiven(NullPlanes nulls) { return !IsNull(nulls, 1) && !IsNull(nulls, 2); }

const NullPlanes kMatrixChromaNullForms[] = {NullPlane(1), NullPlane(2), NullPlane(1) | NullPlane(2)};

template <typename In, typename Out>
PlaneContract MatrixContract(Shape shape) {
  const bool halfChromaIn = shape == Shape::YCbCrToRgb422;
  const bool halfChromaOut = shape == Shape::RgbToYCbCr422;
  auto all = [](int count, NullPlanes) { return MatrixPixels(count); };
  // This lambda and the one above must stay free of captures and alike in signature: the choice
  // between them below compiles because both convert to the same function pointer type.
  auto halfIn = [](int count, NullPlanes) { return MatrixPixels(count) / 2; };
  PlaneContract contract;
  contract.inputs = {{sizeof(In), MatrixSampleDomain<In>(), all},
                     {sizeof(In), MatrixSampleDomain<In>(), halfChromaIn ? halfIn : all},
                     {sizeof(In), MatrixSampleDomain<In>(), halfChromaIn ? halfIn : all}};
  auto luma = [](int count, NullPlanes) { return ElementRange{0, MatrixPixels(count)}; };
  // Captures by value, since the contract outlives this call. The range is empty for the luma
  // shape whatever the pointers, and for the others as soon as one chroma pointer is null.
  auto chroma = [shape, halfChromaOut](int count, NullPlanes nulls) {
    if (shape == Shape::RgbToLuma || !ChromaGiven(nulls)) return ElementRange{0, 0};
    return ElementRange{0, halfChromaOut ? MatrixPixels(count) / 2 : MatrixPixels(count)};
  };
  contract.outputs = {{sizeof(Out), luma}, {sizeof(Out), chroma}, {sizeof(Out), chroma}};
  // The luma rows ignore their chroma pointers, given or not; 4:2:2 writes luma alone without.
  if (shape == Shape::RgbToLuma || shape == Shape::RgbToYCbCr422) {
    // The other shapes get no null forms, because their models write through all three output
    // pointers unchecked.
    contract.nullForms.assign(std::begin(kMatrixChromaNullForms), std::end(kMatrixChromaNullForms));
  }
  contract.parameter = {0, kXyzMatrixRow, {1, 2, 4, 6, 9, 10, 11}};
  contract.block = 16;
  if (shape == Shape::RgbToYCbCr422 || shape == Shape::YCbCrToRgb422) {
    // With 5 pixels the forward model would write 6 luma samples and the inverse one 4 of each
    // plane, and neither fits the extent of 5 given above.
    contract.countAllowed = [](int count) { return count % 2 == 0; };
  }
  return contract;
}

// One kernel: its portable form, its AVX2 variant and its model.
struct MatrixKernel {
  std::string name;
  PlaneCall portableCall;
  PlaneCall avx2Call;
  PlaneCall model;
  PlaneContract contract;
};

template <typename In, typename Out, Shape S>
MatrixKernel KernelOf(std::string name, MatrixRowKernel<In, Out> portableKernel, MatrixRowKernel<In, Out> avx2) {
  // Both models take their rows in the kernels' own parameter order, so one call wrapper fits
  // either, and the shape settles the choice at compile time.
  constexpr bool kToRgb = S == Shape::YCbCrToRgb444 || S == Shape::YCbCrToRgb422;
  MatrixRowKernel<In, Out> model;
  if constexpr (kToRgb) {
    model = YCbCrToRgbModel<In, Out, S>;
  } else {
    model = RgbToYCbCrModel<In, Out, S>;
  }
  return {std::move(name), ThreeRowCallOf(portableKernel), ThreeRowCallOf(avx2), ThreeRowCallOf(model),
          MatrixContract<In, Out>(S)};
}

// Expands one entry of the kernel list to a record with a trailing comma, for the braces below. A
// kernel added to the list is tested without further work, but must exist both as portable::Name
// and with the Avx2 suffix, and its procedure must be a Shape.
#define KERNEL(Name, In, Out, Procedure) KernelOf<In, Out, Shape::Procedure>(#Name, portable::Name, Name##Avx2),

std::vector<MatrixKernel> MatrixKernels() { return {COLOUR_MATRIX_ROWS(KERNEL)}; }

#undef KERNEL

std::vector<PlaneKernelCase> MatrixPortableCases() {
  std::vector<PlaneKernelCase> cases;
  for (const MatrixKernel& kernel : MatrixKernels()) {
    cases.push_back({kernel.name, "MatrixModel", SimdLevel::None, kernel.portableCall, kernel.model, kernel.contract});
  }
  return cases;
}

std::vector<PlaneKernelCase> Avx2Cases() {
  std::vector<PlaneKernelCase> cases;
  for (const MatrixKernel& kernel : MatrixKernels()) {
    // The reference is the portable kernel, not the model, so a mismatch in this suite alone
    // points at the AVX2 form.
    cases.push_back(
        {kernel.name + "Avx2", kernel.name, SimdLevel::Avx2, kernel.avx2Call, kernel.portableCall, kernel.contract});
  }
  return cases;
}

class MatrixRowHarness : public testing::TestWithParam<PlaneKernelCase> {};

TEST_P(MatrixRowHarness, MatchesReference) { CheckPlaneKernel(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Portable, MatrixRowHarness, testing::ValuesIn(MatrixPortableCases()),
                         HarnessCaseName<PlaneKernelCase>);
INSTANTIATE_TEST_SUITE_P(Avx2, MatrixRowHarness, testing::ValuesIn(Avx2Cases()), HarnessCaseName<PlaneKernelCase>);

// Every kernel and form on every table row, a picture row of random and extreme samples: the
// harness draws its rows at random.
TEST(MatrixRows, EveryTableRowMatchesTheModel) {
  // Even, as the 4:2:2 kernels need, and no multiple of 16, so a tail remains after whole blocks:
  // 1926 = 120 x 16 + 6.
  constexpr int kCount = 1920 + 6;
  std::mt19937 random(19);
  for (const MatrixKernel& kernel : MatrixKernels()) {
    std::vector<std::vector<uint8_t>> inputs;
    PlanePointers planes;
    for (size_t i = 0; i < 3; ++i) {
      const RowInput& input = kernel.contract.inputs[i];
      inputs.emplace_back(input.element * size_t(kCount));
      InputGenerator(random()).Fill(inputs.back().data(), kCount, input.element, input.domain,
                                    i % 2 ? InputMix::Extremes : InputMix::Random);
      // Growing the outer vector moves the rows but leaves their buffers in place, so pointers
      // taken earlier stay valid.
      planes.inputs[i] = inputs.back().data();
    }
    for (unsigned row = 0; row <= kXyzMatrixRow; ++row) {
      std::vector<std::vector<uint8_t>> outputs;
      for (const PlaneCall& call : {kernel.model, kernel.portableCall, kernel.avx2Call}) {
        if (&call == &kernel.avx2Call && !ProcessorSupports(SimdLevel::Avx2)) continue;
        for (size_t i = 0; i < 3; ++i) {
          // Rows start as zeros, so a chroma plane that no form writes still compares equal.
          outputs.emplace_back(kernel.contract.outputs[i].element * size_t(kCount));
          planes.outputs[i] = outputs.back().data();
        }
        call(planes, kCount, row);
      }
      // Relies on the model having run first: entry 4, the second plane of the portable form, is
      // compared with entry 1, the second plane of the model.
      for (size_t form = 3; form < outputs.size(); ++form) {
        EXPECT_EQ(outputs[form], outputs[form % 3]) << kernel.name << " row " << row << " plane " << form % 3;
      }
    }
  }
}

// ---- The Part's values, through the pointer and every form.

template <typename In, typename Out>
std::vector<MatrixRowKernel<In, Out>> FormsOf(MatrixRowKernel<In, Out> portableKernel, MatrixRowKernel<In, Out> avx2) {
  std::vector<MatrixRowKernel<In, Out>> forms{portableKernel};
  // Index 0 in a failure message is the portable form; index 1 exists only where the processor has
  // AVX2.
  if (ProcessorSupports(SimdLevel::Avx2)) forms.push_back(avx2);
  return forms;
}

struct Pixel {
  int a, b, c;  // G, B, R or Y, Cb, Cr
};

// A row of 40 equal pixels (past the SIMD step and into its tail) through every form; every
// pixel must give the expected three samples.
template <typename In, typename Out>
void ExpectPixels(const std::string& what, const std::vector<MatrixRowKernel<In, Out>>& forms, Pixel in, unsigned row,
                  Pixel expected) {
  // Two blocks of 16 and 8 more. Each output plane must hold 40 results, so this fits the 4:4:4
  // kernels only.
  constexpr int kCount = 40;
  const std::vector<In> a(kCount, In(in.a)), b(kCount, In(in.b)), c(kCount, In(in.c));
  for (size_t form = 0; form < forms.size(); ++form) {
    std::vector<Out> x(kCount), y(kCount), z(kCount);
    forms[form](a.data(), b.data(), c.data(), kCount, x.data(), y.data(), z.data(), row);
    EXPECT_EQ(x, std::vector<Out>(kCount, Out(expected.a))) << what << ", form " << form << ", plane 0";
    EXPECT_EQ(y, std::vector<Out>(kCount, Out(expected.b))) << what << ", form " << form << ", plane 1";
    EXPECT_EQ(z, std::vector<Out>(kCount, Out(expected.c))) << what << ", form " << form << ", plane 2";
  }
}

#define FORMS(Name) FormsOf(portable::Name, Name##Avx2)

TEST(MatrixRowValues, BlackAndFullScaleMeetTheRangeLimits) {
  // G, B, R in; Y, Cb, Cr out.
  ExpectPixels("black to narrow", FORMS(RgbToYCbCr444Row8), {0, 0, 0}, 1, {16, 128, 128});
  ExpectPixels("black to narrow", FORMS(RgbToYCbCr444Row12), {0, 0, 0}, 1, {256, 2048, 2048});
  ExpectPixels("black to narrow", FORMS(RgbToYCbCr444Row8To12), {0, 0, 0}, 1, {256, 2048, 2048});
  ExpectPixels("white to narrow", FORMS(RgbToYCbCr444Row8), {255, 255, 255}, 1, {235, 128, 128});
  // Not 235 x 16 = 3760, because 4095 lies a little above 255 x 16 = 4080: 3504 x 4095 / 4080 +
  // 256 rounds to 3773.
  ExpectPixels("white to narrow", FORMS(RgbToYCbCr444Row12), {4095, 4095, 4095}, 1, {3773, 2048, 2048});
  ExpectPixels("white to full", FORMS(RgbToYCbCr444Row8), {255, 255, 255}, 0, {255, 128, 128});
  ExpectPixels("white to full", FORMS(RgbToYCbCr444Row12), {4095, 4095, 4095}, 0, {4095, 2048, 2048});
  ExpectPixels("white to full", FORMS(RgbToYCbCr444Row12To8), {4095, 4095, 4095}, 0, {255, 128, 128});
}

TEST(MatrixRowValues, SumsPastThirtyTwoBitsClampInsteadOfWrapping) {
  // Row 2's luma sum at 12 bits passes 2^31 (about 2.5e9 here).
  ExpectPixels("narrow white to full", FORMS(RgbToYCbCr444Row12), {4095, 4095, 4095}, 2, {4095, 2048, 2048});
  ExpectPixels("narrow white to full", FORMS(RgbToYCbCr444Row12To8), {4095, 4095, 4095}, 2, {255, 128, 128});
  // X = 4095 alone: the Cr sum 1074816 x 4095 = 4 401 371 520 clamps to the maximum.
  ExpectPixels("XYZ red", FORMS(RgbToYCbCr444Row12), {0, 0, 4095}, kXyzMatrixRow, {0, 2171, 4095});
  // The same Cr sum shifted by 23 rounds to 525, and 525 + 128 = 653 clamps to 255. Wrapped to 32
  // bits it would be 106 404 224, giving 13 + 128 = 141, which looks like an ordinary sample.
  ExpectPixels("XYZ red", FORMS(RgbToYCbCr444Row12To8), {0, 0, 4095}, kXyzMatrixRow, {0, 136, 255});
  // Y = 4095 alone: luma 524349 x 4095 + 2^18 = 2 147 532 724 > 2^31 - 1.
  ExpectPixels("XYZ luma", FORMS(RgbToYCbCr444Row12), {4095, 0, 0}, kXyzMatrixRow, {4095, 1, 1});
}

TEST(MatrixRowValues, ChromaClampsToOneAndTheMaximum) {
  // Narrow to full: yellow drives Cb below 0, blue above the maximum.
  ExpectPixels("yellow", FORMS(RgbToYCbCr444Row8), {255, 0, 255}, 2, {255, 1, 142});
  ExpectPixels("yellow", FORMS(RgbToYCbCr444Row12), {4095, 0, 4095}, 2, {4095, 1, 2267});
  ExpectPixels("blue", FORMS(RgbToYCbCr444Row8), {0, 255, 0}, 2, {3, 255, 114});
  ExpectPixels("blue", FORMS(RgbToYCbCr444Row12), {0, 4095, 0}, 2, {46, 4095, 1829});
}

TEST(MatrixRowValues, NarrowBlackGivesLumaZero) {
  ExpectPixels("narrow black", FORMS(RgbToYCbCr444Row8), {16, 16, 16}, 2, {0, 128, 128});
  // Code 3 lies 13 below narrow black, so its luma is negative before the clamp; narrowed without
  // it, the value would wrap to a bright one.
  ExpectPixels("below narrow black", FORMS(RgbToYCbCr444Row8), {3, 3, 3}, 2, {0, 128, 128});
  ExpectPixels("narrow black", FORMS(RgbToYCbCr444Row8To12), {16, 16, 16}, 2, {0, 2048, 2048});
}

TEST(MatrixRowValues, InverseRowTwelveIsRowZero) {
  EXPECT_EQ(YCbCrToRgbCoeffTable[kXyzMatrixRow].yGain, YCbCrToRgbCoeffTable[0].yGain);
  // Y, Cb, Cr in; G, B, R out: a colour of row 0 comes out of row 12 unchanged, not black.
  ExpectPixels("row 0", FORMS(YCbCrToRgb444Row8), {100, 90, 200}, 0, {73, 29, 213});
  ExpectPixels("row 12", FORMS(YCbCrToRgb444Row8), {100, 90, 200}, kXyzMatrixRow, {73, 29, 213});
  // The 8-bit colour times 16. The results keep finer steps than the 8-bit ones: 1175 / 16 is
  // 73.4, where the row above gives 73.
  ExpectPixels("row 12", FORMS(YCbCrToRgb444Row12), {1600, 1440, 3200}, kXyzMatrixRow, {1175, 472, 3414});
}

TEST(MatrixRowValues, NullChromaWritesLumaOnly) {
  for (auto kernel : FORMS(RgbToYCbCr422Row8)) {
    const std::vector<uint8_t> g(20, 255), b(20, 255), r(20, 255);
    std::vector<uint8_t> y(24, 7), cr(12, 7);
    // Only Cb is missing, yet Cr must keep its filler as well. The 4 spare luma samples show
    // whether the row stops at 20.
    kernel(g.data(), b.data(), r.data(), 20, y.data(), nullptr, cr.data(), 0);
    EXPECT_EQ(std::count(y.begin(), y.end(), 255), 20);
    EXPECT_EQ(std::count(y.begin() + 20, y.end(), 7), 4);
    EXPECT_EQ(cr, std::vector<uint8_t>(12, 7));
  }
}

TEST(MatrixRowValues, NothingForCountsOfZeroAndBelow) {
  // With -40, a kernel that dropped the sign would overwrite all 40 fillers.
  for (int count : {0, -1, -40}) {
    for (auto kernel : FORMS(RgbToYCbCr444Row12)) {
      const std::vector<uint16_t> in(40, 4095);
      std::vector<uint16_t> y(40, 7), cb(40, 7), cr(40, 7);
      kernel(in.data(), in.data(), in.data(), count, y.data(), cb.data(), cr.data(), 0);
      EXPECT_EQ(y, std::vector<uint16_t>(40, 7));
    }
  }
}

// Full-range RGB to YCbCr and back through the full-to-full rows of the three standards.
template <typename Sample>
void ExpectRoundTrip(MatrixRowKernel<Sample, Sample> toYCbCr, MatrixRowKernel<Sample, Sample> toRgb, int max) {
  constexpr int kCount = 4096;
  std::mt19937 random(7);
  std::vector<Sample> g(kCount), b(kCount), r(kCount);
  for (int i = 0; i < kCount; ++i) {
    // Corners of the cube and their neighbours, then random colours.
    const int pick[3] = {int(random() % (max + 1)), int(random() % (max + 1)), int(random() % (max + 1))};
    Sample* planes[3] = {g.data(), b.data(), r.data()};
    // Below 64, bits 0 to 2 of i light G, B and R, and bits 3 to 5 take one off a lit channel: i =
    // 9 gives max - 1, 0, 0. An unlit channel ignores its second bit, so nothing falls below 0.
    for (int p = 0; p < 3; ++p)
      planes[p][i] = Sample(i < 64 ? ((i >> p) & 1) * max - ((i >> (p + 3)) & 1) * ((i >> p) & 1) : pick[p]);
  }
  for (unsigned row : {0u, 4u, 8u}) {
    std::vector<Sample> y(kCount), cb(kCount), cr(kCount), g2(kCount), b2(kCount), r2(kCount);
    toYCbCr(g.data(), b.data(), r.data(), kCount, y.data(), cb.data(), cr.data(), row);
    toRgb(y.data(), cb.data(), cr.data(), kCount, g2.data(), b2.data(), r2.data(), row);
    for (int i = 0; i < kCount; ++i) {
      // Both directions round, hence the tolerance of one code. ASSERT leaves the helper at the
      // first colour outside it, instead of reporting thousands.
      ASSERT_LE(std::abs(g[i] - g2[i]), 1) << "row " << row << " G of " << g[i] << ", " << b[i] << ", " << r[i];
      ASSERT_LE(std::abs(b[i] - b2[i]), 1) << "row " << row << " B of " << g[i] << ", " << b[i] << ", " << r[i];
      ASSERT_LE(std::abs(r[i] - r2[i]), 1) << "row " << row << " R of " << g[i] << ", " << b[i] << ", " << r[i];
    }
  }
}

TEST(MatrixRowValues, FullRangeRoundTripsWithinOneCode) {
  // Goes through the row pointers rather than a named form, so it tests whichever form they hold
  // at this moment.
  ExpectRoundTrip<uint8_t>(RgbToYCbCr444Row8, YCbCrToRgb444Row8, 255);
  ExpectRoundTrip<uint16_t>(RgbToYCbCr444Row12, YCbCrToRgb444Row12, 4095);
}

#undef FORMS

}  // namespace
