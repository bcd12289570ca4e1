#include "transport/SendPacer.h"

#include <algorithm>
#include <cmath>

#include "framework/Logger.h"
#include "framework/system/SystemApi.h"
#include "transport/MetaPacket.h"
#include "transport/NetApplication.h"
#include "transport/NetworkSettings.h"
#include "transport/SendLayerState.h"
#include "transport/ZarpTransport.h"

namespace {

constexpr const char* kTag = "NETW";
constexpr uint32_t kRateIntervalMs = 300;
constexpr uint32_t kIdleWaitMs = 310;
constexpr uint32_t kStatusIntervalMs = 10000;
constexpr int kAttempts = 16;
constexpr uint32_t kDropMarginMs = 5000;
constexpr double kBytesPerKbit = 128.0;  // 1 kbit = 1024 bits

// The "Buffer status" clock: started by the first send pass of the process.
bool g_statusStarted = false;
uint32_t g_statusTime = 0;

// Before a set time; 0 means none.
bool IsBefore(uint32_t now, uint32_t until) { return until != 0 && int32_t(now - until) < 0; }

}  // namespace

SendPacer::SendPacer(SendLayerState& layer) : layer_(layer) {}

void SendPacer::Start() {
  LogPrint(LOG_INFO, LogTimer(), kTag, "SendPacketsThread thread started TID=%u", GetCurrentThreadId());
  rateTime_ = NetTime().NowMs();
  rateBytes_ = 0;
  decayTime_ = NetTime().WallSeconds();
  SetState(kSendStarted);
}

void SendPacer::RunPass() {
  const uint32_t now = NetTime().NowMs();
  UpdateRate(now);
  NetApplication& application = NetApp();
  const bool closing = layer_.closing.load();
  const bool sending = application.SendingEnabled() || closing;
  if (!sending && !layer_.queue.HasRecordFile()) {
    SetState(kSendOffWait);
    WaitWake();
    return;
  }
  if (sending && HoldForBucket(application.TargetBitrateKbps())) return;
  const bool queued = layer_.queue.QueuedPackets() > 0;
  if (queued) offered_ = true;
  // An interleave block still being written has no candidate: the pass goes on as an idle one,
  // whose stuffing fills the block at once.
  if (queued && SendOne(now, sending)) return;
  Idle(sending && !closing, queued);
}

// Floating point: an integer millisecond-to-second division would make intervals of 301 to
// 999 ms divide by 0.
void SendPacer::UpdateRate(uint32_t now) {
  const uint32_t elapsed = now - rateTime_;
  if (elapsed <= kRateIntervalMs) return;
  // Until the first packet is queued the link has been offered nothing, and its idle intervals
  // say nothing of what it carries: counted, a chain slow to start (a loaded machine) would begin
  // its stream with a rate near 0 and drop its first frames for a link short of rate.
  if (!offered_) {
    rateTime_ = now;
    return;
  }
  const double fresh = (double(rateBytes_) / kBytesPerKbit) / (double(elapsed) / 1000.0);
  layer_.smoothedRate.store(0.25 * (3.0 * fresh + layer_.smoothedRate.load()));
  rateTime_ = now;
  rateBytes_ = 0;
}

// The decay runs only while the level is above the window, so the first decay after a quiet
// time covers all of it.
bool SendPacer::HoldForBucket(int targetKbps) {
  if (level_ <= window_) return false;
  const double wall = NetTime().WallSeconds();
  const double elapsed = std::max(0.0, wall - decayTime_);
  level_ = std::max(0.0, level_ - double(targetKbps) * elapsed * kBytesPerKbit);
  decayTime_ = wall;
  if (level_ <= window_) return false;
  SetState(kSendBucketFull);
  // An idle Zarp machine wants the next packet as soon as the bucket allows it.
  if (g_UseZarp.load() == 0 || ZarpIsIdle() == 0) WaitTick();
  return true;
}

void SendPacer::Idle(bool sending, bool blockFilling) {
  // With a short buffer, stuffing would only queue behind what Zarp still has to deliver.
  if (g_UseZarp.load() != 0 && g_EnableSmartStuffing.load() != 0 && NetApp().BufferSeconds() < 0.5 &&
      g_BandwidthTestRunning.load() == 0 && ZarpIsIdle() == 0) {
    SetState(kSendSmartStuffingWait);
    WaitTick();
    return;
  }
  const bool haveStuffing = MetaPacketStored() || g_BandwidthTestRunning.load() != 0;
  if (sending && g_EnableStuffing.load() != 0 && haveStuffing) {
    Stuff();
    return;
  }
  SetState(kSendIdleWait);
  // A block being written is looked at every tick, so that one not written within its fill limit
  // goes out as it is.
  if (blockFilling) {
    WaitTick();
  } else {
    WaitWake();
  }
}

// A stuffing packet is the metadata buffer at the full payload length: the stored body followed
// by whatever the buffer holds behind it.
void SendPacer::Stuff() {
  SetState(kSendStuffingLock);
  if (!TryEnterCriticalSection(&layer_.lock)) {
    SetState(kSendTickWait);
    WaitTick();
    return;
  }
  SetState(kSendStuffing);
  NetApplication& application = NetApp();
  const bool stillWanted = application.SendingEnabled() || layer_.queue.HasRecordFile() || application.CaptureEnabled();
  if (!stillWanted || !MetaPacketStored()) {
    LeaveCriticalSection(&layer_.lock);
    SetState(kSendTickWait);
    WaitTick();
    return;
  }
  bool queued = false;
  // Over Zarp 4 bytes less, as the metadata body is built for it.
  const int length = layer_.maxPayload.load() - (g_UseZarp.load() != 0 ? 4 : 0);
  NET_QueuePacket(MetaBuffer(), length, kPacketTypeMeta, layer_.queue.NewestTimeStamp(), &queued);
  LeaveCriticalSection(&layer_.lock);
  if (queued) {
    SetState(kSendStuffingQueued);
    return;
  }
  SetState(kSendTickWait);  // the queue refused it: no pass at once, or the thread would spin
  WaitTick();
}

