// The "NetSend" thread: one pass after another until the layer tells it to stop. A pass updates
// the smoothed send rate, waits while sending is off (unless a record file takes the stream, or
// the layer closes with interleave blocks queued), holds back while the byte bucket is above its
// window (the bucket drains at the target bitrate, so the stream leaves at that rate), then either
// takes one packet out of the send table and hands it to the transport (up to 16 attempts; a held
// or refused packet is dropped only once the queue spans more than the buffer length plus 5 s of
// stream time) or, with nothing to take (an empty queue, or an interleave block not yet ready:
// SendOrder.h), fills idle link time with stuffing packets (copies of the metadata packet) or
// waits. A pass that takes nothing out ends with a one-tick wait: the thread, which runs at the
// highest real-time priority, never spins.
#pragma once

#include <cstdint>

#include "framework/system/SystemTypes.h"
#include "transport/SendOrder.h"

struct SendLayerState;

// The state codes the thread publishes (NetSendStateCode).
enum SendThreadState {
  kSendStarted = 1,
  kSendOffWait = 2,
  kSendBucketFull = 4,
  kSendSmartStuffingWait = 5,
  kSendStuffingLock = 7,
  kSendTickWait = 8,
  kSendIdleWait = 9,
  kSendPass = 20,
  kSendAttempt = 21,
  kSendAfterCallback = 22,
  kSendCountedOut = 23,
  kSendPassEnded = 25,
  kSendStuffing = 41,
  kSendStuffingQueued = 43,
};

class SendPacer {
 public:
  explicit SendPacer(SendLayerState& layer);
  // Logs the start; starts the rate interval and the bucket's decay clock.
  void Start();
  void RunPass();

 private:
  void UpdateRate(uint32_t now);
  // Drains the bucket when it is above the window; true (after a tick) while it stays above.
  bool HoldForBucket(int targetKbps);
  // blockFilling: packets are queued, but no interleave block is ready.
  void Idle(bool sending, bool blockFilling);
  void Stuff();
  // False, having done nothing, when an interleave block is not ready to go out.
  bool SendOne(uint32_t now, bool sending);
  int Choose(uint32_t now, bool interleaved);
  // True when the packet left its slot: counted out, drained or dropped.
  bool Attempt(int slot, uint32_t now, bool sending, bool interleaved);
  bool DropDue();
  void CountOut(int slot, uint16_t length, uint32_t now);
  void LogStatus(uint32_t now, bool sending);
  void SetState(int state);
  void WaitTick();
  void WaitWake();

  SendLayerState& layer_;
  SendOrder order_;
  double level_ = 64000.0;    // bucket level, bytes
  double window_ = 128000.0;  // bytes
  double decayTime_ = 0.0;    // wall-clock seconds of the last decay
  uint32_t rateTime_ = 0;     // start of the rate interval, ms
  uint64_t rateBytes_ = 0;    // bytes counted out in it
  bool offered_ = false;      // a packet has been queued since the thread started
};

// The body of the "NetSend" thread.
DWORD SendPacketsThread(LPVOID parameter);
