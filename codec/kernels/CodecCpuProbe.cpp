#include "codec/kernels/CodecCpuProbe.h"

#include "codec/kernels/ZemlKernelTable.h"
#include "codec/kernels/simd/Transform8x8Simd.h"

namespace {

constexpr const char* kTag = "OX86";

// A row names its variant once that variant is built (CodecInstallRow<Pointer, Variant>); the
// variant's name is the pointer's plus the level's suffix: _SSE, _SSE2, _SSE3, _SSSE3, _SSE41,
// _AVX2.
constexpr CodecKernelInstall kInstallTable[] = {
    CodecInstallRow<Sad8x8>(SimdLevel::Sse),
    CodecInstallRow<Sad8x8HalfH>(SimdLevel::Sse),
    CodecInstallRow<Sad8x8HalfV>(SimdLevel::Sse),
    CodecInstallRow<Sad8x8HalfHV>(SimdLevel::Sse),

    CodecInstallRow<Sad8x8>(SimdLevel::Sse2),
    CodecInstallRow<Sad8x8HalfH>(SimdLevel::Sse2),
    CodecInstallRow<Sad8x8HalfV>(SimdLevel::Sse2),
    CodecInstallRow<Sad8x8HalfHV>(SimdLevel::Sse2),
    CodecInstallRow<Sad16x16>(SimdLevel::Sse2),
    CodecInstallRow<Sad16x16HalfH>(SimdLevel::Sse2),
    CodecInstallRow<Sad16x16HalfV>(SimdLevel::Sse2),
    CodecInstallRow<Sad16x16HalfHV>(SimdLevel::Sse2),
    CodecInstallRow<Sad16x8>(SimdLevel::Sse2),
    CodecInstallRow<Sad16x8HalfH>(SimdLevel::Sse2),
    CodecInstallRow<Sad16x8HalfV>(SimdLevel::Sse2),
    CodecInstallRow<Sad16x8HalfHV>(SimdLevel::Sse2),
    CodecInstallRow<Pred16x16Copy>(SimdLevel::Sse2),
    CodecInstallRow<Pred16x16HalfH>(SimdLevel::Sse2),
    CodecInstallRow<Pred16x16HalfV>(SimdLevel::Sse2),
    CodecInstallRow<Pred16x16HalfHV>(SimdLevel::Sse2),
    CodecInstallRow<Pack16x16To8Bit>(SimdLevel::Sse2),
    CodecInstallRow<Pack16x8To8Bit>(SimdLevel::Sse2),
    CodecInstallRow<Pack8x8To8Bit>(SimdLevel::Sse2),
    CodecInstallRow<DequantizeBlock8x8>(SimdLevel::Sse2),
    CodecInstallRow<DequantizeBlockLow8x8>(SimdLevel::Sse2),
    CodecInstallRow<OrBlock8x8>(SimdLevel::Sse2),
    CodecInstallRow<PreferFieldMotion16x16>(SimdLevel::Sse2),
    CodecInstallRow<AddBlockClip8x8>(SimdLevel::Sse2),
    CodecInstallRow<Interp8x8HalfHV>(SimdLevel::Sse2),
    CodecInstallRow<Interp8x8HalfV>(SimdLevel::Sse2),
    CodecInstallRow<Interp8x8HalfH>(SimdLevel::Sse2),
    CodecInstallRow<Interp8x8Copy>(SimdLevel::Sse2),
    CodecInstallRow<Interp4x4Copy>(SimdLevel::Sse2),
    CodecInstallRow<CopyBlock8x8>(SimdLevel::Sse2),
    CodecInstallRow<ClearBlock8x8>(SimdLevel::Sse2),
    CodecInstallRow<FilterTopEdge4>(SimdLevel::Sse2),
    CodecInstallRow<FilterLeftEdge8>(SimdLevel::Sse2),

    CodecInstallRow<Sad16x16>(SimdLevel::Sse3),
    CodecInstallRow<Sad16x16HalfH>(SimdLevel::Sse3),
    CodecInstallRow<Sad16x16HalfV>(SimdLevel::Sse3),
    CodecInstallRow<Sad16x16HalfHV>(SimdLevel::Sse3),
    CodecInstallRow<Sad16x8>(SimdLevel::Sse3),
    CodecInstallRow<Sad16x8HalfH>(SimdLevel::Sse3),
    CodecInstallRow<Sad16x8HalfV>(SimdLevel::Sse3),
    CodecInstallRow<Sad16x8HalfHV>(SimdLevel::Sse3),
    CodecInstallRow<Pred16x16Copy>(SimdLevel::Sse3),
    CodecInstallRow<Pred16x16HalfH>(SimdLevel::Sse3),
    CodecInstallRow<Pred16x16HalfV>(SimdLevel::Sse3),
    CodecInstallRow<Pred16x16HalfHV>(SimdLevel::Sse3),

    CodecInstallRow<ForwardTransform8x8, ForwardTransform8x8_SSSE3>(SimdLevel::Ssse3),
    CodecInstallRow<InverseTransform8x8, InverseTransform8x8_SSSE3>(SimdLevel::Ssse3),
    CodecInstallRow<InverseTransformLow8x8, InverseTransformLow8x8_SSSE3>(SimdLevel::Ssse3),
    CodecInstallRow<QuantizeBlock8x8>(SimdLevel::Ssse3),
    CodecInstallRow<ClassifyQuantBlock8x8>(SimdLevel::Ssse3),
    CodecInstallRow<QuantizeAndClassify8x8>(SimdLevel::Ssse3),

    CodecInstallRow<FilterLeftEdge4>(SimdLevel::Sse41),

    CodecInstallRow<Pack16x16To8Bit>(SimdLevel::Avx2),
    CodecInstallRow<Pack16x8To8Bit>(SimdLevel::Avx2),
    CodecInstallRow<Pack8x8To8Bit>(SimdLevel::Avx2),
    CodecInstallRow<DequantizeBlock8x8>(SimdLevel::Avx2),
    CodecInstallRow<DequantizeBlockLow8x8>(SimdLevel::Avx2),
    CodecInstallRow<AddBlockClip8x8>(SimdLevel::Avx2),
    CodecInstallRow<QuantizeAndClassify8x8>(SimdLevel::Avx2),
    CodecInstallRow<BlockActivity8x8>(SimdLevel::Avx2),
    CodecInstallRow<GatherActivity8x8>(SimdLevel::Avx2),
    CodecInstallRow<ResidualEnergy8x8>(SimdLevel::Avx2),
    CodecInstallRow<BlockEnergy8x8>(SimdLevel::Avx2),
    CodecInstallRow<CopyStridedBlock8x8>(SimdLevel::Avx2),
    CodecInstallRow<SubtractStridedBlock8x8>(SimdLevel::Avx2),
    CodecInstallRow<PutBlockClip8x8>(SimdLevel::Avx2),
    CodecInstallRow<SadMeanRemoved16x16>(SimdLevel::Avx2),
};

constexpr SimdLevel kLevelsInOrder[] = {SimdLevel::Sse,   SimdLevel::Sse2,  SimdLevel::Sse3,
                                        SimdLevel::Ssse3, SimdLevel::Sse41, SimdLevel::Avx2};

// Visits the rows that apply on such a processor in the order the probe installs them.
template <typename Visit>
void ForEachApplicableRow(const CpuFeatures& features, std::span<const CodecKernelInstall> rows, Visit visit) {
  for (SimdLevel level : kLevelsInOrder) {
    if (!features.Supports(level)) continue;
    for (const CodecKernelInstall& row : rows) {
      if (row.level == level) visit(row);
    }
  }
}

}  // namespace

std::span<const CodecKernelInstall> CodecKernelInstallTable() { return kInstallTable; }

int DetectCpuAndSelectCodecKernels() { return DetectCpuAndSelectCodecKernels(HardwareCpuIdSource()); }

int DetectCpuAndSelectCodecKernels(const CpuIdSource& source) {
  const CpuFeatures features = ReadCpuFeatures(source);
  LogCpuFeaturesAndRequireAvx(kTag, features);
  InstallCodecKernels(features, kInstallTable);
  return 0;
}

void InstallCodecKernels(const CpuFeatures& features, std::span<const CodecKernelInstall> rows) {
  ForEachApplicableRow(features, rows, [](const CodecKernelInstall& row) {
    if (row.install) row.install();
  });
}

SimdLevel ChosenCodecKernelLevel(const void* pointer, const CpuFeatures& features,
                                 std::span<const CodecKernelInstall> rows) {
  SimdLevel chosen = SimdLevel::None;
  ForEachApplicableRow(features, rows, [&](const CodecKernelInstall& row) {
    if (row.pointer == pointer) chosen = row.level;
  });
  return chosen;
}
