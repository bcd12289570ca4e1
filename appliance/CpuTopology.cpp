/*
 * Holds the CPUs of two clusters in the shared CpuControl() state and turns core indexes, CPU
 * numbers or masks into affinity calls for the calling thread. CpuTopologySet replaces both
 * clusters through AssignCluster, fed by explicit lists or by the thread's own affinity mask; the
 * binding calls build a CPU set, most of them from the clusters' atomics, and end in BindTo. The
 * read-outs fetch values from the same state and from heat protection. A static initialiser hands
 * the binding functions to the thread layer and the task pool.
 */
#include "appliance/CpuTopology.h"

#include <pthread.h>
#include <sched.h>

#include "appliance/CpuControlState.h"
#include "appliance/CpuLoad.h"
#include "appliance/HeatProtection.h"
#include "framework/Logger.h"
#include "framework/SmpPinning.h"
#include "framework/system/SystemThreads.h"

namespace {

constexpr const char* kTag = "CPUC";
// The affinity set the binding calls build: 1024 CPUs.
constexpr int kAffinityCpus = 1024;
static_assert(CPU_SETSIZE >= kAffinityCpus, "cpu_set_t holds 1024 CPUs");

int CoreCpu(const CpuCluster& cluster, int index) {
  if (index < 0 || index >= cluster.count.load()) return -1;
  return cluster.cores[index].cpu.load();
}

int FindIndex(const CpuCluster& cluster, int cpu) {
  const int count = cluster.count.load();
  for (int i = 0; i < count; ++i) {
    if (cluster.cores[i].cpu.load() == cpu) return i;
  }
  return -1;
}

// Applies the set to the calling thread; -1 without a call when it is empty.
int BindTo(const cpu_set_t& set) {
  // The affinity call would refuse an empty set with an error number; -1 tells the caller that no
  // CPU was chosen.
  if (CPU_COUNT(&set) == 0) return -1;
  return pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

int BindToMask(uint64_t mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < 64; ++cpu) {
    if ((mask >> cpu) & 1u) CPU_SET(size_t(cpu), &set);
  }
  return BindTo(set);
}

int BindToIndexes(const CpuCluster& cluster, uint64_t indexMask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int count = cluster.count.load();
  // The bound of 64 keeps the shift of the 64-bit mask defined. With cores on CPUs 4, 5, 6 and 7,
  // index mask 5 selects indexes 0 and 2 and so CPUs 4 and 6.
  for (int i = 0; i < count && i < 64; ++i) {
    const int cpu = cluster.cores[i].cpu.load();
    if (((indexMask >> i) & 1u) && cpu >= 0 && cpu < kAffinityCpus) CPU_SET(size_t(cpu), &set);
  }
  return BindTo(set);
}

// The core alone when the index names one, else the cluster's whole mask.
int BindToCoreOrMask(const CpuCluster& cluster, int index) {
  const int cpu = CoreCpu(cluster, index);
  if (cpu >= 0) return BindToMask(uint64_t(1) << cpu);
  return BindToMask(cluster.mask.load());
}

void AssignCluster(CpuCluster* cluster, const int* cpus, int count) {
  // Emptied first, so a null list leaves the cluster without cores.
  cluster->Reset();
  if (!cpus) return;
  uint32_t mask = 0;
  int used = 0;
  for (int i = 0; i < count && used < kClusterMaxCores; ++i) {
    // A dropped number takes no slot: the list 2, 40, 5 gives cores 2 and 5, count 2 and mask
    // 0x24. A number listed twice takes two slots but one mask bit.
    if (cpus[i] < 0 || cpus[i] >= kClusterMaxCores) continue;
    cluster->cores[used++].cpu.store(cpus[i]);
    mask |= 1u << cpus[i];
  }
  cluster->mask.store(mask);
  // Stored last: lookups are bounded by the count, so a slot is filled before its index becomes
  // valid.
  cluster->count.store(used);
}

// Truncation can show one less than expected: 0.29 * 100.0 is slightly below 29 in a double and
// gives 28.
int64_t Percent(double fraction) { return int64_t(fraction * 100.0); }

// The SMP task pool's placement of its workers by this topology.
constexpr SmpPinning kTopologyPinning = {
    .fastCount = CpuGetFastCount,
    .slowCount = CpuGetSlowCount,
    .fastCpu = CpuGetFastCpu,
    .slowCpu = CpuGetSlowCpu,
    .isAllowed = CpuIsAllowed,
    .bindToFast = ThreadBindToFastCpu,
    .bindToSlow = ThreadBindToSlowCpu,
    .current = CpuCurrent,
};

// The comma expression runs the installation for its side effect during static initialisation; the
// table is constexpr and so already complete by then.
[[maybe_unused]] const bool g_pinningInstalled = (CpuTopologyInstallPinning(), true);

}  // namespace

