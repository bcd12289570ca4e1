#include "codec/kernels/CodecCpuProbe.h"

#include "codec/kernels/ZemlKernelTable.h"
#include "codec/kernels/simd/BlockKernelsSimd.h"
#include "codec/kernels/simd/SadKernelsSimd.h"
#include "codec/kernels/simd/Transform8x8Simd.h"

namespace {

constexpr const char* kTag = "OX86";

// A row names its variant once that variant is built (InstallRow<Pointer, Variant>); the
// variant's name is the pointer's plus the level's suffix: _SSE, _SSE2, _SSE3, _SSSE3, _SSE41,
// _AVX2.
constexpr KernelInstallRow kInstallTable[] = {
    InstallRow<Sad8x8, Sad8x8_SSE>(SimdLevel::Sse),
    InstallRow<Sad8x8HalfH, Sad8x8HalfH_SSE>(SimdLevel::Sse),
    InstallRow<Sad8x8HalfV, Sad8x8HalfV_SSE>(SimdLevel::Sse),
    InstallRow<Sad8x8HalfHV, Sad8x8HalfHV_SSE>(SimdLevel::Sse),

    InstallRow<Sad8x8, Sad8x8_SSE2>(SimdLevel::Sse2),
    InstallRow<Sad8x8HalfH, Sad8x8HalfH_SSE2>(SimdLevel::Sse2),
    InstallRow<Sad8x8HalfV, Sad8x8HalfV_SSE2>(SimdLevel::Sse2),
    InstallRow<Sad8x8HalfHV, Sad8x8HalfHV_SSE2>(SimdLevel::Sse2),
    InstallRow<Sad16x16, Sad16x16_SSE2>(SimdLevel::Sse2),
    InstallRow<Sad16x16HalfH, Sad16x16HalfH_SSE2>(SimdLevel::Sse2),
    InstallRow<Sad16x16HalfV, Sad16x16HalfV_SSE2>(SimdLevel::Sse2),
    InstallRow<Sad16x16HalfHV, Sad16x16HalfHV_SSE2>(SimdLevel::Sse2),
    InstallRow<Sad16x8, Sad16x8_SSE2>(SimdLevel::Sse2),
    InstallRow<Sad16x8HalfH, Sad16x8HalfH_SSE2>(SimdLevel::Sse2),
    InstallRow<Sad16x8HalfV, Sad16x8HalfV_SSE2>(SimdLevel::Sse2),
    InstallRow<Sad16x8HalfHV, Sad16x8HalfHV_SSE2>(SimdLevel::Sse2),
    InstallRow<Pred16x16Copy, Pred16x16Copy_SSE2>(SimdLevel::Sse2),
    InstallRow<Pred16x16HalfH, Pred16x16HalfH_SSE2>(SimdLevel::Sse2),
    InstallRow<Pred16x16HalfV, Pred16x16HalfV_SSE2>(SimdLevel::Sse2),
    InstallRow<Pred16x16HalfHV, Pred16x16HalfHV_SSE2>(SimdLevel::Sse2),
    InstallRow<Pack16x16To8Bit, Pack16x16To8Bit_SSE2>(SimdLevel::Sse2),
    InstallRow<Pack16x8To8Bit, Pack16x8To8Bit_SSE2>(SimdLevel::Sse2),
    InstallRow<Pack8x8To8Bit, Pack8x8To8Bit_SSE2>(SimdLevel::Sse2),
    InstallRow<DequantizeBlock8x8, DequantizeBlock8x8_SSE2>(SimdLevel::Sse2),
    InstallRow<DequantizeBlockLow8x8, DequantizeBlockLow8x8_SSE2>(SimdLevel::Sse2),
    InstallRow<OrBlock8x8, OrBlock8x8_SSE2>(SimdLevel::Sse2),
    InstallRow<PreferFieldMotion16x16, PreferFieldMotion16x16_SSE2>(SimdLevel::Sse2),
    InstallRow<FieldLineDiff8x8, FieldLineDiff8x8_SSE2>(SimdLevel::Sse2),
    InstallRow<FrameLineDiff8x8, FrameLineDiff8x8_SSE2>(SimdLevel::Sse2),
    InstallRow<AddBlockClip8x8, AddBlockClip8x8_SSE2>(SimdLevel::Sse2),
    InstallRow<Interp8x8HalfHV, Interp8x8HalfHV_SSE2>(SimdLevel::Sse2),
    InstallRow<Interp8x8HalfV, Interp8x8HalfV_SSE2>(SimdLevel::Sse2),
    InstallRow<Interp8x8HalfH, Interp8x8HalfH_SSE2>(SimdLevel::Sse2),
    InstallRow<Interp8x8Copy, Interp8x8Copy_SSE2>(SimdLevel::Sse2),
    InstallRow<Interp4x4Copy, Interp4x4Copy_SSE2>(SimdLevel::Sse2),
    InstallRow<Interp4x4HalfH, Interp4x4HalfH_SSE2>(SimdLevel::Sse2),
    InstallRow<Interp4x4HalfV, Interp4x4HalfV_SSE2>(SimdLevel::Sse2),
    InstallRow<Interp4x4HalfHV, Interp4x4HalfHV_SSE2>(SimdLevel::Sse2),
    InstallRow<CopyBlock8x8, CopyBlock8x8_SSE2>(SimdLevel::Sse2),
    InstallRow<ClearBlock8x8, ClearBlock8x8_SSE2>(SimdLevel::Sse2),
    InstallRow<FilterTopEdge4, FilterTopEdge4_SSE2>(SimdLevel::Sse2),
    InstallRow<FilterLeftEdge8, FilterLeftEdge8_SSE2>(SimdLevel::Sse2),

    InstallRow<Sad16x16, Sad16x16_SSE3>(SimdLevel::Sse3),
    InstallRow<Sad16x16HalfH, Sad16x16HalfH_SSE3>(SimdLevel::Sse3),
    InstallRow<Sad16x16HalfV, Sad16x16HalfV_SSE3>(SimdLevel::Sse3),
    InstallRow<Sad16x16HalfHV, Sad16x16HalfHV_SSE3>(SimdLevel::Sse3),
    InstallRow<Sad16x8, Sad16x8_SSE3>(SimdLevel::Sse3),
    InstallRow<Sad16x8HalfH, Sad16x8HalfH_SSE3>(SimdLevel::Sse3),
    InstallRow<Sad16x8HalfV, Sad16x8HalfV_SSE3>(SimdLevel::Sse3),
    InstallRow<Sad16x8HalfHV, Sad16x8HalfHV_SSE3>(SimdLevel::Sse3),
    InstallRow<Pred16x16Copy, Pred16x16Copy_SSE3>(SimdLevel::Sse3),
    InstallRow<Pred16x16HalfH, Pred16x16HalfH_SSE3>(SimdLevel::Sse3),
    InstallRow<Pred16x16HalfV, Pred16x16HalfV_SSE3>(SimdLevel::Sse3),
    InstallRow<Pred16x16HalfHV, Pred16x16HalfHV_SSE3>(SimdLevel::Sse3),

    InstallRow<ForwardTransform8x8, ForwardTransform8x8_SSSE3>(SimdLevel::Ssse3),
    InstallRow<InverseTransform8x8, InverseTransform8x8_SSSE3>(SimdLevel::Ssse3),
    InstallRow<InverseTransformLow8x8, InverseTransformLow8x8_SSSE3>(SimdLevel::Ssse3),
    InstallRow<QuantizeBlock8x8, QuantizeBlock8x8_SSSE3>(SimdLevel::Ssse3),
    InstallRow<ClassifyQuantBlock8x8, ClassifyQuantBlock8x8_SSSE3>(SimdLevel::Ssse3),
    InstallRow<QuantizeAndClassify8x8, QuantizeAndClassify8x8_SSSE3>(SimdLevel::Ssse3),

    InstallRow<FilterLeftEdge4, FilterLeftEdge4_SSE41>(SimdLevel::Sse41),

    InstallRow<Pack16x16To8Bit, Pack16x16To8Bit_AVX2>(SimdLevel::Avx2),
    InstallRow<Pack16x8To8Bit, Pack16x8To8Bit_AVX2>(SimdLevel::Avx2),
    InstallRow<Pack8x8To8Bit, Pack8x8To8Bit_AVX2>(SimdLevel::Avx2),
    InstallRow<DequantizeBlock8x8, DequantizeBlock8x8_AVX2>(SimdLevel::Avx2),
    InstallRow<DequantizeBlockLow8x8, DequantizeBlockLow8x8_AVX2>(SimdLevel::Avx2),
    InstallRow<AddBlockClip8x8, AddBlockClip8x8_AVX2>(SimdLevel::Avx2),
    InstallRow<QuantizeAndClassify8x8, QuantizeAndClassify8x8_AVX2>(SimdLevel::Avx2),
    InstallRow<BlockActivity8x8, BlockActivity8x8_AVX2>(SimdLevel::Avx2),
    InstallRow<GatherActivity8x8, GatherActivity8x8_AVX2>(SimdLevel::Avx2),
    InstallRow<ResidualEnergy8x8, ResidualEnergy8x8_AVX2>(SimdLevel::Avx2),
    InstallRow<BlockEnergy8x8, BlockEnergy8x8_AVX2>(SimdLevel::Avx2),
    InstallRow<CopyStridedBlock8x8, CopyStridedBlock8x8_AVX2>(SimdLevel::Avx2),
    InstallRow<SubtractStridedBlock8x8, SubtractStridedBlock8x8_AVX2>(SimdLevel::Avx2),
    InstallRow<PutBlockClip8x8, PutBlockClip8x8_AVX2>(SimdLevel::Avx2),
    InstallRow<SadMeanRemoved16x16, SadMeanRemoved16x16_AVX2>(SimdLevel::Avx2),
};

}  // namespace

std::span<const KernelInstallRow> CodecKernelInstallTable() { return kInstallTable; }

int DetectCpuAndSelectCodecKernels() { return DetectCpuAndSelectCodecKernels(HardwareCpuIdSource()); }

int DetectCpuAndSelectCodecKernels(const CpuIdSource& source) {
  ProbeCpuAndInstallKernels(kTag, source, kInstallTable);
  return 0;
}
