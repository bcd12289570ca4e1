// The one install mechanism of the kernel probes: a table of rows, each writing one kernel
// pointer at one instruction-set level, applied level by level at start-up.
//
// Levels are applied in the order SSE, SSE2, SSE3, SSSE3, SSE4.1, AVX2; a level is applied when
// its own feature is present, whatever the others say, and a later level overwrites an earlier
// one in the same pointer. Within a level the rows apply in table order. Pointers without a row
// keep their portable kernel. Tables are plain lists of InstallRow(...) entries, so a family
// adds its variants as rows and nothing else.
#pragma once

#include <span>
#include <type_traits>

#include "framework/CpuId.h"

struct KernelInstallRow {
  const void* pointer;  // the kernel pointer the row writes
  SimdLevel level;
  void (*install)();  // stores the variant; null while the variant is not built
};

template <auto& Pointer, auto Variant>
void InstallKernelVariant() {
  Pointer = Variant;
}

// A row for the pointer at the level. Without a variant the row stands in the table but
// installs nothing, so that building the variant later only means naming it here.
template <auto& Pointer, auto Variant = nullptr>
constexpr KernelInstallRow InstallRow(SimdLevel level) {
  if constexpr (std::is_null_pointer_v<decltype(Variant)>) {
    return {&Pointer, level, nullptr};
  } else {
    static_assert(std::is_same_v<decltype(Variant), std::remove_reference_t<decltype(Pointer)>>,
                  "a variant takes its portable kernel's signature");
    return {&Pointer, level, InstallKernelVariant<Pointer, Variant>};
  }
}

// Applies the rows of one level, in table order.
void InstallKernelLevel(SimdLevel level, std::span<const KernelInstallRow> rows);

// Applies the rows of every level the features support, in level order.
void InstallKernels(const CpuFeatures& features, std::span<const KernelInstallRow> rows);

// The whole probe: logs the processor's feature line under the tag, ends the program without
// usable AVX (LogCpuFeaturesAndRequireAvx), then installs the rows. Returns only with AVX.
void ProbeCpuAndInstallKernels(const char* tag, const CpuIdSource& source, std::span<const KernelInstallRow> rows);

// The level whose variant the pointer ends with on such a processor once every variant of the
// rows is built; SimdLevel::None when the pointer keeps its portable kernel.
SimdLevel ChosenKernelLevel(const void* pointer, const CpuFeatures& features,
                            std::span<const KernelInstallRow> rows);
