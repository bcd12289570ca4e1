#include "transport/ZarpTransport.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "framework/Logger.h"
#include "framework/system/SystemApi.h"
#include "framework/xml/Profile.h"
#include "framework/xml/SettingNotes.h"
#include "transport/BandwidthClient.h"
#include "transport/MetaPacket.h"
#include "transport/NetApplication.h"
#include "transport/NetworkSettings.h"
#include "transport/ZarpLatency.h"
#include "transport/ZarpMachine.h"
#include "transport/ZarpQueues.h"

namespace {

constexpr const char* kTag = "IPe3";
// The stored time-out and windows a flow can run with (manual Zarp): a time-out from 50 ms (the
// least the network test stores: its round-trip margin adds 50 ms) up to a minute; a window from
// one packet up to the packets one machine holds. Outside, the key's default.
constexpr SettingRange kAckTimeoutRange{50, 60000, SettingRange::kDefault};
constexpr SettingRange kWindowRange{1, ZarpQueues::kPoolSize, SettingRange::kDefault};
constexpr int kStatusTextSize = 1024;
constexpr int kUdpIpHeader = 28;
constexpr int kZarpOverhead = kUdpIpHeader + 13;  // IPv4 and UDP headers, the Zarp header
constexpr int kSkipLimit = 20;
constexpr int kAutoWindowMax = 200;

// The machine pointer and the status text are read by the queries and the status callback from
// any thread; the close takes the machine out under this mutex before it stops it. Send and
// WakeUp read the pointer without it: the layer stops its send thread before the close.
std::mutex g_zarpMutex;
std::atomic<MPUDP_MACHINE*> g_machine{nullptr};
std::atomic<int> g_ackTimeoutMs{0};  // the open machine's
char g_statusText[kStatusTextSize] = "Zarp ENCODER MODE Starting up Zarp stream to ";

void SetStatusText(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SetStatusText(const char* format, ...) {
  std::lock_guard<std::mutex> hold(g_zarpMutex);
  va_list args;
  va_start(args, format);
  vsnprintf(g_statusText, sizeof g_statusText, format, args);
  va_end(args);
}

void AddPrefix(std::vector<std::string>* list, const std::string& value) {
  if (!value.empty() && int(list->size()) < kSkipLimit) list->push_back(value);
}

std::string ProfileText(const char* key) {
  char value[256] = {};
  g_ProfSect.GetString(key, value, "", sizeof value);
  return value;
}

int LayerOpenForZarp(const TransportTarget& target) { return IP_E_MPUDP_InitSocket(target.decoder1, target.port1); }

}  // namespace

ZarpChoice ZarpReadStoredChoice() {
  ZarpChoice stored;
  stored.totalWindow = ReadIntSetting(g_ProfSect, kTag, "MPUDP_CWND", 200, kWindowRange);
  stored.minimum = ReadIntSetting(g_ProfSect, kTag, "MPUDP_CWND_MIN", 5, kWindowRange);
  stored.maximum = ReadIntSetting(g_ProfSect, kTag, "MPUDP_CWND_MAX", 75, kWindowRange);
  stored.ackTimeoutMs = ReadIntSetting(g_ProfSect, kTag, "MPUDP_ACK_TO", 1000, kAckTimeoutRange);
  stored.sendTimeoutMs = g_ProfSect.GetInt("MPUDP_SND_TO", 2000);
  return stored;
}

ZarpChoice ZarpChooseSettings(bool manual, const ZarpChoice& stored, bool bandwidthTest, double bufferSeconds) {
  if (manual) return stored;
  ZarpChoice choice;
  choice.maximum = kAutoWindowMax;
  if (bandwidthTest) {
    choice.totalWindow = kAutoWindowMax;
    choice.minimum = kAutoWindowMax;
    choice.ackTimeoutMs = 1200;
    choice.sendTimeoutMs = 2400;
    return choice;
  }
  // Clamped before the conversion: a wild buffer length must not overflow the integer.
  const double seconds = std::clamp(bufferSeconds, 0.0, 1.0e6);
  const int64_t window = int64_t(seconds * 500.0);
  choice.totalWindow = window > kAutoWindowMax ? kAutoWindowMax : (window <= 74 ? 75 : int(window));
  choice.minimum = 5;
  const int64_t ack = int64_t(seconds * 1500.0);
  if (ack > 1200) {
    choice.ackTimeoutMs = 1200;
    choice.sendTimeoutMs = 2400;
  } else if (ack >= 150) {
    choice.ackTimeoutMs = int(ack);
    choice.sendTimeoutMs = 2 * int(ack) <= 999 ? 1000 : 2 * int(ack);
  } else {
    choice.ackTimeoutMs = 150;
    choice.sendTimeoutMs = 1000;
  }
  return choice;
}

int ZarpRateWindow(int targetKbps, int packetBytes, int ackTimeoutMs) {
  if (targetKbps <= 0 || packetBytes <= 0 || ackTimeoutMs <= 0) return 0;
  // Packets per second (kbit of 1024 bits) times a fifth of the time-out, rounded up.
  const int64_t bitsPerSecond = int64_t(targetKbps) * 1024;
  const int64_t packets = (bitsPerSecond * ackTimeoutMs + int64_t(packetBytes) * 8 * 5000 - 1) /
                          (int64_t(packetBytes) * 8 * 5000);
  return int(std::min<int64_t>(packets, ZarpQueues::kPoolSize / 2));
}

int ZarpMaxBitrateKbps(int percent, int targetKbps) {
  if (percent == 0) return 0;
  return int(int64_t(percent) * targetKbps / 100);
}

std::vector<std::string> ZarpIncludePrefixes(const char* networkModeInfo) {
  const std::string mode = networkModeInfo ? networkModeInfo : "";
  if (mode == "WWAN") return {"ppp", "lglte", "wwan"};
  if (mode == "LAN") return {"eth", "eno", "ens", "enp", "enx", "eth", "em"};
  if (mode == "WIFI") return {"wlan"};
  if (mode == "ALL") return {};
  return {"ppp"};
}

std::vector<std::string> ZarpSkipPrefixes() {
  std::vector<std::string> list;
  AddPrefix(&list, ProfileText("intskip"));
  for (int i = 1; i <= 4; ++i) AddPrefix(&list, ProfileText(("intskip" + std::to_string(i)).c_str()));
  const std::string ipSkip = ProfileText("IpSkip");
  size_t start = 0;
  while (start <= ipSkip.size()) {
    const size_t end = ipSkip.find_first_of(":,;", start);
    const size_t stop = end == std::string::npos ? ipSkip.size() : end;
    AddPrefix(&list, ipSkip.substr(start, stop - start));
    start = stop + 1;
  }
  for (int i = 0; i <= 4; ++i) AddPrefix(&list, ProfileText(("IpSkip" + std::to_string(i)).c_str()));
  return list;
}

int IP_E_MPUDP_InitSocket(const char* decoder, int port) {
  const char* decoderText = decoder ? decoder : "";
  const int manual = g_ProfSect.GetInt("ManualZarp", 0);
  SetStatusText("Zarp ENCODER MODE Starting up Zarp stream to %s", decoderText);
  LogPrint(LOG_INFO, LogTimer(), kTag, "IP_E_MPUDP_InitSocket (size=%d)", int(sizeof(MPUDP_MACHINE)));
  // A decoder that does not resolve fails the open before anything is written or started:
  // streaming to this machine instead would send the stream where nobody asked for it.
  const uint32_t address = BwctResolveHost(decoderText);
  if (address == 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "IP_E_MPUDP_InitSocket: decoder '%s' does not resolve to an IPv4 address",
             decoderText);
    return 0;
  }

