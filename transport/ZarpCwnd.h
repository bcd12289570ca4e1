// A Zarp flow's congestion window: how many sequence numbers it may hold in flight. The flow
// counts acknowledgements, losses and round-trip times over a period that ends once it has
// collected twice its window in acknowledgements; at the period end the window grows (doubling in
// slow start, else by one) while losses stay at 2 or fewer, and shrinks with more. The sum of the
// windows of the machine's live flows is held to the machine's total window. Not locked: the
// flow's mutex guards it.
#pragma once

#include <cstdint>

// The window bound L: the window maximum, or 25 below a target bitrate of 3000 kbps; kept within
// the minimum and the maximum (the maximum wins).
int ZarpEffectiveCwndLimit(int targetKbps, int windowMin, int windowMax);

// What a window update needs to know of the flow's machine.
struct ZarpCwndContext {
  int limit = 0;               // ZarpEffectiveCwndLimit
  int totalWindow = 0;         // the machine's total window T
  int otherLiveWindows = 0;    // sum of the windows of the machine's other READY or BUSY flows
  bool selfLive = true;        // this flow is READY or BUSY (its window counts in the sum)
  uint32_t ackTimeoutMs = 0;
  bool lastSlotSlowStart = false;  // slow-start flag of the flow in the machine's 32nd slot
};

struct ZarpCwnd {
  int window = 5;
  int windowMin = 5;
  int windowMax = 75;
  int slowStart = 1;
  int periodLosses = 0;
  int periodAcks = 0;
  uint32_t periodRttSum = 0;
  uint32_t averageRtt = 0;  // of the last finished period
  int totalLosses = 0;

  // Clears the period counters and losses; slow start again.
  void Reset();
  // Counts an acknowledgement with round-trip time rtt (no window change by itself).
  void CountAck(uint32_t rttMs);
  // The window update after an acknowledgement (loss false) or a loss (loss true).
  void Update(bool loss, const ZarpCwndContext& context);
};
