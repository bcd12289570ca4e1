/*
 * Turns cpufreq files into core records and wanted speeds back into file writes. Probe fills one
 * core from its files, Refresh folds the online cores into the cluster's summary, and
 * SetClockRange scales fractions by that summary before WriteRange moves each writable core. The
 * order matters: cores are probed first, then summarised, and only then can a clock be set. The
 * recorded limits link the calls, because a limit equal to its recorded value is not written
 * again.
 */
#include "appliance/CpuFrequency.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "appliance/CpuControlState.h"
#include "appliance/SysfsFiles.h"
#include "framework/Logger.h"

namespace {

constexpr const char* kTag = "CPUC";
constexpr size_t kFileBytes = 1024;
constexpr long kListBytes = 4096;

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The CPU file's name below the CPU folder: "cpuN/<file>".
void CoreFile(char (&suffix)[kFileBytes], int cpu, const char* file) {
  snprintf(suffix, sizeof(suffix), "cpu%i/%s", cpu, file);
}

std::string CoreFilePath(int cpu, const char* file) {
  char suffix[kFileBytes];
  CoreFile(suffix, cpu, file);
  return CpuSysfsRoot() + suffix;
}

bool CoreFileAllows(int cpu, const char* file, int mode) {
  return SysfsFiles().Access(CoreFilePath(cpu, file).c_str(), mode);
}

// The file's number; 0 when it cannot be read or is negative.
uint64_t ReadFrequency(int cpu, const char* file) {
  char suffix[kFileBytes];
  CoreFile(suffix, cpu, file);
  int64_t value = 0;
  SysfsReadInt64(&value, CpuSysfsRoot().c_str(), suffix);
  return value > 0 ? uint64_t(value) : 0;
}

// The file's text when it is readable; false otherwise.
bool ReadList(int cpu, const char* file, char (&text)[kListBytes]) {
  if (!CoreFileAllows(cpu, file, R_OK)) return false;
  char suffix[kFileBytes];
  CoreFile(suffix, cpu, file);
  return SysfsRead(text, sizeof(text), CpuSysfsRoot().c_str(), suffix) >= 0;
}

// A fraction times a frequency, truncated; NaN and negative give 0.
uint64_t ToFrequency(double value) {
  // The negated comparison is needed for NaN, which would slip past a plain test for zero or less.
  if (!(value > 0.0)) return 0;
  // As a double this literal is 2^64, the first value whose conversion to uint64_t would be
  // undefined.
  if (value >= 18446744073709551615.0) return kNoFrequencyCap;
  return uint64_t(value);
}

uint64_t Clamp(uint64_t value, uint64_t low, uint64_t high) {
  if (value < low) value = low;
  if (value > high) value = high;
  return value;
}

// The highest listed frequency not above the value (the value when none is).
uint64_t ListedAtOrBelow(const CpuCore& core, uint64_t value) {
  // The whole list is scanned, since nothing here sorts it. With 800, 1200 and 1600 listed, 1300
  // gives 1200, and 700 comes back as 700.
  bool found = false;
  uint64_t best = 0;
  for (uint32_t i = 0; i < core.frequencyCount; ++i) {
    const uint64_t f = core.frequencies[i];
    if (f <= value && (!found || f >= best)) {
      best = f;
      found = true;
    }
  }
  return found ? best : value;
}

// The lowest listed frequency not below the value (the value when none is).
uint64_t ListedAtOrAbove(const CpuCore& core, uint64_t value) {
  // With 800, 1200 and 1600 listed, 1300 gives 1600, and 1700 comes back unchanged.
  bool found = false;
  uint64_t best = 0;
  for (uint32_t i = 0; i < core.frequencyCount; ++i) {
    const uint64_t f = core.frequencies[i];
    if (f >= value && (!found || f <= best)) {
      best = f;
      found = true;
    }
  }
  return found ? best : value;
}

// Writes one limit and records it; false when the write failed.
bool WriteLimit(int cpu, const char* file, uint64_t value, uint64_t* recorded) {
  // WriteRange skips a limit that equals its recorded value, so a failed write must leave the
  // record alone or the next attempt would be left out.
  if (CpuSysfsWriteInt(cpu, file, int64_t(value)) != 0) return false;
  *recorded = value;
  return true;
}

constexpr const char* kMaxFile = "cpufreq/scaling_max_freq";
constexpr const char* kMinFile = "cpufreq/scaling_min_freq";

// Moves the core's limits to the new ones in the order that never puts the minimum above the
// maximum; stops at the first failed write.
void WriteRange(CpuCore& core, int cpu, uint64_t newMin, uint64_t newMax) {
  // The range is widened before it is narrowed: raise the maximum, lower the minimum, lower the
  // maximum, raise the minimum. From 800..1200 to 1600..2000 this writes maximum 2000, then
  // minimum 1600; the way back writes minimum 800, then maximum 1200. A successful write makes the
  // record equal the new value, so the second test of the same limit passes without writing. It
  // relies on newMin being at or below newMax.
  const bool done = (newMax <= core.currentMax || WriteLimit(cpu, kMaxFile, newMax, &core.currentMax)) &&
                    (newMin >= core.currentMin || WriteLimit(cpu, kMinFile, newMin, &core.currentMin)) &&
                    (newMax >= core.currentMax || WriteLimit(cpu, kMaxFile, newMax, &core.currentMax)) &&
                    (newMin <= core.currentMin || WriteLimit(cpu, kMinFile, newMin, &core.currentMin));
  if (!done) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Unsuccessful CPU%i clock switch from %lu..%lu to %lu..%lu", cpu,
             static_cast<unsigned long>(core.currentMin), static_cast<unsigned long>(core.currentMax),
             static_cast<unsigned long>(newMin), static_cast<unsigned long>(newMax));
  }
}

}  // namespace

