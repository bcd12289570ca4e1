#include "kernels/KernelPointers.h"

#include "framework/KernelInstall.h"
#include "kernels/simd/SampleKernelsSimd.h"

namespace {

constexpr const char* kTag = "CSSE";

// Each kernel family adds its rows here, one InstallRow per pointer and level; the order
// within a level does not matter, only the order of the levels.
constexpr KernelInstallRow kInstallTable[] = {
    InstallRow<WordsTo8Bit, WordsTo8BitSse2>(SimdLevel::Sse2),
    InstallRow<CopyBytes, CopyBytesSse2>(SimdLevel::Sse2),
    InstallRow<CopyBytesPrivate, CopyBytesSse2B>(SimdLevel::Sse2),
    InstallRow<WordsTo8Bit, WordsTo8BitAvx2>(SimdLevel::Avx2),
};

}  // namespace

std::span<const KernelInstallRow> PixelKernelInstallTable() { return kInstallTable; }

void SelectAvx2Kernels() { InstallKernelLevel(SimdLevel::Avx2, kInstallTable); }

int DetectCpuAndSelectKernels() { return DetectCpuAndSelectKernels(HardwareCpuIdSource()); }

int DetectCpuAndSelectKernels(const CpuIdSource& source) {
  // The AVX2 level comes last in the walk, as SelectAvx2Kernels would write it.
  ProbeCpuAndInstallKernels(kTag, source, kInstallTable);
  return 0;
}
