#include "common/BenchSmpPool.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <thread>
#include <vector>

#include "appliance/CpuTopology.h"
#include "framework/SmpTaskPool.h"

namespace {

void StopPool() {
  CSmpTaskMng& pool = SmpTaskManager();
  pool.ModuleStopEvent();
  pool.ModuleStopWait();
  pool.ModuleDestroy();
}

}  // namespace

const char* StartBenchSmpPool() {
  static const char* scheduling = [] {
    std::vector<int> cpus(std::max(1u, std::thread::hardware_concurrency()));
    std::iota(cpus.begin(), cpus.end(), 0);
    CpuTopologySet(cpus.data(), int(cpus.size()), nullptr, 0);
    CSmpTaskMng& pool = SmpTaskManager();
    pool.ModuleCreate(nullptr, nullptr);
    pool.ModuleInit();
    const char* label = "real-time workers";
    if (pool.WorkerCount() == 0) {
      pool.ModuleDestroy();
      pool.SetRealTimeWorkers(false);
      pool.ModuleCreate(nullptr, nullptr);
      pool.ModuleInit();
      label = "normal-priority workers";
    }
    std::atexit(StopPool);
    return label;
  }();
  return scheduling;
}
