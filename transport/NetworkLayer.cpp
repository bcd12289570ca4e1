#include "transport/NetworkLayer.h"

#include <cstring>
#include <mutex>

#include "framework/Logger.h"
#include "framework/system/SystemApi.h"

std::atomic<int> g_BandwidthTestRunning{0};
std::atomic<int> g_NetworkKind{0};

namespace {

constexpr const char* kTag = "NETW";
constexpr int kTransportHeaderBytes = 8;
constexpr int kLargestPayload = 1400;

std::atomic<bool> g_open{false};
std::atomic<uint8_t> g_streamId{0};
std::mutex g_recordMutex;
FILE* g_recordFile = nullptr;

// Interfaces that are virtual machine or tunnel adapters do not count as the unit's address.
bool IsUsableInterface(const char* name, const char* address) {
  return strncmp(name, "vmne", 4) != 0 && strncmp(name, "vnic", 4) != 0 && strcmp(address, "127.0.0.1") != 0 &&
         strcmp(address, "0.0.0.0") != 0;
}

}  // namespace

int NET_LayerInit() { return 0; }

int NET_LayerOpen(const TransportTarget* target) {
  if (!target) return 0;
  LogPrint(LOG_INFO, LogTimer(), kTag, "Network layer open: %s:%d, %s:%d", target->decoder1, target->port1,
           target->decoder2, target->port2);
  g_open.store(true);
  return 1;
}

void NET_LayerClose() {
  if (g_open.exchange(false)) LogPrint(LOG_INFO, LogTimer(), kTag, "Network layer closed");
}

bool NET_LayerIsOpen() { return g_open.load(); }

double GetSendBitrate() { return 0.0; }
int GetMaxPayload() { return kLargestPayload; }
int PacketOverhead() { return kTransportHeaderBytes; }
uint16_t GetEncryptionTrailerSize() { return 0; }
void SetStreamId(uint8_t id) { g_streamId.store(id); }

void SetRecordFile(FILE* file) {
  std::lock_guard<std::mutex> lock(g_recordMutex);
  g_recordFile = file;
}

int IsRecordingToFile() {
  std::lock_guard<std::mutex> lock(g_recordMutex);
  return g_recordFile ? 1 : 0;
}

const char* GetLocalIpAddress(int) {
  static thread_local char address[16];
  char name[64];
  for (int index = 0; GetIpAddressByIndex(index, address, name); ++index) {
    if (IsUsableInterface(name, address)) return address;
  }
  strlcpy(address, "127.0.0.1", sizeof(address));
  return address;
}
