// Every block kernel of the codec in the block-kernel harness: each portable kernel against a
// model written from its rules, each SIMD form against its portable twin or a model of its
// own arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "codec/kernels/BlockReconstruction.h"
#include "codec/kernels/BlockStatistics.h"
#include "codec/kernels/BlockTransfers.h"
#include "codec/kernels/CodecCpuProbe.h"
#include "codec/kernels/Dequantize.h"
#include "codec/kernels/HalfPelInterpolation.h"
#include "codec/kernels/Quantize.h"
#include "codec/kernels/Transform8x8.h"
#include "codec/kernels/ZemlKernelTable.h"
#include "codec/kernels/simd/BlockKernelsSimd.h"
#include "codec/kernels/simd/Transform8x8Simd.h"
#include "codec_kernels/MotionSimdCases.h"
#include "codec_kernels/TransformModels.h"
#include "common/BlockKernelHarness.h"

namespace {

using namespace kernel_harness;
namespace models = transform_models;

// ---- Models, written from the rules rather than the code.

using Values = std::array<int32_t, 64>;

template <typename T>
Values ReadBlock(const T* block, int stride) {
  Values values;
  for (int i = 0; i < 64; ++i) values[size_t(i)] = block[(i / 8) * stride + i % 8];
  return values;
}

int ActivityOf(const Values& x) {
  int64_t sum = 0;
  for (int32_t value : x) sum += value >> 4;
  int64_t squares = 0;
  for (int32_t value : x) squares += (sum - 4 * value) * (sum - 4 * value);
  return int((((squares + 32) >> 6) + 2048) >> 12) + 1;
}

// The sum of squares is a 32-bit sum that wraps.
int EnergyOf(const Values& x) {
  int64_t sum = 0;
  for (int32_t value : x) sum += int64_t(value) * value;
  return int32_t(uint32_t(uint64_t(sum))) >> 8;
}

int ActivityModel(const int16_t* block) { return ActivityOf(ReadBlock(block, 8)); }

int VarianceModel(const uint16_t* block, int stride) {
  Values x = ReadBlock(block, stride);
  for (int32_t& value : x) value = int16_t(value);
  return ActivityOf(x);
}

void CopyStridedModel(const uint16_t* source, int16_t* destination, int stride) {
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) destination[8 * r + c] = int16_t(source[r * stride + c]);
  }
}

int GatherModel(const uint16_t* source, int16_t* destination, int stride) {
  CopyStridedModel(source, destination, stride);
  return ActivityOf(ReadBlock(destination, 8));
}

void SubtractModel(const int16_t* block, const uint16_t* strided, int16_t* destination, int stride) {
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) destination[8 * r + c] = int16_t(block[8 * r + c] - strided[r * stride + c]);
  }
}

int ResidualEnergyModel(const int16_t* block, const uint16_t* prediction, int16_t* destination, int stride) {
  SubtractModel(block, prediction, destination, stride);
  return EnergyOf(ReadBlock(destination, 8));
}

int EnergyModel(const int16_t* block) { return EnergyOf(ReadBlock(block, 8)); }

// Row k of the pair: rows 0-7 of A, then 8-15 of B.
int16_t PairRow(const int16_t* a, const int16_t* b, int row, int column) {
  return row < 8 ? a[8 * row + column] : b[8 * (row - 8) + column];
}

// Destination row r: the first four rows take the even lines of each field, the last four the
// odd; within each four, A's upper and lower half, then B's.
void FieldLineDiffModel(int16_t* destination, const int16_t* a, const int16_t* b) {
  for (int r = 0; r < 8; ++r) {
    const int line = (r % 2) * 4 + r / 4 + ((r % 4) / 2) * 8;
    for (int c = 0; c < 8; ++c) {
      destination[8 * r + c] = int16_t(PairRow(a, b, line, c) - PairRow(a, b, line + 2, c));
    }
  }
}

// Destination row r: line pair r / 2 of A (even r) or B (odd r).
void FrameLineDiffModel(int16_t* destination, const int16_t* a, const int16_t* b) {
  for (int r = 0; r < 8; ++r) {
    const int line = (r / 2) * 2 + (r % 2) * 8;
    for (int c = 0; c < 8; ++c) {
      destination[8 * r + c] = int16_t(PairRow(a, b, line, c) - PairRow(a, b, line + 1, c));
    }
  }
}

int PreferFieldTransformModel(const int16_t* a, const int16_t* b) {
  int16_t field[64];
  int16_t frame[64];
  FieldLineDiffModel(field, a, b);
  FrameLineDiffModel(frame, a, b);
  return EnergyOf(ReadBlock(field, 8)) + 256 < EnergyOf(ReadBlock(frame, 8)) ? 1 : 0;
}

int PreferFieldMotionModel(const uint8_t* block) {
  auto rowSad = [block](int i, int j) {
    int sum = 0;
    for (int c = 0; c < 16; ++c) sum += std::abs(block[16 * i + c] - block[16 * j + c]);
    return sum;
  };
  int field = 0;
  int frame = 0;
  for (int i : {0, 4, 8, 12, 1, 5, 9, 13}) field += rowSad(i, i + 2);
  for (int i = 0; i < 16; i += 2) frame += rowSad(i, i + 1);
  return field < frame ? 1 : 0;
}

uint64_t SumOfSquaresModel(const uint16_t* values, int count) {
  uint64_t sum = 0;
  for (int i = 0; i < count; ++i) sum += uint64_t(values[i]) * values[i];
  return sum;
}

uint64_t SumOfSquaredDiffsModel(const int16_t* a, const int16_t* b, int count) {
  uint64_t sum = 0;
  for (int i = 0; i < count; ++i) {
    const int64_t difference = int16_t(a[i] - b[i]);
    sum += uint64_t(difference * difference);
  }
  return sum;
}

void ClearModel(int16_t* block) {
  for (int i = 0; i < 64; ++i) block[i] = 0;
}

void CopyModel(int16_t* destination, const int16_t* source) {
  for (int i = 0; i < 64; ++i) destination[i] = source[i];
}

uint16_t Clamp12(int value) { return uint16_t(std::clamp(value, 0, 4095)); }

void PutModel(const int16_t* block, uint16_t* plane, int stride) {
  for (int i = 0; i < 64; ++i) plane[(i / 8) * stride + i % 8] = Clamp12(block[i]);
}

