#include "kernels/KernelPointers.h"

#include "framework/CpuId.h"
#include "kernels/PackedLineKernels.h"
#include "kernels/RgbRowKernels.h"
#include "kernels/simd/PackedLineKernelsSimd.h"
#include "kernels/simd/RgbRowKernelsSimd.h"
#include "kernels/simd/SampleKernelsSimd.h"

namespace {

constexpr const char* kTag = "CSSE";

// One row of the install table: at its level, one pointer takes one variant. The pointer and
// the variant must share a signature, which Install checks at compile time.
struct KernelInstall {
  SimdLevel level;
  void (*install)();
};

template <auto& Pointer, auto Variant>
void Install() {
  Pointer = Variant;
}

// Each kernel family adds its rows here; the order within a level does not matter, only the
// order of the levels.
constexpr KernelInstall kInstallTable[] = {
    {SimdLevel::Sse2, Install<WordsTo8Bit, WordsTo8BitSse2>},
    {SimdLevel::Sse2, Install<CopyBytes, CopyBytesSse2>},
    {SimdLevel::Sse2, Install<CopyBytesPrivate, CopyBytesSse2B>},
    {SimdLevel::Avx2, Install<WordsTo8Bit, WordsTo8BitAvx2>},
    {SimdLevel::Avx2, Install<Pack10ToPlanar8, Pack10ToPlanar8Avx2>},
    {SimdLevel::Avx2, Install<Pack10ToPlanar12, Pack10ToPlanar12Avx2>},
    {SimdLevel::Avx2, Install<UnpackARGBRow8, UnpackARGBRow8Avx2>},
    {SimdLevel::Avx2, Install<UnpackARGBRow16, UnpackARGBRow16Avx2>},
    {SimdLevel::Avx2, Install<UnpackBGRARow8, UnpackBGRARow8Avx2>},
    {SimdLevel::Avx2, Install<UnpackBGRARow16, UnpackBGRARow16Avx2>},
    {SimdLevel::Avx2, Install<UnpackRGBARow8, UnpackRGBARow8Avx2>},
    {SimdLevel::Avx2, Install<UnpackRGBARow16, UnpackRGBARow16Avx2>},
    {SimdLevel::Avx2, Install<UnpackR10LRow8, UnpackR10LRow8Avx2>},
    {SimdLevel::Avx2, Install<UnpackR10LRow16, UnpackR10LRow16Avx2>},
    {SimdLevel::Avx2, Install<UnpackR10BRow8, UnpackR10BRow8Avx2>},
    {SimdLevel::Avx2, Install<UnpackR10BRow16, UnpackR10BRow16Avx2>},
    {SimdLevel::Avx2, Install<UnpackR210Row8, UnpackR210Row8Avx2>},
    {SimdLevel::Avx2, Install<UnpackR210Row16, UnpackR210Row16Avx2>},
    {SimdLevel::Avx2, Install<UnpackAB30Row8, UnpackAB30Row8Avx2>},
    {SimdLevel::Avx2, Install<UnpackAB30Row16, UnpackAB30Row16Avx2>},
    {SimdLevel::Avx2, Install<UnpackL64ARow8, UnpackL64ARow8Avx2>},
    {SimdLevel::Avx2, Install<UnpackL64ARow16, UnpackL64ARow16Avx2>},
    {SimdLevel::Avx2, Install<UnpackB64ARow8, UnpackB64ARow8Avx2>},
    {SimdLevel::Avx2, Install<UnpackB64ARow16, UnpackB64ARow16Avx2>},
    {SimdLevel::Avx2, Install<UnpackA46LRow8, UnpackA46LRow8Avx2>},
    {SimdLevel::Avx2, Install<UnpackA46LRow16, UnpackA46LRow16Avx2>},
};

// Below AVX2, which SelectAvx2Kernels writes.
constexpr SimdLevel kLevelsInOrder[] = {SimdLevel::Sse, SimdLevel::Sse2, SimdLevel::Sse3,
                                        SimdLevel::Ssse3, SimdLevel::Sse41};

void InstallLevel(SimdLevel level) {
  for (const KernelInstall& row : kInstallTable) {
    if (row.level == level) row.install();
  }
}

}  // namespace

void SelectAvx2Kernels() { InstallLevel(SimdLevel::Avx2); }

int DetectCpuAndSelectKernels() { return DetectCpuAndSelectKernels(HardwareCpuIdSource()); }

int DetectCpuAndSelectKernels(const CpuIdSource& source) {
  const CpuFeatures features = ReadCpuFeatures(source);
  LogCpuFeaturesAndRequireAvx(kTag, features);
  // Each level on its own flag alone, whatever the others say.
  for (SimdLevel level : kLevelsInOrder) {
    if (features.Supports(level)) InstallLevel(level);
  }
  if (features.Supports(SimdLevel::Avx2)) SelectAvx2Kernels();
  return 0;
}
