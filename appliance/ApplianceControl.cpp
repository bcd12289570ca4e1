#include "appliance/ApplianceControl.h"

#include <atomic>

namespace {

constexpr int kLedFlags = 9;

std::atomic<int> g_ledFlags[kLedFlags];

}  // namespace

int LedInit(const LedEntry*, int) { return 0; }

void LedSetState(int flag, int value) {
  if (flag >= 0 && flag < kLedFlags) g_ledFlags[flag].store(value);
}

int LedGetState(int flag) { return flag >= 0 && flag < kLedFlags ? g_ledFlags[flag].load() : 0; }

void LedTick(uint32_t) {}
