/*
 * Keeps one process-wide record that the setters change in part under a mutex and DolbyInfoNow
 * hands out as a copy, so no caller holds a reference into the shared data.
 */
#include "capture/metadata/DolbyInfo.h"

#include <atomic>
#include <mutex>

#include "framework/system/SystemStrings.h"

namespace {

std::mutex g_DolbyInfoLock;
DolbyInfo g_DolbyInfo;  // under g_DolbyInfoLock
// Atomic and outside the lock, so testing it does not wait for the record.
std::atomic<bool> g_DolbyPrint{false};

}  // namespace

DolbyInfo DolbyInfoNow() {
  std::lock_guard<std::mutex> hold(g_DolbyInfoLock);
  return g_DolbyInfo;
}

void DolbyInfoSetDecoded(const DolbyInfo& decoded) {
  std::lock_guard<std::mutex> hold(g_DolbyInfoLock);
  g_DolbyInfo.version = decoded.version;
  g_DolbyInfo.size = decoded.size;
  g_DolbyInfo.trims = decoded.trims;
  g_DolbyInfo.pqLow = decoded.pqLow;
  g_DolbyInfo.pqHigh = decoded.pqHigh;
  g_DolbyInfo.pqThird = decoded.pqThird;
}

void DolbyInfoSetHost(const char* address, const char* port) {
  std::lock_guard<std::mutex> hold(g_DolbyInfoLock);
  // strlcpy cuts a long text but still ends it with a zero within the 16 bytes.
  strlcpy(g_DolbyInfo.hostAddress, address, sizeof(g_DolbyInfo.hostAddress));
  strlcpy(g_DolbyInfo.hostPort, port, sizeof(g_DolbyInfo.hostPort));
}

void DolbyInfoClearVersion() {
  std::lock_guard<std::mutex> hold(g_DolbyInfoLock);
  g_DolbyInfo.version = 0;
}

void DolbyInfoReset() { DolbyInfoSetDecoded(DolbyInfo{}); }

bool DolbyPrintEnabled() { return g_DolbyPrint.load(); }
void DolbySetPrint(bool on) { g_DolbyPrint.store(on); }
