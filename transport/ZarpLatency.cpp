#include "transport/ZarpLatency.h"

#include <atomic>

namespace {
std::atomic<int> g_latencyEstimate{0};
}  // namespace

int ZarpLatencyEstimate() { return g_latencyEstimate.load(); }

void ZarpLatencyReset() { g_latencyEstimate.store(0); }

void ZarpLatencyAfterSend(int machineLatencyMs) {
  // An exponential average with weight 1/8 on the new figure, shifted arithmetically.
  const long long sum = static_cast<long long>(machineLatencyMs) + 7LL * g_latencyEstimate.load();
  g_latencyEstimate.store(static_cast<int>(sum >> 3));
}
