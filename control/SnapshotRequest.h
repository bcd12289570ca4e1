// The snapshot request of the control socket: a flag that the command raises and whoever takes
// the snapshot clears.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<int> g_SnapshotRequest;

// Raises the request and looks every 10 ms whether it was served, up to the limit; true when it
// was. The flag is 0 afterwards either way.
bool WaitForSnapshot(uint32_t limitMs);
