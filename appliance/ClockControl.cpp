/*
 * Learns the machine once, fills the shared CPU-control state from it and then runs the
 * regulator's thread on that state. The create step works in a fixed order: platform and CPU
 * count, requests and keys, allowed mask and cluster, load sampler, sensors, core probing and last
 * the hand-over of the clocks. A non-zero CPU count in the state marks this as done. Start brings
 * up the load sampler before the regulator thread, and close leaves a last policy request for that
 * thread to apply on its way out.
 */
#include "appliance/ClockControl.h"

#include <algorithm>

#include "appliance/ClockRequests.h"
#include "appliance/CpuControlState.h"
#include "appliance/CpuDiscovery.h"
#include "appliance/CpuFrequency.h"
#include "appliance/CpuLoad.h"
#include "appliance/CpuPlatform.h"
#include "appliance/CpuTopology.h"
#include "appliance/HeatProtection.h"
#include "framework/system/SystemClock.h"
#include "framework/Logger.h"
#include "framework/xml/Profile.h"

namespace {

constexpr const char* kTag = "CPUC";
constexpr size_t kUseListBytes = 256;
constexpr double kLowestLoadTarget = 0.1;
constexpr double kHighestLoadTarget = 0.9;

const char* OnOff(int value) { return value != 0 ? "ON" : "OFF"; }

void LogCpuCount() {
  LogPrint(LOG_INFO, LogTimer(), kTag, "Found %u CPU (homogeneous system)", unsigned(CpuGetFastCount()));
}

void ResetClockRequests(CProfSect* pSect) {
  CpuControlState& state = CpuControl();
  state.clock.pendingBoost.store(0);
  // -1 equals no policy, so the first ApplyClockPolicy finds a difference and takes effect even
  // for "MAXIMUM".
  state.clock.appliedPolicy.store(-1);
  state.clock.requestedPolicy.store(kClockMaximum);
  state.clock.dynamicClockApplied.store(0);
  state.logSwitch.store(pSect ? pSect->GetInt("CpuControlLog", 0) : 0);
  state.clock.dynamicClockSetting.store(pSect ? pSect->GetInt("DynamicClock", 0) : 0);
}

// The CPUs the program may use of those it was started on: a thread pinned by taskset or a cpuset
// hands on that affinity to the program, and the threads it pins must not leave it. Every CPU
// that exists when the affinity cannot be read or names none of them.
uint32_t StartedMask(uint32_t started, uint32_t full) {
  // No CPU directory was found; an empty mask is passed on without a warning about the affinity.
  if (full == 0) return 0;
  if ((started & full) == 0) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "CPU affinity %X names none of the %X found, all are used", started, full);
    return full;
  }
  if ((started & full) != full) LogPrint(LOG_INFO, LogTimer(), kTag, "Started on CPU mask %X", started & full);
  return started & full;
}

// The allowed mask: the started CPUs that "CpuControlUse" names, or all started CPUs when it names
// none of them (the key narrows the started set, it never widens it).
uint32_t AllowedMask(CProfSect* pSect, int cpuCount, uint32_t started) {
  char list[kUseListBytes] = "*";
  if (pSect) pSect->GetString("CpuControlUse", list, "*", sizeof(list));
  LogPrint(LOG_INFO, LogTimer(), kTag, "Use CPU(s) # %s", list);
  const uint32_t use = ParseCpuUseList(list, cpuCount);
  if (use == 0) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "Incorrect CPU list specified for use");
    return started;
  }
  LogPrint(LOG_INFO, LogTimer(), kTag, "Final physical Mask %0X", use);
  // Started on 0C with a list naming CPUs 0 to 2, use is 07 and the result is 04. With a list
  // naming CPUs 0 and 1, use is 03, nothing is shared and 0C is kept.
  if ((use & started) == 0) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "CPU list names none of the CPUs started on (mask %X), those are used",
             started);
    return started;
  }
  return use & started;
}

void InstallClusters(uint32_t allowed) {
  CpuTopologySetFastMask(allowed);
  LogPrint(LOG_INFO, LogTimer(), kTag, "Init FAST cluster");
  LogPrint(LOG_INFO, LogTimer(), kTag, "Claster Mask %X Num %i", allowed, CpuGetFastCount());
  LogPrint(LOG_INFO, LogTimer(), kTag, "Init SLOW cluster");
  LogPrint(LOG_INFO, LogTimer(), kTag, "Claster Mask %X Num %i", 0u, 0);
}

