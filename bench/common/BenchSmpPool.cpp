#include "common/BenchSmpPool.h"

#include <cstdlib>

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
    CpuTopologyUseAllowedCpus();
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
