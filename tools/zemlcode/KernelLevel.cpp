#include "tools/zemlcode/KernelLevel.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "codec/coding/ZemlInit.h"
#include "codec/kernels/CodecCpuProbe.h"
#include "framework/KernelInstall.h"

namespace zemlcode {

namespace {

constexpr SimdLevel kKernelLevels[] = {SimdLevel::None,  SimdLevel::Sse,   SimdLevel::Sse2, SimdLevel::Sse3,
                                       SimdLevel::Ssse3, SimdLevel::Sse41, SimdLevel::Avx2};

// Each install row names the address of a kernel pointer; its value is copied as it lies.
const void* PointerValue(const KernelInstallRow& row) {
  const void* value = nullptr;
  std::memcpy(&value, row.pointer, sizeof(value));
  return value;
}

// The value of each row's pointer before anything ran: the pointers are constant-initialised to
// their portable kernels, and this is read during dynamic initialisation, before any probe.
const std::vector<const void*> kPortableKernels = [] {
  std::vector<const void*> values;
  for (const KernelInstallRow& row : CodecKernelInstallTable()) values.push_back(PointerValue(row));
  return values;
}();

// The features with every level above `highest` switched off.
CpuFeatures CappedFeatures(CpuFeatures features, SimdLevel highest) {
  bool* flags[] = {nullptr, &features.sse, &features.sse2, &features.sse3, &features.ssse3, &features.sse41,
                   &features.avx2};
  for (size_t i = 0; i < std::size(kKernelLevels); ++i) {
    if (kKernelLevels[i] > highest && flags[i] != nullptr) *flags[i] = false;
  }
  return features;
}

}  // namespace

std::optional<SimdLevel> ParseKernelLevel(const std::string& name) {
  for (SimdLevel level : kKernelLevels) {
    if (strcasecmp(name.c_str(), SimdLevelName(level)) == 0) return level;
  }
  return std::nullopt;
}

bool InitCodecUpToLevel(SimdLevel highest) {
  const CpuFeatures features = ReadCpuFeatures(HardwareCpuIdSource());
  if (!features.Supports(highest)) return false;
  ZemlInit();
  const std::span<const KernelInstallRow> rows = CodecKernelInstallTable();
  for (size_t i = 0; i < rows.size(); ++i) {
    std::memcpy(const_cast<void*>(rows[i].pointer), &kPortableKernels[i], sizeof(const void*));
  }
  InstallKernels(CappedFeatures(features, highest), rows);
  return true;
}

int CodecKernelsOnVariants() {
  const std::span<const KernelInstallRow> rows = CodecKernelInstallTable();
  std::vector<const void*> counted;
  for (size_t i = 0; i < rows.size(); ++i) {
    const bool seen = std::find(counted.begin(), counted.end(), rows[i].pointer) != counted.end();
    if (!seen && PointerValue(rows[i]) != kPortableKernels[i]) counted.push_back(rows[i].pointer);
  }
  return int(counted.size());
}

}  // namespace zemlcode
