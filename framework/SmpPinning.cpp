#include "framework/SmpPinning.h"

#include <sched.h>

#include <atomic>

namespace {

constexpr SmpPinning kNoTopology = {
    .fastCount = [] { return 0; },
    .slowCount = [] { return 0; },
    .fastCpu = [](int) { return -1; },
    .slowCpu = [](int) { return -1; },
    .isAllowed = [](uint32_t) { return 0; },
    .bindToFast = [](int) { return -1; },
    .bindToSlow = [](int) { return -1; },
    .current = [] { return sched_getcpu(); },
};

// Constant-initialised, so that a policy handed over from another unit's static initialiser is
// never overwritten by this one's.
constinit std::atomic<const SmpPinning*> g_pinning{&kNoTopology};

}  // namespace

void SmpSetPinning(const SmpPinning* pinning) { g_pinning.store(pinning ? pinning : &kNoTopology); }

const SmpPinning& SmpPinningPolicy() { return *g_pinning.load(); }
