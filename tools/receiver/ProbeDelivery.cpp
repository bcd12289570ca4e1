/*
 * Turns probe payloads into delivery figures. The source writes a head with a number and a send
 * time; at the far end a transport packet is stripped to its payload, and the first copy of each
 * number adds one delay. Figures works from those delays and the seen bits without changing them,
 * so it can be asked for amid the stream. Send and arrival times must come from the same clock for
 * the delays to mean anything.
 */
#include "ProbeDelivery.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "transport/TransportPacket.h"

namespace {

constexpr char kProbeMark[4] = {'P', 'R', 'B', '1'};

uint64_t GetLe64(const uint8_t* in) { return uint64_t(GetLe32(in)) | (uint64_t(GetLe32(in + 4)) << 32); }

// The delay below which the given share (per mille) of the sorted delays lies.
uint32_t Percentile(const std::vector<uint32_t>& sorted, unsigned perMille) {
  if (sorted.empty()) return 0;
  // The rank is rounded up: 3 delays at 500 per mille give (1500 + 999) / 1000 = 2, the middle
  // one.
  const size_t index = (sorted.size() * perMille + 999) / 1000;
  return sorted[std::min(sorted.size(), std::max<size_t>(index, 1)) - 1];
}

}  // namespace

void WriteProbeHead(uint8_t* out, const ProbeStamp& stamp) {
  memcpy(out, kProbeMark, sizeof(kProbeMark));
  PutLe32(out + 4, stamp.sequence);
  PutLe32(out + 8, uint32_t(stamp.sentNs));
  PutLe32(out + 12, uint32_t(stamp.sentNs >> 32));
}

bool ReadProbeHead(const uint8_t* data, size_t size, ProbeStamp* stamp) {
  if (!data || size < kProbeHeadSize || memcmp(data, kProbeMark, sizeof(kProbeMark)) != 0) return false;
  const uint32_t sequence = GetLe32(data + 4);
  // This number sizes seen_ in OnPayload, so the limit keeps that table within 2^24 bits (2 MiB).
  if (sequence >= kProbeSequenceLimit) return false;
  stamp->sequence = sequence;
  stamp->sentNs = GetLe64(data + 8);
  return true;
}

uint64_t ProbeClockNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

ProbeDelivery::ProbeDelivery(uint32_t budgetMs, uint32_t baseDelayMs)
    : limitNs_((uint64_t(budgetMs) + baseDelayMs) * 1000000u) {}

void ProbeDelivery::OnPayload(const uint8_t* data, size_t size, uint64_t arrivalNs) {
  ProbeStamp stamp;
  if (!ReadProbeHead(data, size, &stamp)) {
    ++foreign_;
    return;
  }
  // Numbers skipped over stay false and count as lost until they come.
  if (stamp.sequence >= seen_.size()) seen_.resize(size_t(stamp.sequence) + 1, false);
  if (seen_[stamp.sequence]) return;
  seen_[stamp.sequence] = true;
  // A send time after the arrival (a clock not shared with the source) counts as no delay.
  const uint64_t delayNs = arrivalNs > stamp.sentNs ? arrivalNs - stamp.sentNs : 0;
  // Compared in nanoseconds, before rounding down: with a limit of 100 ms, a delay of 100.4 ms is
  // late yet stored as 100.
  if (delayNs <= limitNs_) ++onTime_;
  delaysMs_.push_back(uint32_t(std::min<uint64_t>(delayNs / 1000000u, UINT32_MAX)));
}

void ProbeDelivery::OnTransportPacket(const uint8_t* packet, size_t size, uint64_t arrivalNs) {
  TransportHeader header;
  if (!ReadTransportHeader(packet, size, &header) || header.type != kProbePacketType) return;
  OnPayload(packet + kTransportHeaderSize, size - kTransportHeaderSize, arrivalNs);
}

ProbeFigures ProbeDelivery::Figures() const {
  ProbeFigures figures;
  figures.packets = uint32_t(delaysMs_.size());
  figures.onTime = onTime_;
  figures.late = figures.packets - onTime_;
  // Seen 0, 1 and 4: five entries less three arrivals leaves 2 lost.
  figures.lost = uint32_t(seen_.size()) - figures.packets;
  std::vector<uint32_t> sorted = delaysMs_;
  std::sort(sorted.begin(), sorted.end());
  figures.p50Ms = Percentile(sorted, 500);
  figures.p99Ms = Percentile(sorted, 990);
  figures.foreign = foreign_;
  return figures;
}

std::string ProbeDelivery::Line() const {
  const ProbeFigures f = Figures();
  char line[160];
  snprintf(line, sizeof(line), "DELIVERY packets=%u on_time=%u late=%u lost=%u p50_ms=%u p99_ms=%u", f.packets,
           f.onTime, f.late, f.lost, f.p50Ms, f.p99Ms);
  return line;
}
