// The SAD, half-pel, average and edge-filter kernels of the codec: each portable kernel in the
// block-kernel harness against a model written from the rules, each SIMD form against its
// portable twin, and the rules' edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "codec/kernels/EdgeFilters.h"
#include "codec/kernels/HalfPelInterpolation.h"
#include "codec/kernels/SadKernels.h"
#include "codec/kernels/ZemlKernelTable.h"
#include "codec/kernels/simd/BlockKernelsSimd.h"
#include "codec/kernels/simd/SadKernelsSimd.h"
#include "codec_kernels/MotionSimdCases.h"
#include "common/BlockKernelHarness.h"

namespace {

using kernel_harness::Access;
using kernel_harness::BlockCallOf;
using kernel_harness::BlockContract;
using kernel_harness::BlockKernelCase;
using kernel_harness::BlockOperand;
using kernel_harness::HalfPelReference;
using kernel_harness::Scalar;
using kernel_harness::ValueDomain;

// ---- Models, written from the rules rather than the code.

enum class Shift { Full, Horizontal, Vertical, Diagonal };

// Works in int, so the sum of two 16-bit samples cannot overflow. An odd sum rounds up: 0 and 1
// give 1, 254 and 255 give 255.
int RoundedMean(int a, int b) { return (a + b + 1) >> 1; }

// The half-pel value at (r, c) of the reference at `origin`, rounding every half up.
template <typename T>
int ShiftedValue(Shift shift, const T* origin, int stride, int r, int c) {
  // Row and column may be -1, so the half-pel shifts need one readable row above the block and one
  // readable column to its left.
  auto at = [&](int row, int column) { return int(origin[row * stride + column]); };
  switch (shift) {
    case Shift::Full:
      return at(r, c);
    case Shift::Horizontal:
      return RoundedMean(at(r, c - 1), at(r, c));
    case Shift::Vertical:
      return RoundedMean(at(r - 1, c), at(r, c));
    case Shift::Diagonal:
      // Rounds twice, first within each row and then between the rows. For 0, 1 above and 0, 0
      // below, the row means are 1 and 0 and the result is 1, where a single rounding of the sum 1
      // over four samples would give 0.
      return RoundedMean(RoundedMean(at(r - 1, c - 1), at(r - 1, c)), RoundedMean(at(r, c - 1), at(r, c)));
  }
  // Each enumerator returns inside the switch; this line only gives the function a value on its
  // last path.
  return 0;
}

// The chroma value: the sum's distance from its centre divided by the number of samples and
// rounded half away from zero, back about 2048 and clamped.
int CentredChromaValue(Shift shift, const uint16_t* origin, int stride, int r, int c) {
  auto at = [&](int row, int column) { return int(origin[row * stride + column]); };
  int offset = 0;
  switch (shift) {
    case Shift::Full:
      // A copy returns before the centring and the clamp, so a word above 4095 passes through as
      // it is.
      return at(r, c);
    case Shift::Horizontal:
    case Shift::Vertical: {
      // Two samples at the centre add up to 4096. 2048 and 2049 lie 1 above it and give 2049; 2047
      // and 2048 lie 1 below it and give 2047, where RoundedMean would give 2048.
      const int distance = at(r, c) + (shift == Shift::Horizontal ? at(r, c - 1) : at(r - 1, c)) - 4096;
      // Integer division in C++ drops the fraction towards zero. The negative branch therefore
      // rounds the magnitude and puts the sign back, which keeps the rule symmetrical about the
      // centre.
      offset = distance >= 0 ? (distance + 1) / 2 : -((1 - distance) / 2);
      break;
    }
    case Shift::Diagonal: {
      // Four samples are summed and rounded once, unlike the two stages of ShiftedValue. Three
      // samples of 2048 with a 2050 lie 2 above 8192, and (2 + 2) / 4 = 1 gives 2049; with a 2049
      // the distance is 1, 3 / 4 is 0, and the value stays 2048.
      const int distance = at(r - 1, c - 1) + at(r - 1, c) + at(r, c - 1) + at(r, c) - 8192;
      offset = distance >= 0 ? (distance + 2) / 4 : -((2 - distance) / 4);
      break;
    }
  }
  // Samples of 0 to 4095 stay in range without the clamp: two of 4095 give an offset of 4095 / 2 =
  // 2047 and so 4095, two of 0 give -2048 and so 0. The clamp takes effect only for larger words.
  return std::clamp(offset + 2048, 0, 4095);
}

// Rows come before columns here, while the kernel names put the width first: Sad16x8 is matched by
// SadModel<8, 16>. The reference follows the stride, whereas the block is packed with rows of
// exactly Columns bytes.
template <int Rows, int Columns, Shift S>
uint32_t SadModel(const uint8_t* reference, const uint8_t* block, int stride) {
  uint32_t sum = 0;
  for (int r = 0; r < Rows; ++r) {
    for (int c = 0; c < Columns; ++c)
      sum += uint32_t(std::abs(block[r * Columns + c] - ShiftedValue(S, reference, stride, r, c)));
  }
  return sum;
}

// The narrowing cast loses nothing, because a rounded mean of bytes is at most 255.
template <Shift S>
void Predict16x16Model(const uint8_t* reference, uint8_t* destination, int stride, int destinationStride) {
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c)
      destination[r * destinationStride + c] = uint8_t(ShiftedValue(S, reference, stride, r, c));
  }
}

template <int Rows, int Columns, Shift S>
void InterpolateModel(const uint16_t* reference, uint16_t* destination, int stride, int destinationStride) {
  for (int r = 0; r < Rows; ++r) {
    for (int c = 0; c < Columns; ++c) {
      // Only the 4x4 size follows the centred chroma rule. 8x4 and 8x8 use the plain half-up
      // rounding, so testing one dimension alone would give the 8x4 kernels the wrong model.
      destination[r * destinationStride + c] =
          uint16_t(Rows == 4 && Columns == 4 ? CentredChromaValue(S, reference, stride, r, c)
                                             : ShiftedValue(S, reference, stride, r, c));
    }
  }
}

