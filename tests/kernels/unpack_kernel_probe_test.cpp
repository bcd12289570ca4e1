// The start-up probe and the pointers of the line unpackers, RGB row kernels, tunnel joins and
// packers: portable at start, the AVX2 variants where the processor has AVX2. The picture
// unpackers' SSE2 pointers are checked with the scaler variants (scaler_picture_probe_test.cpp),
// the grouped rows and the packed writers with theirs (packed_writer_probe_test.cpp).
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "kernels/PackedLineKernels.h"
#include "kernels/RgbRowKernels.h"
#include "kernels/simd/PackedLineKernelsSimd.h"
#include "kernels/simd/RgbRowKernelsSimd.h"
#include "ProbedPointers.h"

namespace {

const ProbedPointer kUnpackPointers[] = {
    PROBED_PORTABLE_ONLY(UyvyToPlanar8),       PROBED_PORTABLE_ONLY(UyvyToPlanar12),
    PROBED_PORTABLE_ONLY(YuyvToPlanar8),       PROBED_PORTABLE_ONLY(YuyvToPlanar12),
    PROBED_WITH_AVX2(Pack10ToPlanar8),         PROBED_WITH_AVX2(Pack10ToPlanar12),
    PROBED_PORTABLE_ONLY(UnpackRgb24Row),      PROBED_PORTABLE_ONLY(UnpackRgb24Row16),
    PROBED_WITH_AVX2(UnpackARGBRow8),          PROBED_WITH_AVX2(UnpackARGBRow16),
    PROBED_WITH_AVX2(UnpackBGRARow8),          PROBED_WITH_AVX2(UnpackBGRARow16),
    PROBED_WITH_AVX2(UnpackRGBARow8),          PROBED_WITH_AVX2(UnpackRGBARow16),
    PROBED_WITH_AVX2(UnpackR10LRow8),          PROBED_WITH_AVX2(UnpackR10LRow16),
    PROBED_WITH_AVX2(UnpackR10BRow8),          PROBED_WITH_AVX2(UnpackR10BRow16),
    PROBED_WITH_AVX2(UnpackR210Row8),          PROBED_WITH_AVX2(UnpackR210Row16),
    PROBED_WITH_AVX2(UnpackAB30Row8),          PROBED_WITH_AVX2(UnpackAB30Row16),
    PROBED_PORTABLE_ONLY(UnpackR12LRow8),      PROBED_PORTABLE_ONLY(UnpackR12LRow16),
    PROBED_PORTABLE_ONLY(UnpackL48RRow8),      PROBED_PORTABLE_ONLY(UnpackL48RRow16),
    PROBED_PORTABLE_ONLY(UnpackB48RRow8),      PROBED_PORTABLE_ONLY(UnpackB48RRow16),
    PROBED_WITH_AVX2(UnpackL64ARow8),          PROBED_WITH_AVX2(UnpackL64ARow16),
    PROBED_WITH_AVX2(UnpackB64ARow8),          PROBED_WITH_AVX2(UnpackB64ARow16),
    PROBED_WITH_AVX2(UnpackA46LRow8),          PROBED_WITH_AVX2(UnpackA46LRow16),
    PROBED_PORTABLE_ONLY(PlanarHiLoTo12Row),   PROBED_PORTABLE_ONLY(PlanarCopyRow),
    PROBED_PORTABLE_ONLY(PlanarHiLoWordsTo12Row), PROBED_PORTABLE_ONLY(PlanarToR10b),
    PROBED_PORTABLE_ONLY(Planar12ToR10b),      PROBED_PORTABLE_ONLY(PlanarToR210),
    PROBED_PORTABLE_ONLY(Planar12ToR210),
};

const bool kUnpackFamilyRegistered = RegisterProbedFamily(kUnpackPointers);

// Taken before main: the pointers as the program starts, whatever other tests probe later.
const std::vector<const void*> kUnpackValuesAtStart = CurrentValues(kUnpackPointers);

TEST(UnpackKernelProbe, PointersStartPortable) {
  for (size_t i = 0; i < std::size(kUnpackPointers); ++i) {
    EXPECT_EQ(kUnpackValuesAtStart[i], kUnpackPointers[i].portableKernel) << "pointer " << kUnpackPointers[i].name;
  }
}

TEST(UnpackKernelProbe, Avx2SelectsTheVariants) { ExpectAvx2SelectsTheVariants(kUnpackPointers); }

TEST(UnpackKernelProbe, ThisProcessorGetsItsVariants) { ExpectThisProcessorGetsItsVariants(kUnpackPointers); }

}  // namespace
