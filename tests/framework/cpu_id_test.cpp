#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/ChildProcess.h"
#include "common/FakeCpuIdSource.h"
#include "common/ProbeStopCheck.h"
#include "framework/CpuId.h"

namespace {

struct FlagCase {
  FakeCpuFlag flag;
  bool CpuFeatures::*field;
  const char* name;
};

const FlagCase kFlagCases[] = {
    {FakeCpuFlag::Ht, &CpuFeatures::ht, "HT"},          {FakeCpuFlag::Sse, &CpuFeatures::sse, "SSE"},
    {FakeCpuFlag::Sse2, &CpuFeatures::sse2, "SSE2"},    {FakeCpuFlag::Sse3, &CpuFeatures::sse3, "SSE3"},
    {FakeCpuFlag::Ssse3, &CpuFeatures::ssse3, "SSSE3"}, {FakeCpuFlag::Sse41, &CpuFeatures::sse41, "SSE4.1"},
    {FakeCpuFlag::Sse42, &CpuFeatures::sse42, "SSE4.2"}, {FakeCpuFlag::Avx, &CpuFeatures::avx, "AVX"},
    {FakeCpuFlag::Avx2, &CpuFeatures::avx2, "AVX2"},    {FakeCpuFlag::Aes, &CpuFeatures::aes, "AES"},
};

TEST(CpuFeatures, EachFlagComesFromItsOwnBit) {
  for (const FlagCase& only : kFlagCases) {
    SCOPED_TRACE(only.name);
    const CpuFeatures features = ReadCpuFeatures(FakeCpuIdSource().WithoutAnyFlag().With(only.flag, true));
    for (const FlagCase& other : kFlagCases) {
      EXPECT_EQ(features.*other.field, other.flag == only.flag) << other.name;
    }
  }
}

TEST(CpuFeatures, HighestLeafLimitsWhatIsRead) {
  const CpuFeatures none = ReadCpuFeatures(FakeCpuIdSource().WithHighestLeaf(0));
  EXPECT_STREQ(none.vendor, "GenuineIntel");
  for (const FlagCase& flag : kFlagCases) EXPECT_FALSE(none.*flag.field) << flag.name;
  EXPECT_FALSE(none.osAvxState);

  const CpuFeatures leaf6 = ReadCpuFeatures(FakeCpuIdSource().WithHighestLeaf(6));
  EXPECT_TRUE(leaf6.avx);
  EXPECT_FALSE(leaf6.avx2);
  EXPECT_TRUE(ReadCpuFeatures(FakeCpuIdSource().WithHighestLeaf(7)).avx2);
}

TEST(CpuFeatures, AvxNeedsTheOperatingSystemsRegisterState) {
  struct Case {
    bool osXsave;
    uint64_t xcr0;
    bool usable;
  };
  for (const Case& c : {Case{true, 0x7, true}, Case{true, 0xE7, true}, Case{true, 0x3, false},
                        Case{true, 0x5, false}, Case{false, 0x7, false}}) {
    SCOPED_TRACE(testing::Message() << "OSXSAVE " << c.osXsave << ", XCR0 " << c.xcr0);
    FakeCpuIdSource source;
    source.With(FakeCpuFlag::OsXsave, c.osXsave).WithXcr0(c.xcr0);
    const CpuFeatures features = ReadCpuFeatures(source);
    EXPECT_FALSE(source.Xcr0ReadWithoutOsXsave());
    EXPECT_TRUE(features.avx);  // the processor's own bit stays as reported
    EXPECT_EQ(features.AvxUsable(), c.usable);
    EXPECT_EQ(features.Supports(SimdLevel::Avx2), c.usable);
    EXPECT_TRUE(features.Supports(SimdLevel::Sse41));
  }
}

TEST(CpuFeatures, ArchitectureWordFollowsTheVendor) {
  struct Case {
    const char* vendor;
    const char* word;
  };
  for (const Case& c : {Case{"AuthenticAMD", "AMD64"}, Case{"GenuineIntel", "EM64T"}, Case{"HygonGenuine", "EM64T"},
                        Case{"AuthenticAMX", "EM64T"}, Case{"", "EM64T"}}) {
    EXPECT_STREQ(ReadCpuFeatures(FakeCpuIdSource().WithVendor(c.vendor)).ArchitectureWord(), c.word) << c.vendor;
  }
}

TEST(CpuFeatures, FeatureLineMarksEachFlag) {
  char line[160];
  FormatCpuFeatureLine(ReadCpuFeatures(FakeCpuIdSource()), line, sizeof(line));
  EXPECT_STREQ(line,
               "EM64T GenuineIntel HT[X] SSE[X] SSE2[X] SSE3[X] SSSE3[X] SSE4.1[X] SSE4.2[X] AVX[X] AVX2[X] AES[X]");
  FormatCpuFeatureLine(ReadCpuFeatures(FakeCpuIdSource().WithVendor("AuthenticAMD").WithoutAnyFlag()), line,
                       sizeof(line));
  EXPECT_STREQ(line,
               "AMD64 AuthenticAMD HT[ ] SSE[ ] SSE2[ ] SSE3[ ] SSSE3[ ] SSE4.1[ ] SSE4.2[ ] AVX[ ] AVX2[ ] AES[ ]");
  FormatCpuFeatureLine(
      ReadCpuFeatures(FakeCpuIdSource().With(FakeCpuFlag::Sse41, false).With(FakeCpuFlag::Ht, false)), line,
      sizeof(line));
  EXPECT_STREQ(line,
               "EM64T GenuineIntel HT[ ] SSE[X] SSE2[X] SSE3[X] SSSE3[X] SSE4.1[ ] SSE4.2[X] AVX[X] AVX2[X] AES[X]");
}

TEST(CpuFeatures, ThisProcessorAnswers) {
  const CpuFeatures features = ReadCpuFeatures(HardwareCpuIdSource());
  EXPECT_GE(features.highestLeaf, 1u);
  EXPECT_EQ(strlen(features.vendor), 12u);
  EXPECT_TRUE(features.sse2);  // part of every x86-64 processor
  EXPECT_TRUE(features.Supports(SimdLevel::None));
}

TEST(CpuFeatures, RequireAvxLogsUnderTheCallersTagAndReturns) {
  const ChildResult result = RunInChild([] {
    LogCpuFeaturesAndRequireAvx("OX86", ReadCpuFeatures(FakeCpuIdSource().WithVendor("AuthenticAMD")));
  });
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.output.find("OX86: AMD64 AuthenticAMD HT[X] SSE[X]"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("not supports AVX"), std::string::npos) << result.output;
}

TEST(CpuFeatures, RequireAvxStopsWithoutUsableAvx) {
  struct Case {
    const char* name;
    FakeCpuIdSource source;
    const char* featureLine;
  };
  const Case cases[] = {
      {"no AVX bit", FakeCpuIdSource().With(FakeCpuFlag::Avx, false),
       "EM64T GenuineIntel HT[X] SSE[X] SSE2[X] SSE3[X] SSSE3[X] SSE4.1[X] SSE4.2[X] AVX[ ] AVX2[X] AES[X]"},
      {"no OSXSAVE", FakeCpuIdSource().With(FakeCpuFlag::OsXsave, false),
       "EM64T GenuineIntel HT[X] SSE[X] SSE2[X] SSE3[X] SSSE3[X] SSE4.1[X] SSE4.2[X] AVX[X] AVX2[X] AES[X]"},
      {"YMM state off", FakeCpuIdSource().WithXcr0(0x3).WithVendor("AuthenticAMD"),
       "AMD64 AuthenticAMD HT[X] SSE[X] SSE2[X] SSE3[X] SSSE3[X] SSE4.1[X] SSE4.2[X] AVX[X] AVX2[X] AES[X]"},
      {"highest leaf 0", FakeCpuIdSource().WithVendor("AuthenticAMD").WithHighestLeaf(0),
       "AMD64 AuthenticAMD HT[ ] SSE[ ] SSE2[ ] SSE3[ ] SSSE3[ ] SSE4.1[ ] SSE4.2[ ] AVX[ ] AVX2[ ] AES[ ]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectOrderlyAvxStop(RunInChild([&c] { LogCpuFeaturesAndRequireAvx("OX86", ReadCpuFeatures(c.source)); }), "OX86",
                         c.featureLine);
  }
}

}  // namespace
