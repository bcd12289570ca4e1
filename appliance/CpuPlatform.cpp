/*
 * Turns the text of /proc/cpuinfo into a board number and serves the constant table entry that
 * belongs to it. CpuRecognisePlatform reads the file and passes its bytes to
 * CpuPlatformFromCpuInfo; the number found is only returned, so a caller has to store it with
 * CpuSetCurrentPlatform before CpuCurrentPlatform gives that board. The hooks in the table write
 * fixed strings, or a clock's own maximum, to files under the appliance root.
 */
#include "appliance/CpuPlatform.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "appliance/CpuControlState.h"
#include "appliance/SysfsFiles.h"

namespace {

constexpr size_t kCpuInfoBytes = 256 * 1024;
constexpr size_t kLabelBytes = 8;

const uint64_t kQualcommFrequencies[4] = {422400, kNoFrequencyCap, 0, kNoFrequencyCap};
const int32_t kQualcommZones[] = {5, 6, 7, 8};
const int32_t kOdroidZones[] = {0};
const int32_t kJetsonZones[] = {0, 1, 2, 3};
// The last number is the length of the zone array, which AddZonePoints uses as its loop bound, so
// the two must change together.
const ThermalDefaults kQualcommThermal{88, 92, 95, kQualcommZones, 4};
const ThermalDefaults kOdroidThermal{95, 100, 105, kOdroidZones, 1};
const ThermalDefaults kJetsonThermal{90, 95, 100, kJetsonZones, 4};

void TegraInit() { TegraClockOverride(); }

// The position is the number PlatformOfValue returns, so the order of the rows is fixed.
const CpuPlatformDesc kPlatforms[kCpuPlatforms] = {
    {nullptr, nullptr, nullptr, nullptr},
    {nullptr, QualcommBoostSet, kQualcommFrequencies, &kQualcommThermal},
    {nullptr, nullptr, nullptr, &kOdroidThermal},
    {nullptr, nullptr, nullptr, &kOdroidThermal},
    {TegraInit, TegraCpuQuietEnable, nullptr, &kJetsonThermal},
};

std::atomic<int> g_currentPlatform{0};

int Write(const char* text, const char* path) { return SysfsWriteString(text, AppliancePath(path).c_str(), nullptr); }

// Copies the maximum of one clock to its override rate and switches the override on.
void OverrideClock(const char* maxPath, const char* ratePath, const char* statePath) {
  int64_t max = 0;
  // The state file is written last, so a failed read or rate write leaves the override switch as
  // it was.
  if (SysfsReadInt64(&max, AppliancePath(maxPath).c_str(), nullptr) != 0) return;
  if (SysfsWriteInt(max, AppliancePath(ratePath).c_str(), nullptr) != 0) return;
  Write("1", statePath);
}

// The number one "Hardware" value selects, or the number before.
int PlatformOfValue(const std::string& value, int before) {
  if (value.find("Qualcomm") != std::string::npos && value.find("8974") != std::string::npos) return 1;
  if (value.find("jetson_tx1") != std::string::npos) return 4;
  const size_t odroid = value.find("ODROID");
  if (odroid == std::string::npos) return before;
  // The rest of the line has to match in full: a trailing blank or a longer name keeps the number
  // before.
  const std::string rest = value.substr(odroid);
  if (rest == "ODROIDXU") return 2;
  if (rest == "ODROID-XU3" || rest == "ODROID-XU4" || rest == "ODROIDXU3") return 3;
  return before;
}

}  // namespace

int CpuPlatformFromCpuInfo(const char* text, size_t length) {
  int number = 0;
  size_t start = 0;
  while (start < length) {
    const char* lineStart = text + start;
    const void* end = memchr(lineStart, '\n', length - start);
    const size_t lineLength = end ? size_t(static_cast<const char*>(end) - lineStart) : length - start;
    start += lineLength + 1;
    const std::string line(lineStart, lineLength);
    if (line.compare(0, kLabelBytes, "Hardware") != 0) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Skips the colon and one character after it, so "Hardware : ODROIDXU" gives "ODROIDXU" and
    // number 2. The bound keeps substr from throwing on a line that ends at the colon.
    const std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
    number = PlatformOfValue(value, number);
  }
  return number;
}

int CpuRecognisePlatform() {
  std::unique_ptr<char[]> text(new char[kCpuInfoBytes]);
  const long got = SysfsRead(text.get(), long(kCpuInfoBytes), AppliancePath("proc/cpuinfo").c_str(), nullptr);
  if (got < 0) return 0;
  return CpuPlatformFromCpuInfo(text.get(), size_t(got));
}

const CpuPlatformDesc& CpuPlatformEntry(int number) {
  return kPlatforms[(number >= 0 && number < kCpuPlatforms) ? number : 0];
}

const CpuPlatformDesc& CpuCurrentPlatform() { return CpuPlatformEntry(g_currentPlatform.load()); }
void CpuSetCurrentPlatform(int number) { g_currentPlatform.store(number); }

// Switching on writes N and switching off writes Y; the result is that of the second write alone.
int QualcommBoostSet(int on) {
  const char* text = on != 0 ? "N" : "Y";
  Write(text, "/sys/module/acpuclock_krait/parameters/boost");
  return Write(text, "/sys/module/msm_thermal/parameters/enabled");
}

int TegraCpuQuietEnable(int on) {
  return Write(on != 0 ? "0" : "1", "/sys/devices/system/cpu/cpuquiet/tegra_cpuquiet/enable");
}

void TegraClockOverride() {
  OverrideClock("/sys/kernel/debug/clock/override.emc/max", "/sys/kernel/debug/clock/override.emc/rate",
                "/sys/kernel/debug/clock/override.emc/state");
  OverrideClock("/sys/kernel/debug/clock/gbus/max", "/sys/kernel/debug/clock/override.gbus/rate",
                "/sys/kernel/debug/clock/override.gbus/state");
}
