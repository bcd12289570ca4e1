// Timed waits of the portability layer. Every condition variable here runs on the monotonic
// clock, so that a step of the system clock neither stretches nor cuts a wait.
#pragma once

#include <pthread.h>
#include <time.h>

#include "framework/system/SystemTypes.h"

// Initialises a condition variable whose timed waits measure the monotonic clock.
void SystemConditionInit(pthread_cond_t* condition);

// The monotonic time ms milliseconds from now. The sum is taken in 64 bits, so every finite
// time-out below INFINITE waits as long as asked.
timespec SystemDeadlineAfter(DWORD ms);

// One wait on the condition with the mutex held once by the caller, until the deadline: the
// POSIX result (0 woken or spurious, ETIMEDOUT, or another error).
int SystemConditionWaitUntil(pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec& deadline);

// One wait with a time-out in ms: INFINITE waits without a deadline and gives 1; 0 gives 0 at
// once without releasing the mutex; otherwise 1 when the wait returned normally (woken or
// spuriously) and 0 on time-out or error. Callers loop on their own predicate.
int SystemConditionWait(pthread_cond_t* condition, pthread_mutex_t* mutex, DWORD ms);
