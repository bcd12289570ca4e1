#include "ProbedPointers.h"

#include <gtest/gtest.h>

#include <set>

#include "common/FakeCpuIdSource.h"
#include "kernels/KernelPointers.h"

namespace {

std::set<const void*>& Probed() {
  static std::set<const void*> probed;
  return probed;
}

std::vector<ProbedPointer>& Families() {
  static std::vector<ProbedPointer> families;
  return families;
}

// The sample kernels' pointers that the probe writes.
struct SamplePointer {
  const void* (*current)();
  void (*set)(const void* kernel);
};

const SamplePointer kSamplePointers[] = {{ValueOf<WordsTo8Bit>, SetTo<WordsTo8Bit>},
                                         {ValueOf<CopyBytes>, SetTo<CopyBytes>},
                                         {ValueOf<CopyBytesPrivate>, SetTo<CopyBytesPrivate>}};

}  // namespace

bool RegisterProbedPointers(std::span<const void* const> pointers) {
  Probed().insert(pointers.begin(), pointers.end());
  return true;
}

bool IsProbedPointer(const void* pointer) { return Probed().count(pointer) != 0; }

bool RegisterProbedFamily(std::span<const ProbedPointer> family) {
  for (const ProbedPointer& entry : family) {
    Probed().insert(entry.pointer);
    Families().push_back(entry);
  }
  return true;
}

std::vector<const void*> CurrentValues(std::span<const ProbedPointer> family) {
  std::vector<const void*> values;
  for (const ProbedPointer& entry : family) values.push_back(entry.current());
  return values;
}

void ExpectHoldings(std::span<const ProbedPointer> family, bool avx2) {
  for (const ProbedPointer& entry : family) {
    const void* expected = avx2 && entry.avx2Kernel ? entry.avx2Kernel : entry.portableKernel;
    EXPECT_EQ(entry.current(), expected) << "pointer " << entry.name;
  }
}

ProbeFromPortable::ProbeFromPortable(std::span<const ProbedPointer> family) : saved_(CurrentValues(Families())) {
  for (const SamplePointer& sample : kSamplePointers) savedSamplePointers_.push_back(sample.current());
  for (const ProbedPointer& entry : family) entry.set(entry.portableKernel);
}

ProbeFromPortable::~ProbeFromPortable() {
  for (size_t i = 0; i < saved_.size(); ++i) Families()[i].set(saved_[i]);
  for (size_t i = 0; i < std::size(kSamplePointers); ++i) kSamplePointers[i].set(savedSamplePointers_[i]);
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
