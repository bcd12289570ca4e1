// The start-up probe and the pointers of the packed 4:2:2 writers, the grouped UYVY rows and the
// YUY2 and interleaved-chroma pictures: portable at start; the SSE level installs its two 64-bit
// variants, the SSE2 level the rest and overwrites the SSE row kernel; both pointers of the
// byte-pair swap change together.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "InstalledPointers.h"
#include "ProbedPointers.h"
#include "common/FakeCpuIdSource.h"
#include "kernels/KernelPointers.h"
#include "kernels/PackedLineKernels.h"
#include "kernels/simd/PackedLineKernelsSimd.h"

namespace {

const ProbedPointer kWriterPointers[] = {
    PROBED_WITH_VARIANT(Planar420ToUyvyPicture, Planar420ToUyvyPictureSse),
    PROBED_WITH_VARIANT(UyvyRowToPlanar8, UyvyRowToPlanar8Sse2),
    PROBED_WITH_VARIANT(UyvyPairToPlanar420, UyvyPairToPlanar420Sse2),
    PROBED_WITH_VARIANT(SwapBytePairs, SwapBytePairsSse2),
    ProbedPointer{"SwapBytePairsPrivate", &SwapBytePairsPrivate, ValueOf<SwapBytePairsPrivate>,
                  SetTo<SwapBytePairsPrivate>, KernelAddress(portable::SwapBytePairs),
                  KernelAddress(SwapBytePairsSse2)},
    PROBED_WITH_VARIANT(YuyvToPlanar420Picture, YuyvToPlanar420PictureSse2),
    PROBED_WITH_VARIANT(YuyvToPlanar422Picture, YuyvToPlanar422PictureSse2),
    PROBED_WITH_VARIANT(Planar420ToYuyvPicture, Planar420ToYuyvPictureSse2),
    PROBED_WITH_VARIANT(Planar422ToYuyvPicture, Planar422ToYuyvPictureSse2),
    PROBED_WITH_VARIANT(Planar422ToUyvyPicture, Planar422ToUyvyPictureSse2),
    PROBED_WITH_VARIANT(UyvyToInterleavedChromaPicture, UyvyToInterleavedChromaPictureSse2),
    PROBED_WITH_VARIANT(InterleavedChromaToYuyvPicture, InterleavedChromaToYuyvPictureSse2),
    PROBED_PORTABLE_ONLY(PlanarToUyvy8),
    PROBED_PORTABLE_ONLY(Planar12ToUyvy8),
    PROBED_PORTABLE_ONLY(PlanarToYuyv8),
    PROBED_PORTABLE_ONLY(Planar12ToYuyv8),
    PROBED_PORTABLE_ONLY(PlanarToPack10),
    PROBED_PORTABLE_ONLY(Planar12ToPack10),
    PROBED_PORTABLE_ONLY(Planar420ToPack10Picture),
    PROBED_PORTABLE_ONLY(Planar422ToPack10Picture),
    PROBED_PORTABLE_ONLY(Planar420x12ToPack10Picture),
    PROBED_PORTABLE_ONLY(Planar422x12ToPack10Picture),
    PROBED_PORTABLE_ONLY(Planar422ToPack10PictureMarked),
    PROBED_PORTABLE_ONLY(UyvyToFieldPlanar420Picture),
    PROBED_PORTABLE_ONLY(UyvyToHalfWidthFieldPicture),
    PROBED_PORTABLE_ONLY(EmptyRowKernel),
};

const bool kWriterFamilyRegistered = RegisterProbedFamily(kWriterPointers);

// Taken before main: the pointers as the program starts, whatever other tests probe later.
const std::vector<const void*> kWriterValuesAtStart = CurrentValues(kWriterPointers);

TEST(PackedWriterProbe, PointersStartPortable) {
  for (size_t i = 0; i < std::size(kWriterPointers); ++i) {
    EXPECT_EQ(kWriterValuesAtStart[i], kWriterPointers[i].portableKernel) << kWriterPointers[i].name;
  }
}

// What a pointer holds after the probe: the SSE picture writer its variant with SSE; the grouped
// UYVY row its SSE2 variant with SSE2, else its SSE variant with SSE; the others their SSE2
// variants with SSE2.
const void* ExpectedHolding(const ProbedPointer& entry, bool sse, bool sse2) {
  const std::string name = entry.name;
  if (name == "Planar420ToUyvyPicture") return sse ? entry.variant : entry.portableKernel;
  if (name == "UyvyRowToPlanar8" && !sse2 && sse) return KernelAddress(UyvyRowToPlanar8Sse);
  return sse2 && entry.variant ? entry.variant : entry.portableKernel;
}

TEST(PackedWriterProbe, SseAndSse2InstallTheirOwnVariants) {
  struct Case {
    const char* name;
    FakeCpuIdSource processor;
    bool sse;
    bool sse2;
  };
  const Case cases[] = {
      {"every flag", FakeCpuIdSource(), true, true},
      {"AVX without AVX2", FakeCpuIdSource().With(FakeCpuFlag::Avx2, false), true, true},
      {"SSE without SSE2", FakeCpuIdSource().With(FakeCpuFlag::Sse2, false), true, false},
      {"SSE2 without SSE", FakeCpuIdSource().With(FakeCpuFlag::Sse, false), false, true},
      {"neither", FakeCpuIdSource().With(FakeCpuFlag::Sse, false).With(FakeCpuFlag::Sse2, false), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeFromPortable probe(kWriterPointers);
    EXPECT_EQ(DetectCpuAndSelectKernels(c.processor), 0);
    for (const ProbedPointer& entry : kWriterPointers) {
      EXPECT_EQ(entry.current(), ExpectedHolding(entry, c.sse, c.sse2)) << entry.name;
    }
  }
}

TEST(PackedWriterProbe, ThisProcessorGetsEveryVariant) {
  SavedInstalledPointers saved;
  EXPECT_EQ(DetectCpuAndSelectKernels(), 0);
  for (const ProbedPointer& entry : kWriterPointers) {
    EXPECT_EQ(entry.current(), entry.variant ? entry.variant : entry.portableKernel) << entry.name;
  }
}

}  // namespace
