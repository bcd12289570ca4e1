// The Zarp flow table: what the flow scan logs about each flow once a second while on air, and
// the copy of the same figures into the send layer's link records for the status pages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/NetLinkStats.h"

// One flow's figures, read by the scan under the flow's mutex.
struct ZarpFlowFigures {
  int slot = 0;
  int state = 0;  // ZarpFlowState
  bool slowStart = false;
  const char* name = "";
  char address[32] = {};  // the interface address text (with AntiJamming its ":%3d" age tag)
  uint64_t bytesSent = 0;
  int packetsSent = 0;
  int window = 0;  // 0 unless READY or BUSY
  int windowMin = 0, windowMax = 0;
  uint32_t averageRtt = 0, peakRtt = 0, lastRtt = 0;  // lastRtt kZarpNoRtt: none
  int totalLosses = 0;
  int inFlight = 0;
  int queued = 0;  // packets in the machine's new and resend queues
  int rateKbps = 0;
  int payloadSize = 0;  // the machine's datagram payload size
};

// The two log lines of a flow ("flow #..." and "EchoSz=..."), each cut to its buffer.
void ZarpFlowTableLines(const ZarpFlowFigures& figures, char* first, size_t firstSize, char* second,
                        size_t secondSize);
// Fills a link record from the figures; the texts are rewritten only when they changed, so that
// status readers seldom meet a text being written.
void ZarpCopyFlowRecord(const ZarpFlowFigures& figures, NetLinkStats* record);
