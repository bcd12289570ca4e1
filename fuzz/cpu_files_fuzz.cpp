// The CPU statistics and cpufreq lists are read from procfs and sysfs, whose contents a test tree
// or a strange kernel may make anything: every text parses to a bounded result without reading
// past its end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "appliance/CpuFrequency.h"
#include "appliance/CpuLoad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int lineCount = 1 + data[0] % 40;
  const bool truncated = (data[1] & 1) != 0;
  // The text alone in a block of its own size, so that a read past its end is caught.
  std::vector<char> text(data + 2, data + size);
  std::vector<CpuTimes> perCpu(static_cast<size_t>(lineCount));
  std::vector<uint8_t> seen(static_cast<size_t>(lineCount), 7);
  CpuTimes total;
  ParseProcStat(text.data(), text.size(), truncated, &total, perCpu.data(), seen.data(), lineCount);
  for (uint8_t flag : seen) Check(flag <= 1);

  std::vector<char> terminated(text);
  terminated.push_back('\0');
  uint64_t frequencies[8];
  Check(ParseFrequencyList(terminated.data(), frequencies, 8) <= 8);
  Check(ParseGovernorList(terminated.data()) <= 7);
  return 0;
}
