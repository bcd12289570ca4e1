/*
 * Hands out source ports from a shared wrapping counter and picks, by age, the flow to replace and
 * the moment to do it.
 */
#include "transport/ZarpAntiJamming.h"

#include <atomic>

int ZarpNextJammingPort() {
  static std::atomic<int> next{kZarpJammingFirstPort};
  int port = next.load();
  int following;
  do {
    following = port + 1 > kZarpJammingLastPort ? kZarpJammingFirstPort : port + 1;
  } while (!next.compare_exchange_weak(port, following));
  return port;
}

bool ZarpKillDue(uint32_t ageMs, uint32_t sinceKillMs) {
  return ageMs > 60000 || (ageMs > 30000 && sinceKillMs > 3000);
}

int ZarpOldestFlow(const bool* present, const uint32_t* creationMs, int slots, uint32_t nowMs) {
  int oldest = -1;
  uint32_t oldestAge = 0;
  for (int slot = 0; slot < slots; ++slot) {
    if (!present[slot]) continue;
    // Right across a clock wrap: created at 4294967290, now 10, age 16.
    const uint32_t age = nowMs - creationMs[slot];
    if (oldest < 0 || age >= oldestAge) {
      oldest = slot;
      oldestAge = age;
    }
  }
  return oldest;
}