// Both sources are packed squares and only the destination has a stride. With Side 4, sample 6
// goes to row 1, column 2.
template <int Side>
void AverageModel(uint16_t* destination, const uint16_t* a, const uint16_t* b, int destinationStride) {
  for (int i = 0; i < Side * Side; ++i)
    destination[(i / Side) * destinationStride + i % Side] = uint16_t(RoundedMean(a[i], b[i]));
}

// The two predictions are averaged first, with the half rounded up, and the block is compared with
// that mean. The three inputs are packed 16x16 blocks.
uint32_t SadBiAverageModel(const uint8_t* block, const uint8_t* p1, const uint8_t* p2) {
  uint32_t sum = 0;
  for (int i = 0; i < 256; ++i) sum += uint32_t(std::abs(block[i] - RoundedMean(p1[i], p2[i])));
  return sum;
}

// floor((sumP - sumB) / 256), written without the shift.
int FloorDiv256(int value) { return value >= 0 ? value / 256 : -((-value + 255) / 256); }

// Here the block is the strided input and the prediction the packed one, the reverse of the other
// SADs.
uint32_t MeanRemovedModel(const uint8_t* block, const uint8_t* prediction, int stride) {
  int difference = 0;
  for (int i = 0; i < 256; ++i) difference += prediction[i] - block[(i / 16) * stride + i % 16];
  // The floor matters for negative sums: a difference of -1 gives a mean of -1, where plain
  // division would give 0 and change the SAD.
  const int mean = FloorDiv256(difference);
  uint32_t sum = 0;
  // The shifted block sample stays an int, so a value below 0 or above 255 is compared as it is
  // and neither wraps nor saturates.
  for (int i = 0; i < 256; ++i) sum += uint32_t(std::abs(block[(i / 16) * stride + i % 16] + mean - prediction[i]));
  return sum;
}

void RemoveMeanModel(uint8_t* a, const uint8_t* b) {
  int difference = 0;
  // The whole difference has to be summed before the loop that writes, since a is both an input
  // and the output.
  for (int i = 0; i < 256; ++i) difference += a[i] - b[i];
  // D / 256 rounded half up: floor((D + 128) / 256).
  const int mean = FloorDiv256(difference + 128);
  // The result wraps modulo 256 instead of saturating: a sample of 2 with a mean of 5 becomes 253.
  for (int i = 0; i < 256; ++i) a[i] = uint8_t((a[i] - mean) & 0xFF);
}

// Treats both inputs as one run of bytes, which serves a single row of 16 as well as a packed 8x8
// block of 64.
template <int Count>
uint32_t RunSadModel(const uint8_t* a, const uint8_t* b) {
  uint32_t sum = 0;
  for (int i = 0; i < Count; ++i) sum += uint32_t(std::abs(a[i] - b[i]));
  return sum;
}

// One filtered sample: s moved half way towards the mean of its two neighbours.
int Smoothed(int p, int s, int n) { return (s + ((p + n + 1) >> 1) + 1) >> 1; }

// The pointer addresses the first sample after the edge. Reach samples on each side are rewritten
// and one more on each side is only read. Vertical means that a step across the edge moves by a
// row.
template <int Lines, int Reach, bool Vertical>
void EdgeFilterModel(uint16_t* samples, int stride) {
  for (int line = 0; line < Lines; ++line) {
    auto at = [&](int i) -> uint16_t& { return Vertical ? samples[i * stride + line] : samples[line * stride + i]; };
    // Keeps the 2 * Reach + 2 unfiltered samples of the line. Each output depends on unfiltered
    // neighbours, so reading them back from the plane would mix in values already smoothed.
    std::vector<int> before;
    for (int i = -Reach - 1; i <= Reach; ++i) before.push_back(at(i));
    for (int i = -Reach; i < Reach; ++i) {
      // Turns a position relative to the edge into an index of the saved line. With Reach 3, i =
      // -3 maps to k = 1, whose neighbours are entries 0 and 2.
      const size_t k = size_t(i + Reach + 1);
      at(i) = uint16_t(Smoothed(before[k - 1], before[k], before[k + 1]));
    }
  }
}

// ---- Contracts.

const ValueDomain kBytes{0, 255, {1, 127, 128, 254}};
// The range of a 12-bit sample, with extra values next to both ends and around 2048, where the
// chroma rule changes direction.
const ValueDomain kSamples{0, 4095, {1, 2047, 2048, 2049, 4094}};
// The smallest stride still holds the 17 columns that a 16-wide half-pel read covers. 24 and 40
// are not multiples of 16, so successive rows start at different alignments.
const std::vector<int> kReferenceStrides{24, 40, 1920};

// The element size is in bytes: 1 for pixels, 2 for samples. The domain stays at its default for
// operands that are only written, and an operand is packed unless strided is set.
BlockOperand Operand(std::string name, Access access, int rows, int width, size_t element, ValueDomain domain = {},
                     bool strided = false) {
  BlockOperand operand;
  operand.name = std::move(name);
  operand.access = access;
  operand.rows = rows;
  operand.width = width;
  operand.element = element;
  operand.strided = strided;
  operand.domain = std::move(domain);
  return operand;
}

// Operands are listed in the order of the kernel's pointer parameters. Kernels without a stride
// parameter pass the single stride 0, so they still have one entry in the list.
BlockContract ContractOf(std::vector<BlockOperand> operands, std::vector<int> strides, int blocksPerTrial = 12) {
  BlockContract contract;
  contract.operands = std::move(operands);
  contract.strides = std::move(strides);
  contract.blocksPerTrial = blocksPerTrial;
  return contract;
}

