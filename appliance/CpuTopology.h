// The CPUs the program may use, grouped into a FAST and a SLOW cluster (CpuControlState.h), the
// pinning of the calling thread to them, and the read-outs of load, speed and temperature.
//
// Until the module "CpuControl" has learnt the machine's topology (or a test installed one with
// CpuTopologySet), both counts are 0, no CPU is named or allowed, every binding is refused with
// -1 (the thread runs unpinned) and the read-outs give their reset values. Discovery never fills
// the SLOW cluster, so SLOW operations fall back to the FAST one.
//
// Pinning of the framework's threads: the portability layer pins every new thread to the FAST
// cluster through its pinning hook (SystemSetThreadPinning), and the SMP task pool places and
// pins its workers by the policy it is handed (SmpSetPinning, framework/SmpPinning.h); this unit
// fills both from its static initialiser, with ThreadBindToFastCpu and with this topology.
// `encoder` links every object file of its libraries, so both are in place before `main` runs; a
// program that links selectively (a test) calls CpuTopologyInstallPinning() itself. The host
// plug-in links no hook: its threads run unpinned.
//
// Every function may be called from any thread at any time; none logs but CpuGetCoreLoad.
#pragma once

#include <cstdint>

// ---- Topology; indexes count from 0.
// FAST count plus SLOW count.
int CpuGetCount();
int CpuGetFastCount();
int CpuGetSlowCount();
// CPU number of the i-th FAST (j-th SLOW) core; -1 for an index out of range.
int CpuGetFastCpu(int i);
int CpuGetSlowCpu(int j);
// Index of the core with that CPU number; -1 when the cluster has none.
int CpuFindFastIndex(int cpu);
int CpuFindSlowIndex(int cpu);
// Non-zero when the CPU is in the allowed (FAST) mask; CPUs 32 and above never are.
int CpuIsAllowed(uint32_t cpu);
// The CPU the calling thread runs on at this moment.
int CpuCurrent();

// ---- Pinning of the calling thread. Each returns 0, the affinity call's error number, or -1
// without changing the affinity when no CPU could be chosen.
// The CPUs whose bits are set in the 64-bit mask.
int ThreadSetAffinity(uint64_t mask);
// CPU cpu alone; -1 when cpu, taken unsigned, is not below CpuGetCount().
int ThreadBindToCpu(int cpu);
// The FAST cores whose index bits are set (indexes at or above the count ignored).
int ThreadBindToFastCpus(uint64_t indexMask);
// The same on the SLOW cluster, on the FAST one when the SLOW cluster is empty.
int ThreadBindToSlowCpus(uint64_t indexMask);
// FAST core n alone when n names one, otherwise the whole allowed mask.
int ThreadBindToFastCpu(int n);
// SLOW core n or the whole SLOW mask; as ThreadBindToFastCpu (n) when the SLOW cluster is empty.
int ThreadBindToSlowCpu(int n);

// ---- Read-outs of what the load sampler, the regulator and heat protection keep.
double CpuGetAverageLoad();
double CpuGetPeakLoad();
// Load of the core with that CPU number (FAST, then SLOW); 0 when no core has it. A value above
// 100.0 is logged at level 5 and returned all the same.
double CpuGetCoreLoad(int cpu);
// 100 x the FAST speed (recent, minute speed), truncated.
int64_t CpuGetSpeedPercent();
int64_t CpuGetRecentSpeedPercent();
int64_t CpuGetMinuteSpeedPercent();
// 1 when the FAST speed is exactly 1.0.
int CpuIsFullSpeed();
// Degrees Celsius of the last heat check, 0 before the first.
int CpuGetTemperature();
// 1 while the load sampler's thread runs its loop.
int CpuLoadIsActive();

// ---- Installing a topology.
// Makes the CPUs the FAST and the SLOW cluster, in index order, as discovery does for FAST.
// CPU numbers outside 0..31 are left out; at most 32 per cluster.
void CpuTopologySet(const int* fastCpus, int fastCount, const int* slowCpus, int slowCount);
// Makes the CPUs of the mask the FAST cluster, in ascending order, and leaves the SLOW one empty.
void CpuTopologySetFastMask(uint32_t mask);
// The CPUs 0 to 31 of the calling thread's affinity (what taskset or a cpuset left it) as a mask;
// 0 when the affinity cannot be read or holds none of them.
uint32_t CpuAffinityMask();
// Makes the CPUs of the calling thread's affinity mask (CpuAffinityMask) the FAST cluster and
// leaves the SLOW one empty; returns the FAST count, 0 without a change when the mask is 0.
int CpuTopologyUseAllowedCpus();
// Back to "topology unknown": empty clusters and no CPU count, so discovery runs again (tests).
void CpuTopologyClear();
// Installs ThreadBindToFastCpu as the portability layer's pinning hook and this topology as the
// task pool's pinning policy (see above).
void CpuTopologyInstallPinning();
