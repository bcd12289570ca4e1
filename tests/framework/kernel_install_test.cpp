#include <gtest/gtest.h>

#include "common/FakeCpuIdSource.h"
#include "framework/CpuId.h"
#include "framework/KernelInstall.h"

namespace {

// Rows of a made-up family: what each pointer holds tells which row won.
using TagKernel = int (*)();
int Portable() { return 0; }
int AtSse() { return 1; }
int AtSse2() { return 2; }
int AtSse3() { return 3; }
int AtSse41() { return 41; }
int AtAvx2() { return 200; }

TagKernel first = Portable;
TagKernel second = Portable;
TagKernel third = Portable;

// Out of level order on purpose, with one variant not built.
constexpr KernelInstallRow kMadeUpRows[] = {
    InstallRow<first, AtSse2>(SimdLevel::Sse2),    InstallRow<first, AtAvx2>(SimdLevel::Avx2),
    InstallRow<first, AtSse>(SimdLevel::Sse),      InstallRow<second, AtSse41>(SimdLevel::Sse41),
    InstallRow<second>(SimdLevel::Avx2),           InstallRow<third, AtSse3>(SimdLevel::Sse3),
};

FakeCpuIdSource WithoutSseLevels() {
  return FakeCpuIdSource()
      .With(FakeCpuFlag::Sse, false)
      .With(FakeCpuFlag::Sse2, false)
      .With(FakeCpuFlag::Sse3, false)
      .With(FakeCpuFlag::Ssse3, false)
      .With(FakeCpuFlag::Sse41, false)
      .With(FakeCpuFlag::Avx2, false);
}

TEST(KernelInstall, InstallsLevelByLevelAndSkipsVariantsNotBuilt) {
  struct Case {
    const char* processor;
    FakeCpuIdSource source;
    int first, second, third;
  };
  const Case cases[] = {
      {"every flag", FakeCpuIdSource(), 200, 41, 3},
      {"AVX without AVX2", FakeCpuIdSource().With(FakeCpuFlag::Avx2, false), 2, 41, 3},
      {"SSE2 and SSE3 missing", FakeCpuIdSource().With(FakeCpuFlag::Sse2, false).With(FakeCpuFlag::Sse3, false), 200,
       41, 0},
      {"SSE2 and AVX2 missing", FakeCpuIdSource().With(FakeCpuFlag::Sse2, false).With(FakeCpuFlag::Avx2, false), 1, 41,
       3},
      {"AVX2 without usable AVX registers", FakeCpuIdSource().WithXcr0(0x3), 2, 41, 3},
      {"no SSE level at all", WithoutSseLevels(), 0, 0, 0},
  };
  for (const Case& c : cases) {
    first = second = third = Portable;
    InstallKernels(ReadCpuFeatures(c.source), kMadeUpRows);
    EXPECT_EQ(first(), c.first) << c.processor;
    EXPECT_EQ(second(), c.second) << c.processor;
    EXPECT_EQ(third(), c.third) << c.processor;
  }
  first = second = third = Portable;
}

TEST(KernelInstall, OneLevelWritesOnlyItsOwnRows) {
  first = second = third = Portable;
  InstallKernelLevel(SimdLevel::Avx2, kMadeUpRows);
  EXPECT_EQ(first(), 200);
  EXPECT_EQ(second(), 0);
  EXPECT_EQ(third(), 0);
  InstallKernelLevel(SimdLevel::Sse, kMadeUpRows);
  EXPECT_EQ(first(), 1);
  first = Portable;
}

TEST(KernelInstall, ChosenLevelCountsRowsWhoseVariantIsMissing) {
  const CpuFeatures every = ReadCpuFeatures(FakeCpuIdSource());
  EXPECT_EQ(ChosenKernelLevel(&first, every, kMadeUpRows), SimdLevel::Avx2);
  EXPECT_EQ(ChosenKernelLevel(&second, every, kMadeUpRows), SimdLevel::Avx2);
  EXPECT_EQ(ChosenKernelLevel(&third, every, kMadeUpRows), SimdLevel::Sse3);
  EXPECT_EQ(ChosenKernelLevel(&first, ReadCpuFeatures(WithoutSseLevels()), kMadeUpRows), SimdLevel::None);
  int notAPointer = 0;
  EXPECT_EQ(ChosenKernelLevel(&notAPointer, every, kMadeUpRows), SimdLevel::None);
}

}  // namespace
