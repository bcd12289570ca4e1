/*
 * Encodes and decodes the time datagram and turns what a slave receives into a choice of master
 * and a small correction of its shift. AcceptTimeSyncPacket parses first, then forgets a master
 * that has been silent too long, then settles whose packet counts, and smooths last. The peers
 * record and the shift belong to the caller and are changed in place, so nothing is remembered
 * here between calls.
 */
#include "capture/chain/TimeSyncPacket.h"

#include <arpa/inet.h>

#include <cmath>
#include <cstdio>

#include "framework/Logger.h"

namespace {

constexpr const char* kTag = "TSYN";
constexpr double kMasterTimeoutSeconds = 30.0;
constexpr double kSmoothingWeight = 0.07;
constexpr double kLargestStep = 0.005;

// Shifts bytes out one at a time, so the datagram is little-endian whatever the host's own order.
void PutWord(uint8_t* to, uint32_t value) {
  for (int i = 0; i < 4; ++i) to[i] = uint8_t(value >> (8 * i));
}

uint32_t GetWord(const uint8_t* from) {
  return uint32_t(from[0]) | uint32_t(from[1]) << 8 | uint32_t(from[2]) << 16 | uint32_t(from[3]) << 24;
}

}  // namespace

void WriteTimeSyncPacket(double time, uint8_t packet[kTimeSyncPacketBytes]) {
  // Rounding down keeps the remainder in 0 to 1, so 10.25 is sent as 10 and 250000.
  const double seconds = std::floor(time);
  PutWord(packet, kTimeSyncMagic);
  PutWord(packet + 4, 0);
  PutWord(packet + 8, uint32_t(int64_t(seconds)));
  PutWord(packet + 12, uint32_t((time - seconds) * 1000000.0));
}

bool ReadTimeSyncPacket(const uint8_t* data, size_t size, double* time) {
  if (!data || size < kTimeSyncPacketBytes || GetWord(data) != kTimeSyncMagic) return false;
  *time = double(GetWord(data + 8)) + double(GetWord(data + 12)) * 0.000001;
  return true;
}

double SmoothTimeShift(double shift, double received) {
  const double target = (1.0 - kSmoothingWeight) * shift + kSmoothingWeight * received;
  // From shift 0, a received 0.05 gives 0.0035, taken whole; a received 1.0 gives 0.07, cut to
  // 0.005.
  if (std::fabs(shift - target) > kLargestStep) return target > shift ? shift + kLargestStep : shift - kLargestStep;
  return target;
}

const char* TimeSyncAddressText(uint32_t address, char* buffer, size_t size) {
  const in_addr value{htonl(address)};
  if (!inet_ntop(AF_INET, &value, buffer, socklen_t(size)) && size > 0) buffer[0] = '\0';
  return buffer;
}

TimePacketVerdict AcceptTimeSyncPacket(TimeSyncPeers& peers, double& shift, const uint8_t* data, size_t size,
                                       uint32_t sender, double now, bool offline) {
  double sent = 0;
  if (!ReadTimeSyncPacket(data, size, &sent)) return TimePacketVerdict::kIgnored;
  const double received = sent - now;
  // With lastAccepted still 0, a present-day clock exceeds the limit, so the first packet takes
  // this branch too.
  if (now - peers.lastAccepted > kMasterTimeoutSeconds) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "Old Master timed out");
    peers.master = 0;
  }
  char text[INET_ADDRSTRLEN];
  if (peers.master == 0) {
    peers.master = sender;
    peers.second = 0;
    if (offline) shift = received;
    LogPrint(LOG_INFO, LogTimer(), kTag, "New TimeSync Master found %s", TimeSyncAddressText(sender, text, sizeof text));
  } else if (sender > peers.master) {
    peers.second = sender;
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Multimaster detected! Stay with old TimeSync Master %s",
             TimeSyncAddressText(peers.master, text, sizeof text));
    // Returns before lastAccepted is refreshed: packets from a higher address do not keep a silent
    // master alive, and one of them is elected once the 30 s have passed.
    return TimePacketVerdict::kDropped;
  } else if (sender < peers.master) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Multimaster detected! Switch to new TimeSync Master %s",
             TimeSyncAddressText(sender, text, sizeof text));
    peers.second = peers.master;
    peers.master = sender;
    if (offline) shift = received;
  }
  shift = SmoothTimeShift(shift, received);
  LogPrint(LOG_INFO, LogTimer(), kTag, "TimeSync: TimeDiff = %.3fsec (received %.3fsec)", shift, received);
  peers.lastAccepted = now;
  return TimePacketVerdict::kAccepted;
}
