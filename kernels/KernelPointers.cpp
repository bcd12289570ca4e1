#include "kernels/KernelPointers.h"

#include "framework/CpuId.h"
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
// CopyBytesSse2 has no row: the shared copy keeps the portable kernel, the platform's memcpy,
// which on every processor this program runs on (all have AVX) moves 32 or 64 bytes per
// instruction where SSE2 moves 16; the pixel benchmark times both.
constexpr KernelInstall kInstallTable[] = {
    {SimdLevel::Sse2, Install<WordsTo8Bit, WordsTo8BitSse2>},
    {SimdLevel::Sse2, Install<CopyBytesPrivate, CopyBytesSse2B>},
    {SimdLevel::Avx2, Install<WordsTo8Bit, WordsTo8BitAvx2>},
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