BlockContract SadContract(int rows, int columns) {
  return ContractOf({HalfPelReference("reference", 1, rows, columns, kBytes),
                     Operand("block", Access::Read, rows, columns, 1, kBytes)},
                    kReferenceStrides);
}

// The destination lies in a plane of the reference's stride, or is contiguous (its stride then
// the scalar value, fixed at the block's width).
BlockContract ShiftedCopyContract(int rows, int columns, size_t element, const ValueDomain& domain, bool strided) {
  // The reference comes first and the destination second, as in the kernels' parameter lists.
  BlockContract contract = ContractOf({HalfPelReference("reference", element, rows, columns, domain),
                                       Operand("destination", Access::Write, rows, columns, element, {}, strided)},
                                      kReferenceStrides);
  // Minimum and maximum are equal, so the scalar value can only be the block width. The IntoBlock
  // cases pass it as the destination stride, which makes the rows adjoin.
  if (!strided) contract.value = ValueDomain{columns, columns, {}};
  return contract;
}

// A stride equal to the side packs the destination without gaps; the larger strides leave room
// between rows, where a write past the block's width would land.
BlockContract AverageContract(int side) {
  BlockContract contract = ContractOf(
      {Operand("destination", Access::Write, side, side, 2, {}, true),
       Operand("a", Access::Read, side, side, 2, kSamples), Operand("b", Access::Read, side, side, 2, kSamples)},
      {side, 16, 1920});
  return contract;
}

// Samples around an edge: `across` elements read across it (the edge after the first half),
// `lines` along it; only the middle `across - 2` are written.
BlockContract EdgeContract(int lines, int across, bool vertical) {
  // When the edge is horizontal, the samples across it are rows, so the two dimensions trade
  // places.
  BlockOperand samples = vertical ? Operand("samples", Access::ReadWrite, across, lines, 2, kSamples, true)
                                  : Operand("samples", Access::ReadWrite, lines, across, 2, kSamples, true);
  (vertical ? samples.originRow : samples.originColumn) = across / 2;
  // The first and last positions across the edge are read but must stay unchanged: with 8 across,
  // positions 1 to 6 are written. The captures are by value because the function outlives this
  // call.
  samples.touches = [vertical, across](int row, int column) {
    const int position = vertical ? row : column;
    return position > 0 && position < across - 1;
  };
  // The smallest stride, 16, still holds the widest row used here, the 10 samples across the left
  // edge of 8 lines.
  return ContractOf({samples}, {16, 24, 1920});
}

// Fills in no SIMD level and a null pointer, since a portable kernel needs no processor feature
// and is tested directly, not through its global pointer.
BlockKernelCase KernelCase(std::string variant, kernel_harness::BlockCall call, std::string reference,
                           kernel_harness::BlockCall referenceCall, BlockContract contract) {
  return {std::move(variant),       std::move(reference), SimdLevel::None, std::move(call),
          std::move(referenceCall), std::move(contract),  nullptr};
}

// Adds two cases for a kernel, one writing into a plane and one into a packed block. Kernel and
// model receive the same scalars in both, so a difference can only come from their arithmetic or
// addressing.
template <typename Kernel, typename Model>
void AddShiftedCopy(std::vector<BlockKernelCase>& cases, const std::string& name, Kernel kernel, Model model, int rows,
                    int columns, size_t element, const ValueDomain& domain) {
  const Scalar stride = Scalar::Stride;
  // Reference and destination share one stride here.
  cases.push_back(KernelCase(name + "IntoPlane", BlockCallOf(kernel, {stride, stride}), "HalfPelModel",
                             BlockCallOf(model, {stride, stride}),
                             ShiftedCopyContract(rows, columns, element, domain, true)));
  // The destination stride is the contract's fixed value, so it differs from the reference stride.
  // A kernel that used one stride for both would fail this case and pass the one above.
  cases.push_back(KernelCase(name + "IntoBlock", BlockCallOf(kernel, {stride, Scalar::Value}), "HalfPelModel",
                             BlockCallOf(model, {stride, Scalar::Value}),
                             ShiftedCopyContract(rows, columns, element, domain, false)));
}

