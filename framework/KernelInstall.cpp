#include "framework/KernelInstall.h"

namespace {

constexpr SimdLevel kLevelsInOrder[] = {SimdLevel::Sse,   SimdLevel::Sse2,  SimdLevel::Sse3,
                                        SimdLevel::Ssse3, SimdLevel::Sse41, SimdLevel::Avx2};

// Visits the rows that apply on such a processor in the order they are installed.
template <typename Visit>
void ForEachApplicableRow(const CpuFeatures& features, std::span<const KernelInstallRow> rows, Visit visit) {
  for (SimdLevel level : kLevelsInOrder) {
    if (!features.Supports(level)) continue;
    for (const KernelInstallRow& row : rows) {
      if (row.level == level) visit(row);
    }
  }
}

}  // namespace

void InstallKernelLevel(SimdLevel level, std::span<const KernelInstallRow> rows) {
  for (const KernelInstallRow& row : rows) {
    if (row.level == level && row.install) row.install();
  }
}

void InstallKernels(const CpuFeatures& features, std::span<const KernelInstallRow> rows) {
  ForEachApplicableRow(features, rows, [](const KernelInstallRow& row) {
    if (row.install) row.install();
  });
}

void ProbeCpuAndInstallKernels(const char* tag, const CpuIdSource& source, std::span<const KernelInstallRow> rows) {
  const CpuFeatures features = ReadCpuFeatures(source);
  LogCpuFeaturesAndRequireAvx(tag, features);
  InstallKernels(features, rows);
}

SimdLevel ChosenKernelLevel(const void* pointer, const CpuFeatures& features,
                            std::span<const KernelInstallRow> rows) {
  SimdLevel chosen = SimdLevel::None;
  ForEachApplicableRow(features, rows, [&](const KernelInstallRow& row) {
    if (row.pointer == pointer) chosen = row.level;
  });
  return chosen;
}
