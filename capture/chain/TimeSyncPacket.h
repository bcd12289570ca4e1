// The time-sync datagram and what a slave makes of it: the election of the master among the
// senders it hears and the smoothing of the time shift.
//
// Datagram, 16 bytes, little-endian: magic 0x04200422, 0, the master's wall clock in whole
// seconds since 1970 (unsigned, truncated), the microseconds within that second (truncated).
// Datagrams are outside input: anything shorter than 16 bytes or without the magic is ignored;
// the second word is not examined.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kTimeSyncMagic = 0x04200422;
constexpr size_t kTimeSyncPacketBytes = 16;

// Fills the datagram for the wall-clock time in seconds.
void WriteTimeSyncPacket(double time, uint8_t packet[kTimeSyncPacketBytes]);
// The time a datagram carries (seconds + microseconds x 0.000001); false when it is not a time
// packet.
bool ReadTimeSyncPacket(const uint8_t* data, size_t size, double* time);

// What a slave knows of the masters it heard. Addresses are IPv4 numbers in host order, 0 none.
struct TimeSyncPeers {
  uint32_t master = 0;
  uint32_t second = 0;        // the last other master heard
  double lastAccepted = 0;    // wall-clock time of the last accepted packet, 0 none
};

enum class TimePacketVerdict { kIgnored, kDropped, kAccepted };

// A packet from sender at wall-clock time now against the shift (seconds), updated in place.
// The master is forgotten when now is more than 30 s after the last accepted packet; the lowest
// address heard is the master: a lower one takes over, a higher one is recorded as the second
// and its packet dropped. While offline, a new master makes the shift jump to the received
// difference; then the shift moves 7 % towards it, by at most 5 ms. Logs under "TSYN".
TimePacketVerdict AcceptTimeSyncPacket(TimeSyncPeers& peers, double& shift, const uint8_t* data, size_t size,
                                       uint32_t sender, double now, bool offline);

// The smoothing step alone: the new shift from the old one and the received difference.
double SmoothTimeShift(double shift, double received);

// Dotted text of a host-order IPv4 number; the buffer takes at least 16 bytes.
const char* TimeSyncAddressText(uint32_t address, char* buffer, size_t size);
