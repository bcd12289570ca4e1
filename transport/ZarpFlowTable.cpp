/*
 * Turns one flow's figures into two log lines and into a link record that other threads may read
 * meanwhile. Neither function keeps state between calls; the record itself holds the previous
 * pass, against which the texts are compared.
 */
#include "transport/ZarpFlowTable.h"

#include <cstdio>
#include <cstring>

#include "transport/ZarpFlow.h"
#include "transport/ZarpWire.h"

void ZarpFlowTableLines(const ZarpFlowFigures& f, char* first, size_t firstSize, char* second, size_t secondSize) {
  // The 1.0 added to the packet count keeps the loss percentage defined before anything was sent:
  // 5 losses in 99 packets print 5.00%.
  snprintf(first, firstSize,
           "flow #%d state=%8s (%c) %16s bytes=%9d cwnd=%3d avg_rtt=%4d peak_rtt=%4d timeoutcnt=%5d(%2.2f%%) ", f.slot,
           ZarpFlowStateName(f.state), f.slowStart ? 'F' : ' ', f.address, static_cast<int>(f.bytesSent), f.window,
           static_cast<int>(f.averageRtt), static_cast<int>(f.peakRtt), f.totalLosses,
           f.totalLosses * 100.0 / (f.packetsSent + 1.0));
  // The packets a 384000 byte/s stream has in flight during one round-trip time: only reported.
  const int perSecond = f.payloadSize > 0 ? 384000 / f.payloadSize : 0;
  // The product is taken in 64 bits so that a long round trip cannot overflow it; a payload of
  // 1000 bytes and 200 ms give 384 * 200 / 1000 = 76.
  const int suggested = static_cast<int>(int64_t{perSecond} * f.averageRtt / 1000);
  char rtt[16] = "N/A";
  if (f.lastRtt != kZarpNoRtt) snprintf(rtt, sizeof rtt, "%4d", static_cast<int>(f.lastRtt));
  snprintf(second, secondSize, "EchoSz=%3d QUE=%3d bitrate=%5d Kbps [p/s=%d suggest_cwnd=%d] rtt=%s", f.inFlight,
           f.queued, f.rateKbps, perSecond, suggested, rtt);
}

void ZarpCopyFlowRecord(const ZarpFlowFigures& f, NetLinkStats* record) {
  // Compares only the characters that fit, so a name cut on copying does not count as changed on
  // every pass.
  if (strncmp(record->name, f.name, sizeof record->name - 1) != 0) {
    snprintf(record->name, sizeof record->name, "%.*s", static_cast<int>(sizeof record->name - 1), f.name);
  }
  if (strncmp(record->address, f.address, sizeof record->address - 1) != 0) {
    snprintf(record->address, sizeof record->address, "%.*s", static_cast<int>(sizeof record->address - 1),
             f.address);
  }
  record->bytesSent.store(f.bytesSent);
  record->packetsSent.store(static_cast<uint32_t>(f.packetsSent));
  record->rate.store(static_cast<uint32_t>(f.rateKbps));
  record->flowState.store(static_cast<uint32_t>(f.state));
  record->rttPeak.store(static_cast<int32_t>(f.peakRtt));
  record->rttAverage.store(static_cast<int32_t>(f.averageRtt));
  // Without a sample the record keeps its previous round-trip time.
  if (f.lastRtt != kZarpNoRtt) record->rttCurrent.store(static_cast<int32_t>(f.lastRtt));
  record->cwndCurrent.store(f.window);
  record->cwndMin.store(f.windowMin);
  record->cwndMax.store(f.windowMax);
  record->packetsLost.store(static_cast<uint32_t>(f.totalLosses));
  // The state last: a reader that finds the record in use finds its texts written.
  static constexpr uint32_t kLinkOfState[] = {kLinkOnline, kLinkDead, kLinkStartup, kLinkOnline};
  // Ready and busy both read as online; the range check guards the table index.
  record->state.store(f.state >= 0 && f.state <= 3 ? kLinkOfState[f.state] : kLinkDisabled);
}
