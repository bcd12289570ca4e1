#include "framework/system/SystemConditionWait.h"

#include <cstdint>

void SystemConditionInit(pthread_cond_t* condition) {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(condition, &attributes);
  pthread_condattr_destroy(&attributes);
}

timespec SystemDeadlineAfter(DWORD ms) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t nanoseconds = int64_t(now.tv_nsec) + int64_t(ms % 1000) * 1000000;
  timespec deadline{};
  deadline.tv_sec = now.tv_sec + time_t(ms / 1000) + time_t(nanoseconds / 1000000000);
  deadline.tv_nsec = long(nanoseconds % 1000000000);
  return deadline;
}

int SystemConditionWaitUntil(pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec& deadline) {
  return pthread_cond_timedwait(condition, mutex, &deadline);
}

int SystemConditionWait(pthread_cond_t* condition, pthread_mutex_t* mutex, DWORD ms) {
  if (ms == INFINITE) {
    pthread_cond_wait(condition, mutex);
    return 1;
  }
  if (ms == 0) return 0;
  return SystemConditionWaitUntil(condition, mutex, SystemDeadlineAfter(ms)) == 0 ? 1 : 0;
}
