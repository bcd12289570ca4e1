#include "transport/SendLayer.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "framework/Logger.h"
#include "framework/system/SystemApi.h"
#include "framework/xml/Profile.h"
#include "transport/FecGroup.h"
#include "transport/FecLayout.h"
#include "transport/InterleaveBlock.h"
#include "transport/IpTransport.h"
#include "transport/MetaPacket.h"
#include "transport/NetApplication.h"
#include "transport/NetLinkStats.h"
#include "transport/NetworkSettings.h"
#include "transport/SendLayerState.h"
#include "transport/SendPacer.h"
#include "transport/ZarpTransport.h"

namespace {

constexpr const char* kTag = "NETW";
constexpr int kCloseWaitMs = 10;
constexpr uint32_t kDrainMarginMs = 200;

SendLayerState g_layer;
std::once_flag g_initOnce;
std::atomic<const NetTransportOps*> g_plainTransport{&kIpTransportOps};

// Whether a packet may be queued now: something sends, captures or records the stream.
bool SomethingTakesPackets() {
  NetApplication& application = NetApp();
  return application.SendingEnabled() || application.CaptureEnabled() || g_layer.queue.HasRecordFile();
}

// Under the lock: the first packet after an open starts the time stamps and brings the stored
// metadata packet ahead of it.
void StartStreamOnce(uint32_t timeStamp) {
  if (g_layer.firstPacketDone) return;
  g_layer.firstPacketDone = true;
  g_layer.queue.StartTimeStamps(timeStamp);
  QueueStoredMetaPacket(timeStamp);
}

// The largest packet on the wire: the transport's payload and its overhead.
int WirePacketBytes() { return g_layer.transportPayload.load() + g_layer.transportOverhead.load(); }

// The pacing window the bitrate would call for; only logged, the window itself is fixed.
void LogWindow(int targetKbps) {
  double window = 4000.0;
  if (targetKbps > 6000) {
    window = std::max(double(int64_t(targetKbps) * 128 / 15), targetKbps > 32000 ? 64000.0 : 32000.0);
  }
  LogPrint(LOG_ERROR, LogTimer(), kTag, "WINSH %.0f", window);
}

// The send thread takes an interleave block once it is written (or its fill limit has passed),
// looking at it every tick; it is woken for the first packet queued into an empty table.
constexpr int kWakeThreshold = 1;

// A block longer than the buffer would hold every packet past the decoder's buffer time, or, as
// the rate control then finds the buffer full, hold the stream itself: it is shortened, and said
// once for each depth, rate and buffer it happens at.
// Under the lock.
void LogShortenedBlock(const InterleaveBlock& block, int targetKbps, double bufferSeconds) {
  static int64_t lastKey = -1;
  const int64_t key = (int64_t(block.depth) << 40) ^ (int64_t(block.groups) << 24) ^ (int64_t(targetKbps) << 4) ^
                      int64_t(bufferSeconds * 1000.0);
  if (key == lastKey) return;
  lastKey = key;
  const int bufferMs = int(bufferSeconds * 1000.0);
  if (!block.Interleaved()) {
    LogPrint(LOG_WARNING, LogTimer(), kTag,
             "Interleave depth %d does not fit the buffer (%d ms at %d kbps): not even two groups of %d packets "
             "(%u ms each) fit, so the groups go out in queue order, without interleaving",
             block.depth, bufferMs, targetKbps, block.groupSize, block.groupMs);
    return;
  }
  LogPrint(LOG_WARNING, LogTimer(), kTag,
           "Interleave depth %d does not fit the buffer (%d ms at %d kbps): blocks of %d groups of %d packets (%u ms) "
           "instead",
           block.depth, bufferMs, targetKbps, block.groups, block.groupSize, block.blockMs);
}

// Under the lock, after the transport opened: the interleave block for this stream's rate and
// buffer, and what error correction keeps in the queue.
void PlanErrorCorrectionHold(int queueLimit) {
  NetApplication& application = NetApp();
  const int targetKbps = application.TargetBitrateKbps();
  const double bufferSeconds = application.BufferSeconds();
  const InterleaveBlock block = PlanInterleaveBlock(g_FecLayout.interleaveDepth.load(), g_FecLayout.groupSize.load(),
                                                    WirePacketBytes(), targetKbps, bufferSeconds,
                                                    SendQueue::kPacketLimit);
  if (block.Shortened()) LogShortenedBlock(block, targetKbps, bufferSeconds);
  g_layer.interleaveGroups.store(block.groups);
  g_layer.interleaveGroupSize.store(block.groupSize);
  g_layer.interleaveFillLimitMs.store(block.fillLimitMs);
  const int slotBytes = queueLimit + kTransportHeaderSize;
  int heldPackets = 0;
  if (block.Interleaved()) {
    heldPackets = block.Packets();
  } else if (g_FecLayout.kind.load() != kFecKindOff && g_FecLayout.dataPackets.load() > 1) {
    heldPackets = g_FecLayout.kind.load() == kFecKindXor ? 1 : g_FecLayout.repairPackets.load();
  }
  g_layer.fecHoldBytes.store(int(std::min<int64_t>(int64_t(heldPackets) * slotBytes, INT32_MAX)));
  g_layer.fecHoldMs.store(block.Interleaved() ? block.blockMs : 0);
}

void StartSendThread() {
  if (g_layer.thread) return;
  g_layer.stop.store(0);
  g_layer.threadRunning.store(1);
  g_layer.thread = CreateThreadD(nullptr, 0, SendPacketsThread, nullptr, 0, nullptr, "NetSend");
  SetThreadPriorityPolicy(g_layer.thread, GetThreadPriorityMax(THREAD_POLICY_FIFO), THREAD_POLICY_FIFO);
}

// Under the lock: an interleaved stream's last blocks have spread their groups' first members over
// the wire and hold the rest; cut off, every group of them would be lost, and so would the whole
// end of the stream. The thread is told to send them, whether sending is still on or not (the
// application turns it off before it closes the layer), and given the time the queue takes at
// the target rate, bounded by two blocks.
void LetInterleaveBlocksOut() {
  if (g_layer.interleaveGroups.load() < 2 || !g_layer.threadRunning.load()) return;
  g_layer.closing.store(true);
  // Counted in sleeps of the real clock, which the stream's clock need not be.
  const uint32_t limitMs = 2 * (g_layer.fecHoldMs.load() + g_layer.interleaveFillLimitMs.load()) + kDrainMarginMs;
  for (uint32_t waited = 0; g_layer.queue.QueuedPackets() > 0 && waited < limitMs; waited += kCloseWaitMs) {
    Sleep(kCloseWaitMs);
  }
}

// Under the lock, once the send thread has ended: what the queue still holds is dropped with the
// table, and said, with the stream time it stood for: the time it would have taken on the link at
// the target rate, each packet with the transport's overhead, as the pacing counts it.
void LogUnsentPackets() {
  const int packets = g_layer.queue.QueuedPackets();
  if (packets <= 0) return;
  const int64_t bytes = g_layer.queue.BytesInBuffer();
  const int targetKbps = NetApp().TargetBitrateKbps();
  const uint32_t streamMs = BytesOnLinkMs(bytes + int64_t(packets) * g_layer.transportOverhead.load(), targetKbps);
  LogPrint(LOG_WARNING, LogTimer(), kTag, "%s: %d queued packets (%d bytes, about %u ms of stream at %d kbps) not sent",
           "NET_LayerClose", packets, int(bytes), streamMs, targetKbps);
}

// Under the lock: tells the thread to stop and wakes it, and a send it may be blocked in, until
// it has ended; then joins it.
void StopSendThread() {
  while (g_layer.threadRunning.load() != 0) {
    g_layer.stop.store(1);
    SetEvent(g_layer.wakeEvent);
    PulseSystemTick();
    if (g_layer.transport && g_layer.transport->wake) g_layer.transport->wake();
    Sleep(kCloseWaitMs);
  }
  if (!g_layer.thread) return;
  WaitForSingleObject(g_layer.thread, INFINITE);
  CloseHandle(g_layer.thread);
  g_layer.thread = nullptr;
}

// Under the lock: the transport opens and installs its callbacks and sizes; false when the
// configured transport is not available or does not open.
bool OpenTransport(const TransportTarget& target) {
  const int useZarp = g_ProfSect.GetInt("UseMPUDP", 1);
  const int smartStuffing = g_ProfSect.GetInt("EnableSmartStuffing", 0);
  g_UseZarp.store(useZarp);
  g_EnableSmartStuffing.store(smartStuffing);
  LogPrint(LOG_INFO, LogTimer(), kTag, "SmartStuffing: %s", smartStuffing ? "ON" : "off");
  int rttX = 0;
  int jitter2 = 0;
  if (useZarp != 0) {
    rttX = g_ProfSect.GetInt("JITTER_RTT_X", 2);
    jitter2 = g_ProfSect.GetInt("JITTER2_PERCENT", 10);
    if (g_ProfSect.GetInt("ManualZarp", 0) == 0) {
      rttX = std::max(rttX, 3);
      jitter2 = std::max(jitter2, 200);
    }
  }
  g_JitterRttX.store(rttX);
  g_Jitter2Percent.store(jitter2);
  const NetTransportOps* transport = useZarp != 0 ? &kZarpTransportOps : g_plainTransport.load();
  if (!transport->open(target)) return false;
  g_layer.transport = transport;
  return true;
}

// Under the lock: the completed group's repair packets, stamped with the newest time stamp, each
// queued without error correction of its own; then a new group.
void QueueRepairPackets(int kind) {
  const int size = FecRepairPacketSize();
  const int repairs = kind == kFecKindXor ? 1 : g_FecLayout.repairPackets.load();
  const uint8_t type = kind == kFecKindXor ? kPacketTypeXorRepair : kPacketTypeErasureRepair;
  // A repair packet above the queue limit is left out silently: the group goes without it.
  if (size <= g_layer.queue.QueueLimit()) {
    for (int j = 0; j < repairs; ++j) {
      if (const uint8_t* repair = FecRepairPacket(j)) g_layer.queue.Put(repair, size, type, g_layer.queue.NewestTimeStamp());
    }
  }
  FecGroupReset();
}

// Producers are offered the queue limit less the room error correction adds to a packet: the
// repair packet's head, and for the erasure code the length each slot carries.
int MaxPayloadFor(int queueLimit) {
  switch (g_FecLayout.kind.load()) {
    case kFecKindXor:
      return queueLimit - (kFecXorHeadSize + kTransportHeaderSize);
    case kFecKindErasure:
      return queueLimit - (kFecErasureHeadSize + 2 + kTransportHeaderSize);
    default:
      return queueLimit;
  }
}

}  // namespace