bool SendPacer::SendOne(uint32_t now, bool sending) {
  SendQueue& queue = layer_.queue;
  queue.RaiseHead(order_.ReadBase());
  SetState(kSendPass);
  bool tookOut = false;
  int slot = -1;
  const bool interleaved = layer_.interleaveGroups.load() > 1;
  if (!layer_.stop.load()) {
    slot = Choose(now, interleaved);
    // The read base may have moved on to this packet: its stamp counts before an attempt may
    // drop it. (Raised only at the next pass, a refused packet right behind a dropped one would
    // be measured against the dropped one's stamp and dropped as well.)
    queue.RaiseHead(order_.ReadBase());
    if (slot >= 0) tookOut = Attempt(slot, now, sending, interleaved);
  }
  if (slot < 0 && interleaved && !layer_.stop.load()) return false;
  LogStatus(now, sending);
  SetState(kSendPassEnded);
  if (!tookOut) WaitTick();
  return true;
}

// A block being written goes out as it is once the layer stops or closes: nothing more comes to
// fill it. (Capture off is no such sign: the metadata, sound and stuffing go on; the fill limit
// bounds the wait.)
int SendPacer::Choose(uint32_t now, bool interleaved) {
  NetSendTable& table = layer_.queue.Table();
  if (!interleaved) return order_.NextInOrder(table);
  const bool flush = layer_.stop.load() != 0 || layer_.closing.load();
  return order_.NextInterleaved(table, layer_.interleaveGroups.load(), layer_.interleaveGroupSize.load(), now,
                                layer_.interleaveFillLimitMs.load(), flush);
}

bool SendPacer::Attempt(int slot, uint32_t now, bool sending, bool interleaved) {
  NetSendTable& table = layer_.queue.Table();
  const uint16_t length = table.Length(slot);
  const uint8_t* packet = table.Slot(slot).packet;
  const NetSendCallback send = layer_.send.load();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    SetState(kSendAttempt);
    if (!sending || IsBefore(now, layer_.pauseUntil.load())) {
      CountOut(slot, length, now);
      return true;
    }
    const bool held = IsBefore(now, layer_.holdUntil.load());
    const int taken = held || !send ? 0 : send(packet, length);
    SetState(kSendAfterCallback);
    if (!held && taken == int(length)) {
      CountOut(slot, length, now);
      return true;
    }
    if (layer_.open.load() && DropDue()) {
      layer_.queue.TakeOut(slot);
      return true;
    }
    if (layer_.stop.load()) break;
  }
  if (interleaved) order_.Retry(slot);
  return false;
}

bool SendPacer::DropDue() {
  const double seconds = std::clamp(NetApp().BufferSeconds(), 0.0, 1.0e6);
  const uint32_t limit = uint32_t(seconds * 1000.0) + kDropMarginMs;
  return limit < layer_.queue.RefreshBufferDelay();
}

void SendPacer::CountOut(int slot, uint16_t length, uint32_t now) {
  SetState(kSendCountedOut);
  const uint32_t bytes = uint32_t(length) + uint32_t(layer_.transportOverhead.load());
  // Only this thread writes the figures: plain stores, read by the status getters.
  layer_.byteTotal.store(layer_.byteTotal.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
  rateBytes_ += bytes;
  level_ += double(bytes);
  layer_.lastSendTime.store(now, std::memory_order_relaxed);
  layer_.queue.TakeOut(slot);
}

void SendPacer::LogStatus(uint32_t now, bool sending) {
  if (!g_statusStarted) {
    g_statusStarted = true;
    g_statusTime = now;
  }
  if (now - g_statusTime <= kStatusIntervalMs) return;
  g_statusTime = now;
  const uint32_t delay = sending && layer_.open.load() ? layer_.queue.RefreshBufferDelay() : 0;
  LogPrint(LOG_INFO, LogTimer(), kTag, "Buffer status: resendq=%7d mainq=%7d packets BytesInBuffer=%7d NetBufferDelay=%7d",
           0, int(layer_.queue.QueuedPackets()), int(layer_.queue.BytesInBuffer()), int(delay));
}

// Only a figure for the status line: no ordering needed.
void SendPacer::SetState(int state) { layer_.threadState.store(state, std::memory_order_relaxed); }

void SendPacer::WaitTick() {
  HANDLE tick = SystemGetTimerEvent();
  if (tick) {
    WaitForSingleObject(tick, 1);
  } else {
    Sleep(1);
  }
}

void SendPacer::WaitWake() { WaitForSingleObject(layer_.wakeEvent, kIdleWaitMs); }

DWORD SendPacketsThread(LPVOID) {
  SendLayerState& layer = Layer();
  SendPacer pacer(layer);
  pacer.Start();
  while (layer.stop.load() == 0) pacer.RunPass();
  layer.threadRunning.store(0);
  LogPrint(LOG_INFO, LogTimer(), kTag, "SendPacketsThread encoding thread exit.");
  return 0;
}
