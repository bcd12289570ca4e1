/*
 * Builds a fake sysfs and procfs in a temporary folder and points the appliance root there, so
 * that clock code under test reads and writes plain files. The constructor sets the root and the
 * destructor clears it, which makes the root shared state: two trees alive at once would disturb
 * each other. Paths are given relative to the root, and Folder creates missing levels before a
 * file is written. ResetClockState is separate, because the CPU-control state outlives any tree.
 */
#include "CpufreqTree.h"

#include <sys/stat.h>

#include <semaphore.h>

#include "appliance/ApplianceRoot.h"
#include "appliance/CpuControlState.h"
#include "appliance/CpuTopology.h"
#include "appliance/HeatProtection.h"
#include "appliance/StatusLeds.h"

CpufreqTree::CpufreqTree() {
  ApplianceSetRoot((dir_.Path() + "/").c_str());
  Folder("proc");
  WriteWholeFile(Path("proc/stat"), "cpu 1 1 1 1 1 1 1 1\ncpu0 1 1 1 1 1 1 1 1\n");
}

CpufreqTree::~CpufreqTree() { ApplianceSetRoot(nullptr); }

std::string CpufreqTree::Folder(const std::string& underRoot) const {
  std::string folder = dir_.Path();
  size_t start = 0;
  while (start <= underRoot.size()) {
    size_t end = underRoot.find('/', start);
    if (end == std::string::npos) end = underRoot.size();
    folder += '/';
    folder.append(underRoot, start, end - start);
    // The result is ignored because a level often exists already. For "a/b" the loop makes "a" and
    // then "a/b", as mkdir creates one level at a time.
    mkdir(folder.c_str(), 0755);
    start = end + 1;
  }
  return folder;
}

std::string CpufreqTree::CpuFile(int cpu, const std::string& file) const {
  return Path("sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/" + file);
}

void CpufreqTree::MakeCpu(int cpu, double speed) {
  Folder("sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq");
  // Speed 0.5 gives 1000000 kHz. Both scaling limits get this value, so the CPU starts pinned to
  // one clock.
  const std::string current = std::to_string(static_cast<unsigned long long>(speed * kTopKhz));
  WriteWholeFile(CpuFile(cpu, "cpufreq/cpuinfo_min_freq"), "400000\n");
  WriteWholeFile(CpuFile(cpu, "cpufreq/cpuinfo_max_freq"), "2000000\n");
  WriteWholeFile(CpuFile(cpu, "cpufreq/scaling_min_freq"), current + "\n");
  WriteWholeFile(CpuFile(cpu, "cpufreq/scaling_max_freq"), current + "\n");
  WriteWholeFile(CpuFile(cpu, "cpufreq/scaling_governor"), "ondemand\n");
  WriteWholeFile(CpuFile(cpu, "cpufreq/scaling_available_governors"), "performance ondemand powersave\n");
  WriteWholeFile(CpuFile(cpu, "cpufreq/scaling_available_frequencies"),
                 "400000 600000 800000 1000000 1200000 1400000 1600000 1800000 2000000\n");
  // CPU 0 gets no "online" file, as on many Linux machines where the first CPU cannot be switched
  // off.
  if (cpu != 0) WriteWholeFile(CpuFile(cpu, "online"), "1\n");
}

void CpufreqTree::Zone(int zone, const std::string& text) {
  WriteWholeFile(Folder("sys/class/thermal/thermal_zone" + std::to_string(zone)) + "/temp", text);
}

std::string CpufreqTree::Number(int cpu, const std::string& file) const {
  const std::string text = ReadWholeFile(CpuFile(cpu, file));
  // Cuts at the first non-digit, be it a newline or a zero byte. If there is none,
  // find_first_not_of returns npos and the whole text is kept.
  return text.substr(0, text.find_first_not_of("0123456789"));
}

void CpufreqTree::WriteFile(const std::string& underRoot, const std::string& text) const {
  const size_t slash = underRoot.rfind('/');
  const std::string folder = slash == std::string::npos ? dir_.Path() : Folder(underRoot.substr(0, slash));
  // Without a slash, npos + 1 wraps to 0, so the whole name is used directly under the root.
  WriteWholeFile(folder + "/" + underRoot.substr(slash + 1), text);
}

void ResetClockState() {
  Thermal().Reset();
  CpuTopologyClear();
  ClockRequestState& clock = CpuControl().clock;
  clock.pendingBoost.store(0);
  clock.requestedPolicy.store(kClockMaximum);
  clock.appliedPolicy.store(-1);
  clock.dynamicClockApplied.store(0);
  clock.dynamicClockSetting.store(0);
  clock.lastSpeed.store(0.0);
  CpuControl().logSwitch.store(0);
  // Takes every pending post off the semaphore without blocking; a leftover one would wake the
  // next test's regulator early.
  while (sem_trywait(&clock.wake) == 0) {
  }
  LedSetState(5, 0);
  LedSetState(6, 0);
}
