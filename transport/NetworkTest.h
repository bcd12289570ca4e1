// The staged network test's models: the packets a bitrate makes, the congestion window of a
// round trip, the receive delay of a redundancy choice, and the choice itself against a target
// delay. Every log line carries the tag "NETT".
#pragma once

#include <cstdint>

// Packets of 1392 bytes a second at a bitrate.
int NettPacketsPerSecond(int kbps);
// The window (packets) that covers a round trip at a bitrate.
int NettWindow(int roundTripMs, int kbps);

// What the receive-delay model reads.
struct NettDelayInputs {
  int ackTimeoutMs = 300;  // "MPUDP_ACK_TO"
  int kbps = 3000;         // the bitrate
  int latencyMs = 300;     // the buffer length
  int rttX = 0;            // "JITTER_RTT_X"
  int jitter2Percent = 0;  // "JITTER2_PERCENT"
  int window = 200;        // "MPUDP_CWND"
  int packetBytes = 1392;  // the stream's packet size (below 1 counts as 1)
  double frameRate = 25;   // the stream's frames a second (0 or less counts as 1)
};
struct NettDelay {
  int delayMs;
  int minJitter1;  // packets
  int minJitter2;
};
// The model itself, without side effects.
NettDelay NettDelayOf(const NettDelayInputs& in);
// The model's delay; also hands MIN_JITTER1 and MIN_JITTER2 to the metadata packet.
int NettRedundancyDelay(const NettDelayInputs& in);

// The redundancy choice for a target delay: reads "ABN_VBR", "MPUDP_CWND", "MPUDP_ACK_TO" and
// "ABN_BITRATE", raises buffer length and redundancy step by step and writes "JITTER_RTT_X",
// "JITTER2_PERCENT" and "ABN_VBR" in one settings batch. The stream's packet size and frame
// rate come with the call.
struct NettChoice {
  int rttX, jitter2Percent, latencyMs, delayMs;
};
NettChoice NetworkTest_SetRedundency(int targetMs, int packetBytes = 1392, double frameRate = 25);

// The staged network test (mode 1 of the negotiation), on the negotiation's thread with the
// running value set: saves the settings it changes, runs the three stages and the redundancy
// choice, and restores everything when cancelled ("abn_cancel") or stopped ("abn_stop").
// 1 with a result, 0 otherwise.
int NettRestoreSettings(int mode);
// The stages themselves; 1 unless cancelled.
int NettRun(int mode);
// The smallest non-zero average round trip (ms) of the named link records; 8888 when none.
int NettScanLinks();
