// Delivery figures of a probe stream: each probe payload carries its sequence number and the
// CLOCK_MONOTONIC time it was sent; the far end notes when each number first arrived and counts
// the payloads that came within the budget, the late ones and the missing ones.
//
// Payload: "PRB1", the sequence number (32 bits) and the send time in nanoseconds (64 bits),
// little-endian, then padding to whatever size the source chose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kProbeHeadSize = 16;
// The transport packet type a probe payload travels as through the send layer.
constexpr uint8_t kProbePacketType = 0x70;
// Sequence numbers from here on are not a probe's: a reader keeps one bit per number below it.
constexpr uint32_t kProbeSequenceLimit = 1u << 24;

struct ProbeStamp {
  uint32_t sequence = 0;
  uint64_t sentNs = 0;
};

// Writes the probe head into the first kProbeHeadSize bytes of out.
void WriteProbeHead(uint8_t* out, const ProbeStamp& stamp);
// False when the bytes are no probe payload (short, another mark, a number at or above the limit).
bool ReadProbeHead(const uint8_t* data, size_t size, ProbeStamp* stamp);
// CLOCK_MONOTONIC in nanoseconds.
uint64_t ProbeClockNs();

struct ProbeFigures {
  uint32_t packets = 0;  // distinct sequence numbers that arrived
  uint32_t onTime = 0;
  uint32_t late = 0;
  uint32_t lost = 0;     // numbers below the highest one seen that never came
  uint32_t p50Ms = 0;
  uint32_t p99Ms = 0;
  uint32_t foreign = 0;  // datagrams that were no probe payload
};

class ProbeDelivery {
 public:
  // On time: arrival minus send time at most budgetMs + baseDelayMs.
  ProbeDelivery(uint32_t budgetMs, uint32_t baseDelayMs);
  // A bare probe payload that arrived at arrivalNs; copies of a number after the first are ignored.
  void OnPayload(const uint8_t* data, size_t size, uint64_t arrivalNs);
  // A transport packet (header and payload): only those of the probe type count.
  void OnTransportPacket(const uint8_t* packet, size_t size, uint64_t arrivalNs);
  ProbeFigures Figures() const;
  // "DELIVERY packets=%u on_time=%u late=%u lost=%u p50_ms=%u p99_ms=%u"
  std::string Line() const;

 private:
  uint64_t limitNs_;
  std::vector<bool> seen_;
  std::vector<uint32_t> delaysMs_;
  uint32_t onTime_ = 0;
  uint32_t foreign_ = 0;
};