  // The stored figures count only in manual mode: only then are they read (and said).
  const ZarpChoice stored = manual != 0 ? ZarpReadStoredChoice() : ZarpChoice{};
  const int maxBitratePercent = g_ProfSect.GetInt("MPUDP_MAX_BRT", 0);
  ZarpLatencyReset();
  const int rttX = g_JitterRttX.load();
  const int jitter2 = g_Jitter2Percent.load();
  NetApplication& application = NetApp();
  const bool bandwidthTest = g_BandwidthTestRunning.load() != 0;
  ZarpChoice choice = ZarpChooseSettings(manual != 0, stored, bandwidthTest, application.BufferSeconds());
  const int ipPackSize = GetIpPackSize();
  if (manual == 0 && !bandwidthTest) {
    choice.totalWindow = std::max(choice.totalWindow, ZarpRateWindow(application.TargetBitrateKbps(), ipPackSize,
                                                                     choice.ackTimeoutMs));
  }
  if (manual != 0) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "---------- MANUAL/DYNAMIC Zarp IS ENABLED ----------------- ");
  } else {
    LogPrint(LOG_INFO, LogTimer(), kTag, "---------- AUTO/DYNAMIC Zarp IS ENABLED ----------------- ");
  }
  SetStatusText("%s.Zarp: CWND~(~%d[%d..%d])RTT~(ACT~%d SND~%d X~%d J2~%d)", manual != 0 ? "MAN" : "AUTO",
                choice.totalWindow, choice.minimum, choice.maximum, choice.ackTimeoutMs, choice.sendTimeoutMs, rttX,
                jitter2);
  LogPrint(LOG_INFO, LogTimer(), kTag, "MULTI0PATH UDP MPUDP_ACK_TO  =%d", choice.ackTimeoutMs);
  LogPrint(LOG_INFO, LogTimer(), kTag, "MULTI0PATH UDP MPUDP_CWND    =%d", choice.totalWindow);
  LogPrint(LOG_INFO, LogTimer(), kTag, "MULTI0PATH UDP MPUDP_CWND_MIN=%d", choice.minimum);
  LogPrint(LOG_INFO, LogTimer(), kTag, "MULTI0PATH UDP MPUDP_CWND_MAX=%d", choice.maximum);
  LogPrint(LOG_INFO, LogTimer(), kTag, "MULTI0PATH UDP MPUDP_SND_TO  =%d", choice.sendTimeoutMs);
  g_ProfSect.SetInt("MPUDP_ACK_TO", choice.ackTimeoutMs);
  g_ProfSect.SetInt("MPUDP_CWND", choice.totalWindow);
  g_ProfSect.SetInt("MPUDP_SND_TO", choice.sendTimeoutMs);

  IP_E_MPUDP_Close();  // one machine at a time
  auto machine = std::make_unique<MPUDP_MACHINE>();
  machine->SetTarget(address, htons(uint16_t(port)));
  const int antiJamming = g_ProfSect.GetInt("AntiJamming", 0);
  machine->SetAntiJamming(antiJamming);
  const int maxKbps = ZarpMaxBitrateKbps(maxBitratePercent, application.TargetBitrateKbps());
  if (maxKbps != 0) machine->SetMaxBitrate(maxKbps);
  LogPrint(LOG_INFO, LogTimer(), kTag, "---------- Zarp MPUDP_MAX_BRT %d ----------------- ", maxKbps);
  LogPrint(LOG_INFO, LogTimer(), kTag, "---------- ANTI-JAMMING IS %s -----------------",
           antiJamming ? "ENABLED" : "disabled");
  machine->SetAckTimeout(choice.ackTimeoutMs);
  g_ackTimeoutMs.store(choice.ackTimeoutMs);
  SetMetaZarpFigures(choice.ackTimeoutMs, rttX, jitter2);
  machine->SetSendTimeout(choice.sendTimeoutMs);

  machine->SetPayloadSize(ipPackSize, kUdpIpHeader);
  const int payload = ipPackSize - kZarpOverhead;
  NET_SetTransportSizes(kZarpOverhead, payload);
  LogPrint(LOG_INFO, LogTimer(), kTag, "Max Payload size....... %dB", payload);

  const std::string mode = ProfileText("NetworkModeInfo").empty() ? "ALL" : ProfileText("NetworkModeInfo");
  LogPrint(LOG_INFO, LogTimer(), kTag, "NetworkModeInfo=%s", mode.c_str());
  for (const std::string& prefix : ZarpIncludePrefixes(mode.c_str())) machine->IncludeInterfaces(prefix.c_str());
  for (const std::string& prefix : ZarpSkipPrefixes()) machine->SkipInterface(prefix.c_str());

  LogPrint(LOG_INFO, LogTimer(), kTag, "Setting up MIN JITTER!");
  SetMetaMinJitter1(choice.totalWindow);
  machine->SetCwnd(choice.totalWindow, choice.maximum, choice.minimum);
  machine->Start();
  g_machine.store(machine.release());
  NET_SetTransportCallbacks(ZarpSendPacket, ZarpStatusText);
  return 1;
}

