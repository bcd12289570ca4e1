/*
 * Checks the kernels that make one output row from two, four or six input rows, in 8-bit and
 * 16-bit samples. The Through templates bring a kernel to the signature its model has, RowsCase
 * joins the two with a contract of what may be read and written, and CheckRowKernel runs each such
 * case through the parameterised test. Portable kernels are held to models written from the
 * formulas; of the SIMD midpoints, the byte one is held to the portable kernel and the word one to
 * a model of its own averaging, whose results can differ. Separate tests pin single values and the
 * distance between the two word midpoints.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/KernelHarness.h"
#include "kernels/scale/VerticalKernels.h"
#include "kernels/simd/VerticalKernelsSimd.h"

namespace {

using namespace kernel_harness;

// The row driver hands one source holding the input rows one after another, `count` samples
// each; SeparateRows gives every row memory of its own that ends at its last sample, so that a
// read past any input row is caught, and places the rows apart from the destination: aligned
// rows meet misaligned destinations and misaligned rows (any of them) aligned ones.
template <typename Sample, size_t Rows>
using RowsCall = void (*)(const std::array<const Sample*, Rows>& rows, Sample* destination, int count,
                          int weightA, int weightB);

// Adapts a call on several rows to the driver's form of one destination and one source. Kernel and
// reference both go through here with the same inPlace flag, so they meet the same aliasing. The
// result points just past the last sample written, which is what the contract's `returns`
// describes.
template <typename Sample, size_t Rows>
RowCall RowsCallOf(RowsCall<Sample, Rows> call, int weightA, int weightB, bool inPlace) {
  // Captures by value, since the returned function outlives this call.
  return [=](void* destination, const void* source, int count, uint32_t) -> const void* {
    const size_t bytes = size_t(std::max(count, 0)) * sizeof(Sample);
    const SeparateRows rows(source, Rows, bytes, sizeof(Sample));
    std::array<const Sample*, Rows> pointers{};
    for (size_t r = 0; r < Rows; ++r) pointers[r] = reinterpret_cast<const Sample*>(rows.Row(r));
    auto out = static_cast<Sample*>(destination);
    // The models stay valid when row 0 is the output too: they read sample i of their rows before
    // they write sample i, and never go back to an earlier one.
    if (inPlace) {  // the output is the first input row, as the seam fix blends
      std::copy(pointers[0], pointers[0] + std::max(count, 0), out);
      pointers[0] = out;
    }
    // The count goes on unclamped, so a kernel handed a negative count has to write nothing by
    // itself; only the sizes and the returned end are clamped here.
    call(pointers, out, count, weightA, weightB);
    return out + std::max(count, 0);
  };
}

// Top of the range the midpoint models clamp to: 16-bit samples carry twelve bits. LerpModel does
// not use it, as its weights cannot raise a value above its inputs.
template <typename Sample>
int VerticalKernelsMaxSample() {
  return sizeof(Sample) == 1 ? 255 : 4095;
}

// ---- Models, from the formulas.

template <typename Sample>
void MidRow4Model(const std::array<const Sample*, 4>& r, Sample* out, int count, int, int) {
  for (int i = 0; i < count; ++i) {
    // The weights 9 + 9 - 1 - 1 add up to 16, so equal rows keep their value: four samples of 100
    // give 1607 / 16 = 100. The negative branch below rounds down as an arithmetic shift by 4
    // would, where plain division rounds towards zero: -503 gives -(518 / 16) = -32.
    const int64_t sum = 9 * int64_t(r[1][i]) + 9 * int64_t(r[2][i]) - r[0][i] - r[3][i] + 7;
    out[i] = Sample(std::clamp<int64_t>(sum >= 0 ? sum / 16 : -((15 - sum) / 16), 0, VerticalKernelsMaxSample<Sample>()));
  }
}

// A value wrapped into a signed 16-bit lane.
int16_t Lane(int value) { return int16_t(uint16_t(value)); }

// MidRow4Tap16Sse3's own arithmetic, lane by lane: rounded-up averages A of the inner and B of
// the outer rows, A - ((B - A) >> 3) in wrapping lanes, clamped as a signed value.
void AveragesMidRowModel(const std::array<const uint16_t*, 4>& r, uint16_t* out, int count, int, int) {
  for (int i = 0; i < count; ++i) {
    const int inner = (r[1][i] + r[2][i] + 1) >> 1;
    const int outer = (r[0][i] + r[3][i] + 1) >> 1;
    // Rows 0, 1, 1, 0 give inner 1 and outer 0; -1 >> 3 stays -1, so the result is 2. Samples
    // beyond twelve bits can wrap: four rows of 40000 make the lane -25536, which clamps to 0,
    // where MidRow4Model gives 4095. That is why this variant needs a model of its own.
    out[i] = uint16_t(std::clamp<int>(Lane(inner - (Lane(outer - inner) >> 3)), 0, 4095));
  }
}

// Weights are parts of 32768 and the fraction is cut off, not rounded. With weights 32767 and 0 a
// sample of 255 becomes 254 and a 1 becomes 0. No clamp is needed while the weights add up to at
// most 32768.
template <typename Sample>
void LerpModel(const std::array<const Sample*, 2>& r, Sample* out, int count, int weightA, int weightB) {
  for (int i = 0; i < count; ++i) out[i] = Sample((int64_t(weightA) * r[0][i] + int64_t(weightB) * r[1][i]) / 32768);
}

// The weights 1, -4, 19, 19, -4, 1 add up to 32. Unlike the four-row midpoint there is no rounding
// constant, so the quotient is simply rounded down. Two inner samples of 255 among zeros give 9690
// / 32 = 302, clamped to 255.
template <typename Sample>
void MidRow6Model(const std::array<const Sample*, 6>& r, Sample* out, int count, int, int) {
  for (int i = 0; i < count; ++i) {
    const int64_t sum = 19 * (int64_t(r[2][i]) + r[3][i]) + r[0][i] + r[5][i] - 4 * int64_t(r[1][i]) - 4 * int64_t(r[4][i]);
    out[i] = Sample(std::clamp<int64_t>(sum >= 0 ? sum / 32 : -((31 - sum) / 32), 0, VerticalKernelsMaxSample<Sample>()));
  }
}

// ---- The kernels under test, in the drivers' form.

template <typename Sample, MidRow4TapKernel<Sample>* Kernel>
void MidRow4Through(const std::array<const Sample*, 4>& r, Sample* out, int count, int, int) {
  (*Kernel)(r[0], r[1], r[2], r[3], out, count);
}

// The kernel takes each weight right after its row, while the common signature has both weights at
// the end. Swapping them here would go unnoticed by the one-half weights but not by the others.
template <typename Sample, LerpRowsKernel<Sample>* Kernel>
void LerpThrough(const std::array<const Sample*, 2>& r, Sample* out, int count, int weightA, int weightB) {
  (*Kernel)(r[0], weightA, r[1], weightB, out, count);
}

// The weights of the common signature are unused: a midpoint has fixed ones.
template <typename Sample, MidRow6TapKernel<Sample>* Kernel>
void MidRow6Through(const std::array<const Sample*, 6>& r, Sample* out, int count, int, int) {
  (*Kernel)(r[0], r[1], r[2], r[3], r[4], r[5], out, count);
}

// The portable kernels by address, so the cases can name them as template arguments.
MidRow4TapKernel<uint8_t> portableMid8 = portable::MidRow4Tap8;
MidRow4TapKernel<uint16_t> portableMid16 = portable::MidRow4Tap16;
LerpRowsKernel<uint8_t> portableLerp8 = portable::LerpRows8;
LerpRowsKernel<uint16_t> portableLerp16 = portable::LerpRows16;
MidRow6TapKernel<uint8_t> portableMid6_8 = portable::MidRow6Tap8;
MidRow6TapKernel<uint16_t> portableMid6_16 = portable::MidRow6Tap16;

// Builds a case that holds a kernel to a reference. The level is None, so a SIMD case must set its
// own afterwards.
template <typename Sample, size_t Rows>
RowKernelCase RowsCase(const std::string& name, RowsCall<Sample, Rows> kernel, const std::string& model,
                       RowsCall<Sample, Rows> reference, int weightA = 0, int weightB = 0, bool inPlace = false) {
  RowContract contract;
  contract.destinationElement = sizeof(Sample);
  contract.sourceElement = sizeof(Sample);
  // Words span all 16 bits although samples have twelve: 4095 and 4096 lie on either side of the
  // clamp, 32767 and 32768 on either side of the sign change of a 16-bit lane.
  contract.domain = sizeof(Sample) == 1 ? InputDomain{0, 255, {1, 127, 128, 254}}
                                        : InputDomain{0, 65535, {1, 2048, 4095, 4096, 32767, 32768, 65534}};
  contract.block = 32;
  // Counted in samples, not bytes: the source holds the rows end to end, so six rows of 10 samples
  // are 60. A negative count reads nothing.
  contract.reads = [](int count) -> ptrdiff_t { return ptrdiff_t(Rows) * std::max(count, 0); };
  contract.writes = [](int count, uintptr_t) { return ElementRange{0, std::max(count, 0)}; };
  contract.returns = [](int count, uintptr_t) -> ptrdiff_t { return std::max(count, 0); };
  return {name, model, SimdLevel::None, RowsCallOf(kernel, weightA, weightB, inPlace),
          RowsCallOf(reference, weightA, weightB, inPlace), contract};
}

// One pair of lerp weights; the name becomes part of the case's name.
struct Weights {
  const char* name;
  // Weight of the first and of the second row. Halving the two parts of a fraction can lose one:
  // fraction 1 gives 65535 >> 1 = 32767 and 1 >> 1 = 0, a sum one short of 32768.
  int a, b;
  // Whether the first row is also the destination.
  bool inPlace;
};

// The plane scaler's weights: (65536 - f) >> 1 and f >> 1 for fractions 0, 1, one half, 0xFFFF,
// and one made up; in place as the seam fix blends.
const Weights kWeights[] = {{"Fraction0", 32768, 0, false},        {"Fraction1", 32767, 0, false},
                            {"Half", 16384, 16384, false},         {"FractionMax", 0, 32767, false},
                            {"Third", 21845, 10922, false},        {"HalfInPlace", 16384, 16384, true},
                            {"FractionMaxInPlace", 0, 32767, true}};

// Four midpoint cases, then a byte and a word lerp for each of the seven weights, 18 in all.
std::vector<RowKernelCase> VerticalPortableCases() {
  std::vector<RowKernelCase> cases = {
      RowsCase<uint8_t, 4>("MidRow4Tap8", MidRow4Through<uint8_t, &portableMid8>, "MidRow4Model",
                           MidRow4Model<uint8_t>),
      RowsCase<uint16_t, 4>("MidRow4Tap16", MidRow4Through<uint16_t, &portableMid16>, "MidRow4Model",
                            MidRow4Model<uint16_t>),
      RowsCase<uint8_t, 6>("MidRow6Tap8", MidRow6Through<uint8_t, &portableMid6_8>, "MidRow6Model",
                           MidRow6Model<uint8_t>),
      RowsCase<uint16_t, 6>("MidRow6Tap16", MidRow6Through<uint16_t, &portableMid6_16>, "MidRow6Model",
                            MidRow6Model<uint16_t>),
  };
  for (const Weights& w : kWeights) {
    cases.push_back(RowsCase<uint8_t, 2>(std::string("LerpRows8_") + w.name, LerpThrough<uint8_t, &portableLerp8>,
                                         "LerpModel", LerpModel<uint8_t>, w.a, w.b, w.inPlace));
    cases.push_back(RowsCase<uint16_t, 2>(std::string("LerpRows16_") + w.name,
                                          LerpThrough<uint16_t, &portableLerp16>, "LerpModel", LerpModel<uint16_t>,
                                          w.a, w.b, w.inPlace));
  }
  return cases;
}

// Variables for the same reason as the portable ones above: the Through templates take the address
// of a kernel pointer, not the kernel itself.
MidRow4TapKernel<uint8_t> mid8Sse41 = MidRow4Tap8Sse41;
MidRow4TapKernel<uint16_t> mid16Sse3 = MidRow4Tap16Sse3;

// Each SIMD midpoint is run twice, with a destination of its own and with the first row as
// destination; the suffix keeps the names of the two runs apart.
std::vector<RowKernelCase> VerticalKernelsSimdCases() {
  std::vector<RowKernelCase> cases;
  for (bool inPlace : {false, true}) {
    const std::string suffix = inPlace ? "_InPlace" : "";
    RowKernelCase bytes = RowsCase<uint8_t, 4>("MidRow4Tap8Sse41" + suffix, MidRow4Through<uint8_t, &mid8Sse41>,
                                               "MidRow4Tap8", MidRow4Through<uint8_t, &portableMid8>, 0, 0, inPlace);
    // Replaces the None from RowsCase with the instruction set the kernel needs.
    bytes.level = SimdLevel::Sse41;
    RowKernelCase words = RowsCase<uint16_t, 4>("MidRow4Tap16Sse3" + suffix, MidRow4Through<uint16_t, &mid16Sse3>,
                                                "AveragesMidRowModel", AveragesMidRowModel, 0, 0, inPlace);
    words.level = SimdLevel::Sse3;
    cases.push_back(bytes);
    cases.push_back(words);
  }
  return cases;
}

class VerticalKernelHarness : public testing::TestWithParam<RowKernelCase> {};

TEST_P(VerticalKernelHarness, MatchesModel) { CheckRowKernel(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Portable, VerticalKernelHarness, testing::ValuesIn(VerticalPortableCases()), RowKernelCaseName);
INSTANTIATE_TEST_SUITE_P(Simd, VerticalKernelHarness, testing::ValuesIn(VerticalKernelsSimdCases()), RowKernelCaseName);

TEST(VerticalKernelValues, MidpointsRoundWithSevenAndClamp) {
  const uint8_t zero[2] = {0, 0}, one[2] = {1, 255}, full[2] = {255, 255};
  uint8_t out[2];
  MidRow4Tap8(zero, one, one, zero, out, 2);
  EXPECT_EQ(out[0], 1);    // (18 + 7) >> 4
  EXPECT_EQ(out[1], 255);  // (4590 + 7) >> 4 = 287, clamped
  MidRow4Tap8(full, zero, zero, full, out, 2);
  EXPECT_EQ(out[0], 0);  // -503 >> 4, clamped
  const uint16_t a[1] = {0}, b[1] = {4095};
  uint16_t word[1];
  // (18 * 4095 + 7) >> 4 = 4607, clamped to twelve bits.
  MidRow4Tap16(a, b, b, a, word, 1);
  EXPECT_EQ(word[0], 4095);
  // Half of 4095 is 2047.5; the lerp cuts the fraction off.
  LerpRows16(b, 16384, a, 16384, word, 1);
  EXPECT_EQ(word[0], 2047);
  MidRow6Tap8(zero, zero, one, one, zero, zero, out, 1);
  EXPECT_EQ(out[0], 1);  // 38 >> 5
}

TEST(VerticalKernelValues, SimdMidpointsOfZeroOneOneZero) {
  // The rounded averages give 2 where 25 >> 4 gives 1; the 8-bit variant keeps the 1.
  if (ProcessorSupports(SimdLevel::Sse3)) {
    const std::vector<uint16_t> zero(17, 0), one(17, 1);
    // Filled with 9, which is no expected result, so a sample the kernel leaves unwritten fails
    // the comparison.
    std::vector<uint16_t> out(17, 9);
    MidRow4Tap16Sse3(zero.data(), one.data(), one.data(), zero.data(), out.data(), 17);
    EXPECT_EQ(out, std::vector<uint16_t>(17, 2)) << "the 16 of the block and the one after it";
  }
  if (ProcessorSupports(SimdLevel::Sse41)) {
    const std::vector<uint8_t> zero(17, 0), one(17, 1);
    std::vector<uint8_t> out(17, 9);
    MidRow4Tap8Sse41(zero.data(), one.data(), one.data(), zero.data(), out.data(), 17);
    EXPECT_EQ(out, std::vector<uint8_t>(17, 1));
  }
}

// 12-bit samples, uniform or mostly where the clamps act.
const InputDomain kTwelveBitNearTheClamps{0, 4095, {1, 2, 3, 7, 8, 2048, 4088, 4093, 4094}};

// Both midpoints round the same quotient of 16 differently. The variant's steps round up, so it
// lands on the portable value, as for equal rows, or one above it. Twelve-bit input cannot wrap
// its lanes: the largest value before the clamp is 4095 + 512 = 4607, the smallest -511.
TEST(VerticalKernelValues, MidRow4Tap16Sse3IsThePortableMidpointOrOneMore) {
  if (!ProcessorSupports(SimdLevel::Sse3)) GTEST_SKIP() << "the processor lacks SSE3";
  InputGenerator inputs(36);
  for (int round = 0; round < 24; ++round) {
    // The 24 lengths from 360 to 383 leave every possible remainder after blocks of 16.
    const int count = 360 + round;
    const InputMix mix = round % 2 ? InputMix::Extremes : InputMix::Random;
    std::array<std::vector<uint16_t>, 4> rows;
    for (auto& row : rows) {
      row.resize(size_t(count));
      inputs.Fill(row.data(), row.size(), 2, kTwelveBitNearTheClamps, mix);
    }
    std::vector<uint16_t> variant(static_cast<size_t>(count)), reference(static_cast<size_t>(count));
    MidRow4Tap16Sse3(rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data(), variant.data(), count);
    portable::MidRow4Tap16(rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data(), reference.data(), count);
    for (int i = 0; i < count; ++i) {
      // The samples are promoted to int, so a variant below the reference shows as a negative
      // difference and fails instead of wrapping.
      const int difference = variant[size_t(i)] - reference[size_t(i)];
      ASSERT_TRUE(difference == 0 || difference == 1)
          << "sample " << i << " of " << count << ": " << variant[size_t(i)] << " against " << reference[size_t(i)];
    }
  }
}

}  // namespace
