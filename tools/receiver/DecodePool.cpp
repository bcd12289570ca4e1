/*
 * Starts and stops the shared task pool for slice decoding; a failed start logs to stderr and
 * returns false, leaving decoding on one thread.
 */
#include "DecodePool.h"

#include <cstdio>

#include "appliance/CpuTopology.h"
#include "framework/SmpTaskPool.h"

bool StartDecodePool() {
  if (CpuTopologyUseAllowedCpus() == 0) {
    fprintf(stderr, "receiver: cannot read the processors it may use; decoding on one thread\n");
    return false;
  }
  CSmpTaskMng& pool = SmpTaskManager();
  pool.SetRealTimeWorkers(false);
  // The chain stops at the first failing step; zero workers also counts as failure.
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
