#include "appliance/CpuTopology.h"

#include <pthread.h>
#include <sched.h>

#include <mutex>
#include <utility>
#include <vector>

#include "framework/system/SystemThreads.h"

namespace {

struct Topology {
  std::vector<int> fast;
  std::vector<int> slow;
};

std::mutex g_mutex;
// Never destroyed: threads that start or re-pin while the process exits still read it.
Topology& g_topology = *new Topology;

std::vector<int> FastCpus() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_topology.fast;
}

std::vector<int> SlowCpus() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_topology.slow;
}

int CpuAt(const std::vector<int>& cpus, int index) {
  return index >= 0 && size_t(index) < cpus.size() ? cpus[size_t(index)] : -1;
}

void AddCpu(cpu_set_t* set, int cpu, int* added) {
  if (cpu < 0 || cpu >= CPU_SETSIZE) return;
  CPU_SET(size_t(cpu), set);
  *added += 1;
}

int BindTo(const cpu_set_t& set, int added) {
  if (added == 0) return -1;
  return pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

// The n-th CPU of the cluster when n names one, otherwise every CPU of the cluster.
int BindToClusterCpu(const std::vector<int>& cluster, int n) {
  cpu_set_t set;
  CPU_ZERO(&set);
  int added = 0;
  const int single = CpuAt(cluster, n);
  if (single >= 0) {
    AddCpu(&set, single, &added);
  } else {
    for (int cpu : cluster) AddCpu(&set, cpu, &added);
  }
  return BindTo(set, added);
}

std::vector<int> CopyCpus(const int* cpus, int count) {
  return cpus && count > 0 ? std::vector<int>(cpus, cpus + count) : std::vector<int>();
}

[[maybe_unused]] const bool g_pinningInstalled = (CpuTopologyInstallPinning(), true);

}  // namespace

int CpuGetFastCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return int(g_topology.fast.size());
}

int CpuGetSlowCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return int(g_topology.slow.size());
}

int CpuGetFastCpu(int i) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return CpuAt(g_topology.fast, i);
}

int CpuGetSlowCpu(int j) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return CpuAt(g_topology.slow, j);
}

int CpuIsAllowed(uint32_t cpu) {
  std::lock_guard<std::mutex> lock(g_mutex);
  uint32_t mask = 0;
  for (int fast : g_topology.fast) mask |= 1u << (uint32_t(fast) % 32u);
  return (mask >> (cpu % 32u)) & 1u;
}

int CpuCurrent() { return sched_getcpu(); }

int ThreadBindToFastCpu(int n) { return BindToClusterCpu(FastCpus(), n); }

int ThreadBindToFastCpus(uint64_t indexMask) {
  const std::vector<int> fast = FastCpus();
  cpu_set_t set;
  CPU_ZERO(&set);
  int added = 0;
  for (size_t i = 0; i < fast.size() && i < 64; ++i) {
    if ((indexMask >> i) & 1u) AddCpu(&set, fast[i], &added);
  }
  return BindTo(set, added);
}

int ThreadBindToSlowCpu(int n) {
  const std::vector<int> slow = SlowCpus();
  return slow.empty() ? ThreadBindToFastCpu(n) : BindToClusterCpu(slow, n);
}

void CpuTopologySet(const int* fastCpus, int fastCount, const int* slowCpus, int slowCount) {
  Topology topology{CopyCpus(fastCpus, fastCount), CopyCpus(slowCpus, slowCount)};
  std::lock_guard<std::mutex> lock(g_mutex);
  g_topology = std::move(topology);
}

void CpuTopologyClear() { CpuTopologySet(nullptr, 0, nullptr, 0); }

void CpuTopologyInstallPinning() { SystemSetThreadPinning(ThreadBindToFastCpu); }