int ZarpSendPacket(const uint8_t* packet, int length) {
  MPUDP_MACHINE* machine = g_machine.load();
  if (!machine) return 0;
  const int taken = machine->Send(packet, length);
  if (taken != length) return taken;
  ZarpLatencyAfterSend(machine->Latency());
  return length;
}

int ZarpStatusText(char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  std::lock_guard<std::mutex> hold(g_zarpMutex);
  buffer[size - 1] = '\0';
  const int written = snprintf(buffer, size, "%s LE~%d", g_statusText, ZarpLatencyEstimate());
  return std::clamp(written, 0, int(size - 1));
}

int ZarpIsIdle() {
  std::lock_guard<std::mutex> hold(g_zarpMutex);
  MPUDP_MACHINE* machine = g_machine.load();
  return machine ? machine->ZarpQueueEmpty() : 1;
}

int ZarpPendingBytes() {
  std::lock_guard<std::mutex> hold(g_zarpMutex);
  MPUDP_MACHINE* machine = g_machine.load();
  return machine ? machine->ZarpQueuedBytes() : 0;
}

void IP_E_MPUDP_WAKE_UP() {
  MPUDP_MACHINE* machine = g_machine.load();
  if (!machine) return;
  LogPrint(LOG_INFO, LogTimer(), kTag, "IP_E_MPUDP_WAKE_UP");
  machine->WakeUp();
}

void IP_E_MPUDP_LetOut() {
  MPUDP_MACHINE* machine = g_machine.load();
  if (machine) machine->LetOut();
}

void IP_E_MPUDP_Close() {
  std::unique_ptr<MPUDP_MACHINE> machine;
  {
    std::lock_guard<std::mutex> hold(g_zarpMutex);
    machine.reset(g_machine.exchange(nullptr));
  }
  if (!machine) return;
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s start", "IP_E_MPUDP_Close");
  // The stop frees whatever the decoder has not acknowledged: a packet lost shortly before a
  // rebuild would never come again. Two time-outs let every packet sent up to now be re-sent
  // once and acknowledged (a READY flow answers within a time-out).
  machine->Drain(2u * static_cast<uint32_t>(std::max(g_ackTimeoutMs.load(), 0)));
  machine->Stop();
  machine.reset();
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s exit", "IP_E_MPUDP_Close");
}

const NetTransportOps kZarpTransportOps = {LayerOpenForZarp, IP_E_MPUDP_WAKE_UP, IP_E_MPUDP_Close, IP_E_MPUDP_LetOut};