SendLayerState& Layer() { return g_layer; }

void PulseSystemTick() {
  if (HANDLE tick = SystemGetTimerEvent()) SetEvent(tick);
}

int NET_LayerInit() {
  std::call_once(g_initOnce, [] {
    InitializeCriticalSection(&g_layer.lock);
    g_layer.wakeEvent = CreateEvent(nullptr, 0, 0, nullptr);
    g_layer.initialised.store(1);
  });
  return 0;
}

bool NET_LayerOpen(const TransportTarget* target) {
  if (!target) return false;
  NET_LayerInit();
  CriticalSectionHold hold(&g_layer.lock);
  if (g_layer.open.load()) NET_LayerClose();
  ClearLinkStats();
  ForgetStoredMetaPacket();
  g_layer.firstPacketDone = false;
  const uint8_t streamId = uint8_t(g_layer.queue.StreamId() ^ 1);
  g_layer.queue.SetStreamId(streamId);
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s STREAM_ID=0x%X ", "NET_LayerOpen", unsigned(streamId));
  ResetMetaDerivedValues();
  g_layer.transportOverhead.store(0);
  g_layer.maxPayload.store(0);
  if (!OpenTransport(*target)) return false;

  const int queueLimit = g_layer.transportPayload.load() - kTransportHeaderSize;
  g_layer.maxPayload.store(MaxPayloadFor(queueLimit));
  FecReset();
  PlanErrorCorrectionHold(queueLimit);
  if (!g_layer.queue.Open(queueLimit, kWakeThreshold, g_layer.wakeEvent)) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "%s: no memory for the send table", "NET_LayerOpen");
    g_layer.transport->close();
    g_layer.maxPayload.store(0);
    return false;
  }
  g_layer.byteTotal.store(0);
  g_layer.lastSendTime.store(0);
  const int targetKbps = NetApp().TargetBitrateKbps();
  g_layer.smoothedRate.store(double(targetKbps));
  LogWindow(targetKbps);
  g_layer.open.store(true);
  StartSendThread();
  return true;
}

