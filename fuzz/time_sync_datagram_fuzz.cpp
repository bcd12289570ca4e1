// Time-sync datagrams arrive from anyone on the multicast group. The input is a run of records:
// a sender byte, an offline byte, a length byte and that many datagram bytes (cut at the input's
// end). Any datagram is ignored, dropped or accepted, never read past its length; only a 16-byte
// time packet is accepted, and without a jump (a new master while offline) the shift moves by at
// most 5 ms.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "FuzzCheck.h"
#include "capture/chain/TimeSyncPacket.h"
#include "framework/Logger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TimeSyncPeers peers;
  double shift = 0.0;
  double now = 1.7e9;
  size_t at = 0;
  while (at + 3 <= size) {
    const uint32_t sender = 0x7F000000u | data[at];
    const bool offline = (data[at + 1] & 1) != 0;
    size_t length = data[at + 2];
    at += 3;
    if (length > size - at) length = size - at;
    const TimeSyncPeers before = peers;
    const double oldShift = shift;
    double sent = 0;
    const bool timePacket = ReadTimeSyncPacket(data + at, length, &sent);
    const TimePacketVerdict verdict = AcceptTimeSyncPacket(peers, shift, data + at, length, sender, now, offline);
    Check(timePacket || verdict == TimePacketVerdict::kIgnored);
    Check(!timePacket || length >= kTimeSyncPacketBytes);
    Check(std::isfinite(shift));
    const bool newMaster = before.master != sender || now - before.lastAccepted > 30.0;
    const bool jumped = offline && peers.master == sender && newMaster;
    if (verdict != TimePacketVerdict::kAccepted) Check(shift == oldShift);
    // The step is exact but for the rounding of shifts far from 0 (a peer's clock may be anything).
    if (!jumped) Check(std::fabs(shift - oldShift) <= 0.005 + 1e-9 + 1e-15 * std::fabs(oldShift));
    now += 0.5 + data[at - 1] % 40;
    at += length;
  }
  return 0;
}