std::string CpuSysfsRoot() { return AppliancePath("sys/devices/system/cpu/"); }

int CpuSysfsWriteInt(int cpu, const char* file, int64_t value) {
  char suffix[kFileBytes];
  CoreFile(suffix, cpu, file);
  return SysfsWriteInt(value, CpuSysfsRoot().c_str(), suffix);
}

uint32_t ParseFrequencyList(const char* text, uint64_t* frequencies, uint32_t max) {
  uint32_t count = 0;
  for (const char* p = text;;) {
    while (IsSeparator(*p)) ++p;
    if (*p < '0' || *p > '9') return count;
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
      const uint64_t digit = uint64_t(*p - '0');
      // The bound is tested before multiplying, so an overlong number sticks at the 64-bit maximum
      // instead of wrapping round.
      value = value > (kNoFrequencyCap - digit) / 10 ? kNoFrequencyCap : value * 10 + digit;
    }
    if (count < max) frequencies[count++] = value;
  }
}

uint32_t ParseGovernorList(const char* text) {
  uint32_t bits = 0;
  for (const char* p = text; *p;) {
    while (IsSeparator(*p)) ++p;
    const char* word = p;
    while (*p && !IsSeparator(*p)) ++p;
    const size_t length = size_t(p - word);
    for (int index = kGovernorPerformance; index <= kGovernorPowerSave; ++index) {
      const char* name = CpuGovernorName(index);
      // Length and bytes must both match, so a longer word that merely begins with a known name
      // sets no bit, and neither does the empty word after trailing blanks.
      if (length == strlen(name) && memcmp(word, name, length) == 0) bits |= 1u << index;
    }
  }
  return bits;
}

const char* CpuGovernorName(int index) {
  switch (index) {
    case kGovernorPerformance: return "performance";
    case kGovernorOnDemand: return "ondemand";
    case kGovernorPowerSave: return "powersave";
    default: return "unknown";
  }
}