// The cores' frequencies read and the cluster's speeds and periods started from them.
void ProbeCluster(CpuCluster* cluster) {
  const int count = cluster->count.load();
  if (count == 0) return;
  // The cores come first because Refresh forms the cluster's figures from them.
  for (int i = 0; i < count; ++i) cluster->cores[i].Probe();
  cluster->Refresh();
  const double speed = cluster->speed.load();
  cluster->speedTarget.store(speed);
  cluster->recentSpeed.store(speed);
  cluster->minuteSpeed.store(speed);
  const uint32_t now = timeGetTime();
  // The step time and both averaging periods begin at the same moment with empty accumulators, so
  // the first averages cover just the time from here on.
  cluster->lastStepTime = cluster->recentStart = cluster->minuteStart = now;
  cluster->recentAccumulator = cluster->minuteAccumulator = 0.0;
  // The regulator takes a differing stamp for a new sample; starting from the present one keeps
  // the priming sample from being counted as new.
  cluster->sampleStamp = CpuLoadSampler().SampleTime();
  // Exactly 1.0 means no heat limit: speed requests compare with that value and are dropped at any
  // other.
  cluster->heatLimit.store(1.0);
  cluster->dynamic.store(false);
}

struct RegulatorKeys {
  double loadTarget;
  double speedMin;
  double speedMax;
};

RegulatorKeys g_regulatorKeys{0.75, 0.5, 1.0};

void ApplyRegulatorKeys(CpuCluster* cluster) {
  cluster->loadTarget.store(g_regulatorKeys.loadTarget);
  cluster->speedMin.store(g_regulatorKeys.speedMin);
  cluster->speedMax.store(g_regulatorKeys.speedMax);
}

ClockControl g_ClockControl;

}  // namespace

ClockControl::ClockControl(Modules::ModuleRegistry* registry)
    : Modules::CModule(true, Modules::kRankCpuControl, registry) {}

// Closing the stage here, not in a base destructor, keeps the overrides and the regulator in being
// until the call returns.
ClockControl::~ClockControl() { TskClose(); }

int ClockControl::ModuleCreate(CProfSect* pSect, CArgList*) {
  CpuControlState& state = CpuControl();
  // A second create must not reset the state, as running threads may already work from it.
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
  LogPrint(LOG_INFO, LogTimer(), kTag, "Check Platform");
  const int platformNumber = CpuRecognisePlatform();
  LogPrint(LOG_INFO, LogTimer(), kTag, "Check CPU count");
  const int cpuCount = CountCpuDirectories(CpuSysfsRoot().c_str());
  LogPrint(LOG_INFO, LogTimer(), kTag, "Check CPU topology");
  LogPrint(LOG_INFO, LogTimer(), kTag, "Found %i Cores, platform %i", cpuCount, platformNumber);
  if (cpuCount > kCpuMaskBits) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "CPUs %i to %i are not used: masks cover 32 CPUs", kCpuMaskBits,
             cpuCount - 1);
  }
  ResetClockRequests(pSect);
  // The platform has to be selected before its init hook runs and before its thermal description
  // is used below.
  CpuSetCurrentPlatform(platformNumber);
  const CpuPlatformDesc& platform = CpuCurrentPlatform();
  if (platform.init) platform.init();
  ReadRegulatorKeys(pSect);
  // A mask given through SetStartedCpus wins over the calling thread's affinity; 0 stands for "not
  // given".
  const uint32_t started = StartedMask(startedCpus_ != 0 ? startedCpus_ : CpuAffinityMask(), FullCpuMask(cpuCount));
  InstallClusters(AllowedMask(pSect, cpuCount, started));
  // Comes before ProbeCluster, which reads the sampler's time stamp.
  CpuLoadSampler().Prime(cpuCount);
  Thermal().SetUp(platform.thermal, pSect, heatProtectionKey_, timeGetTime());
  // The keys are already clamped by ReadRegulatorKeys. They go into both clusters before the
  // hand-over sets a clock range.
  ApplyRegulatorKeys(&state.fast);
  ApplyRegulatorKeys(&state.slow);
  ProbeCluster(&state.fast);
  state.clock.lastSpeed.store(state.fast.speed.load());
  HandOverAtCreate();
  // Marks the topology as learnt; a CPU count of 0 (no sysfs) learns again next time.
  state.cpuCount.store(cpuCount);
  LogCpuCount();
  const int setting = state.clock.dynamicClockSetting.load();
  if (setting != 0) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "CPU DynamicClock: MinSpeed=%.2f MaxSpeed=%.2f TargetLoad=%.2f",
             g_regulatorKeys.speedMin, g_regulatorKeys.speedMax, g_regulatorKeys.loadTarget);
  } else {
    LogPrint(LOG_INFO, LogTimer(), kTag, "CPU DynamicClock OFF");
  }
  LogPrint(LOG_INFO, LogTimer(), kTag, "HeatProtection %s", OnOff(heatProtectionKey_));
  LogPrint(LOG_INFO, LogTimer(), kTag, "CpuControlLog %s", OnOff(state.logSwitch.load()));
}