void AddModel(uint16_t* plane, const int16_t* block, int stride) {
  for (int i = 0; i < 64; ++i) {
    uint16_t& sample = plane[(i / 8) * stride + i % 8];
    sample = Clamp12(int16_t(uint16_t(sample + uint16_t(block[i]))));
  }
}

template <int Rows, int Columns>
void PackModel(const uint16_t* source, uint8_t* destination, int stride) {
  for (int r = 0; r < Rows; ++r) {
    for (int c = 0; c < Columns; ++c) {
      destination[r * Columns + c] = uint8_t(std::min((source[r * stride + c] + 8) / 16, 255));
    }
  }
}

void MaxModel(uint16_t* destination, const uint16_t* a, const uint16_t* b) {
  for (int i = 0; i < 64; ++i) destination[i] = a[i] > b[i] ? a[i] : b[i];
}

void BorderedModel(uint16_t* destination, const uint16_t* block, int stride) {
  for (int r = -1; r < 9; ++r) {
    for (int c = -1; c < 9; ++c) destination[(r + 1) * 10 + c + 1] = block[r * stride + c];
  }
}

void InverseModel(const int16_t* coefficients, int16_t* out) { models::Inverse(coefficients, out); }
void InverseLowModel(const int16_t* coefficients, int16_t* out) { models::InverseLow(coefficients, out); }

template <void (*Transform)(const int16_t*, int16_t*), void (*Output)(const int16_t*, uint16_t*, int)>
void InverseThenPut(const int16_t* block, uint16_t* plane, int stride) {
  int16_t samples[64];
  Transform(block, samples);
  Output(samples, plane, stride);
}

template <void (*Transform)(const int16_t*, int16_t*)>
void InverseThenAdd(const int16_t* block, uint16_t* plane, int stride) {
  int16_t samples[64];
  Transform(block, samples);
  AddModel(plane, samples, stride);
}

void DcThenPut(int16_t dc, uint16_t* plane, int stride) {
  int16_t samples[64];
  models::InverseDc(dc, samples);
  PutModel(samples, plane, stride);
}

void DcThenAdd(int16_t dc, uint16_t* plane, int stride) {
  int16_t samples[64];
  models::InverseDc(dc, samples);
  AddModel(plane, samples, stride);
}

bool InLowCorner(int row, int column) { return row < 4 && column < 4; }

void DequantizeModel(const int16_t* levels, const int16_t* table, int16_t* output) {
  for (int i = 0; i < 64; ++i) output[i] = int16_t(levels[i] * table[i]);
}

void DequantizeLowModel(const int16_t* levels, const int16_t* table, int16_t* output) {
  for (int i = 0; i < 64; ++i) {
    if (InLowCorner(i / 8, i % 8)) output[i] = int16_t(levels[i] * table[i]);
  }
}

// ---- Inputs.

const ValueDomain kSamples{0, 4095, {1, 15, 16, 2048, 4094}};
const ValueDomain kResiduals{-4095, 4095, {-1, 0, 1, -16, 16}};
const ValueDomain kWords{0, 65535, {4095, 4096, 32767, 32768}};
const ValueDomain kSignedWords{-32768, 32767, {-4096, -1, 0, 1, 4095, 4096}};
const ValueDomain kCoefficients{-25876, 25876, {-1, 0, 1}};
// Every 16-bit coefficient word, with the values where the inverses' sums leave 16 bits.
const ValueDomain kCoefficientWords{-32768,
                                    32767,
                                    {-32767, -16385, -16384, -8193, -1, 0, 1, 8192, 16383, 16384, 32766}};
const ValueDomain kSteps{0, 32767, {1, 2}};
const ValueDomain kBytes{0, 255, {1, 127, 128, 254}};

// The coefficients of real blocks: samples or residuals through the forward transform, kept
// to the low corner when asked.
void DrawTransformedBlocks(std::vector<int32_t>& values, InputMix mix, uint32_t seed, bool lowCorner) {
  std::mt19937 random(seed);
  const bool residual = random() % 2 == 0;
  std::uniform_int_distribution<int> sample(residual ? -4095 : 0, 4095);
  int16_t block[64];
  for (int16_t& value : block) {
    // Extremes: the ends of the range, which give the largest coefficients.
    value = int16_t(mix == InputMix::Random ? sample(random) : random() % 2 ? 4095 : residual ? -4095 : 0);
  }
  int16_t coefficients[64];
  models::Forward(block, 8, coefficients);
  for (int i = 0; i < 64; ++i) values[size_t(i)] = lowCorner && !InLowCorner(i / 8, i % 8) ? 0 : coefficients[i];
}

BlockOperand Block(std::string name, Access access, ValueDomain domain = {}, size_t element = 2) {
  BlockOperand operand;
  operand.name = std::move(name);
  operand.access = access;
  operand.element = element;
  operand.domain = std::move(domain);
  return operand;
}

BlockOperand Sized(BlockOperand operand, int rows, int width) {
  operand.rows = rows;
  operand.width = width;
  return operand;
}

BlockOperand StridedBlock(std::string name, Access access, ValueDomain domain = {}, size_t element = 2) {
  BlockOperand operand = Block(std::move(name), access, std::move(domain), element);
  operand.strided = true;
  return operand;
}

BlockOperand LowCornerOnly(BlockOperand operand) {
  operand.touches = InLowCorner;
  return operand;
}

BlockOperand RealCoefficients(std::string name, bool lowCorner) {
  BlockOperand operand = Block(std::move(name), Access::Read);
  operand.draw = [lowCorner](std::vector<int32_t>& values, InputMix mix, uint32_t seed) {
    DrawTransformedBlocks(values, mix, seed, lowCorner);
  };
  return operand;
}

const std::vector<int> kTransformStrides{8, 16};
const std::vector<int> kPlaneStrides{8, 16, 960, 1920};

BlockContract Contract(std::vector<BlockOperand> operands, std::vector<int> strides = {0}) {
  BlockContract contract;
  contract.operands = std::move(operands);
  contract.strides = std::move(strides);
  return contract;
}

BlockContract WithInPlace(BlockContract contract, size_t output, size_t input) {
  contract.inPlace.push_back({output, input});
  return contract;
}

BlockContract WithValue(BlockContract contract, ValueDomain value) {
  contract.value = std::move(value);
  return contract;
}

