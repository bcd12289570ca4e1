/*
 * Runs the processor probe with faked and real CPU features and checks which kernel each pointer
 * holds afterwards. The table kProbePointers drives the checks: it gives a pointer's name, its
 * current value, its portable kernel and its own address. Expected states are written as the
 * portable holdings with a few entries replaced, and compared entry by entry in table order. The
 * probe changes global pointers, so a test that runs it in this process first creates a
 * SavedPointers, while the log test runs it in a child process.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ChildProcess.h"
#include "common/FakeCpuIdSource.h"
#include "common/KernelHarness.h"
#include "common/ProbeStopCheck.h"
#include "framework/CpuId.h"
#include "framework/KernelInstall.h"
#include "kernels/KernelPointers.h"
#include "kernels/simd/SampleKernelsSimd.h"
#include "InstalledPointers.h"
#include "ProbedPointers.h"

namespace {

using kernel_harness::ScopedKernelPointers;

// The family's pointers, and every pointer the probe writes for other families.
struct SavedPointers {
  ScopedKernelPointers<FillBytes, FillBytesPrivate, FillWords, FillWordsPrivate, CopyBytes, CopyBytesPrivate,
                       CopyWords, CopyWordsPrivate, BytesTo12Bit, BytesToWordsHigh, WordsShiftUp4, WordsTo8Bit,
                       Words16To12Bit, Words16To8Bit>
      family;
  SavedInstalledPointers installed;
};

struct Holding {
  std::string pointer;
  const void* kernel;
};

struct PointerEntry {
  const char* name;
  const void* (*current)();
  const void* portableKernel;
  const void* pointer;
};

// The pointer is a template argument, so ValueOf<Pointer> is a plain function that reads it when
// called. Storing the value here would freeze what the pointer held when the table was built.
template <auto& Pointer, typename Kernel>
PointerEntry Entry(const char* name, Kernel portableKernel) {
  return {name, ValueOf<Pointer>, KernelAddress(portableKernel), &Pointer};
}

const PointerEntry kProbePointers[] = {
    Entry<FillBytes>("FillBytes", portable::FillBytes),
    Entry<FillBytesPrivate>("FillBytesPrivate", portable::FillBytes),
    Entry<FillWords>("FillWords", portable::FillWords),
    Entry<FillWordsPrivate>("FillWordsPrivate", portable::FillWords),
    Entry<CopyBytes>("CopyBytes", portable::CopyBytes),
    Entry<CopyBytesPrivate>("CopyBytesPrivate", portable::CopyBytes),
    Entry<CopyWords>("CopyWords", portable::CopyWords),
    Entry<CopyWordsPrivate>("CopyWordsPrivate", portable::CopyWords),
    Entry<BytesTo12Bit>("BytesTo12Bit", portable::BytesTo12Bit),
    Entry<BytesToWordsHigh>("BytesToWordsHigh", portable::BytesToWordsHigh),
    Entry<WordsShiftUp4>("WordsShiftUp4", portable::WordsShiftUp4),
    Entry<WordsTo8Bit>("WordsTo8Bit", portable::WordsTo8Bit),
    Entry<Words16To12Bit>("Words16To12Bit", portable::Words16To12Bit),
    Entry<Words16To8Bit>("Words16To8Bit", portable::Words16To8Bit),
};

// The lambda runs during static initialization, before any test, so the addresses are registered
// by the time EveryInstallRowWritesAProbedPointer asks for them. It has to stay below
// kProbePointers, since objects in one source file are initialized in order of definition. The
// bool merely gives the call a place to run.
const bool kProbeFamiliesRegistered = [] {
  std::vector<const void*> pointers;
  for (const PointerEntry& entry : kProbePointers) pointers.push_back(entry.pointer);
  return RegisterProbedPointers(pointers);
}();

// Keeps the order of kProbePointers, as PortableHoldings does; the comparison pairs the two lists
// by index.
std::vector<Holding> CurrentHoldings() {
  std::vector<Holding> holdings;
  for (const PointerEntry& entry : kProbePointers) holdings.push_back({entry.name, entry.current()});
  return holdings;
}

std::vector<Holding> PortableHoldings() {
  std::vector<Holding> holdings;
  for (const PointerEntry& entry : kProbePointers) holdings.push_back({entry.name, entry.portableKernel});
  return holdings;
}

// The portable holdings with some pointers changed.
std::vector<Holding> PortableExcept(const std::vector<Holding>& changed) {
  std::vector<Holding> holdings = PortableHoldings();
  for (const Holding& change : changed) {
    for (Holding& holding : holdings) {
      // Entries are matched by name, and a name that is not in the table changes nothing without
      // any report, so the spelling must agree with kProbePointers.
      if (holding.pointer == change.pointer) holding.kernel = change.kernel;
    }
  }
  return holdings;
}

void KernelProbeExpectHoldings(const std::vector<Holding>& expected) {
  const std::vector<Holding> current = CurrentHoldings();
  // Stops on unequal sizes, because the loop indexes both lists with one counter.
  ASSERT_EQ(current.size(), expected.size());
  for (size_t i = 0; i < current.size(); ++i) {
    EXPECT_EQ(current[i].kernel, expected[i].kernel) << "pointer " << current[i].pointer;
  }
}

const Holding kWordsTo8BitSse2{"WordsTo8Bit", KernelAddress(WordsTo8BitSse2)};
const Holding kWordsTo8BitAvx2{"WordsTo8Bit", KernelAddress(WordsTo8BitAvx2)};
const Holding kCopyBytesSse2B{"CopyBytesPrivate", KernelAddress(CopyBytesSse2B)};

struct ProbeCase {
  const char* name;
  FakeCpuIdSource processor;
  std::vector<Holding> expected;
};

// The cases show that each variant depends on its own flag: without SSE2 the copy kernel goes back
// to portable while the AVX2 one stays. The AVX2 bit is in CPUID leaf 7, so with 6 as the highest
// leaf it counts as absent even though the fake has it set.
TEST(PixelKernelProbe, EachFlagSetSelectsItsVariants) {
  const ProbeCase cases[] = {
      {"Intel with every flag", FakeCpuIdSource(), PortableExcept({kWordsTo8BitAvx2, kCopyBytesSse2B})},
      {"AMD with every flag", FakeCpuIdSource().WithVendor("AuthenticAMD"),
       PortableExcept({kWordsTo8BitAvx2, kCopyBytesSse2B})},
      {"another vendor", FakeCpuIdSource().WithVendor("CentaurHauls"),
       PortableExcept({kWordsTo8BitAvx2, kCopyBytesSse2B})},
      {"AVX without AVX2", FakeCpuIdSource().With(FakeCpuFlag::Avx2, false),
       PortableExcept({kWordsTo8BitSse2, kCopyBytesSse2B})},
      {"AVX2 bit behind highest leaf 6", FakeCpuIdSource().WithHighestLeaf(6),
       PortableExcept({kWordsTo8BitSse2, kCopyBytesSse2B})},
      {"SSE4.1 missing", FakeCpuIdSource().With(FakeCpuFlag::Sse41, false),
       PortableExcept({kWordsTo8BitAvx2, kCopyBytesSse2B})},
      {"SSE2 missing, AVX2 present", FakeCpuIdSource().With(FakeCpuFlag::Sse2, false),
       PortableExcept({kWordsTo8BitAvx2})},
      {"SSE2 and AVX2 missing", FakeCpuIdSource().With(FakeCpuFlag::Sse2, false).With(FakeCpuFlag::Avx2, false),
       PortableHoldings()},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Created anew for each case so that the pointers are put back in between. The last case
    // installs neither variant and would otherwise find those of an earlier case.
    SavedPointers saved;
    EXPECT_EQ(DetectCpuAndSelectKernels(c.processor), 0);
    KernelProbeExpectHoldings(c.expected);
  }
}

// A family that adds rows checks its pointers in a probe test of its own, which registers them.
TEST(PixelKernelProbe, EveryInstallRowWritesAProbedPointer) {
  for (const KernelInstallRow& row : PixelKernelInstallTable()) {
    EXPECT_TRUE(IsProbedPointer(row.pointer))
        << "a row at " << SimdLevelName(row.level) << " writes a pointer no probe test checks";
  }
}

// Relies on the other tests putting back what they changed, since the order of the tests may vary.
TEST(PixelKernelProbe, PointersStartPortable) { KernelProbeExpectHoldings(PortableHoldings()); }

TEST(PixelKernelProbe, ThisProcessorGetsItsBestVariants) {
  SavedPointers saved;
  const CpuFeatures features = ReadCpuFeatures(HardwareCpuIdSource());
  // An ASSERT, so that a processor without usable AVX ends the test here and not inside the probe,
  // which stops the program in that case.
  ASSERT_TRUE(features.AvxUsable()) << "the encoder runs only on processors with AVX";
  EXPECT_EQ(DetectCpuAndSelectKernels(), 0);
  KernelProbeExpectHoldings(
      PortableExcept({features.avx2 ? kWordsTo8BitAvx2 : kWordsTo8BitSse2, kCopyBytesSse2B}));
}

TEST(PixelKernelProbe, LogsTheFeatureLineUnderItsTag) {
  struct Case {
    FakeCpuIdSource processor;
    const char* line;
  };
  const Case cases[] = {
      {FakeCpuIdSource().WithVendor("AuthenticAMD").With(FakeCpuFlag::Aes, false),
       "CSSE: AMD64 AuthenticAMD HT[X] SSE[X] SSE2[X] SSE3[X] SSSE3[X] SSE4.1[X] SSE4.2[X] AVX[X] AVX2[X] AES[ ]\n"},
      {FakeCpuIdSource().WithVendor("GenuineIntel").With(FakeCpuFlag::Avx2, false),
       "CSSE: EM64T GenuineIntel HT[X] SSE[X] SSE2[X] SSE3[X] SSSE3[X] SSE4.1[X] SSE4.2[X] AVX[X] AVX2[ ] AES[X]\n"},
  };
  for (const Case& c : cases) {
    // The child's output can be captured, and the pointers it changes are its own, so no
    // SavedPointers is needed here.
    const ChildResult result = RunInChild([&c] { DetectCpuAndSelectKernels(c.processor); });
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.output.find(c.line), std::string::npos) << result.output;
  }
}

TEST(PixelKernelProbe, StopsInOrderWithoutUsableAvx) {
  ExpectProbeStopsWithoutAvx(
      "CSSE", [](const CpuIdSource& processor) { DetectCpuAndSelectKernels(processor); });
}

}  // namespace