// Without a profile section the defaults stand: load target 0.75, speeds 0.5 to 1.0, heat
// protection off.
void ClockControl::ReadRegulatorKeys(CProfSect* pSect) {
  RegulatorKeys keys{0.75, 0.5, 1.0};
  heatProtectionKey_ = 0;
  if (pSect) {
    heatProtectionKey_ = pSect->GetInt("HeatProtection", 0);
    keys.loadTarget = pSect->GetDouble("CpuLoadTarget", keys.loadTarget);
    keys.speedMin = pSect->GetDouble("CpuSpeedMin", keys.speedMin);
    keys.speedMax = pSect->GetDouble("CpuSpeedMax", keys.speedMax);
  }
  // The regulator divides by the load target, so it must stay above zero. A key of 0 becomes 0.1
  // and one of 0.95 becomes 0.9.
  if (keys.loadTarget <= kLowestLoadTarget) keys.loadTarget = kLowestLoadTarget;
  if (keys.loadTarget >= kHighestLoadTarget) keys.loadTarget = kHighestLoadTarget;
  for (double* speed : {&keys.speedMin, &keys.speedMax}) {
    if (*speed <= 0.0) *speed = 0.0;
    if (*speed >= 1.0) *speed = 1.0;
  }
  // The maximum wins a conflict: a minimum of 0.8 with a maximum of 0.6 gives 0.6 for both.
  if (keys.speedMin > keys.speedMax) keys.speedMin = keys.speedMax;
  g_regulatorKeys = keys;
}

// A board hook that refuses leaves the hand-over to the regulation steps.
void ClockControl::HandOverAtCreate() {
  CpuControlState& state = CpuControl();
  const int setting = state.clock.dynamicClockSetting.load();
  // The applied value was reset to 0 just before, so with DynamicClock off nothing is touched
  // here.
  if (setting == state.clock.dynamicClockApplied.load()) return;
  const CpuPlatformDesc& platform = CpuCurrentPlatform();
  // The applied value stays 0 on a refusal. It then differs from the setting, and that difference
  // makes the regulator's step ask the hook again.
  if (platform.clockHook && platform.clockHook(setting != 0 ? 1 : 0) != 0) return;
  ApplyDynamicClock(setting);
  // The range is set after ApplyDynamicClock, which switches the cores online and refreshes the
  // cluster's figures first.
  state.fast.SetClockRange(kStartSpeed, kStartFloor);
  state.slow.SetClockRange(kStartSpeed, kStartFloor);
}

int ClockControl::ModuleStart() {
  // Registered before the sampler is started; ModuleClose clears it after the sampler's Stop has
  // returned.
  CpuLoadSampler().SetRegulator(this);
  CpuLoadSampler().Start(CCpuLoad::kPeriodMs);
  // Step does its own waiting on the wake semaphore, so the stage adds no sleep between steps.
  TskSetStepSleep(0);
  TskRun("CpuClock");
  return 0;
}

void ClockControl::ModuleClose() {
  CpuControlState& state = CpuControl();
  // The closing policy must be requested before the thread is stopped, because OnThreadEnd is the
  // last place that applies one. If the program never took the clocks over, they are left alone.
  if (state.clock.dynamicClockApplied.load() != 0) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "Switch to LowPower and stop CPU service");
    CpuRequestClockPolicy(Thermal().heatProtection.load() != 0 ? kClockRelax : kClockMaximum);
  }
  // The step waits on the wake semaphore, not on the stage's event: post it after the stop
  // request so that the waiting step ends at once.
  TskStop();
  sem_post(&state.clock.wake);
  TskClose();
  CpuLoadSampler().Stop();
  CpuLoadSampler().SetRegulator(nullptr);
}

int ClockControl::OnThreadStart() {
  // With an empty mask no bind is tried. Either failure is logged and the thread carries on
  // unbound.
  if (CpuControl().fast.mask.load() == 0 || ThreadBindToFastCpu(-1) != 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "CPU fix failed");
  }
  LogPrint(LOG_INFO, LogTimer(), kTag, "CpuControl Thread started");
  return 0;
}

int ClockControl::Step() { return regulator_.Step(); }

int ClockControl::OnThreadEnd(int result) {
  LogPrint(LOG_INFO, LogTimer(), kTag, "CpuControl Quiet Down");
  // The loop may end before a step has seen the closing request. If a step did apply it,
  // ApplyClockPolicy finds requested and applied equal and returns at once.
  if (CpuControl().clock.dynamicClockApplied.load() != 0) ApplyClockPolicy();
  return result;
}