BlockContract WithCounts(BlockContract contract, std::vector<int> counts, int blocksPerTrial) {
  contract.counts = std::move(counts);
  contract.blocksPerTrial = blocksPerTrial;
  return contract;
}

BlockKernelCase Case(std::string variant, BlockCall call, std::string reference, BlockCall referenceCall,
                     BlockContract contract, SimdLevel level = SimdLevel::None, const void* pointer = nullptr) {
  return {std::move(variant),       std::move(reference), level,  std::move(call),
          std::move(referenceCall), std::move(contract),  pointer};
}

// ---- Contracts by shape.

BlockContract Measure(ValueDomain domain) { return Contract({Block("block", Access::Read, std::move(domain))}); }

BlockContract StridedToBlock(ValueDomain domain) {
  return Contract({StridedBlock("source", Access::Read, std::move(domain)), Block("destination", Access::Write)},
                  kPlaneStrides);
}

BlockContract Subtraction(ValueDomain block, ValueDomain prediction) {
  return Contract(
      {Block("block", Access::Read, std::move(block)), StridedBlock("prediction", Access::Read, std::move(prediction)),
       Block("destination", Access::Write)},
      kPlaneStrides);
}

BlockContract PairToBlock(ValueDomain domain) {
  return Contract(
      {Block("destination", Access::Write), Block("a", Access::Read, domain), Block("b", Access::Read, domain)});
}

BlockContract Runs(std::vector<BlockOperand> operands) {
  for (BlockOperand& operand : operands) operand = Sized(std::move(operand), 1, kCountWide);
  return WithCounts(Contract(std::move(operands)), CountsPastBlock(8), 3);
}

BlockContract Packing(int rows, int columns) {
  return Contract({Sized(StridedBlock("source", Access::Read, {0, 65535, {7, 8, 4087, 4088, 4095}}), rows, columns),
                   Sized(Block("destination", Access::Write, {}, 1), rows, columns)},
                  {16, 32, 1920, 3840});
}

BlockContract Bordered() {
  BlockOperand area = Sized(StridedBlock("area", Access::Read, kWords), 10, 10);
  area.originRow = 1;
  area.originColumn = 1;
  return Contract({Sized(Block("destination", Access::Write), 10, 10), area}, {16, 1920});
}

BlockContract BlockKernelsForward() {
  return WithInPlace(
      Contract({StridedBlock("source", Access::Read, kResiduals), Block("out", Access::Write)}, {8, 16, 1920}), 1, 0);
}

BlockContract BlockKernelsInverse(BlockOperand coefficients) {
  return WithInPlace(Contract({std::move(coefficients), Block("out", Access::Write)}), 1, 0);
}

// Inputs where a difference is rare: many more blocks per trial.
BlockContract ManyBlocks(BlockContract contract) {
  contract.blocksPerTrial = 400;
  return contract;
}

BlockContract BlockKernelsInverseDc() {
  return WithValue(Contract({Block("out", Access::Write)}),
                   {INT32_MIN, INT32_MAX, {-3, -2, -1, 0, 1, 2, 32767, 32768, 98305, -32768, 65535}});
}

BlockContract OnePass(int taps, bool shifted) {
  BlockOperand source = Sized(StridedBlock("source", Access::Read, kSignedWords), 8, 1);
  if (taps < 8) source.touches = [taps](int row, int) { return row < taps; };
  BlockContract contract = Contract({source, Sized(Block("out", Access::Write), 1, 8)}, {1, 8, 16});
  return shifted ? WithValue(contract, {0, 15, {0, 1, 2}}) : contract;
}

BlockContract Reconstruction(BlockOperand block, Access plane) {
  return Contract({std::move(block), StridedBlock("plane", plane, kSamples)}, kPlaneStrides);
}

BlockContract DcReconstruction(Access plane) {
  return WithValue(Contract({StridedBlock("plane", plane, kSamples)}, kPlaneStrides),
                   {-32768, 32767, {-3, 0, 2, 16380}});
}

BlockContract Dequantization(bool lowCorner) {
  BlockContract contract = Contract({Block("levels", Access::Read, kSignedWords), Block("table", Access::Read, kSteps),
                                     Block("output", Access::Write)});
  if (lowCorner) {
    for (BlockOperand& operand : contract.operands) operand = LowCornerOnly(std::move(operand));
  }
  return contract;
}

// ---- The cases.

