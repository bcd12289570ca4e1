// The start-up probe and the colour-matrix row pointers: portable at start, the AVX2 variants
// where the processor has AVX2. The frame converter, blend and difference pointers have no
// variants: the probe leaves them as they are.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "kernels/BlendKernels.h"
#include "kernels/ColourMatrixKernels.h"
#include "kernels/FrameConverters.h"
#include "kernels/simd/ColourMatrixKernelsSimd.h"
#include "kernels/simd/FrameConvertersSimd.h"
#include "ProbedPointers.h"

namespace {

// The AVX2 variant of a frame converter, or null.
const void* FrameConverterAvx2(const char* name) {
  return std::strcmp(name, "Rgb32To444Frame8") == 0 ? KernelAddress(Rgb32To444Frame8Avx2) : nullptr;
}

#define MATRIX_ROW_POINTER(Name, ...) PROBED_WITH_AVX2(Name),
#define FRAME_CONVERTER_POINTER(Name, ...) \
  ProbedPointer{#Name, &Name, ValueOf<Name>, SetTo<Name>, KernelAddress(portable::Name), FrameConverterAvx2(#Name)},
const ProbedPointer kMatrixPointers[] = {
    COLOUR_MATRIX_ROWS(MATRIX_ROW_POINTER)
    FRAME_CONVERTER_MEMBERS(FRAME_CONVERTER_POINTER, FRAME_CONVERTER_POINTER)
    PROBED_PORTABLE_ONLY(BlendOverlay444W),
    PROBED_PORTABLE_ONLY(BlendOverlay444B),
    PROBED_PORTABLE_ONLY(BlendOverlay422W),
    PROBED_PORTABLE_ONLY(BlendOverlay422B),
    PROBED_PORTABLE_ONLY(BlendOverlayLumaW),
    PROBED_PORTABLE_ONLY(BlendOverlayLumaB),
    PROBED_PORTABLE_ONLY(SumSquaredDiff8),
    PROBED_PORTABLE_ONLY(SumSquaredDiff16),
    PROBED_PORTABLE_ONLY(MaxAbsDiff8),
    PROBED_PORTABLE_ONLY(MaxAbsDiff16),
};
#undef MATRIX_ROW_POINTER
#undef FRAME_CONVERTER_POINTER

const bool kMatrixFamilyRegistered = RegisterProbedFamily(kMatrixPointers);

// Taken before main: the pointers as the program starts, whatever other tests probe later.
const std::vector<const void*> kMatrixValuesAtStart = CurrentValues(kMatrixPointers);

TEST(ColourMatrixProbe, PointersStartPortable) {
  ASSERT_EQ(std::size(kMatrixPointers), 20u + 40u + 10u);
  for (size_t i = 0; i < std::size(kMatrixPointers); ++i) {
    EXPECT_EQ(kMatrixValuesAtStart[i], kMatrixPointers[i].portableKernel) << "pointer " << kMatrixPointers[i].name;
  }
}

TEST(ColourMatrixProbe, Avx2SelectsTheVariants) { ExpectAvx2SelectsTheVariants(kMatrixPointers); }

TEST(ColourMatrixProbe, ThisProcessorGetsItsVariants) { ExpectThisProcessorGetsItsVariants(kMatrixPointers); }

}  // namespace
