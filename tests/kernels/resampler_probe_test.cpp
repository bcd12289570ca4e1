// The start-up probe and the pointers of the UYVY scaled converters and the deinterlacer's
// routines: portable at start, their SSE2 forms with SSE2, the portable kernels without it.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "InstalledPointers.h"
#include "ProbedPointers.h"
#include "common/FakeCpuIdSource.h"
#include "kernels/ByteResamplers.h"
#include "kernels/Deinterlacer.h"
#include "kernels/KernelPointers.h"
#include "kernels/simd/ByteResamplersSimd.h"

namespace {

// The two deinterlacer entries are written out field by field because their portable kernels,
// DeinterlaceField and DeinterlaceMotion, do not share the names of the pointers that hold them.
const ProbedPointer kResamplerProbePointers[] = {
    PROBED_WITH_VARIANT(Packed422To420Scaled8, Packed422To420Scaled8Sse2),
    PROBED_WITH_VARIANT(Packed422To422Scaled8, Packed422To422Scaled8Sse2),
    ProbedPointer{"DeinterlaceClamp8", &DeinterlaceClamp8, ValueOf<DeinterlaceClamp8>, SetTo<DeinterlaceClamp8>,
                  KernelAddress(DeinterlaceField), KernelAddress(DeinterlaceClamp8Sse2)},
    ProbedPointer{"DeinterlaceSearch8", &DeinterlaceSearch8, ValueOf<DeinterlaceSearch8>, SetTo<DeinterlaceSearch8>,
                  KernelAddress(DeinterlaceMotion), KernelAddress(DeinterlaceSearch8Sse2)},
    PROBED_PORTABLE_ONLY(Planar420Scaled8),
    PROBED_PORTABLE_ONLY(Planar422Scaled8),
    PROBED_PORTABLE_ONLY(Planar444Scaled8),
    PROBED_PORTABLE_ONLY(Pack10To422Scaled8),
    PROBED_PORTABLE_ONLY(Pack10To420Scaled8),
};

// Objects at namespace scope in one file are initialized in order of definition, so the table has
// to stay above this registration and above the snapshot that reads it.
const bool kResamplerProbeRegistered = RegisterProbedFamily(kResamplerProbePointers);

// Taken before main: the pointers as the program starts, whatever other tests probe later.
const std::vector<const void*> kResamplerProbeAtStart = CurrentValues(kResamplerProbePointers);

// The snapshot is matched with the table by index, so both must keep the same order.
TEST(ResamplerProbe, PointersStartPortable) {
  EXPECT_TRUE(kResamplerProbeRegistered);
  for (size_t i = 0; i < std::size(kResamplerProbePointers); ++i) {
    EXPECT_EQ(kResamplerProbeAtStart[i], kResamplerProbePointers[i].portableKernel)
        << kResamplerProbePointers[i].name;
  }
}

TEST(ResamplerProbe, Sse2InstallsTheFourForms) {
  struct Case {
    const char* name;
    FakeCpuIdSource processor;
    bool sse2;
  };
  // Clearing SSE alone still expects the SSE2 forms: the choice hangs on the SSE2 flag only.
  const Case cases[] = {
      {"every flag", FakeCpuIdSource(), true},
      {"without SSE", FakeCpuIdSource().With(FakeCpuFlag::Sse, false), true},
      {"without SSE2", FakeCpuIdSource().With(FakeCpuFlag::Sse2, false), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeFromPortable probe(kResamplerProbePointers);
    EXPECT_EQ(DetectCpuAndSelectKernels(c.processor), 0);
    for (const ProbedPointer& entry : kResamplerProbePointers) {
      // An entry with a null variant expects its portable kernel even when SSE2 is present, which
      // covers the five portable-only converters in the same loop.
      EXPECT_EQ(entry.current(), c.sse2 && entry.variant ? entry.variant : entry.portableKernel) << entry.name;
    }
  }
}

}  // namespace