std::vector<BlockKernelCase> PortableCases() {
  const Scalar count = Scalar::Count;
  const Scalar value = Scalar::Value;
  const Scalar stride = Scalar::Stride;
  return {
      Case("BlockActivity8x8", BlockCallOf(portable::BlockActivity8x8), "ActivityModel", BlockCallOf(ActivityModel),
           Measure(kResiduals)),
      Case("BlockVariance8x8", BlockCallOf(portable::BlockVariance8x8), "ActivityModel", BlockCallOf(VarianceModel),
           Contract({StridedBlock("block", Access::Read, kSamples)}, kPlaneStrides)),
      Case("GatherActivity8x8", BlockCallOf(portable::GatherActivity8x8), "CopyAndActivityModel",
           BlockCallOf(GatherModel), StridedToBlock(kSamples)),
      Case("CopyStridedBlock8x8", BlockCallOf(portable::CopyStridedBlock8x8), "CopyModel",
           BlockCallOf(CopyStridedModel), StridedToBlock(kWords)),
      Case("ResidualEnergy8x8", BlockCallOf(portable::ResidualEnergy8x8), "SubtractAndEnergyModel",
           BlockCallOf(ResidualEnergyModel), Subtraction(kSamples, kSamples)),
      Case("SubtractStridedBlock8x8", BlockCallOf(portable::SubtractStridedBlock8x8), "WrappingSubtractModel",
           BlockCallOf(SubtractModel), Subtraction(kSignedWords, kWords)),
      Case("BlockEnergy8x8", BlockCallOf(portable::BlockEnergy8x8), "EnergyModel", BlockCallOf(EnergyModel),
           Measure(kResiduals)),
      Case("PreferFieldTransform", BlockCallOf(portable::PreferFieldTransform), "FieldEnergyModel",
           BlockCallOf(PreferFieldTransformModel),
           Contract({Block("a", Access::Read, kResiduals), Block("b", Access::Read, kResiduals)})),
      Case("FieldLineDiff8x8", BlockCallOf(portable::FieldLineDiff8x8), "FieldLinesModel",
           BlockCallOf(FieldLineDiffModel), PairToBlock(kSignedWords)),
      Case("FrameLineDiff8x8", BlockCallOf(portable::FrameLineDiff8x8), "FrameLinesModel",
           BlockCallOf(FrameLineDiffModel), PairToBlock(kSignedWords)),
      Case("PreferFieldMotion16x16", BlockCallOf(portable::PreferFieldMotion16x16), "RowPairSadModel",
           BlockCallOf(PreferFieldMotionModel), Contract({Sized(Block("block", Access::Read, kBytes, 1), 16, 16)})),
      Case("SumOfSquares", BlockCallOf(portable::SumOfSquares, {count}), "SquaresModel",
           BlockCallOf(SumOfSquaresModel, {count}), Runs({Block("values", Access::Read, kWords)})),
      Case("SumOfSquaredDiffs", BlockCallOf(portable::SumOfSquaredDiffs, {count}), "SquaredDiffsModel",
           BlockCallOf(SumOfSquaredDiffsModel, {count}),
           Runs({Block("a", Access::Read, kSignedWords), Block("b", Access::Read, kSignedWords)})),
      Case("ClearBlock8x8", BlockCallOf(portable::ClearBlock8x8), "ClearModel", BlockCallOf(ClearModel),
           Contract({Block("block", Access::Write)})),
      Case("CopyBlock8x8", BlockCallOf(portable::CopyBlock8x8), "CopyModel", BlockCallOf(CopyModel),
           Contract({Block("destination", Access::Write), Block("source", Access::Read, kSignedWords)})),
      Case("PutBlockClip8x8", BlockCallOf(portable::PutBlockClip8x8), "ClampModel", BlockCallOf(PutModel),
           Contract({Block("block", Access::Read, kSignedWords), StridedBlock("plane", Access::Write)}, kPlaneStrides)),
      Case("AddBlockClip8x8", BlockCallOf(portable::AddBlockClip8x8), "WrapThenClampModel", BlockCallOf(AddModel),
           Contract({StridedBlock("plane", Access::ReadWrite, kSamples), Block("block", Access::Read, kSignedWords)},
                    kPlaneStrides)),
      Case("Pack16x16To8Bit", BlockCallOf(portable::Pack16x16To8Bit), "RoundingNarrowModel",
           BlockCallOf(PackModel<16, 16>), Packing(16, 16)),
      Case("Pack16x8To8Bit", BlockCallOf(portable::Pack16x8To8Bit), "RoundingNarrowModel",
           BlockCallOf(PackModel<8, 16>), Packing(8, 16)),
      Case("Pack8x8To8Bit", BlockCallOf(portable::Pack8x8To8Bit), "RoundingNarrowModel", BlockCallOf(PackModel<8, 8>),
           Packing(8, 8)),
      Case("MaxBlock8x8", BlockCallOf(portable::MaxBlock8x8), "MaxModel", BlockCallOf(MaxModel),
           Contract({Block("destination", Access::Write), Block("a", Access::Read, kWords),
                     Block("b", Access::Read, kWords)})),
      Case("CopyBorderedBlock10x10", BlockCallOf(portable::CopyBorderedBlock10x10), "BorderedModel",
           BlockCallOf(BorderedModel), Bordered()),
      Case("ForwardTransform8x8", BlockCallOf(portable::ForwardTransform8x8), "ForwardModel",
           BlockCallOf(models::Forward), BlockKernelsForward()),
      Case("InverseTransform8x8", BlockCallOf(portable::InverseTransform8x8), "InverseModel", BlockCallOf(InverseModel),
           BlockKernelsInverse(Block("coefficients", Access::Read, kCoefficients))),
      Case("InverseTransformLow8x8", BlockCallOf(portable::InverseTransformLow8x8), "LowInverseModel",
           BlockCallOf(InverseLowModel), BlockKernelsInverse(LowCornerOnly(Block("coefficients", Access::Read, kCoefficients)))),
      Case("InverseTransformDc8x8", BlockCallOf(portable::InverseTransformDc8x8, {value}), "DcModel",
           BlockCallOf(models::InverseDc, {value}), BlockKernelsInverseDc()),
      Case("ForwardTransform8", BlockCallOf(portable::ForwardTransform8), "ForwardPassModel",
           BlockCallOf(models::ForwardPass), OnePass(8, false)),
      Case("InverseTransform8", BlockCallOf(portable::InverseTransform8, {stride, value}), "InversePassModel",
           BlockCallOf(models::InversePass, {stride, value}), OnePass(8, true)),
      Case("InverseTransformLow8", BlockCallOf(portable::InverseTransformLow8, {stride, value}), "LowInversePassModel",
           BlockCallOf(models::InverseLowPass, {stride, value}), OnePass(4, true)),
      Case("InversePut8x8", BlockCallOf(portable::InversePut8x8), "InverseThenClampModel",
           BlockCallOf(InverseThenPut<InverseModel, PutModel>),
           Reconstruction(Block("block", Access::Read, kCoefficients), Access::Write)),
      Case("InverseLowPut8x8", BlockCallOf(portable::InverseLowPut8x8), "LowInverseThenClampModel",
           BlockCallOf(InverseThenPut<InverseLowModel, PutModel>),
           Reconstruction(LowCornerOnly(Block("block", Access::Read, kCoefficients)), Access::Write)),
      Case("InverseDcPut8x8", BlockCallOf(portable::InverseDcPut8x8, {value, stride}), "DcThenClampModel",
           BlockCallOf(DcThenPut, {value, stride}), DcReconstruction(Access::Write)),
      Case("InverseAdd8x8", BlockCallOf(portable::InverseAdd8x8), "InverseThenAddModel",
           BlockCallOf(InverseThenAdd<InverseModel>),
           Reconstruction(Block("block", Access::Read, kCoefficients), Access::ReadWrite)),
      Case("InverseLowAdd8x8", BlockCallOf(portable::InverseLowAdd8x8), "LowInverseThenAddModel",
           BlockCallOf(InverseThenAdd<InverseLowModel>),
           Reconstruction(LowCornerOnly(Block("block", Access::Read, kCoefficients)), Access::ReadWrite)),
      Case("InverseDcAdd8x8", BlockCallOf(portable::InverseDcAdd8x8, {value, stride}), "DcThenAddModel",
           BlockCallOf(DcThenAdd, {value, stride}), DcReconstruction(Access::ReadWrite)),
      Case("DequantizeBlock8x8", BlockCallOf(portable::DequantizeBlock8x8), "ProductModel",
           BlockCallOf(DequantizeModel), Dequantization(false)),
      Case("DequantizeBlockLow8x8", BlockCallOf(portable::DequantizeBlockLow8x8), "CornerProductModel",
           BlockCallOf(DequantizeLowModel), Dequantization(true)),
  };
}

