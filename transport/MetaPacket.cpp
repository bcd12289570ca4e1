#include "transport/MetaPacket.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "framework/Logger.h"
#include "transport/NetApplication.h"
#include "transport/SendLayerState.h"
#include "transport/TransportPacket.h"

namespace {

constexpr const char* kTag = "NETW";

uint8_t g_metaBuffer[kMetaBufferSize];  // under the layer lock
int g_metaLength = 0;                   // under the layer lock
std::atomic<bool> g_metaStored{false};

// Stores the body under the layer lock when its length is 1..4095 and fits a packet.
void StoreBody(const uint8_t* data, int length) {
  if (length <= 0) return;
  SendLayerState& layer = Layer();
  CriticalSectionHold hold(&layer.lock);
  if (length >= kMetaBufferSize || length > layer.maxPayload.load()) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Bad size of META packet %iB", length);
    return;
  }
  memcpy(g_metaBuffer, data, size_t(length));
  g_metaLength = length;
  g_metaStored.store(true);
}

}  // namespace

int BuildMetaPacket(uint8_t*, int) { return 0; }

void SendMetaPacket() {
  SendLayerState& layer = Layer();
  if (!layer.open.load()) return;
  uint8_t body[kMetaBufferSize];
  const int length = BuildMetaPacket(body, std::min(layer.maxPayload.load(), kMetaBufferSize));
  StoreBody(body, length);
}

void StoreMetaPacket(const uint8_t* data, int length) {
  if (data) StoreBody(data, length);
}

void SendMetaNow(uint32_t timeStamp) {
  SendLayerState& layer = Layer();
  if (!layer.open.load()) return;
  NetApplication& application = NetApp();
  if (!application.SendingEnabled() && !application.CaptureEnabled() && !layer.queue.HasRecordFile()) return;
  if (!g_metaStored.load()) SendMetaPacket();
  if (!g_metaStored.load()) return;
  {
    CriticalSectionHold hold(&layer.lock);
    layer.firstPacketDone = true;
    if (g_metaLength > layer.maxPayload.load()) {
      LogPrint(LOG_ERROR, LogTimer(), kTag, "Oversized packet in SendPack (%d>%d)!", g_metaLength,
               layer.maxPayload.load());
      return;
    }
    NET_QueuePacket(g_metaBuffer, g_metaLength, kPacketTypeMeta, timeStamp);
  }
  PulseSystemTick();
}

bool MetaPacketStored() { return g_metaStored.load(); }

void ForgetStoredMetaPacket() { g_metaStored.store(false); }

bool QueueStoredMetaPacket(uint32_t timeStamp) {
  if (!g_metaStored.load()) SendMetaPacket();
  if (!g_metaStored.load()) return false;
  bool queued = false;
  NET_QueuePacket(g_metaBuffer, g_metaLength, kPacketTypeMeta, timeStamp, &queued);
  return queued;
}

const uint8_t* MetaBuffer() { return g_metaBuffer; }