int NET_LayerClose() {
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s: start", "NET_LayerClose");
  if (!g_layer.initialised.load()) return 1;
  CriticalSectionHold hold(&g_layer.lock);
  if (g_layer.open.load()) {
    if (g_layer.transport->letOut) g_layer.transport->letOut();
    LetInterleaveBlocksOut();
  }
  g_layer.stop.store(1);
  if (!g_layer.open.load()) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "%s: was not opened, exit", "NET_LayerClose");
    return 1;
  }
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s: close thread", "NET_LayerClose");
  StopSendThread();
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s: thread closed", "NET_LayerClose");
  LogUnsentPackets();
  g_layer.transport->close();
  LogPrint(LOG_INFO, LogTimer(), kTag, g_UseZarp.load() != 0 ? "%s: MPUDP closed" : "%s: IP closed", "NET_LayerClose");
  g_layer.open.store(false);
  g_layer.closing.store(false);
  g_layer.queue.Close();
  g_layer.smoothedRate.store(0.0);
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s: end", "NET_LayerClose");
  return 1;
}

bool NET_LayerIsOpen() { return g_layer.open.load(); }

int NET_QueuePacket(const uint8_t* data, int length, uint8_t type, uint32_t timeStamp, bool* queued) {
  if (queued) *queued = false;
  if (!data && length != 0) return 0;
  const int kind = g_FecLayout.kind.load();
  const bool protect = kind != kFecKindOff && type != kPacketTypeErasureRepair && type != kPacketTypeXorRepair;
  // One data packet per group: the packet goes out twice instead of with a repair packet.
  const bool twice = protect && g_FecLayout.dataPackets.load() == 1;
  const uint8_t* packet = nullptr;
  if (!g_layer.queue.Put(data, length, type, timeStamp, twice, &packet)) return 0;
  if (queued) *queued = true;
  if (!protect || twice) return 0;
  if (FecAddPacket(packet, length + kTransportHeaderSize, GetLe16(packet)) == 0) return 0;
  QueueRepairPackets(kind);
  return 1;
}