// Quantised levels as blocks hold them: mostly zero, a few non-zero words at random places,
// often only in the low corner or at the DC, and every 16-bit value among them.
BlockOperand SparseLevels() {
  BlockOperand operand = Block("levels", Access::Read);
  operand.draw = [](std::vector<int32_t>& values, InputMix mix, uint32_t seed) {
    std::mt19937 random(seed);
    std::fill(values.begin(), values.end(), 0);
    const int shape = int(random() % 4);  // empty, DC only, low corner, anywhere
    const int count = shape == 0 ? 0 : shape == 1 ? 1 : 1 + int(random() % 6);
    for (int k = 0; k < count; ++k) {
      const int position = shape == 1 ? 0 : shape == 2 ? int(random() % 4) * 8 + int(random() % 4) : int(random() % 64);
      const int32_t value = mix == InputMix::Random ? int32_t(random() % 65536) - 32768 : random() % 2 ? -32768 : 32767;
      values[size_t(position)] = value == 0 ? 1 : value;
    }
  };
  return operand;
}

// Plane strides of the reconstruction twins: multiples of 16 bytes up to 8192, and one that is
// not a multiple of 16 bytes.
const std::vector<int> kSimdPlaneStrides{8, 16, 24, 960, 4096};

// The twins of the reconstruction kernels hold on every 16-bit word, not only the codec's ranges.
std::vector<BlockKernelCase> ReconstructionSimdCases() {
  const SimdLevel sse2 = SimdLevel::Sse2;
  const SimdLevel avx2 = SimdLevel::Avx2;
  const BlockContract add = Contract(
      {StridedBlock("plane", Access::ReadWrite, kWords), Block("block", Access::Read, kSignedWords)}, kSimdPlaneStrides);
  const BlockContract subtraction =
      Contract({Block("block", Access::Read, kSignedWords), StridedBlock("prediction", Access::Read, kWords),
                Block("destination", Access::Write)},
               kSimdPlaneStrides);
  auto dequantization = [](bool lowCorner) {
    BlockContract contract = Dequantization(lowCorner);
    contract.operands[1].domain = kSignedWords;
    return contract;
  };
  const BlockContract quantization =
      Contract({Block("coefficients", Access::Read, kCoefficients),
                Sized(Block("table", Access::Read, {0, 32767, {0, 1, 25876, 25877}}), 16, 8),
                Block("levels", Access::Write), Block("accumulator", Access::ReadWrite, kWords)});
  auto packing = [](int rows, int columns) {
    BlockContract contract = Packing(rows, columns);
    contract.strides = {16, 24, 32, 1920, 4096};
    // Also the top words, where x + 8 leaves 16 bits.
    contract.operands[0].domain.edges = {7, 8, 4087, 4088, 4095, 65527, 65528, 65535};
    return contract;
  };
  std::vector<BlockKernelCase> cases{
      Case("ClearBlock8x8_SSE2", BlockCallOf(ClearBlock8x8_SSE2), "ClearBlock8x8", BlockCallOf(portable::ClearBlock8x8),
           Contract({Block("block", Access::Write)}), sse2, &ClearBlock8x8),
      Case("CopyBlock8x8_SSE2", BlockCallOf(CopyBlock8x8_SSE2), "CopyBlock8x8", BlockCallOf(portable::CopyBlock8x8),
           Contract({Block("destination", Access::Write), Block("source", Access::Read, kSignedWords)}), sse2,
           &CopyBlock8x8),
      Case("AddBlockClip8x8_SSE2", BlockCallOf(AddBlockClip8x8_SSE2), "AddBlockClip8x8",
           BlockCallOf(portable::AddBlockClip8x8), add, sse2, &AddBlockClip8x8),
      Case("AddBlockClip8x8_AVX2", BlockCallOf(AddBlockClip8x8_AVX2), "AddBlockClip8x8",
           BlockCallOf(portable::AddBlockClip8x8), add, avx2, &AddBlockClip8x8),
      Case("PutBlockClip8x8_AVX2", BlockCallOf(PutBlockClip8x8_AVX2), "PutBlockClip8x8",
           BlockCallOf(portable::PutBlockClip8x8),
           Contract({Block("block", Access::Read, kSignedWords), StridedBlock("plane", Access::Write)},
                    kSimdPlaneStrides),
           avx2, &PutBlockClip8x8),
      Case("CopyStridedBlock8x8_AVX2", BlockCallOf(CopyStridedBlock8x8_AVX2), "CopyStridedBlock8x8",
           BlockCallOf(portable::CopyStridedBlock8x8),
           Contract({StridedBlock("source", Access::Read, kWords), Block("destination", Access::Write)},
                    kSimdPlaneStrides),
           avx2, &CopyStridedBlock8x8),
      Case("SubtractStridedBlock8x8_AVX2", BlockCallOf(SubtractStridedBlock8x8_AVX2), "SubtractStridedBlock8x8",
           BlockCallOf(portable::SubtractStridedBlock8x8),
           subtraction,
           avx2, &SubtractStridedBlock8x8),
      Case("BlockEnergy8x8_AVX2", BlockCallOf(BlockEnergy8x8_AVX2), "BlockEnergy8x8",
           BlockCallOf(portable::BlockEnergy8x8), Measure(kSignedWords), avx2, &BlockEnergy8x8),
      Case("ResidualEnergy8x8_AVX2", BlockCallOf(ResidualEnergy8x8_AVX2), "ResidualEnergy8x8",
           BlockCallOf(portable::ResidualEnergy8x8),
           subtraction,
           avx2, &ResidualEnergy8x8),
      // The activity measures hold on the samples and residuals the codec passes, not on every word.
      Case("BlockActivity8x8_AVX2", BlockCallOf(BlockActivity8x8_AVX2), "BlockActivity8x8",
           BlockCallOf(portable::BlockActivity8x8), ManyBlocks(Measure(kResiduals)), avx2, &BlockActivity8x8),
      Case("BlockActivity8x8_AVX2", BlockCallOf(BlockActivity8x8_AVX2), "BlockActivity8x8OfSamples",
           BlockCallOf(portable::BlockActivity8x8), Measure(kSamples), avx2, &BlockActivity8x8),
      Case("GatherActivity8x8_AVX2", BlockCallOf(GatherActivity8x8_AVX2), "GatherActivity8x8",
           BlockCallOf(portable::GatherActivity8x8),
           Contract({StridedBlock("source", Access::Read, kSamples), Block("destination", Access::Write)},
                    kSimdPlaneStrides),
           avx2, &GatherActivity8x8),
      Case("PreferFieldMotion16x16_SSE2", BlockCallOf(PreferFieldMotion16x16_SSE2), "PreferFieldMotion16x16",
           BlockCallOf(portable::PreferFieldMotion16x16),
           Contract({Sized(Block("block", Access::Read, kBytes, 1), 16, 16)}), sse2, &PreferFieldMotion16x16),
      Case("QuantizeBlock8x8_SSSE3", BlockCallOf(QuantizeBlock8x8_SSSE3), "QuantizeBlock8x8",
           BlockCallOf(portable::QuantizeBlock8x8),
           Contract({Block("coefficients", Access::Read, kCoefficients),
                     Block("thresholds", Access::Read, {0, 65535, {0, 1, 25876, 25877, 32768}}),
                     Block("scales", Access::Read, kSteps), Block("levels", Access::Write)}),
           SimdLevel::Ssse3, &QuantizeBlock8x8),
      Case("ClassifyQuantBlock8x8_SSSE3", BlockCallOf(ClassifyQuantBlock8x8_SSSE3), "ClassifyQuantBlock8x8",
           BlockCallOf(portable::ClassifyQuantBlock8x8),
           Contract({SparseLevels(), Block("accumulator", Access::ReadWrite, kWords)}), SimdLevel::Ssse3,
           &ClassifyQuantBlock8x8),
      Case("QuantizeAndClassify8x8_SSSE3", BlockCallOf(QuantizeAndClassify8x8_SSSE3), "QuantizeAndClassify8x8",
           BlockCallOf(portable::QuantizeAndClassify8x8), quantization, SimdLevel::Ssse3, &QuantizeAndClassify8x8),
      Case("QuantizeAndClassify8x8_AVX2", BlockCallOf(QuantizeAndClassify8x8_AVX2), "QuantizeAndClassify8x8",
           BlockCallOf(portable::QuantizeAndClassify8x8), quantization, avx2, &QuantizeAndClassify8x8),
      Case("FieldLineDiff8x8_SSE2", BlockCallOf(FieldLineDiff8x8_SSE2), "FieldLineDiff8x8",
           BlockCallOf(portable::FieldLineDiff8x8), PairToBlock(kSignedWords), sse2, &FieldLineDiff8x8),
      Case("FrameLineDiff8x8_SSE2", BlockCallOf(FrameLineDiff8x8_SSE2), "FrameLineDiff8x8",
           BlockCallOf(portable::FrameLineDiff8x8), PairToBlock(kSignedWords), sse2, &FrameLineDiff8x8),
      Case("OrBlock8x8_SSE2", BlockCallOf(OrBlock8x8_SSE2), "OrBlock8x8", BlockCallOf(portable::OrBlock8x8),
           Contract({Block("block", Access::Read, kSignedWords), Block("accumulator", Access::ReadWrite, kWords)}), sse2,
           &OrBlock8x8),
      Case("DequantizeBlock8x8_SSE2", BlockCallOf(DequantizeBlock8x8_SSE2), "DequantizeBlock8x8",
           BlockCallOf(portable::DequantizeBlock8x8), dequantization(false), sse2, &DequantizeBlock8x8),
      Case("DequantizeBlock8x8_AVX2", BlockCallOf(DequantizeBlock8x8_AVX2), "DequantizeBlock8x8",
           BlockCallOf(portable::DequantizeBlock8x8), dequantization(false), avx2, &DequantizeBlock8x8),
      Case("DequantizeBlockLow8x8_SSE2", BlockCallOf(DequantizeBlockLow8x8_SSE2), "DequantizeBlockLow8x8",
           BlockCallOf(portable::DequantizeBlockLow8x8), dequantization(true), sse2, &DequantizeBlockLow8x8),
      Case("DequantizeBlockLow8x8_AVX2", BlockCallOf(DequantizeBlockLow8x8_AVX2), "DequantizeBlockLow8x8",
           BlockCallOf(portable::DequantizeBlockLow8x8), dequantization(true), avx2, &DequantizeBlockLow8x8),
  };
  const struct {
    const char* name;
    PackTo8BitKernel portableForm;
    PackTo8BitKernel sse2Form;
    PackTo8BitKernel avx2Form;
    const PackTo8BitKernel* pointer;
    int rows;
    int columns;
  } packers[] = {
      {"Pack16x16To8Bit", portable::Pack16x16To8Bit, Pack16x16To8Bit_SSE2, Pack16x16To8Bit_AVX2, &Pack16x16To8Bit, 16, 16},
      {"Pack16x8To8Bit", portable::Pack16x8To8Bit, Pack16x8To8Bit_SSE2, Pack16x8To8Bit_AVX2, &Pack16x8To8Bit, 8, 16},
      {"Pack8x8To8Bit", portable::Pack8x8To8Bit, Pack8x8To8Bit_SSE2, Pack8x8To8Bit_AVX2, &Pack8x8To8Bit, 8, 8},
  };
  for (const auto& packer : packers) {
    for (const auto& [level, form] : {std::pair{sse2, packer.sse2Form}, std::pair{avx2, packer.avx2Form}}) {
      cases.push_back(Case(std::string(packer.name) + "_" + SimdLevelName(level), BlockCallOf(form), packer.name,
                           BlockCallOf(packer.portableForm), packing(packer.rows, packer.columns), level,
                           packer.pointer));
    }
  }
  return cases;
}