std::vector<BlockKernelCase> MotionKernelCases() {
  std::vector<BlockKernelCase> cases;
  // The parameters are auto because the kernel and its model arrive as function pointers. Rows and
  // columns must repeat the template arguments of the model, since the contract sizes the buffers
  // from them.
  auto sad = [&cases](const char* name, auto kernel, auto model, int rows, int columns) {
    cases.push_back(
        KernelCase(name, BlockCallOf(kernel), "HalfPelSadModel", BlockCallOf(model), SadContract(rows, columns)));
  };
  sad("Sad8x8", portable::Sad8x8, SadModel<8, 8, Shift::Full>, 8, 8);
  sad("Sad8x8HalfH", portable::Sad8x8HalfH, SadModel<8, 8, Shift::Horizontal>, 8, 8);
  sad("Sad8x8HalfV", portable::Sad8x8HalfV, SadModel<8, 8, Shift::Vertical>, 8, 8);
  sad("Sad8x8HalfHV", portable::Sad8x8HalfHV, SadModel<8, 8, Shift::Diagonal>, 8, 8);
  // Sixteen wide and eight high, hence 8 rows by 16 columns in both places.
  sad("Sad16x8", portable::Sad16x8, SadModel<8, 16, Shift::Full>, 8, 16);
  sad("Sad16x8HalfH", portable::Sad16x8HalfH, SadModel<8, 16, Shift::Horizontal>, 8, 16);
  sad("Sad16x8HalfV", portable::Sad16x8HalfV, SadModel<8, 16, Shift::Vertical>, 8, 16);
  sad("Sad16x8HalfHV", portable::Sad16x8HalfHV, SadModel<8, 16, Shift::Diagonal>, 8, 16);
  sad("Sad16x16", portable::Sad16x16, SadModel<16, 16, Shift::Full>, 16, 16);
  sad("Sad16x16HalfH", portable::Sad16x16HalfH, SadModel<16, 16, Shift::Horizontal>, 16, 16);
  sad("Sad16x16HalfV", portable::Sad16x16HalfV, SadModel<16, 16, Shift::Vertical>, 16, 16);
  sad("Sad16x16HalfHV", portable::Sad16x16HalfHV, SadModel<16, 16, Shift::Diagonal>, 16, 16);

  // Element size 1 selects bytes; the interpolators that follow use 2 for 16-bit samples.
  AddShiftedCopy(cases, "Pred16x16Copy", portable::Pred16x16Copy, Predict16x16Model<Shift::Full>, 16, 16, 1, kBytes);
  AddShiftedCopy(cases, "Pred16x16HalfH", portable::Pred16x16HalfH, Predict16x16Model<Shift::Horizontal>, 16, 16, 1,
                 kBytes);
  AddShiftedCopy(cases, "Pred16x16HalfV", portable::Pred16x16HalfV, Predict16x16Model<Shift::Vertical>, 16, 16, 1,
                 kBytes);
  AddShiftedCopy(cases, "Pred16x16HalfHV", portable::Pred16x16HalfHV, Predict16x16Model<Shift::Diagonal>, 16, 16, 1,
                 kBytes);
  AddShiftedCopy(cases, "Interp8x8Copy", portable::Interp8x8Copy, InterpolateModel<8, 8, Shift::Full>, 8, 8, 2,
                 kSamples);
  AddShiftedCopy(cases, "Interp8x8HalfH", portable::Interp8x8HalfH, InterpolateModel<8, 8, Shift::Horizontal>, 8, 8, 2,
                 kSamples);
  AddShiftedCopy(cases, "Interp8x8HalfV", portable::Interp8x8HalfV, InterpolateModel<8, 8, Shift::Vertical>, 8, 8, 2,
                 kSamples);
  AddShiftedCopy(cases, "Interp8x8HalfHV", portable::Interp8x8HalfHV, InterpolateModel<8, 8, Shift::Diagonal>, 8, 8, 2,
                 kSamples);
  // Four rows of eight columns. Swapping the two numbers would describe a different block.
  AddShiftedCopy(cases, "Interp8x4Copy", portable::Interp8x4Copy, InterpolateModel<4, 8, Shift::Full>, 4, 8, 2,
                 kSamples);
  AddShiftedCopy(cases, "Interp8x4HalfH", portable::Interp8x4HalfH, InterpolateModel<4, 8, Shift::Horizontal>, 4, 8, 2,
                 kSamples);
  AddShiftedCopy(cases, "Interp8x4HalfV", portable::Interp8x4HalfV, InterpolateModel<4, 8, Shift::Vertical>, 4, 8, 2,
                 kSamples);
  AddShiftedCopy(cases, "Interp8x4HalfHV", portable::Interp8x4HalfHV, InterpolateModel<4, 8, Shift::Diagonal>, 4, 8, 2,
                 kSamples);
  // With both dimensions 4, InterpolateModel switches to the centred chroma rule. The expected
  // values differ from those of the larger sizes only where a rounding tie or the clamp is
  // involved, or where the diagonal rounds once instead of twice.
  AddShiftedCopy(cases, "Interp4x4Copy", portable::Interp4x4Copy, InterpolateModel<4, 4, Shift::Full>, 4, 4, 2,
                 kSamples);
  AddShiftedCopy(cases, "Interp4x4HalfH", portable::Interp4x4HalfH, InterpolateModel<4, 4, Shift::Horizontal>, 4, 4, 2,
                 kSamples);
  AddShiftedCopy(cases, "Interp4x4HalfV", portable::Interp4x4HalfV, InterpolateModel<4, 4, Shift::Vertical>, 4, 4, 2,
                 kSamples);
  AddShiftedCopy(cases, "Interp4x4HalfHV", portable::Interp4x4HalfHV, InterpolateModel<4, 4, Shift::Diagonal>, 4, 4, 2,
                 kSamples);

  cases.push_back(KernelCase("AverageBlock8x8", BlockCallOf(portable::AverageBlock8x8), "RoundedMeanModel",
                             BlockCallOf(AverageModel<8>), AverageContract(8)));
  cases.push_back(KernelCase("AverageBlock4x4", BlockCallOf(portable::AverageBlock4x4), "RoundedMeanModel",
                             BlockCallOf(AverageModel<4>), AverageContract(4)));
  cases.push_back(KernelCase(
      "SadBiAvg16x16", BlockCallOf(portable::SadBiAvg16x16), "SadBiAverageModel", BlockCallOf(SadBiAverageModel),
      ContractOf({Operand("block", Access::Read, 16, 16, 1, kBytes), Operand("p1", Access::Read, 16, 16, 1, kBytes),
                  Operand("p2", Access::Read, 16, 16, 1, kBytes)},
                 {0})));
  // The block has a stride of its own and the prediction does not, matching MeanRemovedModel. A
  // stride of 16 is the packed case.
  cases.push_back(KernelCase("SadMeanRemoved16x16", BlockCallOf(portable::SadMeanRemoved16x16), "FlooredMeanModel",
                             BlockCallOf(MeanRemovedModel),
                             ContractOf({Operand("block", Access::Read, 16, 16, 1, kBytes, true),
                                         Operand("prediction", Access::Read, 16, 16, 1, kBytes)},
                                        {16, 40, 1920})));
  // a is marked ReadWrite because the kernel takes its input from the buffer that it overwrites.
  BlockContract removeMean = ContractOf(
      {Operand("a", Access::ReadWrite, 16, 16, 1, kBytes), Operand("b", Access::Read, 16, 16, 1, kBytes)}, {0});
  cases.push_back(KernelCase("RemoveMeanDiff16x16", BlockCallOf(portable::RemoveMeanDiff16x16), "HalfUpMeanModel",
                             BlockCallOf(RemoveMeanModel), removeMean));
  cases.push_back(KernelCase(
      "SadRow16", BlockCallOf(portable::SadRow16), "RunSadModel", BlockCallOf(RunSadModel<16>),
      ContractOf({Operand("a", Access::Read, 1, 16, 1, kBytes), Operand("b", Access::Read, 1, 16, 1, kBytes)}, {0})));
  cases.push_back(KernelCase(
      "SadContiguous8x8", BlockCallOf(portable::SadContiguous8x8), "RunSadModel", BlockCallOf(RunSadModel<64>),
      ContractOf({Operand("a", Access::Read, 8, 8, 1, kBytes), Operand("b", Access::Read, 8, 8, 1, kBytes)}, {0})));
  // The last template argument of the model and the contract must agree on the direction, and the
  // size across is 2 * Reach + 2: Reach 3 needs 8 samples.
  cases.push_back(KernelCase("FilterTopEdge4", BlockCallOf(portable::FilterTopEdge4), "SmoothAcrossModel",
                             BlockCallOf(EdgeFilterModel<4, 3, true>), EdgeContract(4, 8, true)));
  // This filter reaches one sample further than the two for 4 lines: Reach 4 reads 10 samples
  // across the edge and rewrites 8.
  cases.push_back(KernelCase("FilterLeftEdge8", BlockCallOf(portable::FilterLeftEdge8), "SmoothAcrossModel",
                             BlockCallOf(EdgeFilterModel<8, 4, false>), EdgeContract(8, 10, false)));
  cases.push_back(KernelCase("FilterLeftEdge4", BlockCallOf(portable::FilterLeftEdge4), "SmoothAcrossModel",
                             BlockCallOf(EdgeFilterModel<4, 3, false>), EdgeContract(4, 8, false)));
  return cases;
}

