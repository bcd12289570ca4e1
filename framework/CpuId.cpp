#include "framework/CpuId.h"

#include <cpuid.h>

#include <cstdio>
#include <cstring>

#include "framework/Logger.h"
#include "framework/system/SystemProcess.h"

namespace {

constexpr uint32_t kFeatureLeaf = 1;
constexpr uint32_t kExtendedFeatureLeaf = 7;

// Leaf 1 EDX.
constexpr uint32_t kSseBit = 1u << 25;
constexpr uint32_t kSse2Bit = 1u << 26;
constexpr uint32_t kHtBit = 1u << 28;
// Leaf 1 ECX.
constexpr uint32_t kSse3Bit = 1u << 0;
constexpr uint32_t kSsse3Bit = 1u << 9;
constexpr uint32_t kSse41Bit = 1u << 19;
constexpr uint32_t kSse42Bit = 1u << 20;
constexpr uint32_t kAesBit = 1u << 25;
constexpr uint32_t kOsXsaveBit = 1u << 27;
constexpr uint32_t kAvxBit = 1u << 28;
// Leaf 7 sub-leaf 0 EBX.
constexpr uint32_t kAvx2Bit = 1u << 5;
// XCR0: the SSE (XMM) and AVX (upper YMM) register state.
constexpr uint64_t kXcr0SseAndAvxState = 0x6;

constexpr const char* kNoAvxText =
    "The application was build for use AVX extention instead of SSE but the CPU not supports AVX.\n"
    "Further execution will cause unsupported instruction exception.\n"
    "Please use SSE build instead\n";
constexpr const char* kNoAvxReason = "No AVX extention";

class HardwareSource final : public CpuIdSource {
 public:
  CpuIdRegisters Query(uint32_t leaf, uint32_t subLeaf) const override {
    CpuIdRegisters registers;
    __cpuid_count(leaf, subLeaf, registers.eax, registers.ebx, registers.ecx, registers.edx);
    return registers;
  }

  uint64_t ReadXcr0() const override {
    uint32_t low = 0;
    uint32_t high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (uint64_t(high) << 32) | low;
  }
};

void ReadFeatureLeaf(const CpuIdSource& source, CpuFeatures& features) {
  const CpuIdRegisters leaf1 = source.Query(kFeatureLeaf, 0);
  features.ht = (leaf1.edx & kHtBit) != 0;
  features.sse = (leaf1.edx & kSseBit) != 0;
  features.sse2 = (leaf1.edx & kSse2Bit) != 0;
  features.sse3 = (leaf1.ecx & kSse3Bit) != 0;
  features.ssse3 = (leaf1.ecx & kSsse3Bit) != 0;
  features.sse41 = (leaf1.ecx & kSse41Bit) != 0;
  features.sse42 = (leaf1.ecx & kSse42Bit) != 0;
  features.aes = (leaf1.ecx & kAesBit) != 0;
  features.avx = (leaf1.ecx & kAvxBit) != 0;
  if (leaf1.ecx & kOsXsaveBit) {
    features.osAvxState = (source.ReadXcr0() & kXcr0SseAndAvxState) == kXcr0SseAndAvxState;
  }
}

char Mark(bool flag) { return flag ? 'X' : ' '; }

}  // namespace

const CpuIdSource& HardwareCpuIdSource() {
  static const HardwareSource& source = *new HardwareSource;  // never destroyed, like every global here
  return source;
}

const char* SimdLevelName(SimdLevel level) {
  switch (level) {
    case SimdLevel::None: return "portable";
    case SimdLevel::Sse: return "SSE";
    case SimdLevel::Sse2: return "SSE2";
    case SimdLevel::Sse3: return "SSE3";
    case SimdLevel::Ssse3: return "SSSE3";
    case SimdLevel::Sse41: return "SSE4.1";
    case SimdLevel::Avx2: return "AVX2";
  }
  return "unknown";
}

bool CpuFeatures::AvxUsable() const { return avx && osAvxState; }

bool CpuFeatures::Supports(SimdLevel level) const {
  switch (level) {
    case SimdLevel::None: return true;
    case SimdLevel::Sse: return sse;
    case SimdLevel::Sse2: return sse2;
    case SimdLevel::Sse3: return sse3;
    case SimdLevel::Ssse3: return ssse3;
    case SimdLevel::Sse41: return sse41;
    case SimdLevel::Avx2: return avx2 && AvxUsable();
  }
  return false;
}

const char* CpuFeatures::ArchitectureWord() const {
  return memcmp(vendor, "AuthenticAMD", sizeof(vendor)) == 0 ? "AMD64" : "EM64T";
}

CpuFeatures ReadCpuFeatures(const CpuIdSource& source) {
  CpuFeatures features;
  const CpuIdRegisters leaf0 = source.Query(0, 0);
  features.highestLeaf = leaf0.eax;
  memcpy(features.vendor, &leaf0.ebx, 4);
  memcpy(features.vendor + 4, &leaf0.edx, 4);
  memcpy(features.vendor + 8, &leaf0.ecx, 4);
  features.vendor[12] = '\0';
  if (features.highestLeaf >= kFeatureLeaf) ReadFeatureLeaf(source, features);
  if (features.highestLeaf > 6) {
    features.avx2 = (source.Query(kExtendedFeatureLeaf, 0).ebx & kAvx2Bit) != 0;
  }
  return features;
}

int FormatCpuFeatureLine(const CpuFeatures& features, char* line, size_t size) {
  return snprintf(line, size,
                  "%s %s HT[%c] SSE[%c] SSE2[%c] SSE3[%c] SSSE3[%c] SSE4.1[%c] SSE4.2[%c] AVX[%c] "
                  "AVX2[%c] AES[%c]",
                  features.ArchitectureWord(), features.vendor, Mark(features.ht), Mark(features.sse),
                  Mark(features.sse2), Mark(features.sse3), Mark(features.ssse3), Mark(features.sse41),
                  Mark(features.sse42), Mark(features.avx), Mark(features.avx2), Mark(features.aes));
}

void LogCpuFeaturesAndRequireAvx(const char* tag, const CpuFeatures& features) {
  char line[160];
  FormatCpuFeatureLine(features, line, sizeof(line));
  LogPrint(LOG_INFO, LogTimer(), tag, "%s", line);
  if (features.AvxUsable()) return;
  // A set AVX bit without the operating system's register support faults just the same, so
  // it takes the same stop.
  LogPrint(LOG_ERROR, LogTimer(), tag, "%s", kNoAvxText);
  SystemEmergencyExit(kNoAvxReason);
}
