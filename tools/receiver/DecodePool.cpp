#include "DecodePool.h"

#include <sched.h>

#include <cstdio>
#include <vector>

#include "appliance/CpuTopology.h"
#include "framework/SmpTaskPool.h"

namespace {

// The processors of the process's affinity mask, in order; none when it cannot be read.
std::vector<int> AllowedCpus() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  return cpus;
}

}  // namespace

bool StartDecodePool() {
  const std::vector<int> cpus = AllowedCpus();
  if (cpus.empty()) {
    fprintf(stderr, "receiver: cannot read the processors it may use; decoding on one thread\n");
    return false;
  }
  CpuTopologySet(cpus.data(), int(cpus.size()), nullptr, 0);
  CSmpTaskMng& pool = SmpTaskManager();
  pool.SetRealTimeWorkers(false);
  if (pool.ModuleCreate(nullptr, nullptr) != 0 || pool.ModuleInit() != 0 || pool.WorkerCount() == 0) {
    pool.ModuleDestroy();
    fprintf(stderr, "receiver: cannot start its decoding workers; decoding on one thread\n");
    return false;
  }
  return true;
}

void StopDecodePool() {
  CSmpTaskMng& pool = SmpTaskManager();
  pool.ModuleStopEvent();
  pool.ModuleStopWait();
  pool.ModuleDestroy();
}
