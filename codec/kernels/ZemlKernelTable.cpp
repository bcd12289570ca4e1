#include "codec/kernels/ZemlKernelTable.h"

#include "codec/kernels/BlockReconstruction.h"
#include "codec/kernels/BlockStatistics.h"
#include "codec/kernels/BlockTransfers.h"
#include "codec/kernels/CodecCpuProbe.h"
#include "codec/kernels/Dequantize.h"
#include "codec/kernels/EdgeFilters.h"
#include "codec/kernels/HalfPelInterpolation.h"
#include "codec/kernels/MvRecordKernels.h"
#include "codec/kernels/Quantize.h"
#include "codec/kernels/RangeByteBlock.h"
#include "codec/kernels/SadKernels.h"
#include "codec/kernels/Transform8x8.h"

// Each pointer starts at its portable kernel. Null marks a kernel that is not part of the
// program yet; its family sets the pointer when it arrives.

// SADs and 16x16 predictions of motion search.
SadKernel Sad8x8 = portable::Sad8x8;
SadKernel Sad8x8HalfH = portable::Sad8x8HalfH;
SadKernel Sad8x8HalfV = portable::Sad8x8HalfV;
SadKernel Sad8x8HalfHV = portable::Sad8x8HalfHV;
SadKernel Sad16x8 = portable::Sad16x8;
SadKernel Sad16x8HalfH = portable::Sad16x8HalfH;
SadKernel Sad16x8HalfV = portable::Sad16x8HalfV;
SadKernel Sad16x8HalfHV = portable::Sad16x8HalfHV;
SadKernel Sad16x16 = portable::Sad16x16;
SadKernel Sad16x16HalfH = portable::Sad16x16HalfH;
SadKernel Sad16x16HalfV = portable::Sad16x16HalfV;
SadKernel Sad16x16HalfHV = portable::Sad16x16HalfHV;
Predict16x16Kernel Pred16x16Copy = portable::Pred16x16Copy;
Predict16x16Kernel Pred16x16HalfH = portable::Pred16x16HalfH;
Predict16x16Kernel Pred16x16HalfV = portable::Pred16x16HalfV;
Predict16x16Kernel Pred16x16HalfHV = portable::Pred16x16HalfHV;
SadBiAverageKernel SadBiAvg16x16 = portable::SadBiAvg16x16;
SadMeanRemovedKernel SadMeanRemoved16x16 = portable::SadMeanRemoved16x16;
RemoveMeanDiffKernel RemoveMeanDiff16x16 = portable::RemoveMeanDiff16x16;
SadRunKernel SadRow16 = portable::SadRow16;
SadRunKernel SadContiguous8x8 = portable::SadContiguous8x8;

// 12-bit interpolators and averages of motion-compensated prediction.
InterpolateKernel Interp8x8Copy = portable::Interp8x8Copy;
InterpolateKernel Interp8x8HalfH = portable::Interp8x8HalfH;
InterpolateKernel Interp8x8HalfV = portable::Interp8x8HalfV;
InterpolateKernel Interp8x8HalfHV = portable::Interp8x8HalfHV;
InterpolateKernel Interp8x4Copy = portable::Interp8x4Copy;
InterpolateKernel Interp8x4HalfH = portable::Interp8x4HalfH;
InterpolateKernel Interp8x4HalfV = portable::Interp8x4HalfV;
InterpolateKernel Interp8x4HalfHV = portable::Interp8x4HalfHV;
InterpolateKernel Interp4x4Copy = portable::Interp4x4Copy;
InterpolateKernel Interp4x4HalfH = portable::Interp4x4HalfH;
InterpolateKernel Interp4x4HalfV = portable::Interp4x4HalfV;
InterpolateKernel Interp4x4HalfHV = portable::Interp4x4HalfHV;
AverageBlockKernel AverageBlock8x8 = portable::AverageBlock8x8;
AverageBlockKernel AverageBlock4x4 = portable::AverageBlock4x4;

// Edge filters of motion-compensated prediction.
EdgeFilterKernel FilterTopEdge4 = portable::FilterTopEdge4;
EdgeFilterKernel FilterLeftEdge8 = portable::FilterLeftEdge8;
EdgeFilterKernel FilterLeftEdge4 = portable::FilterLeftEdge4;

// Block statistics, packers, clear, copy, put and add.
BlockMeasureKernel BlockActivity8x8 = portable::BlockActivity8x8;
StridedBlockMeasureKernel BlockVariance8x8 = portable::BlockVariance8x8;
GatherActivityKernel GatherActivity8x8 = portable::GatherActivity8x8;
CopyStridedBlockKernel CopyStridedBlock8x8 = portable::CopyStridedBlock8x8;
ResidualEnergyKernel ResidualEnergy8x8 = portable::ResidualEnergy8x8;
SubtractStridedBlockKernel SubtractStridedBlock8x8 = portable::SubtractStridedBlock8x8;
BlockMeasureKernel BlockEnergy8x8 = portable::BlockEnergy8x8;
PreferFieldTransformKernel PreferFieldTransform = portable::PreferFieldTransform;
LineDiffKernel FieldLineDiff8x8 = portable::FieldLineDiff8x8;
LineDiffKernel FrameLineDiff8x8 = portable::FrameLineDiff8x8;
FieldMotionTestKernel PreferFieldMotion16x16 = portable::PreferFieldMotion16x16;
SumOfSquaresKernel SumOfSquares = portable::SumOfSquares;
SumOfSquaredDiffsKernel SumOfSquaredDiffs = portable::SumOfSquaredDiffs;
ClearBlockKernel ClearBlock8x8 = portable::ClearBlock8x8;
CopyBlockKernel CopyBlock8x8 = portable::CopyBlock8x8;
PutBlockClipKernel PutBlockClip8x8 = portable::PutBlockClip8x8;
AddBlockClipKernel AddBlockClip8x8 = portable::AddBlockClip8x8;
PackTo8BitKernel Pack16x16To8Bit = portable::Pack16x16To8Bit;
PackTo8BitKernel Pack16x8To8Bit = portable::Pack16x8To8Bit;
PackTo8BitKernel Pack8x8To8Bit = portable::Pack8x8To8Bit;
MaxBlockKernel MaxBlock8x8 = portable::MaxBlock8x8;
CopyBorderedBlockKernel CopyBorderedBlock10x10 = portable::CopyBorderedBlock10x10;

