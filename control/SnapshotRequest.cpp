#include "control/SnapshotRequest.h"

#include "framework/system/SystemClock.h"

std::atomic<int> g_SnapshotRequest{0};

namespace {

// Sleeping between looks keeps the waiting thread off the processor.
constexpr DWORD kLookIntervalMs = 10;

}  // namespace

bool WaitForSnapshot(uint32_t limitMs) {
  g_SnapshotRequest = 1;
  const DWORD start = timeGetTime();
  bool served = false;
  for (;;) {
    if (g_SnapshotRequest.load() != 1) {
      served = true;
      break;
    }
    if (timeGetTime() - start >= limitMs) break;
    Sleep(kLookIntervalMs);
  }
  g_SnapshotRequest = 0;
  return served;
}
