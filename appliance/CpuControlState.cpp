/*
 * Creates the shared CPU-control state once, with its wake semaphore initialised to zero posts,
 * before any caller can get the reference.
 */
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

CpuControlState& CpuControl() {
  static CpuControlState* state = BuildState();
  return *state;
}