int CpuGetCount() { return CpuGetFastCount() + CpuGetSlowCount(); }
int CpuGetFastCount() { return CpuControl().fast.count.load(); }
int CpuGetSlowCount() { return CpuControl().slow.count.load(); }
int CpuGetFastCpu(int i) { return CoreCpu(CpuControl().fast, i); }
int CpuGetSlowCpu(int j) { return CoreCpu(CpuControl().slow, j); }
int CpuFindFastIndex(int cpu) { return FindIndex(CpuControl().fast, cpu); }
int CpuFindSlowIndex(int cpu) { return FindIndex(CpuControl().slow, cpu); }

int CpuIsAllowed(uint32_t cpu) {
  // The mask has 32 bits, so a larger shift would be undefined.
  if (cpu >= uint32_t(kClusterMaxCores)) return 0;
  return int((CpuControl().fast.mask.load() >> cpu) & 1u);
}

int CpuCurrent() { return sched_getcpu(); }

int ThreadSetAffinity(uint64_t mask) { return BindToMask(mask); }

int ThreadBindToCpu(int cpu) {
  // A negative number becomes a large unsigned one and fails the same comparison.
  if (uint32_t(cpu) >= uint32_t(CpuGetCount()) || cpu >= kAffinityCpus) return -1;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(size_t(cpu), &set);
  return BindTo(set);
}

int ThreadBindToFastCpus(uint64_t indexMask) { return BindToIndexes(CpuControl().fast, indexMask); }

int ThreadBindToSlowCpus(uint64_t indexMask) {
  const CpuControlState& state = CpuControl();
  return BindToIndexes(state.slow.count.load() > 0 ? state.slow : state.fast, indexMask);
}

int ThreadBindToFastCpu(int n) { return BindToCoreOrMask(CpuControl().fast, n); }

int ThreadBindToSlowCpu(int n) {
  const CpuControlState& state = CpuControl();
  return BindToCoreOrMask(state.slow.count.load() > 0 ? state.slow : state.fast, n);
}

double CpuGetAverageLoad() { return CpuControl().fast.averageLoad.load(); }
double CpuGetPeakLoad() { return CpuControl().fast.peakLoad.load(); }

double CpuGetCoreLoad(int cpu) {
  CpuControlState& state = CpuControl();
  for (const CpuCluster* cluster : {&state.fast, &state.slow}) {
    const int index = FindIndex(*cluster, cpu);
    if (index < 0) continue;
    const CpuCore& core = cluster->cores[index];
    // Read once, so the value tested, logged and returned is the same even if it is changed
    // meanwhile.
    const double load = core.load.load();
    if (load > 100.0) {
      LogPrint(LOG_ERROR, LogTimer(), kTag, "Core %i AbsLoad %f UsVal %f UsScale %f", index, load,
               core.rawLoad.load(), core.speed.load());
    }
    return load;
  }
  return 0.0;
}

int64_t CpuGetSpeedPercent() { return Percent(CpuControl().fast.speed.load()); }
int64_t CpuGetRecentSpeedPercent() { return Percent(CpuControl().fast.recentSpeed.load()); }
int64_t CpuGetMinuteSpeedPercent() { return Percent(CpuControl().fast.minuteSpeed.load()); }
int CpuIsFullSpeed() { return CpuControl().fast.speed.load() == 1.0 ? 1 : 0; }
int CpuGetTemperature() { return Thermal().temperature.load(); }
int CpuLoadIsActive() { return CpuLoadSampler().TskIsRunning() ? 1 : 0; }

void CpuTopologySet(const int* fastCpus, int fastCount, const int* slowCpus, int slowCount) {
  CpuControlState& state = CpuControl();
  AssignCluster(&state.fast, fastCpus, fastCount);
  AssignCluster(&state.slow, slowCpus, slowCount);
}

uint32_t CpuAffinityMask() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return 0;
  uint32_t mask = 0;
  for (int cpu = 0; cpu < kClusterMaxCores; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) mask |= 1u << cpu;
  }
  return mask;
}

void CpuTopologySetFastMask(uint32_t mask) {
  int cpus[kClusterMaxCores];
  int count = 0;
  for (int cpu = 0; cpu < kClusterMaxCores; ++cpu) {
    // Mask 0xF0 gives the list 4, 5, 6, 7, so FAST index 0 becomes CPU 4.
    if ((mask >> cpu) & 1u) cpus[count++] = cpu;
  }
  CpuTopologySet(cpus, count, nullptr, 0);
}

int CpuTopologyUseAllowedCpus() {
  const uint32_t mask = CpuAffinityMask();
  if (mask == 0) return 0;
  CpuTopologySetFastMask(mask);
  return CpuGetFastCount();
}

void CpuTopologyClear() {
  CpuTopologySet(nullptr, 0, nullptr, 0);
  CpuControl().cpuCount.store(0);
}

void CpuTopologyInstallPinning() {
  // The installed functions look the clusters up on each call, so they can be handed over before a
  // topology is known.
  SystemSetThreadPinning(ThreadBindToFastCpu);
  SmpSetPinning(&kTopologyPinning);
}
