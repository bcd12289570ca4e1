#include "framework/system/SystemClock.h"

#include <sched.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<uint64_t> g_ticksOffset{0};  // monotonic microseconds at the first GetUTicks64 call

bool ReadMonotonicRaw(timespec* now) { return clock_gettime(CLOCK_MONOTONIC_RAW, now) == 0; }

uint64_t MonotonicMicroseconds() {
  timespec now{};
  ReadMonotonicRaw(&now);
  return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

}  // namespace

void Sleep(DWORD ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  timespec remaining{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  while (nanosleep(&remaining, &remaining) != 0) {
    if (errno != EINTR) return;  // any other error ends the sleep early
  }
}

DWORD timeGetTime() {
  timespec now{};
  ReadMonotonicRaw(&now);
  return DWORD(uint32_t(now.tv_sec) * 1000u + uint32_t(now.tv_nsec / 1000000));
}

int QueryPerformanceFrequency(uint64_t* frequency) {
  if (frequency) *frequency = 1000000u;
  return 0;
}

int QueryPerformanceCounter(uint64_t* counter) {
  if (!counter) return 0;
  timespec now{};
  if (!ReadMonotonicRaw(&now)) return 0;
  *counter = uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
  return 1;
}

DWORD getTime64() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return DWORD(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_usec) / 1000u);
}

double GetExactTimeSeconds() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return double(now.tv_sec) + double(now.tv_usec) * 1e-6;
}

double clockToEpoch(int32_t tick) {
  const int32_t age = int32_t(timeGetTime() - DWORD(tick));
  return GetExactTimeSeconds() - double(age) * 0.001;
}

uint64_t GetUTicks64() {
  const uint64_t now = MonotonicMicroseconds();
  uint64_t offset = 0;
  if (g_ticksOffset.compare_exchange_strong(offset, now)) return 0;
  return now - offset;
}
