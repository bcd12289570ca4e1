// The Zarp transport as the send layer sees it: the open reads the Zarp settings from the profile
// (by hand with "ManualZarp", or derived from the buffer length), writes the chosen window and
// time-outs back, creates the one Zarp machine, points it at the decoder and starts it; then the
// send and status callbacks, the idle and pending-bytes queries, the wake-up used while the layer
// closes, and the close. Log tag "IPe3".
//
// Threads: the open and the close run under the layer lock while its send thread is stopped;
// ZarpSendPacket runs on "NetSend"; IP_E_MPUDP_WAKE_UP on the closing thread while "NetSend" may
// wait inside the machine's Send. The queries and the status text may be read from any thread.
#pragma once

#include <string>
#include <vector>

#include "transport/SendLayer.h"

// The window and time-outs one open runs with.
struct ZarpChoice {
  int totalWindow = 0;
  int minimum = 0;
  int maximum = 0;
  int ackTimeoutMs = 0;
  int sendTimeoutMs = 0;
};

// What the profile holds for the choice ("MPUDP_CWND", "MPUDP_CWND_MIN", "MPUDP_CWND_MAX",
// "MPUDP_ACK_TO", "MPUDP_SND_TO"); a window outside 1..1000 packets or a time-out outside
// 50..60000 ms reads as the key's default, said once.
ZarpChoice ZarpReadStoredChoice();
// Manual settings are taken as stored. Automatic ones: fixed while a bandwidth test runs, else
// derived from the buffer length in seconds.
ZarpChoice ZarpChooseSettings(bool manual, const ZarpChoice& stored, bool bandwidthTest, double bufferSeconds);
// The smallest total window the automatic settings run with at a target rate: the sent queue
// holds each packet until its acknowledgement, and a lost one for up to three acknowledgement
// time-outs, so the window must hold the packets of rate x (round trip + loss x 3 time-outs);
// sized for 5% loss and a round trip of a twentieth of the time-out (a fifth of a time-out's
// packets), at most half the machine's pool. 0 for a rate or packet size that is not positive.
int ZarpRateWindow(int targetKbps, int packetBytes, int ackTimeoutMs);
// "MPUDP_MAX_BRT" percent of the target bitrate, kbit/s; 0 for a percent of 0.
int ZarpMaxBitrateKbps(int percent, int targetKbps);
// The interface name prefixes "NetworkModeInfo" admits; empty admits every interface.
std::vector<std::string> ZarpIncludePrefixes(const char* networkModeInfo);
// The skip prefixes in the order the machine gets them: "intskip", "intskip1".."intskip4", the
// tokens of "IpSkip" (split at ':', ',' and ';'), "IpSkip0".."IpSkip4"; empty ones left out, at
// most 20.
std::vector<std::string> ZarpSkipPrefixes();

// Opens the transport to the decoder (a name or a dotted address) and port; 1 on success, 0 when
// the decoder does not resolve to an IPv4 address (nothing is changed then).
int IP_E_MPUDP_InitSocket(const char* decoder, int port);
// The send callback: the bytes taken, 0 without a machine, or the machine's −3 / −2.
int ZarpSendPacket(const uint8_t* packet, int length);
// The status callback: "<status text> LE~<latency estimate>", at most size − 1 bytes, terminated.
int ZarpStatusText(char* buffer, size_t size);
// 1 when the machine has nothing queued, or there is none.
int ZarpIsIdle();
// Bytes the machine holds; 0 without one.
int ZarpPendingBytes();
// Lets a Send waiting for room return.
void IP_E_MPUDP_WAKE_UP();
// The layer closes: the machine puts what it holds on the wire until its stop, sending on or off.
void IP_E_MPUDP_LetOut();
// Lets the decoder acknowledge what the machine holds (two acknowledgement time-outs at most),
// then stops and deletes the machine; nothing without one.
void IP_E_MPUDP_Close();

// The layer's view of it (opens IP_E_MPUDP_InitSocket with the first decoder and port).
extern const NetTransportOps kZarpTransportOps;
