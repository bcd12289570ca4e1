// Requests to the clock regulator, callable from any thread; none blocks. A request only leaves
// a note in the CPU-control state (CpuControlState.h) and posts the regulator's wake semaphore;
// the regulator acts on it at its next step, and a request made before the regulator runs stays
// pending until its first step.
#pragma once

#include "appliance/CpuControlState.h"

// "MAXIMUM", "ONDEMAND", "RELAX"; "UNKNOWN" for any other value.
const char* CpuClockPolicyName(int policy);

// More speed for a cause (a text for the log, or null): adds 10 (MoreSpeed: 1) to the pending
// boost and wakes the regulator, only while the clock runs below full speed and heat protection
// holds no limit. With the log switch on, a request with a reason is logged either way.
void CpuRequestWarpSpeed(const char* reason);
void CpuRequestMoreSpeed(const char* reason);

// Asks for a clock policy (CpuClockPolicy). While DynamicClock is applied as 2, every policy but
// "RELAX" becomes "MAXIMUM". Wakes the regulator only when the request changes; other values
// are refused with a log line.
void CpuRequestClockPolicy(int policy);

// How often the wake semaphore is posted and not yet taken.
int ClockRequestWakeCount();