// Settles the online state first, then reads the lists and limits, and last corrects the figures
// so that hardwareMin ends at or below hardwareMax, which the clamping in SetClockRange needs.
// Unreadable files do not make it fail; they show up as empty lists, replaced values or a cleared
// writable flag.
int CpuCore::Probe() {
  const int number = cpu.load();
  // CPU 0 is never switched by SetOnline, and a CPU may have no readable "online" file; both count
  // as online.
  if (number == 0 || !CoreFileAllows(number, "online", R_OK)) {
    online = true;
  } else {
    online = ReadFrequency(number, "online") != 0;
  }
  if (!online) {
    // The lists, governor bits and speed keep their last values. Refresh passes the core over
    // through online, and SetClockRange through writable.
    writable = false;
    hardwareMin = hardwareMax = currentMax = currentMin = 0;
    return 0;
  }
  char text[kListBytes];
  frequencyCount = ReadList(number, "cpufreq/scaling_available_frequencies", text)
                       ? ParseFrequencyList(text, frequencies, kCoreMaxFrequencies)
                       : 0;
  governors = ReadList(number, "cpufreq/scaling_available_governors", text) ? ParseGovernorList(text) : 0;

  writable = true;
  hardwareMin = ReadFrequency(number, "cpufreq/cpuinfo_min_freq");
  currentMin = ReadFrequency(number, kMinFile);
  if (!CoreFileAllows(number, kMinFile, W_OK)) writable = false;
  hardwareMax = ReadFrequency(number, "cpufreq/cpuinfo_max_freq");
  currentMax = ReadFrequency(number, kMaxFile);
  // A hardware maximum that cannot be read becomes 1 to give the speed a divisor, and the core is
  // then unwritable, so no limit is written on the strength of that 1.
  if (!CoreFileAllows(number, kMaxFile, W_OK)) {
    writable = false;
    if (hardwareMax == 0) hardwareMax = 1;
  } else if (hardwareMax == 0) {
    hardwareMax = 1;
    writable = false;
  } else if (currentMax == 0) {
    writable = false;
  }
  // A missing current maximum is taken as full clock, while a current maximum above the hardware
  // one raises the latter. With no hardware figure but a current maximum of 1500000, the 1 set
  // above becomes 1500000 and, without a lower platform cap, the speed is 1.0.
  if (currentMax == 0) {
    currentMax = hardwareMax;
  } else if (currentMax > hardwareMax) {
    hardwareMax = currentMax;
  }
  if (platformCap < hardwareMax) hardwareMax = platformCap;
  if (hardwareMin < platformFloor) hardwareMin = platformFloor;
  // A floor above the cap gives way: floor 1800000 with cap 1200000 leaves both hardware limits at
  // 1200000.
  if (hardwareMin > hardwareMax) hardwareMin = hardwareMax;
  speed.store(hardwareMax == 0 ? 0.0 : double(currentMax) / double(hardwareMax));
  return 0;
}

void CpuCore::SetOnline(int on) {
  const int number = cpu.load();
  const bool wanted = on != 0;
  if (number != 0 && online != wanted && CoreFileAllows(number, "online", W_OK) &&
      CpuSysfsWriteInt(number, "online", wanted ? 1 : 0) != 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Error: Unsuccess to %s CPU%i", wanted ? "enable" : "disable", number);
  }
  // Probes even when nothing was written or the write failed, so that online follows what the
  // files report and not what was asked for.
  Probe();
}

int CpuCore::SetGovernor(int index) {
  const int number = cpu.load();
  const char* name = CpuGovernorName(index);
  // The index range is tested before the shift, which a negative or too large index would make
  // undefined.
  if (!online || index < kGovernorPerformance || index > kGovernorPowerSave || ((governors >> index) & 1u) == 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Error: CPU%i has no %s governor", number, name);
    return -1;
  }
  char suffix[kFileBytes];
  CoreFile(suffix, number, "cpufreq/scaling_governor");
  if (SysfsWriteString(name, CpuSysfsRoot().c_str(), suffix) != 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Error: Unsuccessful setup %s governor for CPU%i", name, number);
    return -1;
  }
  // Rereads the limits so that WriteRange compares against what the files hold after the switch.
  Probe();
  return 0;
}

// The cores' limits, lists and writable flags stay as they were; the count of 0 makes Refresh and
// SetClockRange return before they touch a core.
void CpuCluster::Reset() {
  for (CpuCore& core : cores) {
    core.cpu.store(-1);
    core.online = false;
    // Without this, the next Probe would apply the old cap and floor to whichever CPU the entry
    // then holds.
    core.platformCap = kNoFrequencyCap;
    core.platformFloor = 0;
    core.speed.store(1.0);
    core.rawLoad.store(0.0);
    core.load.store(0.0);
  }
  saturation = 0.95;
  loadTarget.store(0.75);
  speedTarget.store(0.0);
  heatLimit.store(1.0);
  speedMax.store(1.0);
  speedMin.store(0.0);
  dynamic.store(false);
  count.store(0);
  mask.store(0);
  speed.store(0.0);
  recentSpeed.store(0.0);
  minuteSpeed.store(0.0);
  for (std::atomic<double>* figure :
       {&peakLoad, &lowestLoad, &averageLoad, &peakRawLoad, &lowestRawLoad, &averageRawLoad}) {
    figure->store(0.0);
  }
  summaryHardwareMax = 0;
  summaryHardwareMin = kSummaryLowStart;
  summaryCurrentMax = 0;
  summaryCurrentMin = kSummaryLowStart;
  newSample = false;
  sampleStamp = 0;
  lastStepTime = recentStart = minuteStart = 0;
  recentAccumulator = minuteAccumulator = 0.0;
}