std::vector<BlockKernelCase> SimdCases() {
  const SimdLevel ssse3 = SimdLevel::Ssse3;
  return {
      Case("ForwardTransform8x8_SSSE3", BlockCallOf(ForwardTransform8x8_SSSE3), "ForwardTransform8x8",
           BlockCallOf(portable::ForwardTransform8x8), BlockKernelsForward(), ssse3, &ForwardTransform8x8),
      // Any block of 16-bit words: the portable results themselves.
      Case("InverseTransform8x8_SSSE3", BlockCallOf(InverseTransform8x8_SSSE3), "InverseTransform8x8",
           BlockCallOf(portable::InverseTransform8x8),
           ManyBlocks(BlockKernelsInverse(Block("coefficients", Access::Read, kCoefficientWords))), ssse3, &InverseTransform8x8),
      Case("InverseTransformLow8x8_SSSE3", BlockCallOf(InverseTransformLow8x8_SSSE3), "InverseTransformLow8x8",
           BlockCallOf(portable::InverseTransformLow8x8),
           ManyBlocks(BlockKernelsInverse(LowCornerOnly(Block("coefficients", Access::Read, kCoefficientWords)))), ssse3,
           &InverseTransformLow8x8),
      // The coefficients of real blocks: the portable results themselves.
      Case("InverseTransform8x8_SSSE3", BlockCallOf(InverseTransform8x8_SSSE3), "InverseTransform8x8OfRealBlocks",
           BlockCallOf(portable::InverseTransform8x8), BlockKernelsInverse(RealCoefficients("coefficients", false)), ssse3,
           &InverseTransform8x8),
      Case("InverseTransformLow8x8_SSSE3", BlockCallOf(InverseTransformLow8x8_SSSE3),
           "InverseTransformLow8x8OfRealBlocks", BlockCallOf(portable::InverseTransformLow8x8),
           BlockKernelsInverse(LowCornerOnly(RealCoefficients("coefficients", true))), ssse3, &InverseTransformLow8x8),
  };
}

