#include "appliance/ClockControl.h"

#include "appliance/CpuControlState.h"
#include "appliance/CpuDiscovery.h"
#include "appliance/CpuFrequency.h"
#include "appliance/CpuTopology.h"
#include "framework/Logger.h"
#include "framework/xml/Profile.h"

namespace {

constexpr const char* kTag = "CPUC";
constexpr size_t kUseListBytes = 256;

void LogCpuCount() {
  LogPrint(LOG_INFO, LogTimer(), kTag, "Found %u CPU (homogeneous system)", unsigned(CpuGetFastCount()));
}

void ResetClockRequests(CProfSect* pSect) {
  CpuControlState& state = CpuControl();
  state.clock.pendingBoost.store(0);
  state.clock.appliedPolicy.store(-1);
  state.clock.requestedPolicy.store(kClockMaximum);
  state.clock.dynamicClockApplied.store(0);
  state.logSwitch.store(pSect ? pSect->GetInt("CpuControlLog", 0) : 0);
  state.clock.dynamicClockSetting.store(pSect ? pSect->GetInt("DynamicClock", 0) : 0);
}

// The allowed mask: the CPUs of "CpuControlUse" that exist, or all of them when it names none.
uint32_t AllowedMask(CProfSect* pSect, int cpuCount) {
  char list[kUseListBytes] = "*";
  if (pSect) pSect->GetString("CpuControlUse", list, "*", sizeof(list));
  LogPrint(LOG_INFO, LogTimer(), kTag, "Use CPU(s) # %s", list);
  const uint32_t full = FullCpuMask(cpuCount);
  const uint32_t use = ParseCpuUseList(list, cpuCount);
  if (use == 0) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "Incorrect CPU list specified for use");
    return full;
  }
  LogPrint(LOG_INFO, LogTimer(), kTag, "Final physical Mask %0X", use);
  return full & use;
}

void InstallClusters(uint32_t allowed) {
  int cpus[kCpuMaskBits];
  int count = 0;
  for (int cpu = 0; cpu < kCpuMaskBits; ++cpu) {
    if ((allowed >> cpu) & 1u) cpus[count++] = cpu;
  }
  CpuTopologySet(cpus, count, nullptr, 0);
  LogPrint(LOG_INFO, LogTimer(), kTag, "Init FAST cluster");
  LogPrint(LOG_INFO, LogTimer(), kTag, "Claster Mask %X Num %i", allowed, count);
  LogPrint(LOG_INFO, LogTimer(), kTag, "Init SLOW cluster");
  LogPrint(LOG_INFO, LogTimer(), kTag, "Claster Mask %X Num %i", 0u, 0);
}

// The cores' frequencies read and the cluster's speeds started from them.
void ProbeCluster(CpuCluster* cluster) {
  const int count = cluster->count.load();
  if (count == 0) return;
  for (int i = 0; i < count; ++i) cluster->cores[i].Probe();
  cluster->Refresh();
  const double speed = cluster->speed.load();
  cluster->speedTarget.store(speed);
  cluster->recentSpeed.store(speed);
  cluster->minuteSpeed.store(speed);
}

ClockControl g_ClockControl;

}  // namespace

ClockControl::ClockControl(Modules::ModuleRegistry* registry)
    : Modules::CModule(true, Modules::kRankCpuControl, registry) {}

int ClockControl::ModuleCreate(CProfSect* pSect, CArgList*) {
  CpuControlState& state = CpuControl();
  if (state.cpuCount.load() != 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Already initialized, Restart CPU service ");
    LogCpuCount();
    return 0;
  }
  LearnTopology(pSect);
  return 0;
}

void ClockControl::LearnTopology(CProfSect* pSect) {
  CpuControlState& state = CpuControl();
  LogPrint(LOG_INFO, LogTimer(), kTag, "Check CPU count");
  const int cpuCount = CountCpuDirectories(CpuSysfsRoot().c_str());
  LogPrint(LOG_INFO, LogTimer(), kTag, "Check CPU topology");
  LogPrint(LOG_INFO, LogTimer(), kTag, "Found %i Cores, platform %i", cpuCount, 0);
  if (cpuCount > kCpuMaskBits) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "CPUs %i to %i are not used: masks cover 32 CPUs", kCpuMaskBits,
             cpuCount - 1);
  }
  ResetClockRequests(pSect);
  InstallClusters(AllowedMask(pSect, cpuCount));
  ProbeCluster(&state.fast);
  state.clock.lastSpeed.store(state.fast.speed.load());
  // Marks the topology as learnt; a CPU count of 0 (no sysfs) learns again next time.
  state.cpuCount.store(cpuCount);
  LogCpuCount();
}
