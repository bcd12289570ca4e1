#include "appliance/CpuControlState.h"

#include "framework/system/SystemCallFailure.h"

namespace {

CpuControlState* BuildState() {
  auto* state = new CpuControlState;
  if (sem_init(&state->clock.wake, 0, 0) != 0) SystemCallFailure("sem_init", "CPU control wake semaphore");
  return state;
}

[[maybe_unused]] CpuControlState& g_builtBeforeMain = CpuControl();

}  // namespace

void CpuCluster::Reset() {
  for (CpuCore& core : cores) {
    core.cpu.store(-1);
    core.speed.store(1.0);
    core.rawLoad.store(0.0);
    core.load.store(0.0);
  }
  count.store(0);
  mask.store(0);
  heatLimit.store(1.0);
  speed.store(1.0);
  recentSpeed.store(1.0);
  minuteSpeed.store(1.0);
  peakLoad.store(0.0);
  averageLoad.store(0.0);
}

CpuControlState& CpuControl() {
  static CpuControlState* state = BuildState();
  return *state;
}
