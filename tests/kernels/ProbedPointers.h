// The pixel kernel pointers that some probe test of their family checks, processor by processor.
// Each family's probe test registers its pointers before main; the install-table test asks that
// every pointer a row writes is among them.
#pragma once

#include <span>
#include <type_traits>
#include <vector>

#include "InstalledPointers.h"

// Registers pointers (addresses of kernel pointers); returns true, for use in an initialiser.
bool RegisterProbedPointers(std::span<const void* const> pointers);
bool IsProbedPointer(const void* pointer);

// ---- A family of pointers the probe points at their variants.

template <typename Function>
const void* KernelAddress(Function function) {
  return reinterpret_cast<const void*>(function);
}

template <auto& Pointer>
const void* ValueOf() {
  return KernelAddress(Pointer);
}

template <auto& Pointer>
void SetTo(const void* kernel) {
  Pointer = reinterpret_cast<std::remove_reference_t<decltype(Pointer)>>(const_cast<void*>(kernel));
}

struct ProbedPointer {
  const char* name;
  const void* pointer;
  const void* (*current)();
  void (*set)(const void* kernel);
  const void* portableKernel;
  const void* variant;  // what the probe installs where the processor has its level; null: none
};

#define PROBED_PORTABLE_ONLY(Name) \
  ProbedPointer { #Name, &Name, ValueOf < Name>, SetTo < Name>, KernelAddress(portable::Name), nullptr }
#define PROBED_WITH_VARIANT(Name, Variant)                                                              \
  ProbedPointer {                                                                                       \
#Name, &Name, ValueOf < Name>, SetTo < Name>, KernelAddress(portable::Name), KernelAddress(Variant) \
  }
#define PROBED_WITH_AVX2(Name) PROBED_WITH_VARIANT(Name, Name##Avx2)

// Registers the family's pointers as probed; returns true, for use in an initialiser.
bool RegisterProbedFamily(std::span<const ProbedPointer> family);

std::vector<const void*> CurrentValues(std::span<const ProbedPointer> family);

// For a family of AVX2 variants: the pointers hold their variants where they have one and avx2
// is set, their portable kernels otherwise.
void ExpectHoldings(std::span<const ProbedPointer> family, bool avx2);

// Around a probe with a fake processor: the family's pointers start portable, as in a fresh
// program, and every pointer the probe writes gets its value back afterwards.
class ProbeFromPortable {
 public:
  explicit ProbeFromPortable(std::span<const ProbedPointer> family);
  ProbeFromPortable(const ProbeFromPortable&) = delete;
  ProbeFromPortable& operator=(const ProbeFromPortable&) = delete;

 private:
  SavedInstalledPointers saved_;
};

// For a family of AVX2 variants: the probe on processors with and without AVX2 (flag clear, leaf 7 out of reach, other levels
// missing) gives the family its variants exactly when AVX2 is there.
void ExpectAvx2SelectsTheVariants(std::span<const ProbedPointer> family);
// For a family of AVX2 variants: the probe on this processor gives the family what the processor
// supports.
void ExpectThisProcessorGetsItsVariants(std::span<const ProbedPointer> family);
