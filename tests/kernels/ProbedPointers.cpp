/*
 * Keeps one process-wide set of the kernel pointer addresses that probe tests cover, and holds the
 * checks those tests share. A check sets a family to its portable kernels, runs the probe on a
 * fake or the real processor, and compares what each pointer then holds.
 */
#include "ProbedPointers.h"

#include <gtest/gtest.h>

#include <set>

#include "common/FakeCpuIdSource.h"
#include "kernels/KernelPointers.h"

namespace {

// A function-local static is built on first use, so initialisers in other source files can
// register before main in whatever order they run.
std::set<const void*>& Probed() {
  static std::set<const void*> probed;
  return probed;
}

}  // namespace

bool RegisterProbedPointers(std::span<const void* const> pointers) {
  Probed().insert(pointers.begin(), pointers.end());
  return true;
}

bool IsProbedPointer(const void* pointer) { return Probed().count(pointer) != 0; }

bool RegisterProbedFamily(std::span<const ProbedPointer> family) {
  for (const ProbedPointer& entry : family) Probed().insert(entry.pointer);
  return true;
}

std::vector<const void*> CurrentValues(std::span<const ProbedPointer> family) {
  std::vector<const void*> values;
  for (const ProbedPointer& entry : family) values.push_back(entry.current());
  return values;
}

void ExpectHoldings(std::span<const ProbedPointer> family, bool avx2) {
  for (const ProbedPointer& entry : family) {
    const void* expected = avx2 && entry.variant ? entry.variant : entry.portableKernel;
    EXPECT_EQ(entry.current(), expected) << "pointer " << entry.name;
  }
}

// saved_ has taken its copy before this body overwrites the pointers, so the destructor brings
// back the values from before the test.
ProbeFromPortable::ProbeFromPortable(std::span<const ProbedPointer> family) {
  for (const ProbedPointer& entry : family) entry.set(entry.portableKernel);
}

void ExpectAvx2SelectsTheVariants(std::span<const ProbedPointer> family) {
  struct Case {
    const char* name;
    FakeCpuIdSource processor;
    bool avx2;
  };
  const Case cases[] = {
      {"every flag", FakeCpuIdSource(), true},
      {"AMD with every flag", FakeCpuIdSource().WithVendor("AuthenticAMD"), true},
      {"AVX without AVX2", FakeCpuIdSource().With(FakeCpuFlag::Avx2, false), false},
      {"AVX2 bit behind highest leaf 6", FakeCpuIdSource().WithHighestLeaf(6), false},
      {"SSSE3 missing, AVX2 present", FakeCpuIdSource().With(FakeCpuFlag::Ssse3, false), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so a variant installed by one processor cannot be mistaken for the
    // result of the next.
    ProbeFromPortable probe(family);
    EXPECT_EQ(DetectCpuAndSelectKernels(c.processor), 0);
    ExpectHoldings(family, c.avx2);
  }
}

void ExpectThisProcessorGetsItsVariants(std::span<const ProbedPointer> family) {
  ProbeFromPortable probe(family);
  EXPECT_EQ(DetectCpuAndSelectKernels(), 0);
  ExpectHoldings(family, ReadCpuFeatures(HardwareCpuIdSource()).avx2);
}