int SendPack(const uint8_t* data, int length, uint8_t type, uint32_t timeStamp) {
  if (!g_layer.initialised.load() || length < 0 || (!data && length > 0)) return 0;
  bool queued = false;
  {
    CriticalSectionHold hold(&g_layer.lock);
    if (!g_layer.open.load()) return 0;
    if (length > g_layer.maxPayload.load()) {
      LogPrint(LOG_ERROR, LogTimer(), kTag, "Oversized packet in SendPack (%d>%d)!", length, g_layer.maxPayload.load());
      return 0;
    }
    if (!SomethingTakesPackets()) return 0;
    StartStreamOnce(timeStamp);
    NET_QueuePacket(data, length, type, timeStamp, &queued);
  }
  PulseSystemTick();
  return queued ? 1 : 0;
}

int SendGroup(const uint8_t* const* packets, const int* lengths, int count, uint8_t type, uint32_t timeStamp) {
  if (!g_layer.initialised.load() || count <= 0 || !packets || !lengths) return 0;
  int queuedCount = 0;
  {
    CriticalSectionHold hold(&g_layer.lock);
    if (!g_layer.open.load() || !SomethingTakesPackets()) return 0;
    SendQueue::Batch slice(g_layer.queue);
    StartStreamOnce(timeStamp);
    for (int i = 0; i < count; ++i) {
      if (lengths[i] > g_layer.maxPayload.load()) {
        LogPrint(LOG_ERROR, LogTimer(), kTag, "Oversized packet in SendGroup (%d>%d)!", lengths[i],
                 g_layer.maxPayload.load());
        continue;
      }
      bool queued = false;
      NET_QueuePacket(packets[i], lengths[i], type, timeStamp, &queued);
      if (queued) ++queuedCount;
    }
  }
  PulseSystemTick();
  return queuedCount;
}

