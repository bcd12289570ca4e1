// Sleeping and the program's clocks.
#pragma once

#include <cstdint>

#include "framework/system/SystemTypes.h"

// 0 yields the processor once; otherwise sleeps the whole time, resuming after signals.
void Sleep(DWORD ms);

// Milliseconds of the monotonic raw clock in 32 bits; wraps about every 49.7 days.
DWORD timeGetTime();

// Always 1000000 (microsecond counter); returns 0.
int QueryPerformanceFrequency(uint64_t* frequency);
// Monotonic raw clock in microseconds; 1 when read, 0 for a null pointer or a failed read.
int QueryPerformanceCounter(uint64_t* counter);

// Wall-clock milliseconds since 1970, modulo 2^32.
DWORD getTime64();
// Wall clock as seconds with a fraction.
double GetExactTimeSeconds();
// Wall-clock seconds of a timeGetTime tick (the difference to now taken as signed 32 bits).
double clockToEpoch(int32_t tick);
// Microseconds of the monotonic raw clock since the first call (which returns 0).
uint64_t GetUTicks64();