void CpuCluster::Refresh() {
  const int cores_ = count.load();
  if (cores_ <= 0) return;
  uint64_t hardwareHigh = 0, hardwareLow = kSummaryLowStart, currentHigh = 0, currentLow = kSummaryLowStart;
  bool writable = false;
  // The second bound keeps a count above the array size from reading past the cores.
  for (int i = 0; i < cores_ && i < kClusterMaxCores; ++i) {
    const CpuCore& core = cores[i];
    if (!core.online) continue;
    if (core.hardwareMax > hardwareHigh) hardwareHigh = core.hardwareMax;
    if (core.hardwareMin < hardwareLow) hardwareLow = core.hardwareMin;
    if (core.currentMax > currentHigh) currentHigh = core.currentMax;
    if (core.currentMin < currentLow) currentLow = core.currentMin;
    writable = writable || core.writable;
  }
  summaryHardwareMax = hardwareHigh;
  summaryHardwareMin = hardwareLow;
  summaryCurrentMax = currentHigh;
  summaryCurrentMin = currentLow;
  anyWritable.store(writable);
  // Compares the two highest values and takes no mean: cores at 1200000 and 1800000, both with a
  // hardware maximum of 2400000, give 0.75.
  speed.store(hardwareHigh == 0 ? 0.0 : double(currentHigh) / double(hardwareHigh));
}

int CpuCluster::SetClockRange(double target, double floor) {
  const int cores_ = count.load();
  if (cores_ <= 0) return 0;
  const double minimum = speedMin.load();
  const double maximum = speedMax.load();
  // speedMin is applied last and wins if it lies above speedMax. A NaN target is ignored by fmin
  // and so ends as speedMax.
  const double wanted = std::fmax(minimum, std::fmin(target, maximum));
  // Stored before the heat limit is applied, so it holds the wanted speed even while heat
  // protection keeps the clock lower.
  speedTarget.store(wanted);
  // Held at or below the wanted speed, which keeps each core's new minimum from passing its new
  // maximum.
  const double lowest = std::fmin(wanted, std::fmax(minimum, std::fmin(floor, maximum)));
  // Needs a Refresh after probing: with the summary still 0, each writable core would be sent to
  // its lowest clock.
  const double full = double(summaryHardwareMax);
  // Example with 600000, 1200000, 1800000 and 2400000 listed, full 2400000, wanted 0.6, lowest
  // 0.25 and heat limit 0.8: top is 1920000, so the cap becomes 1800000; high 1440000 is rounded
  // up to 1800000 and low stays 600000. With a heat limit of 0.5 the cap and the new maximum are
  // both 1200000.
  const uint64_t top = ToFrequency(full * heatLimit.load());
  const uint64_t high = ToFrequency(wanted * full);
  const uint64_t low = ToFrequency(lowest * full);
  for (int i = 0; i < cores_ && i < kClusterMaxCores; ++i) {
    CpuCore& core = cores[i];
    uint64_t cap = Clamp(top, core.hardwareMin, core.hardwareMax);
    // The cap is rounded down because the limits below are rounded up: a value at or below a
    // listed cap then cannot be rounded past it.
    if (core.frequencyCount > 0) cap = ListedAtOrBelow(core, cap);
    if (!core.writable) continue;
    uint64_t newMax = Clamp(high < cap ? high : cap, core.hardwareMin, core.hardwareMax);
    uint64_t newMin = Clamp(low < cap ? low : cap, core.hardwareMin, core.hardwareMax);
    if (core.frequencyCount > 0) {
      newMax = ListedAtOrAbove(core, newMax);
      newMin = ListedAtOrAbove(core, newMin);
    }
    WriteRange(core, core.cpu.load(), newMin, newMax);
  }
  // Worth doing even after a failed write, since the summary is built from the recorded limits.
  Refresh();
  return 0;
}
