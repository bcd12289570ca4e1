// The start-up probe and the pointers of the line unpackers, RGB row kernels, tunnel joins and
// packers: portable at start, the AVX2 variants where the processor has AVX2.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "common/FakeCpuIdSource.h"
#include "kernels/KernelPointers.h"
#include "kernels/PackedLineKernels.h"
#include "kernels/RgbRowKernels.h"
#include "kernels/simd/PackedLineKernelsSimd.h"
#include "kernels/simd/RgbRowKernelsSimd.h"
#include "InstalledPointers.h"
#include "ProbedPointers.h"

namespace {

struct PointerEntry {
  const char* name;
  const void* pointer;
  const void* (*current)();
  void (*set)(const void* kernel);
  const void* portableKernel;
  const void* avx2Kernel;  // null: none
};

#define PORTABLE_ONLY(Name) \
  {#Name, &Name, PointerValue<Name>, SetPointer<Name>, KernelAddress(portable::Name), nullptr}
#define WITH_AVX2(Name) \
  {#Name, &Name, PointerValue<Name>, SetPointer<Name>, KernelAddress(portable::Name), KernelAddress(Name##Avx2)}

const PointerEntry kPointers[] = {
    PORTABLE_ONLY(UyvyToPlanar8),          PORTABLE_ONLY(UyvyToPlanar12),      PORTABLE_ONLY(YuyvToPlanar8),
    PORTABLE_ONLY(YuyvToPlanar12),         WITH_AVX2(Pack10ToPlanar8),         WITH_AVX2(Pack10ToPlanar12),
    PORTABLE_ONLY(UyvyRowToPlanar8),       PORTABLE_ONLY(UyvyPairToPlanar420), PORTABLE_ONLY(UnpackRgb24Row),
    PORTABLE_ONLY(UnpackRgb24Row16),
    WITH_AVX2(UnpackARGBRow8),             WITH_AVX2(UnpackARGBRow16),         WITH_AVX2(UnpackBGRARow8),
    WITH_AVX2(UnpackBGRARow16),            WITH_AVX2(UnpackRGBARow8),          WITH_AVX2(UnpackRGBARow16),
    WITH_AVX2(UnpackR10LRow8),             WITH_AVX2(UnpackR10LRow16),         WITH_AVX2(UnpackR10BRow8),
    WITH_AVX2(UnpackR10BRow16),            WITH_AVX2(UnpackR210Row8),          WITH_AVX2(UnpackR210Row16),
    WITH_AVX2(UnpackAB30Row8),             WITH_AVX2(UnpackAB30Row16),         PORTABLE_ONLY(UnpackR12LRow8),
    PORTABLE_ONLY(UnpackR12LRow16),        PORTABLE_ONLY(UnpackL48RRow8),      PORTABLE_ONLY(UnpackL48RRow16),
    PORTABLE_ONLY(UnpackB48RRow8),         PORTABLE_ONLY(UnpackB48RRow16),     WITH_AVX2(UnpackL64ARow8),
    WITH_AVX2(UnpackL64ARow16),            WITH_AVX2(UnpackB64ARow8),          WITH_AVX2(UnpackB64ARow16),
    WITH_AVX2(UnpackA46LRow8),             WITH_AVX2(UnpackA46LRow16),         PORTABLE_ONLY(PlanarHiLoTo12Row),
    PORTABLE_ONLY(PlanarCopyRow),          PORTABLE_ONLY(PlanarHiLoWordsTo12Row), PORTABLE_ONLY(PlanarToR10b),
    PORTABLE_ONLY(Planar12ToR10b),         PORTABLE_ONLY(PlanarToR210),        PORTABLE_ONLY(Planar12ToR210),
};

#undef PORTABLE_ONLY
#undef WITH_AVX2

const bool kRegistered = [] {
  std::vector<const void*> pointers;
  for (const PointerEntry& entry : kPointers) pointers.push_back(entry.pointer);
  return RegisterProbedPointers(pointers);
}();

std::vector<const void*> CurrentValues() {
  std::vector<const void*> values;
  for (const PointerEntry& entry : kPointers) values.push_back(entry.current());
  return values;
}

// Taken before main: the pointers as the program starts, whatever other tests probe later.
const std::vector<const void*> kValuesAtStart = CurrentValues();

// Around a probe with a fake processor: the table's pointers start portable, as in a fresh
// program, and every pointer the probe writes gets its value back afterwards. The picture
// unpackers' SSE2 pointers are checked with the scaler variants (scaler_picture_probe_test.cpp).
class ProbeFromPortable {
 public:
  ProbeFromPortable() : saved_(CurrentValues()) {
    for (const PointerEntry& entry : kPointers) entry.set(entry.portableKernel);
  }
  ~ProbeFromPortable() {
    for (size_t i = 0; i < std::size(kPointers); ++i) kPointers[i].set(saved_[i]);
  }
  ProbeFromPortable(const ProbeFromPortable&) = delete;
  ProbeFromPortable& operator=(const ProbeFromPortable&) = delete;

 private:
  SavedInstalledPointers installed_;
  std::vector<const void*> saved_;
};

void ExpectHoldings(bool avx2) {
  for (const PointerEntry& entry : kPointers) {
    const void* expected = avx2 && entry.avx2Kernel ? entry.avx2Kernel : entry.portableKernel;
    EXPECT_EQ(entry.current(), expected) << "pointer " << entry.name;
  }
}

TEST(UnpackKernelProbe, PointersStartPortable) {
  for (size_t i = 0; i < std::size(kPointers); ++i) {
    EXPECT_EQ(kValuesAtStart[i], kPointers[i].portableKernel) << "pointer " << kPointers[i].name;
  }
}

TEST(UnpackKernelProbe, Avx2SelectsTheVariants) {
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
    ProbeFromPortable probe;
    EXPECT_EQ(DetectCpuAndSelectKernels(c.processor), 0);
    ExpectHoldings(c.avx2);
  }
}

TEST(UnpackKernelProbe, ThisProcessorGetsItsVariants) {
  ProbeFromPortable probe;
  EXPECT_EQ(DetectCpuAndSelectKernels(), 0);
  ExpectHoldings(ReadCpuFeatures(HardwareCpuIdSource()).avx2);
}

}  // namespace
