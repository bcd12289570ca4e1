/*
 * Checks what a kernel probe prints, and how it exits, when the processor lacks AVX.
 * ExpectProbeStopsWithoutAvx runs the probe in a child on a fake processor and passes the result
 * to ExpectOrderlyAvxStop, which also takes results obtained otherwise.
 */
#include "common/ProbeStopCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/FakeCpuIdSource.h"

void ExpectOrderlyAvxStop(const ChildResult& result, const std::string& tag, const std::string& featureLine) {
  ASSERT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.status, 128);
  // Compared letter by letter, spelling included, so the probe's text and this one must change
  // together.
  const std::string stopText =
      tag +
      ": The application was build for use AVX extention instead of SSE but the CPU not supports AVX.\n"
      "Further execution will cause unsupported instruction exception.\nPlease use SSE build instead\n";
  const size_t line = result.output.find(tag + ": " + featureLine + "\n");
  const size_t text = result.output.find(stopText);
  const size_t exitLine = result.output.find("FRWK: SystemEmergencyExit called, reason \"No AVX extention\"");
  // Finding all three comes first: npos is the largest size_t, so a missing exit line would pass
  // the order check below.
  ASSERT_NE(line, std::string::npos) << result.output;
  ASSERT_NE(text, std::string::npos) << result.output;
  ASSERT_NE(exitLine, std::string::npos) << result.output;
  EXPECT_LT(line, text);
  EXPECT_LT(text, exitLine);
}

void ExpectProbeStopsWithoutAvx(const std::string& tag, const std::function<void(const CpuIdSource&)>& probe) {
  // The probe must not return: a child that gets past it ends with 1.
  ExpectOrderlyAvxStop(RunInChild([&] {
                         probe(FakeCpuIdSource().With(FakeCpuFlag::Avx, false).With(FakeCpuFlag::Avx2, false));
                         exit(1);
                       }),
                       tag, "EM64T GenuineIntel HT[X] SSE[X] SSE2[X] SSE3[X] SSSE3[X] SSE4.1[X] SSE4.2[X] AVX[ ] AVX2[ ] AES[X]");
}
