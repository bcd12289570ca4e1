/*
 * Keeps the table of link records and turns a record into status text. Transports get a record
 * through LinkStats and fill it in place, while readers load each atomic figure on its own, so a
 * text may mix values from slightly different moments. A reset returns a record to DISABLED, which
 * also takes it out of ActiveLinkCount.
 */
#include "transport/NetLinkStats.h"

#include <cstring>

#include "framework/system/SystemStrings.h"
#include "transport/NetworkSettings.h"

namespace {

NetLinkStats g_linkStats[kLinkStatsCount];

}  // namespace

NetLinkStats& LinkStats(int index) { return g_linkStats[index]; }

void ClearLinkStats() {
  for (NetLinkStats& record : g_linkStats) LinkStatsReset(&record);
}

// Goes field by field because the atomics need their own stores; name and address are plain
// arrays, so no other thread may use them meanwhile.
void LinkStatsReset(NetLinkStats* record) {
  record->state.store(kLinkDisabled, std::memory_order_relaxed);
  memset(record->name, 0, sizeof(record->name));
  memset(record->address, 0, sizeof(record->address));
  record->bytesSent.store(0, std::memory_order_relaxed);
  for (std::atomic<uint32_t>* figure : {&record->packetsSent, &record->rate, &record->flowState, &record->packetsLost}) {
    figure->store(0, std::memory_order_relaxed);
  }
  for (std::atomic<int32_t>* figure : {&record->rttPeak, &record->rttAverage, &record->rttCurrent, &record->cwndCurrent,
                                       &record->cwndMin, &record->cwndMax}) {
    figure->store(0, std::memory_order_relaxed);
  }
}

int ActiveLinkCount() {
  int count = 0;
  for (const NetLinkStats& record : g_linkStats) {
    if (record.state.load(std::memory_order_relaxed) != kLinkDisabled) ++count;
  }
  return count;
}

const char* LinkStateName(uint32_t state) {
  switch (state) {
    case kLinkDisabled: return "DISABLED";
    case kLinkStartup: return "STARTUP";
    case kLinkOnline: return "ONLINE";
    case kLinkDead: return "DEAD";
    default: return "N/A";
  }
}

int FlowStatsText(const NetLinkStats& record, char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  const auto relaxed = std::memory_order_relaxed;
  // clprintf adds to the text already in the buffer, so it has to begin empty; over Zarp the
  // second call continues the same line from ";lost=".
  buffer[0] = '\0';
  // The precisions match the array sizes, so a name that fills all 16 bytes without a terminator
  // is still read only to its end.
  int length = clprintf(buffer, size, "state=%s;name=%.16s;addr=%.24s;sent=%zu;pack=%u;rate=%u",
                        LinkStateName(record.state.load(relaxed)), record.name, record.address,
                        size_t(record.bytesSent.load(relaxed)), record.packetsSent.load(relaxed),
                        record.rate.load(relaxed));
  if (g_UseZarp.load() != 0) {
    length = clprintf(buffer, size, ";lost=%u;rtt_curr=%i;rtt_peak=%i;rtt_avrg=%i;cwnd_act=%i;cwnd_min=%i;cwnd_max=%i",
                      record.packetsLost.load(relaxed), record.rttCurrent.load(relaxed), record.rttPeak.load(relaxed),
                      record.rttAverage.load(relaxed), record.cwndCurrent.load(relaxed), record.cwndMin.load(relaxed),
                      record.cwndMax.load(relaxed));
  }
  return length;
}