// 8x8 transforms.
ForwardTransformKernel ForwardTransform8x8 = portable::ForwardTransform8x8;
InverseTransformKernel InverseTransform8x8 = portable::InverseTransform8x8;
InverseTransformKernel InverseTransformLow8x8 = portable::InverseTransformLow8x8;
InverseTransformDcKernel InverseTransformDc8x8 = portable::InverseTransformDc8x8;
ForwardTransform8Kernel ForwardTransform8 = portable::ForwardTransform8;
InverseTransform8Kernel InverseTransform8 = portable::InverseTransform8;
InverseTransform8Kernel InverseTransformLow8 = portable::InverseTransformLow8;

// Plane reconstruction.
InverseBlockKernel InversePut8x8 = portable::InversePut8x8;
InverseBlockKernel InverseLowPut8x8 = portable::InverseLowPut8x8;
InverseDcKernel InverseDcPut8x8 = portable::InverseDcPut8x8;
InverseBlockKernel InverseAdd8x8 = portable::InverseAdd8x8;
InverseBlockKernel InverseLowAdd8x8 = portable::InverseLowAdd8x8;
InverseDcKernel InverseDcAdd8x8 = portable::InverseDcAdd8x8;
NoOpKernel NoOpCodecKernel1 = portable::NoOpCodecKernel;
NoOpKernel NoOpCodecKernel2 = portable::NoOpCodecKernel;

// Quantisation and dequantisation.
QuantizeBlockKernel QuantizeBlock8x8 = portable::QuantizeBlock8x8;
ClassifyQuantBlockKernel ClassifyQuantBlock8x8 = portable::ClassifyQuantBlock8x8;
QuantizeAndClassifyKernel QuantizeAndClassify8x8 = portable::QuantizeAndClassify8x8;
DequantizeBlockKernel DequantizeBlock8x8 = portable::DequantizeBlock8x8;
DequantizeBlockKernel DequantizeBlockLow8x8 = portable::DequantizeBlockLow8x8;
OrBlockKernel OrBlock8x8 = portable::OrBlock8x8;

// Motion records.
CopyMvRecord3Kernel CopyMvRecord3 = portable::CopyMvRecord3;
FillMvRecord2x2Kernel FillMvRecord2x2 = portable::FillMvRecord2x2;
FillMvRecord2x2Kernel FillMvPair2x2 = portable::FillMvPair2x2;

// Range-coded byte blocks; nothing reads them.
RangeEncodeByteBlockKernel RangeEncodeByteBlock = portable::RangeEncodeByteBlock;
RangeDecodeByteBlockKernel RangeDecodeByteBlock = portable::RangeDecodeByteBlock;

InterpolateKernel HalfPelInterp4x4[kHalfPelKinds];
InterpolateKernel HalfPelInterp8x4[kHalfPelKinds];
InterpolateKernel HalfPelInterp8x8[kHalfPelKinds];
Predict16x16Kernel HalfPelPred16x16[kHalfPelKinds];
SadKernel HalfPelSad16x16[kHalfPelKinds];
SadKernel HalfPelSad16x8[kHalfPelKinds];
SadKernel HalfPelSad8x8[kHalfPelKinds];

namespace {

template <typename Kernel>
void FillTable(Kernel (&table)[kHalfPelKinds], Kernel entry0, Kernel entry1, Kernel entry2, Kernel entry3) {
  table[0] = entry0;
  table[1] = entry1;
  table[2] = entry2;
  table[3] = entry3;
}

// The pointers above are constant-initialised, so this copy at program load always sees the
// portable kernels; nothing reads the tables before main.
[[maybe_unused]] const bool kHalfPelTablesFilledAtLoad = (FillHalfPelTables(), true);

}  // namespace

void FillHalfPelTables() {
  FillTable(HalfPelInterp4x4, Interp4x4HalfHV, Interp4x4HalfV, Interp4x4HalfH, Interp4x4Copy);
  FillTable(HalfPelInterp8x4, Interp8x4HalfHV, Interp8x4HalfV, Interp8x4HalfH, Interp8x4Copy);
  FillTable(HalfPelInterp8x8, Interp8x8HalfHV, Interp8x8HalfV, Interp8x8HalfH, Interp8x8Copy);
  FillTable(HalfPelPred16x16, Pred16x16HalfHV, Pred16x16HalfV, Pred16x16HalfH, Pred16x16Copy);
  FillTable(HalfPelSad16x16, Sad16x16HalfHV, Sad16x16HalfV, Sad16x16HalfH, Sad16x16);
  FillTable(HalfPelSad16x8, Sad16x8HalfHV, Sad16x8HalfV, Sad16x8HalfH, Sad16x8);
  // The 8x8 SAD table runs the other way round, as its callers index it.
  FillTable(HalfPelSad8x8, Sad8x8, Sad8x8HalfH, Sad8x8HalfV, Sad8x8HalfHV);
}

void InitCodecKernels() {
  DetectCpuAndSelectCodecKernels();
  FillHalfPelTables();
}
