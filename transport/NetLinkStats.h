// Per-link statistics: a table of 32 records that the transports fill (the plain IP transport its
// records 0 and 1) and the status texts read. The layer clears the table at every open.
//
// The sending thread writes the figures while status readers (control socket, front panel,
// network test) read them: the figures are atomics, read and written relaxed (each is a figure of
// its own). Name and address are written only while no sending thread runs (at an open).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr int kLinkStatsCount = 32;

enum LinkState : uint32_t { kLinkDisabled = 0, kLinkStartup = 1, kLinkOnline = 2, kLinkDead = 3 };

struct NetLinkStats {
  std::atomic<uint32_t> state{kLinkDisabled};
  char name[16] = {};
  char address[24] = {};
  std::atomic<uint64_t> bytesSent{0};
  std::atomic<uint32_t> packetsSent{0};
  std::atomic<uint32_t> rate{0};       // units of 1024 bit/s
  std::atomic<uint32_t> flowState{0};  // Zarp flows only
  std::atomic<int32_t> rttPeak{0};
  std::atomic<int32_t> rttAverage{0};
  std::atomic<int32_t> rttCurrent{0};
  std::atomic<int32_t> cwndCurrent{0};
  std::atomic<int32_t> cwndMin{0};
  std::atomic<int32_t> cwndMax{0};
  std::atomic<uint32_t> packetsLost{0};
};

// Record index 0..31.
NetLinkStats& LinkStats(int index);
// Zeroes every record.
void ClearLinkStats();
void LinkStatsReset(NetLinkStats* record);
// Records whose state is not DISABLED.
int ActiveLinkCount();
// "DISABLED", "STARTUP", "ONLINE", "DEAD", else "N/A".
const char* LinkStateName(uint32_t state);
// "state=..;name=..;addr=..;sent=..;pack=..;rate=.." and, over Zarp, the loss, round-trip and
// window figures; bounded by size, always terminated. Returns the length written.
int FlowStatsText(const NetLinkStats& record, char* buffer, size_t size);
