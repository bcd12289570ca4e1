// The Zarp transport's latency estimate: a smoothed figure of the machine's latency (half the
// shorter of a flow's latest round trip and the acknowledgement time-out), updated after every
// packet the machine took whole. Written by the send thread only, read anywhere without a lock.
#pragma once

// The estimate in ms; 0 after a reset.
int ZarpLatencyEstimate();
// Every open of the transport.
void ZarpLatencyReset();
// After a packet was sent whole: estimate = (machine latency + 7 x estimate) >> 3.
void ZarpLatencyAfterSend(int machineLatencyMs);