class PortableBlockKernel : public testing::TestWithParam<BlockKernelCase> {};
TEST_P(PortableBlockKernel, MatchesItsModel) { CheckBlockKernel(GetParam()); }
INSTANTIATE_TEST_SUITE_P(CodecKernels, PortableBlockKernel, testing::ValuesIn(PortableCases()), BlockKernelCaseName);

class SimdBlockKernel : public testing::TestWithParam<BlockKernelCase> {};
TEST_P(SimdBlockKernel, MatchesItsReference) { CheckBlockKernel(GetParam()); }
INSTANTIATE_TEST_SUITE_P(CodecKernels, SimdBlockKernel, testing::ValuesIn(SimdCases()), BlockKernelCaseName);

class SimdReconstructionKernel : public testing::TestWithParam<BlockKernelCase> {};
TEST_P(SimdReconstructionKernel, MatchesItsPortableTwin) { CheckBlockKernel(GetParam()); }
INSTANTIATE_TEST_SUITE_P(CodecKernels, SimdReconstructionKernel, testing::ValuesIn(ReconstructionSimdCases()),
                         BlockKernelCaseName);

TEST(CodecKernelHarness, EveryInstalledVariantHasACase) {
  std::vector<BlockKernelCase> cases = SimdCases();
  for (BlockKernelCase& reconstruction : ReconstructionSimdCases()) cases.push_back(std::move(reconstruction));
  for (BlockKernelCase& motion : motion_simd_cases::MotionSimdKernelCases()) cases.push_back(std::move(motion));
  for (const KernelInstallRow& row : CodecKernelInstallTable()) {
    if (!row.install) continue;
    const bool covered = std::any_of(cases.begin(), cases.end(), [&row](const BlockKernelCase& c) {
      return c.kernelPointer == row.pointer && c.level == row.level;
    });
    EXPECT_TRUE(covered) << "an installed " << SimdLevelName(row.level) << " variant has no harness case";
  }
}

}  // namespace