int SendGroup(const NetPacketGroup& group, uint32_t timeStamp) {
  return SendGroup(group.packets, group.lengths, group.count, group.type, timeStamp);
}

int SendMarkerPacket() {
  static const uint8_t kMarker[1] = {0};
  SendPack(kMarker, sizeof(kMarker), kPacketTypeMarker, g_layer.queue.NewestTimeStamp());
  return 1;
}

void SetRecordFile(FILE* file) {
  NET_LayerInit();
  CriticalSectionHold hold(&g_layer.lock);
  g_layer.queue.SetRecordFile(file);
}

int IsRecordingToFile() { return g_layer.queue.HasRecordFile() ? 1 : 0; }

void SetStreamId(uint8_t id) { g_layer.queue.SetStreamId(id); }

uint8_t GetStreamId() { return g_layer.queue.StreamId(); }

void NET_HoldUntil(uint32_t ms) { g_layer.holdUntil.store(NetTime().NowMs() + ms); }

void NET_PauseUntil(uint32_t ms) { g_layer.pauseUntil.store(NetTime().NowMs() + ms); }

int NET_IsSendActive() { return g_layer.threadRunning.load() != 0 && g_layer.stop.load() == 0 ? 1 : 0; }

int PacketOverhead() { return g_layer.transportOverhead.load() + kTransportHeaderSize; }

int GetMaxPayload() { return g_layer.maxPayload.load(); }

int GetTransportStatus(char* buffer, size_t size) {
  const NetStatusCallback status = g_layer.status.load();
  if (!status || !buffer || size == 0) return 0;
  return status(buffer, size);
}

int BytesInSendBuffer() {
  if (!g_layer.open.load() || !NetApp().SendingEnabled()) return 0;
  return std::max(0, int(g_layer.queue.BytesInBuffer()));
}

int PacketsInSendBuffer() { return int(g_layer.queue.QueuedPackets()); }

uint32_t LastSendTime() { return g_layer.lastSendTime.load(); }

uint32_t SendBufferDelay() {
  if (!g_layer.open.load() || !NetApp().SendingEnabled()) return 0;
  return g_layer.queue.RefreshBufferDelay();
}

int SendBacklogBytes() { return std::max(0, BytesInSendBuffer() - g_layer.fecHoldBytes.load()); }

uint32_t SendBacklogDelay() {
  const uint32_t delay = SendBufferDelay();
  const uint32_t held = g_layer.fecHoldMs.load();
  return delay > held ? delay - held : 0;
}

uint32_t FecGroupMs(int targetKbps) {
  return PacketsOnLinkMs(g_FecLayout.groupSize.load(), WirePacketBytes(), targetKbps);
}

uint64_t TotalBytesSent() { return g_layer.byteTotal.load(); }

double GetSendBitrate() { return g_layer.smoothedRate.load(); }

int GetResendQueueLength() { return 0; }

int NetSendStateCode() { return g_layer.threadState.load(); }

void NET_SetTransportCallbacks(NetSendCallback send, NetStatusCallback status) {
  g_layer.send.store(send);
  g_layer.status.store(status);
}

void NET_SetTransportSizes(int overhead, int payload) {
  g_layer.transportOverhead.store(overhead);
  g_layer.transportPayload.store(payload);
}

void NET_SetPlainTransport(const NetTransportOps* transport) {
  g_plainTransport.store(transport ? transport : &kIpTransportOps);
}
