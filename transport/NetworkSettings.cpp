/*
 * Defines the shared network words with their start values, and reads and writes two profile keys
 * through range correction. The correction runs on the read as well as on the write, so an
 * out-of-range number in the profile is brought into range before a caller sees it. The words are
 * separate atomics, so reading several gives no common snapshot.
 */
#include "transport/NetworkSettings.h"

#include "framework/Logger.h"
#include "framework/xml/Profile.h"

std::atomic<int> g_NetworkKind{0};
std::atomic<int> g_NetworkMode{kNetworkModeSingle};
std::atomic<int> g_EnableStuffing{0};
std::atomic<int> g_EnableSmartStuffing{0};
std::atomic<int> g_UseZarp{0};
std::atomic<int> g_JitterRttX{0};
std::atomic<int> g_Jitter2Percent{0};
std::atomic<int> g_TransmitMetadata{1};
std::atomic<int> g_TransmitMetadataGps{0};
std::atomic<int> g_BandwidthTestRunning{0};

namespace {

constexpr int kDefaultTtl = 175;
constexpr int kDefaultIpPackSize = 1392;
constexpr int kIpPackSizeStep = 16;
constexpr int kIpPackSizeMax = 2000;

int CorrectTtl(int ttl) {
  if (ttl <= 0) return 1;
  return ttl >= 256 ? 255 : ttl;
}

int CorrectIpPackSize(int size) {
  if (size > kIpPackSizeMax) return kIpPackSizeMax;
  // Rounds down to a multiple of 16: 1400 gives 1392, and anything below 16, negatives included,
  // gives 16.
  const int rounded = size - size % kIpPackSizeStep;
  return rounded <= 0 ? kIpPackSizeStep : rounded;
}

}  // namespace

const char* NetworkModeName(int mode) {
  switch (mode) {
    case kNetworkModeBroadcast: return "BROADCAST";
    case kNetworkModeMultiplex: return "MULTIPLEX";
    case kNetworkModeSingle: return "SINGLE";
    default: return "N/A";
  }
}

void LogNetworkMode() { LogPrint(LOG_INFO, LogTimer(), "NETW", "NetworkMode: %s", NetworkModeName(g_NetworkMode.load())); }

int GetTtl() { return CorrectTtl(g_ProfSect.GetInt("TTL", kDefaultTtl)); }

void SetTtl(int ttl) { g_ProfSect.SetInt("TTL", CorrectTtl(ttl)); }

int GetIpPackSize() { return CorrectIpPackSize(g_ProfSect.GetInt("IP_PackSize", kDefaultIpPackSize)); }

void SetIpPackSize(int size) { g_ProfSect.SetInt("IP_PackSize", CorrectIpPackSize(size)); }
