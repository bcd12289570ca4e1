// The network words the send layer and the transports read on every packet or at every open.
// The application's network settings load fills them from settings.xml ("Network", "Multiplex",
// "EnableStuffing"); the layer's open records "UseMPUDP" and "EnableSmartStuffing" as it read
// them; the control socket and the front panel may write them at any time.
#pragma once

#include <atomic>

constexpr int kNetworkModeBroadcast = 0;  // every packet on both links
constexpr int kNetworkModeMultiplex = 1;  // packets alternate between the links
constexpr int kNetworkModeSingle = 2;     // the first link only

extern std::atomic<int> g_NetworkKind;          // "Network": 0 IP, 1 T1, 2 ASI
extern std::atomic<int> g_NetworkMode;          // "Multiplex": one of the modes above
extern std::atomic<int> g_EnableStuffing;       // "EnableStuffing": fill idle link time
extern std::atomic<int> g_EnableSmartStuffing;  // "EnableSmartStuffing" (Zarp only)
extern std::atomic<int> g_UseZarp;              // "UseMPUDP" as the layer last opened
// "JITTER_RTT_X" and "JITTER2_PERCENT" as the layer last opened them: 0 without Zarp, raised to at
// least 3 and 200 over automatic Zarp (the profile keeps its values).
extern std::atomic<int> g_JitterRttX;
extern std::atomic<int> g_Jitter2Percent;
// The metadata switches the metadata packet builder reads: send the packet at all
// ("TransmitMetadata"), and with GPS data ("TransmitMetadataGPS"); loaded at every rebuild.
extern std::atomic<int> g_TransmitMetadata;
extern std::atomic<int> g_TransmitMetadataGps;
// Non-zero while the bandwidth negotiation or the staged network test runs.
extern std::atomic<int> g_BandwidthTestRunning;

// "BROADCAST", "MULTIPLEX", "SINGLE", else "N/A".
const char* NetworkModeName(int mode);
// Logs "NetworkMode: <name>" for the configured mode.
void LogNetworkMode();

// Multicast time-to-live, key "TTL" (default 175), kept within 1..255.
int GetTtl();
void SetTtl(int ttl);
// IP packet size, key "IP_PackSize" (default 1392): a multiple of 16 within 16..2000.
int GetIpPackSize();
void SetIpPackSize(int size);
