/*
 * Starts the process's one task pool inside the initializer of a function-local static, so the
 * first call fixes the scheduling and later calls only return the label it stored, whatever they
 * ask for.
 */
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

const char* StartBenchSmpPool(BenchPoolScheduling scheduling) {
  static const char* label = [scheduling] {
    CpuTopologyUseAllowedCpus();
    CSmpTaskMng& pool = SmpTaskManager();
    if (scheduling == BenchPoolScheduling::kNormal) {
      pool.SetRealTimeWorkers(false);
      pool.ModuleCreate(nullptr, nullptr);
      pool.ModuleInit();
      std::atexit(StopPool);
      return "normal-priority workers";
    }
    pool.ModuleCreate(nullptr, nullptr);
    pool.ModuleInit();
    const char* label = "real-time workers";
    // A real-time start that leaves no workers is undone and repeated with normal scheduling,
    // which is set before ModuleCreate as in the branch above.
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
  return label;
}
