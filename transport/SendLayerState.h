// The send layer's process-wide state, shared by the queueing calls (SendLayer.cpp), the metadata
// store (MetaPacket.cpp) and the send thread (SendPacer.cpp). Not for other units.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/system/SystemLocks.h"
#include "framework/system/SystemTypes.h"
#include "transport/SendLayer.h"
#include "transport/SendQueue.h"

struct SendLayerState {
  CRITICAL_SECTION lock{};     // recursive: queueing, record-file switch, open and close
  HANDLE wakeEvent = nullptr;  // auto-reset; set when the queue reaches the wake threshold
  std::atomic<int> initialised{0};
  std::atomic<bool> open{false};
  SendQueue queue;
  std::atomic<int> maxPayload{0};
  std::atomic<int> transportOverhead{0};
  std::atomic<int> transportPayload{0};
  std::atomic<NetSendCallback> send{nullptr};
  std::atomic<NetStatusCallback> status{nullptr};
  const NetTransportOps* transport = nullptr;  // the open transport, under the lock
  bool firstPacketDone = false;                // under the lock
  // The interleave block the send thread works with (set at open; groups below 2: queue order).
  std::atomic<int> interleaveGroups{0};
  std::atomic<int> interleaveGroupSize{0};
  std::atomic<uint32_t> interleaveFillLimitMs{0};
  // What error correction keeps in the queue by design, at a link that carries the target rate:
  // an interleave block, or a group's repair packets queued at once behind it.
  std::atomic<int> fecHoldBytes{0};
  std::atomic<uint32_t> fecHoldMs{0};

  // The send thread and what it publishes.
  HANDLE thread = nullptr;  // under the lock
  std::atomic<int> stop{0};
  // The layer closes: an interleaved stream's queued blocks go out, sending on or off.
  std::atomic<bool> closing{false};
  std::atomic<int> threadRunning{0};
  std::atomic<int> threadState{0};
  std::atomic<uint32_t> holdUntil{0};   // 0: none; not cleared at open
  std::atomic<uint32_t> pauseUntil{0};  // 0: none; not cleared at open
  std::atomic<double> smoothedRate{0.0};
  std::atomic<uint64_t> byteTotal{0};
  std::atomic<uint32_t> lastSendTime{0};
};

SendLayerState& Layer();

// Wakes a send thread that waits for the next system timer tick.
void PulseSystemTick();
