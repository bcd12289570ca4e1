/*
 * Turns calls from other threads into atomic notes in the shared state and a semaphore post. The
 * note is written before the post, so the woken step finds it. The current speed, the heat limit
 * and the applied DynamicClock value decide what is noted.
 */
#include "appliance/ClockRequests.h"

#include "framework/Logger.h"

namespace {

constexpr const char* kTag = "CPUC";

void RequestSpeed(int boost, const char* line, const char* reason) {
  CpuControlState& state = CpuControl();
  ClockRequestState& clock = state.clock;
  if (clock.lastSpeed.load() < 1.0 && state.fast.heatLimit.load() == 1.0) {
    clock.pendingBoost.fetch_add(boost);
    sem_post(&clock.wake);
  }
  // The line is itself the format and takes the reason as its one %s, so a null reason must skip
  // the log.
  if (state.logSwitch.load() != 0 && reason) LogPrint(LOG_INFO, LogTimer(), kTag, line, reason);
}

}  // namespace

const char* CpuClockPolicyName(int policy) {
  switch (policy) {
    case kClockMaximum: return "MAXIMUM";
    case kClockOnDemand: return "ONDEMAND";
    case kClockRelax: return "RELAX";
    default: return "UNKNOWN";
  }
}

void CpuRequestWarpSpeed(const char* reason) { RequestSpeed(10, "WarpSpeed request: %s", reason); }

void CpuRequestMoreSpeed(const char* reason) { RequestSpeed(1, "MoreSpeed request: %s", reason); }

void CpuRequestClockPolicy(int policy) {
  CpuControlState& state = CpuControl();
  // Relies on the policies being numbered in order from kClockMaximum to kClockRelax.
  if (policy < kClockMaximum || policy > kClockRelax) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "Unknown clock policy %i ignored", policy);
    return;
  }
  if (state.logSwitch.load() != 0) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "Request %s clock Policy", CpuClockPolicyName(policy));
  }
  ClockRequestState& clock = state.clock;
  if (policy != kClockRelax && clock.dynamicClockApplied.load() == 2) policy = kClockMaximum;
  // Exchange stores and compares in one step, so two threads asking for the same new policy post
  // once.
  if (clock.requestedPolicy.exchange(policy) != policy) sem_post(&clock.wake);
}

int ClockRequestWakeCount() {
  int value = 0;
  sem_getvalue(&CpuControl().clock.wake, &value);
  return value;
}