namespace {

// One form of a kernel in an edge-case table.
template <typename Kernel>
struct EdgeCaseVariant {
  const char* name;
  SimdLevel level;
  Kernel kernel;
};

// The reconstruction twins at the points where their arithmetic turns: the clamp after the
// wrapping sum, and the rounding of the interpolators at the top of the sample range and past
// the signed word range (which the portable kernels read as unsigned too).
TEST(SimdReconstructionKernels, EdgeCasesGiveThePortableResult) {
  struct AddEdge {
    uint16_t sample;
    int16_t residual;
    uint16_t expected;
  };
  const AddEdge adds[] = {{4000, 200, 4095}, {100, -200, 0}, {4095, 0, 4095}, {0, -1, 0},
                          {32767, 1, 0},     {65535, 1, 0},  {65535, 2, 1},   {2048, 2047, 4095}};
  const EdgeCaseVariant<AddBlockClipKernel> adders[] = {{"portable", SimdLevel::None, portable::AddBlockClip8x8},
                                                         {"SSE2", SimdLevel::Sse2, AddBlockClip8x8_SSE2},
                                                         {"AVX2", SimdLevel::Avx2, AddBlockClip8x8_AVX2}};
  for (const auto& adder : adders) {
    if (!ProcessorSupports(adder.level)) continue;
    for (const AddEdge& edge : adds) {
      std::array<uint16_t, 64> plane;
      std::array<int16_t, 64> block;
      plane.fill(edge.sample);
      block.fill(edge.residual);
      adder.kernel(plane.data(), block.data(), 8);
      for (uint16_t sample : plane) {
        ASSERT_EQ(sample, edge.expected) << adder.name << ": " << edge.sample << " + " << edge.residual;
      }
    }
  }

  const struct {
    uint16_t left;
    uint16_t right;
    uint16_t expected;
  } halves[] = {{4094, 4095, 4095}, {4095, 4094, 4095}, {0, 1, 1}, {32767, 32768, 32768}, {65535, 65535, 65535}};
  for (const auto& half : halves) {
    if (!ProcessorSupports(SimdLevel::Sse2)) break;
    // Columns alternate left, right; the value at an odd column averages it with the even one before.
    std::array<uint16_t, 9 * 16> reference;
    for (size_t i = 0; i < reference.size(); ++i) reference[i] = i % 2 ? half.right : half.left;
    for (InterpolateKernel kernel : {portable::Interp8x8HalfH, InterpolateKernel(Interp8x8HalfH_SSE2)}) {
      std::array<uint16_t, 64> out{};
      kernel(reference.data() + 16 + 1, out.data(), 16, 8);
      EXPECT_EQ(out[0], half.expected) << half.left << " and " << half.right;
    }
  }

  // The packers: 4071 is the last sample below 255; 4072, 4088 and every word above give 255.
  const EdgeCaseVariant<PackTo8BitKernel> packers[] = {{"portable", SimdLevel::None, portable::Pack8x8To8Bit},
                                                        {"SSE2", SimdLevel::Sse2, Pack8x8To8Bit_SSE2},
                                                        {"AVX2", SimdLevel::Avx2, Pack8x8To8Bit_AVX2}};
  const std::array<std::pair<uint16_t, uint8_t>, 6> packs{
      {{4071, 254}, {4072, 255}, {4088, 255}, {7, 0}, {8, 1}, {65535, 255}}};
  for (const auto& packer : packers) {
    if (!ProcessorSupports(packer.level)) continue;
    for (const auto& [sample, expected] : packs) {
      std::array<uint16_t, 64> source;
      source.fill(sample);
      std::array<uint8_t, 64> out{};
      packer.kernel(source.data(), out.data(), 8);
      EXPECT_EQ(out[63], expected) << packer.name << ": " << sample;
    }
  }

  // The quantiser at the end of the 16-bit range: -32767 as the portable kernel; -32768, which
  // the codec never forms, gives 0 (the portable kernel gives -20000).
  if (ProcessorSupports(SimdLevel::Ssse3)) {
    for (const auto& [coefficient, expected] : {std::pair<int16_t, int16_t>{-32767, -19999}, {-32768, 0}}) {
      std::array<int16_t, 64> coefficients{};
      coefficients[5] = coefficient;
      std::array<uint16_t, 64> thresholds{};
      std::array<int16_t, 64> scales;
      scales.fill(20000);
      std::array<int16_t, 64> levels;
      EXPECT_EQ(QuantizeBlock8x8_SSSE3(coefficients.data(), thresholds.data(), scales.data(), levels.data()),
                expected == 0 ? 0 : 1);
      EXPECT_EQ(levels[5], expected) << coefficient;
    }
  }
  // The fused forms alike, and a block whose only level is the DC is class 1 in all of them.
  const EdgeCaseVariant<QuantizeAndClassifyKernel> fusedQuantisers[] = {
      {"SSSE3", SimdLevel::Ssse3, QuantizeAndClassify8x8_SSSE3},
      {"AVX2", SimdLevel::Avx2, QuantizeAndClassify8x8_AVX2}};
  for (const auto& fused : fusedQuantisers) {
    if (!ProcessorSupports(fused.level)) continue;
    const struct {
      int position;
      int16_t coefficient;
      int16_t level;
      int blockClass;
    } quantisations[] = {{5, -32767, -19999, 8}, {5, -32768, 0, 0}, {0, 25876, 15793, 1}, {9, -2, -1, 4}};
    for (const auto& q : quantisations) {
      std::array<int16_t, 64> coefficients{};
      coefficients[size_t(q.position)] = q.coefficient;
      std::array<uint16_t, 128> table{};
      std::fill(table.begin() + 64, table.end(), uint16_t(20000));
      std::array<int16_t, 64> levels;
      std::array<uint16_t, 64> accumulator{};
      EXPECT_EQ(fused.kernel(coefficients.data(), table.data(), levels.data(), accumulator.data()), q.blockClass)
          << fused.name << ": " << q.coefficient;
      EXPECT_EQ(levels[size_t(q.position)], q.level) << fused.name << ": " << q.coefficient;
      EXPECT_EQ(accumulator[size_t(q.position)], uint16_t(std::abs(q.level))) << fused.name << ": " << q.coefficient;
    }
  }
}

// The activity measure where its sums are largest: the 16-bit lanes of the AVX2 forms hold the
// sum of x >> 4 and each S - 4x at their extremes, and the sum of squares passes 2^32.
TEST(SimdReconstructionKernels, ActivityOfExtremeBlocksIsThePortableOne) {
  const struct {
    const char* name;
    int16_t (*valueAt)(int i);
  } blocks[] = {
      {"every value -4095", [](int) -> int16_t { return -4095; }},
      {"every value 4095", [](int) -> int16_t { return 4095; }},
      {"-4095 but one 4095", [](int i) -> int16_t { return i == 63 ? 4095 : -4095; }},
      {"4095 but one -4095", [](int i) -> int16_t { return i == 0 ? -4095 : 4095; }},
      {"alternating 0 and 4095", [](int i) -> int16_t { return i % 2 ? 4095 : 0; }},
      {"upper half -4095, lower half 4095", [](int i) -> int16_t { return i < 32 ? -4095 : 4095; }},
      {"checkerboard of -4095 and 4095", [](int i) -> int16_t { return (i / 8 + i % 8) % 2 ? 4095 : -4095; }},
      {"-16 and 15, the steps of x >> 4", [](int i) -> int16_t { return i % 3 ? -16 : 15; }},
  };
  for (const auto& block : blocks) {
    std::array<int16_t, 64> values;
    for (int i = 0; i < 64; ++i) values[size_t(i)] = block.valueAt(i);
    const int expected = portable::BlockActivity8x8(values.data());
    if (ProcessorSupports(SimdLevel::Avx2)) {
      EXPECT_EQ(BlockActivity8x8_AVX2(values.data()), expected) << block.name;
    }
    // The same block in a plane, as GatherActivity8x8_AVX2 reads it: samples only.
    if (std::any_of(values.begin(), values.end(), [](int16_t v) { return v < 0; })) continue;
    std::array<uint16_t, 8 * 24> plane{};
    for (int i = 0; i < 64; ++i) plane[size_t(i / 8 * 24 + i % 8)] = uint16_t(values[size_t(i)]);
    std::array<int16_t, 64> copy{};
    if (ProcessorSupports(SimdLevel::Avx2)) {
      EXPECT_EQ(GatherActivity8x8_AVX2(plane.data(), copy.data(), 24), expected) << block.name;
      EXPECT_EQ(copy, values) << block.name;
    }
  }
  // A sum of squares of 4292928000: the measure the portable model gives.
  std::array<int16_t, 64> alternating;
  for (int i = 0; i < 64; ++i) alternating[size_t(i)] = int16_t(i % 2 ? 4095 : 0);
  EXPECT_EQ(portable::BlockActivity8x8(alternating.data()), 16377);
}

}  // namespace