// Plane strides that are multiples of 16, each wider than a 16-wide reference
// row with its left column. The diagonal kinds, which reach furthest, also run
// at the widest plane's stride.
const std::vector<int> kSimdStrides{32, 48, 1920};
constexpr int kWidestPlaneStride = 8192;
// Fewer blocks per trial than the portable cases: there are three times as many
// variants, and the misaligned trials still place the reference at every column
// offset.
constexpr int kSimdBlocksPerTrial = 3;

}  // namespace

namespace motion_simd_cases {

// Pairs each SIMD kernel with the portable one of the same job, which takes the place of the
// model. Together with the portable cases above, agreement here ties the SIMD forms to the written
// rules. The function lies outside the unnamed namespace, so other translation units can link to
// it.
std::vector<BlockKernelCase> MotionSimdKernelCases() {
  std::vector<BlockKernelCase> cases;
  // The untyped pointer is the address of the global kernel pointer to which the variant belongs,
  // not the address of the kernel.
  auto twin = [&cases](const char *variant, auto kernel, SimdLevel level, const char *reference, auto portable,
                       const void *pointer, BlockContract contract, std::initializer_list<Scalar> scalars) {
    // Replaces whatever strides the contract came with, so a caller may leave its list empty.
    contract.strides = kSimdStrides;
    // Searches the whole name because a suffix follows the kind, as in Sad8x8HalfHV_SSE2.
    if (std::string(variant).find("HalfHV") != std::string::npos) contract.strides.push_back(kWidestPlaneStride);
    contract.blocksPerTrial = kSimdBlocksPerTrial;
    cases.push_back({variant, reference, level, BlockCallOf(kernel, scalars), BlockCallOf(portable, scalars),
                     std::move(contract), pointer});
  };
  // An initializer_list is only a view. The arrays behind these three live as long as the named
  // variables, so the calls below can keep passing them.
  const std::initializer_list<Scalar> stride{Scalar::Stride};
  const std::initializer_list<Scalar> twoStrides{Scalar::Stride, Scalar::Stride};
  const std::initializer_list<Scalar> intoBlock{Scalar::Stride, Scalar::Value};
// One argument yields the label, the SIMD function, the portable twin and the global pointer.
// Sad8x8 with SSE becomes "Sad8x8_SSE", Sad8x8_SSE, portable::Sad8x8 and &Sad8x8.
#define MOTION_SAD_TWIN(name, level, suffix, rows, columns) \
  twin(#name "_" #suffix, name##_##suffix, level, #name, portable::name, &name, SadContract(rows, columns), stride)
  MOTION_SAD_TWIN(Sad8x8, SimdLevel::Sse, SSE, 8, 8);
  MOTION_SAD_TWIN(Sad8x8HalfH, SimdLevel::Sse, SSE, 8, 8);
  MOTION_SAD_TWIN(Sad8x8HalfV, SimdLevel::Sse, SSE, 8, 8);
  MOTION_SAD_TWIN(Sad8x8HalfHV, SimdLevel::Sse, SSE, 8, 8);
  // The 8x8 SADs have two SIMD forms behind one global pointer, and each form gets a case of its
  // own.
  MOTION_SAD_TWIN(Sad8x8, SimdLevel::Sse2, SSE2, 8, 8);
  MOTION_SAD_TWIN(Sad8x8HalfH, SimdLevel::Sse2, SSE2, 8, 8);
  MOTION_SAD_TWIN(Sad8x8HalfV, SimdLevel::Sse2, SSE2, 8, 8);
  MOTION_SAD_TWIN(Sad8x8HalfHV, SimdLevel::Sse2, SSE2, 8, 8);
  MOTION_SAD_TWIN(Sad16x8, SimdLevel::Sse2, SSE2, 8, 16);
  MOTION_SAD_TWIN(Sad16x8HalfH, SimdLevel::Sse2, SSE2, 8, 16);
  MOTION_SAD_TWIN(Sad16x8HalfV, SimdLevel::Sse2, SSE2, 8, 16);
  MOTION_SAD_TWIN(Sad16x8HalfHV, SimdLevel::Sse2, SSE2, 8, 16);
  MOTION_SAD_TWIN(Sad16x16, SimdLevel::Sse2, SSE2, 16, 16);
  MOTION_SAD_TWIN(Sad16x16HalfH, SimdLevel::Sse2, SSE2, 16, 16);
  MOTION_SAD_TWIN(Sad16x16HalfV, SimdLevel::Sse2, SSE2, 16, 16);
  MOTION_SAD_TWIN(Sad16x16HalfHV, SimdLevel::Sse2, SSE2, 16, 16);
  MOTION_SAD_TWIN(Sad16x8, SimdLevel::Sse3, SSE3, 8, 16);
  MOTION_SAD_TWIN(Sad16x8HalfH, SimdLevel::Sse3, SSE3, 8, 16);
  MOTION_SAD_TWIN(Sad16x8HalfV, SimdLevel::Sse3, SSE3, 8, 16);
  MOTION_SAD_TWIN(Sad16x8HalfHV, SimdLevel::Sse3, SSE3, 8, 16);
  MOTION_SAD_TWIN(Sad16x16, SimdLevel::Sse3, SSE3, 16, 16);
  MOTION_SAD_TWIN(Sad16x16HalfH, SimdLevel::Sse3, SSE3, 16, 16);
  MOTION_SAD_TWIN(Sad16x16HalfV, SimdLevel::Sse3, SSE3, 16, 16);
  MOTION_SAD_TWIN(Sad16x16HalfHV, SimdLevel::Sse3, SSE3, 16, 16);
#undef MOTION_SAD_TWIN
  // Each prediction into a plane and into a contiguous block.
#define MOTION_PRED_TWIN(name, level, suffix)                                               \
  twin(#name "_" #suffix, name##_##suffix, level, #name, portable::name, &name,             \
       ShiftedCopyContract(16, 16, 1, kBytes, true), twoStrides);                           \
  twin(#name "_" #suffix, name##_##suffix, level, #name "IntoBlock", portable::name, &name, \
       ShiftedCopyContract(16, 16, 1, kBytes, false), intoBlock)
  // Both cases of a kernel carry the same variant label; the reference label, with or without
  // IntoBlock, tells them apart.
  MOTION_PRED_TWIN(Pred16x16Copy, SimdLevel::Sse2, SSE2);
  MOTION_PRED_TWIN(Pred16x16HalfH, SimdLevel::Sse2, SSE2);
  MOTION_PRED_TWIN(Pred16x16HalfV, SimdLevel::Sse2, SSE2);
  MOTION_PRED_TWIN(Pred16x16HalfHV, SimdLevel::Sse2, SSE2);
  MOTION_PRED_TWIN(Pred16x16Copy, SimdLevel::Sse3, SSE3);
  MOTION_PRED_TWIN(Pred16x16HalfH, SimdLevel::Sse3, SSE3);
  MOTION_PRED_TWIN(Pred16x16HalfV, SimdLevel::Sse3, SSE3);
  MOTION_PRED_TWIN(Pred16x16HalfHV, SimdLevel::Sse3, SSE3);
#undef MOTION_PRED_TWIN
  // The 12-bit interpolators on every 16-bit word: the unsigned word averages are the portable
  // ones there too.
  const ValueDomain words{0, 65535, {4094, 4095, 32767, 32768, 65534}};
// The level is fixed because the interpolators in this list have SSE2 forms only.
#define MOTION_INTERP_TWIN(name, rows, columns)                                                             \
  twin(#name "_SSE2", name##_SSE2, SimdLevel::Sse2, #name, portable::name, &name,                          \
       ShiftedCopyContract(rows, columns, 2, words, true), twoStrides);                                    \
  twin(#name "_SSE2", name##_SSE2, SimdLevel::Sse2, #name "IntoBlock", portable::name, &name,              \
       ShiftedCopyContract(rows, columns, 2, words, false), intoBlock)
  // Words above 4095 lie outside the domain of the model cases. For them the test shows only that
  // the two forms agree.
  MOTION_INTERP_TWIN(Interp8x8Copy, 8, 8);
  MOTION_INTERP_TWIN(Interp8x8HalfH, 8, 8);
  MOTION_INTERP_TWIN(Interp8x8HalfV, 8, 8);
  MOTION_INTERP_TWIN(Interp8x8HalfHV, 8, 8);
  MOTION_INTERP_TWIN(Interp4x4Copy, 4, 4);
  MOTION_INTERP_TWIN(Interp4x4HalfH, 4, 4);
  MOTION_INTERP_TWIN(Interp4x4HalfV, 4, 4);
  MOTION_INTERP_TWIN(Interp4x4HalfHV, 4, 4);
#undef MOTION_INTERP_TWIN
  // The edge filters on every 16-bit word.
  auto edgeOfWords = [&words](int lines, int across, bool vertical) {
    // Keeps the geometry and the touched positions of the portable edge cases and widens only the
    // values. The contract has a single operand, so index 0 is the samples.
    BlockContract contract = EdgeContract(lines, across, vertical);
    contract.operands[0].domain = words;
    return contract;
  };
  twin("FilterTopEdge4_SSE2", FilterTopEdge4_SSE2, SimdLevel::Sse2, "FilterTopEdge4", portable::FilterTopEdge4,
       &FilterTopEdge4, edgeOfWords(4, 8, true), stride);
  twin("FilterLeftEdge8_SSE2", FilterLeftEdge8_SSE2, SimdLevel::Sse2, "FilterLeftEdge8", portable::FilterLeftEdge8,
       &FilterLeftEdge8, edgeOfWords(8, 10, false), stride);
  // The one filter here that needs SSE4.1; the other two need SSE2.
  twin("FilterLeftEdge4_SSE41", FilterLeftEdge4_SSE41, SimdLevel::Sse41, "FilterLeftEdge4", portable::FilterLeftEdge4,
       &FilterLeftEdge4, edgeOfWords(4, 8, false), stride);
  // The stride list is empty because twin supplies its own. Only the block uses the stride; the
  // prediction is packed.
  twin("SadMeanRemoved16x16_AVX2", SadMeanRemoved16x16_AVX2, SimdLevel::Avx2, "SadMeanRemoved16x16",
       portable::SadMeanRemoved16x16, &SadMeanRemoved16x16,
       ContractOf({Operand("block", Access::Read, 16, 16, 1, kBytes, true),
                   Operand("prediction", Access::Read, 16, 16, 1, kBytes)},
                  {}),
       stride);
  return cases;
}

}  // namespace motion_simd_cases

namespace {

class MotionKernel : public testing::TestWithParam<BlockKernelCase> {};
TEST_P(MotionKernel, MatchesItsModel) { kernel_harness::CheckBlockKernel(GetParam()); }
// googletest requires parameter names to be unique within a suite, so a new case must differ from
// the others in whatever BlockKernelCaseName builds the name from.
INSTANTIATE_TEST_SUITE_P(CodecKernels, MotionKernel, testing::ValuesIn(MotionKernelCases()),
                         kernel_harness::BlockKernelCaseName);

class SimdMotionKernel : public testing::TestWithParam<BlockKernelCase> {};
// The check is the same as for the portable kernels. What differs is the case: its reference is a
// portable kernel, and it carries a SIMD level and a pointer.
TEST_P(SimdMotionKernel, MatchesItsPortableTwin) { kernel_harness::CheckBlockKernel(GetParam()); }
INSTANTIATE_TEST_SUITE_P(CodecKernels, SimdMotionKernel, testing::ValuesIn(motion_simd_cases::MotionSimdKernelCases()),
                         kernel_harness::BlockKernelCaseName);

// Every pointer of the family starts at its portable kernel.
TEST(MotionKernelPointers, StartAtThePortableKernels) {
  // A sample of the pointers. It holds only while nothing in this process has redirected them, so
  // a test that installs other kernels must restore them or run in a child process.
  EXPECT_EQ(Sad8x8HalfHV, portable::Sad8x8HalfHV);
  EXPECT_EQ(Sad16x16, portable::Sad16x16);
  EXPECT_EQ(Pred16x16HalfV, portable::Pred16x16HalfV);
  EXPECT_EQ(SadBiAvg16x16, portable::SadBiAvg16x16);
  EXPECT_EQ(SadMeanRemoved16x16, portable::SadMeanRemoved16x16);
  EXPECT_EQ(RemoveMeanDiff16x16, portable::RemoveMeanDiff16x16);
  EXPECT_EQ(SadRow16, portable::SadRow16);
  EXPECT_EQ(SadContiguous8x8, portable::SadContiguous8x8);
  EXPECT_EQ(Interp4x4HalfH, portable::Interp4x4HalfH);
  EXPECT_EQ(Interp8x4HalfHV, portable::Interp8x4HalfHV);
  EXPECT_EQ(AverageBlock4x4, portable::AverageBlock4x4);
  EXPECT_EQ(FilterTopEdge4, portable::FilterTopEdge4);
  EXPECT_EQ(FilterLeftEdge8, portable::FilterLeftEdge8);
  EXPECT_EQ(FilterLeftEdge4, portable::FilterLeftEdge4);
}

// ---- The rules' edge cases: one output sample from the four samples it may read.

enum class Family { Bytes16x16, Samples8x8, Chroma4x4 };

// The four inputs are named by their place relative to the output sample. Those that a shift does
// not read may hold anything; the 9s in the first rows would disturb the result if a horizontal
// kernel looked at the row above.
struct HalfPelEdgeCase {
  const char* what;
  Family family;
  Shift shift;
  int aboveLeft, above, left, current;
  int expected;
};

// The pair 2047 and 2048 separates the two rules: chroma gives 2047, away from the centre, while
// the 8x8 rule gives 2048. The last row puts unlike values around the current sample, so a copy
// that read a neighbour would show.
const HalfPelEdgeCase kHalfPelEdgeCases[] = {
    {"8-bit horizontal of 0 and 1 rounds up", Family::Bytes16x16, Shift::Horizontal, 9, 9, 0, 1, 1},
    {"8-bit horizontal of 254 and 255", Family::Bytes16x16, Shift::Horizontal, 9, 9, 254, 255, 255},
    {"8-bit diagonal rounds in two stages", Family::Bytes16x16, Shift::Diagonal, 0, 1, 0, 0, 1},
    {"8-bit diagonal at the top of the range", Family::Bytes16x16, Shift::Diagonal, 255, 255, 255, 255, 255},
    {"12-bit 8x8 horizontal of 2047 and 2048 rounds up", Family::Samples8x8, Shift::Horizontal, 0, 0, 2047, 2048, 2048},
    {"12-bit 8x8 vertical of 4094 and 4095", Family::Samples8x8, Shift::Vertical, 0, 4094, 0, 4095, 4095},
    {"chroma horizontal of 2048 and 2049 rounds away from the centre", Family::Chroma4x4, Shift::Horizontal, 0, 0, 2048,
     2049, 2049},
    {"chroma horizontal of 2047 and 2048 rounds away from the centre", Family::Chroma4x4, Shift::Horizontal, 0, 0, 2047,
     2048, 2047},
    {"chroma vertical of 2047 and 2048", Family::Chroma4x4, Shift::Vertical, 0, 2047, 0, 2048, 2047},
    {"chroma horizontal of 4095 and 4095", Family::Chroma4x4, Shift::Horizontal, 0, 0, 4095, 4095, 4095},
    {"chroma horizontal of 0 and 0", Family::Chroma4x4, Shift::Horizontal, 0, 0, 0, 0, 0},
    {"chroma diagonal of three 2048 and 2050", Family::Chroma4x4, Shift::Diagonal, 2048, 2048, 2048, 2050, 2049},
    {"chroma diagonal of three 2048 and 2049", Family::Chroma4x4, Shift::Diagonal, 2048, 2048, 2048, 2049, 2048},
    {"chroma diagonal of three 2048 and 2046", Family::Chroma4x4, Shift::Diagonal, 2048, 2048, 2048, 2046, 2047},
    {"chroma copy", Family::Chroma4x4, Shift::Full, 1, 2, 3, 4000, 4000},
};

// The first output sample of the family's kernel of that shift, on a reference whose row above
// holds `above` (and `aboveLeft` left of the block) and whose rows below hold `current` (and
// `left` left of the block).
int FirstSampleOf(const HalfPelEdgeCase& c) {
  // The stride covers the left column and 16 output columns. Of the 18 rows, one lies above the
  // block and 16 belong to it.
  constexpr int kStride = 24;
  std::vector<int> area(size_t(kStride) * 18);
  for (int r = 0; r < 18; ++r) {
    for (int col = 0; col < kStride; ++col) {
      const bool top = r == 0;
      const bool leftColumn = col == 0;
      // Only row 0 and column 0 differ from the rest, so the four values meet at the first output
      // sample alone. Samples further right or down see other combinations and are not examined.
      area[size_t(r * kStride + col)] = top ? (leftColumn ? c.aboveLeft : c.above) : (leftColumn ? c.left : c.current);
    }
  }
  // Row 1, column 1: the first place with a neighbour above and a neighbour to the left.
  const int origin = kStride + 1;
  // The enumerator serves as an index, so the kernel arrays below must keep the order full,
  // horizontal, vertical, diagonal.
  const int kind = int(c.shift);
  if (c.family == Family::Bytes16x16) {
    // Taken from the global pointers and not from the portable namespace, so this exercises
    // whichever kernels are installed in the process.
    const Predict16x16Kernel kernels[] = {Pred16x16Copy, Pred16x16HalfH, Pred16x16HalfV, Pred16x16HalfHV};
    // Narrows the ints to bytes, so the 8-bit cases must keep their values at or below 255.
    std::vector<uint8_t> reference(area.begin(), area.end());
    uint8_t out[256];
    kernels[kind](reference.data() + origin, out, kStride, 16);
    return out[0];
  }
  const InterpolateKernel kernels8x8[] = {Interp8x8Copy, Interp8x8HalfH, Interp8x8HalfV, Interp8x8HalfHV};
  const InterpolateKernel kernels4x4[] = {Interp4x4Copy, Interp4x4HalfH, Interp4x4HalfV, Interp4x4HalfHV};
  std::vector<uint16_t> reference(area.begin(), area.end());
  // Sized for an 8x8 block at stride 8. The 4x4 kernels get the same stride and reach no further
  // than index 3 * 8 + 3 = 27.
  uint16_t out[64];
  (c.family == Family::Samples8x8 ? kernels8x8 : kernels4x4)[kind](reference.data() + origin, out, kStride, 8);
  return out[0];
}

TEST(HalfPelKernels, EdgeCasesOfTheRounding) {
  // The description is printed on a failure, and the loop goes on to the remaining cases.
  for (const HalfPelEdgeCase& c : kHalfPelEdgeCases) EXPECT_EQ(FirstSampleOf(c), c.expected) << c.what;
}

TEST(SadKernels, ABlockAgainstItselfAtFullPelIsZero) {
  // Seventeen rows: one above the origin for the kernels that read upwards, and 16 for the block.
  std::array<uint8_t, 40 * 17> plane{};
  // Horizontal neighbours differ by 37 modulo 256, so they are never equal and a half-pel shift
  // has to change the samples.
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t(i * 37 + 11);
  const uint8_t* origin = plane.data() + 40 + 1;
  std::array<uint8_t, 256> block{};
  // Packs the strided rows, because the SAD kernels read the block with no gap between its rows.
  for (int r = 0; r < 16; ++r) std::copy_n(origin + r * 40, 16, block.data() + r * 16);
  EXPECT_EQ(Sad16x16(origin, block.data(), 40), 0u);
  std::array<uint8_t, 64> small{};
  for (int r = 0; r < 8; ++r) std::copy_n(origin + r * 40, 8, small.data() + r * 8);
  EXPECT_EQ(Sad8x8(origin, small.data(), 40), 0u);
  // The counterpart of the zeros above: the same block at half a pel must not match, which a
  // kernel that always returned 0 would fail.
  EXPECT_GT(Sad8x8HalfH(origin, small.data(), 40), 0u);
}

TEST(SadKernels, MeanRemovalCancelsAConstantOffset) {
  std::array<uint8_t, 256> block{};
  std::array<uint8_t, 256> raised{};
  for (size_t i = 0; i < block.size(); ++i) {
    // Stays at or below 199, so adding 5 or 3 cannot wrap a byte and the offset really is
    // constant.
    block[i] = uint8_t(i % 200);
    raised[i] = uint8_t(block[i] + 5);
  }
  // The differences add up to 5 * 256 = 1280, the mean is 5, and the raised block cancels exactly.
  EXPECT_EQ(SadMeanRemoved16x16(block.data(), raised.data(), 16), 0u);
  // The plain SAD keeps the offset, 5 for each of the 256 pixels. The strided reference comes
  // first here, whereas SadMeanRemoved16x16 takes the strided block first.
  EXPECT_EQ(Sad16x16(raised.data(), block.data(), 16), 5u * 256u);
  // a = b + 3 everywhere becomes b.
  std::array<uint8_t, 256> a{};
  for (size_t i = 0; i < block.size(); ++i) a[i] = uint8_t(block[i] + 3);
  // The sum is 3 * 256 = 768, and (768 + 128) / 256 rounds down to 3, which is taken off each
  // pixel of a in place.
  RemoveMeanDiff16x16(a.data(), block.data());
  EXPECT_EQ(a, block);
}

}  // namespace
