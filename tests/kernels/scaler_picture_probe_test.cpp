// The start-up probe and the pointers of the SSE2 to SSE4.1 variants that run: the packed 4:2:2
// picture converters, the four-tap midpoint rows and the line doubling. Each pointer takes its
// variant when its own level is present, whatever the others say.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "InstalledPointers.h"
#include "ProbedPointers.h"
#include "common/FakeCpuIdSource.h"
#include "kernels/KernelPointers.h"
#include "kernels/PackedLineKernels.h"
#include "kernels/scale/LineKernels.h"
#include "kernels/scale/VerticalKernels.h"
#include "kernels/simd/LineKernelsSimd.h"
#include "kernels/simd/PackedLineKernelsSimd.h"
#include "kernels/simd/VerticalKernelsSimd.h"

namespace {

const ProbedPointer kScalerPointers[] = {
    PROBED_WITH_VARIANT(Packed422ToPlanar8, Packed422ToPlanar8Sse2),
    PROBED_WITH_VARIANT(Packed422To420Picture, Packed422To420PictureSse2),
    PROBED_WITH_VARIANT(MidRow4Tap16, MidRow4Tap16Sse3),
    PROBED_WITH_VARIANT(Up2Line16, Up2Line16Ssse3),
    PROBED_WITH_VARIANT(MidRow4Tap8, MidRow4Tap8Sse41),
    PROBED_WITH_VARIANT(Up2Line8, Up2Line8Sse41),
};

const bool kScalerFamilyRegistered = RegisterProbedFamily(kScalerPointers);

// Taken before main: the pointers as the program starts, whatever other tests probe later.
const std::vector<const void*> kScalerValuesAtStart = CurrentValues(kScalerPointers);

TEST(ScalerAndPictureProbe, PointersStartPortable) {
  for (size_t i = 0; i < std::size(kScalerPointers); ++i) {
    EXPECT_EQ(kScalerValuesAtStart[i], kScalerPointers[i].portableKernel) << kScalerPointers[i].name;
  }
}

TEST(ScalerAndPictureProbe, EachLevelInstallsItsOwnVariants) {
  struct Case {
    const char* name;
    FakeCpuIdSource processor;
    std::set<std::string> staysPortable;
  };
  const Case cases[] = {
      {"every flag", FakeCpuIdSource(), {}},
      {"AMD with every flag", FakeCpuIdSource().WithVendor("AuthenticAMD"), {}},
      {"AVX without AVX2", FakeCpuIdSource().With(FakeCpuFlag::Avx2, false), {}},
      {"SSE4.1 missing", FakeCpuIdSource().With(FakeCpuFlag::Sse41, false), {"MidRow4Tap8", "Up2Line8"}},
      {"SSSE3 missing", FakeCpuIdSource().With(FakeCpuFlag::Ssse3, false), {"Up2Line16"}},
      {"SSE3 missing", FakeCpuIdSource().With(FakeCpuFlag::Sse3, false), {"MidRow4Tap16"}},
      {"SSE2 missing", FakeCpuIdSource().With(FakeCpuFlag::Sse2, false),
       {"Packed422ToPlanar8", "Packed422To420Picture"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeFromPortable probe(kScalerPointers);
    EXPECT_EQ(DetectCpuAndSelectKernels(c.processor), 0);
    for (const ProbedPointer& entry : kScalerPointers) {
      const bool portable = c.staysPortable.count(entry.name) != 0;
      EXPECT_EQ(entry.current(), portable ? entry.portableKernel : entry.variant) << entry.name;
    }
  }
}

TEST(ScalerAndPictureProbe, ThisProcessorGetsEveryVariant) {
  SavedInstalledPointers saved;
  EXPECT_EQ(DetectCpuAndSelectKernels(), 0);
  for (const ProbedPointer& entry : kScalerPointers) EXPECT_EQ(entry.current(), entry.variant) << entry.name;
}

TEST(ScalerAndPictureProbe, AfterTheProbeThe420PictureAveragesTheChromaOfALinePair) {
  ScopedKernelSet installed(KernelSet::Installed);
  // 32 x 2 UYVY: U 10 and V 30 in the first line, U 11 and V 33 in the second.
  std::vector<uint8_t> picture;
  for (int line = 0; line < 2; ++line) {
    for (int pair = 0; pair < 16; ++pair) {
      picture.insert(picture.end(), {uint8_t(10 + line), 50, uint8_t(30 + 3 * line), 60});
    }
  }
  std::vector<uint8_t> y(64), u(16), v(16);
  Packed422To420Picture(picture.data(), 32, 2, 64, y.data(), u.data(), v.data(), 32, 2);
  EXPECT_EQ(u, std::vector<uint8_t>(16, 11));
  EXPECT_EQ(v, std::vector<uint8_t>(16, 32));
}

}  // namespace
