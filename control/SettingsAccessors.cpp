#include "control/SettingsAccessors.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "capture/CapturePipeline.h"
#include "control/AppState.h"
#include "framework/Logger.h"
#include "framework/xml/Profile.h"
#include "framework/xml/SettingNotes.h"
#include "framework/system/SystemStrings.h"
#include "frames/VideoFormat.h"

namespace {

constexpr const char* kTag = "MAIN";
constexpr const char* kDefaultDecoder = "192.168.56.101";
constexpr int kDefaultUdpPort = 1770;
constexpr uint32_t kLowestBitrateKbps = 16;
constexpr uint32_t kHighestStandardDefinitionKbps = 25600;
constexpr double kDefaultBufferSeconds = 3.0;
constexpr SettingRange kUdpPorts{1, 65535, SettingRange::kClamp};
// A target below 0 counts as unreadable: the bitrate correction would take it for a very large one.
constexpr SettingRange kTargetRequests{0, INT_MAX, SettingRange::kDefault};

// A decoder address as configured: the profile's texts hold up to 255 characters.
constexpr size_t kConfiguredDecoderBytes = 256;

// The two decoder address slots that GetDecoderIP hands out: room for a dotted IPv4 address.
char g_decoderSlots[2][kDecoderSlotCharacters + 1];
// By slot, the length of the configured text the slot refused at its last filling (0: none);
// the control socket's thread reads it for the status text.
std::atomic<int> g_refusedLength[2];

void ReadDecoder(const char* key, const char* defaultAddress, char* buffer, size_t size) {
  char address[kConfiguredDecoderBytes];
  g_ProfSect.GetString(key, address, defaultAddress, sizeof(address));
  strlcpy(buffer, address, size);
}

// A second decoder that is unset, unparsable or a placeholder address means "none".
bool IsUsableSecondDecoder(const char* address) {
  in_addr parsed{};
  if (inet_pton(AF_INET, address, &parsed) != 1) return false;
  const uint32_t value = ntohl(parsed.s_addr);
  return value != 0 && value != 0xFFFFFFFFu && value != 0x7F000001u;
}

}  // namespace

int GetUdpPort(int which) {
  const int first = ReadIntSetting(g_ProfSect, kTag, "udp_port", kDefaultUdpPort, kUdpPorts);
  return which == 0 ? first : ReadIntSetting(g_ProfSect, kTag, "udp_port2", first, kUdpPorts);
}

int ClampUdpPort(int port) {
  if (port <= 0) return 1;
  if (port >= 65536) return 65535;
  return port;
}

void SetUdpPort(int port) { g_ProfSect.SetInt("udp_port", ClampUdpPort(port)); }

int GetScalingMode() { return 3; }

namespace {

// The configured address of decoder 0 or 1 (the rule of GetDecoderIP) into buffer; the slot it
// belongs in: 1 for a usable second decoder, else 0 (the first decoder's text).
int ReadDecoderText(int index, char* buffer, size_t size) {
  if (index == 0) {
    ReadDecoder("DecoderIP", kDefaultDecoder, buffer, size);
    return 0;
  }
  char second[kConfiguredDecoderBytes];
  g_ProfSect.GetString("DecoderIP2", second, "127.0.0.1", sizeof(second));
  if (IsUsableSecondDecoder(second)) {
    strlcpy(buffer, second, size);
    return 1;
  }
  ReadDecoder("DecoderIP", kDefaultDecoder, buffer, size);
  return 0;
}

}  // namespace

char* GetDecoderIP(int index, char* buffer, size_t size) {
  if (!buffer || size == 0) return buffer;
  if (index > 1) {
    strlcpy(buffer, "0.0.0.0", size);
  } else {
    ReadDecoderText(index, buffer, size);
  }
  return buffer;
}

const char* GetDecoderIP(int index) {
  if (index > 1) return "0.0.0.0";
  char configured[kConfiguredDecoderBytes];
  const int slot = ReadDecoderText(index, configured, sizeof(configured));
  const size_t length = strlen(configured);
  if (length > kDecoderSlotCharacters) {
    // Cut to fit, a host name may name another host, which would then get the stream.
    LogPrint(LOG_ERROR, LogTimer(), kTag,
             "DecoderIP \"%s\" has %zu characters, more than the %zu a decoder address may have: refused, not cut; "
             "nothing is sent to it",
             configured, length, kDecoderSlotCharacters);
    g_refusedLength[slot].store(int(length));
    g_decoderSlots[slot][0] = 0;
    return g_decoderSlots[slot];
  }
  g_refusedLength[slot].store(0);
  strlcpy(g_decoderSlots[slot], configured, sizeof(g_decoderSlots[slot]));
  return g_decoderSlots[slot];
}

bool DecoderAddressRefused() { return g_refusedLength[0].load() != 0 || g_refusedLength[1].load() != 0; }

void DecoderRefusalText(char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  buffer[0] = 0;
  const int length = std::max(g_refusedLength[0].load(), g_refusedLength[1].load());
  if (length == 0) return;
  snprintf(buffer, size, "DecoderIP REFUSED: %d characters, at most %zu", length, kDecoderSlotCharacters);
}

void SetDecoderIP(int index, const char* address) {
  g_ProfSect.SetString(index != 0 ? "DecoderIP2" : "DecoderIP", address);
}

double FramePeriodSeconds(int rateTimes1000) { return rateTimes1000 > 0 ? 1.0 / (rateTimes1000 * 0.001) : 0.0; }

double StreamFramePeriodSeconds() { return FramePeriodSeconds(CaptureFormatsNow().stream.rate); }

namespace {

void NoteBuffer(const char* reason, const char* usedFormat, double used) {
  char shown[48];
  snprintf(shown, sizeof(shown), usedFormat, used);
  NoteStoredSettingNotUsed(g_ProfSect, kTag, "BufferSuze", reason, shown);
}

}  // namespace

double ReadStoredBufferSeconds() {
  const double seconds = g_ProfSect.GetDouble("BufferSuze", kDefaultBufferSeconds);
  if (!std::isfinite(seconds)) {
    // A non-number would differ from itself at every recheck, and "inf" would make the buffer endless.
    NoteBuffer("is not a finite number", "the default %g", kDefaultBufferSeconds);
    return kDefaultBufferSeconds;
  }
  if (seconds > kMaxBufferSeconds) {
    NoteBuffer("is longer than the longest buffer (10 s)", "%.3f", kMaxBufferSeconds);
    return kMaxBufferSeconds;
  }
  return seconds;
}

double BufferSecondsInForce(double stored, double framePeriod) {
  if (stored >= framePeriod) return stored;
  NoteBuffer("is shorter than one frame period", "%.3f", framePeriod);
  return framePeriod;
}

double ClampBufferSeconds(double seconds) {
  const double framePeriod = StreamFramePeriodSeconds();
  if (seconds > kMaxBufferSeconds) seconds = kMaxBufferSeconds;
  return seconds > framePeriod ? seconds : framePeriod;
}

double GetBufferSeconds() { return codecBufferSizeSeconds.load(); }

void SetBufferSeconds(double seconds) {
  char text[32];
  snprintf(text, sizeof(text), "%2.3f", ClampBufferSeconds(seconds));
  g_ProfSect.SetString("BufferSuze", text);
}

namespace {

bool StandardDefinition() {
  const CaptureFormats formats = CaptureFormatsNow();
  return ResolutionClass(formats.encodedWidth, formats.encodedHeight) == 0;
}

// The correction without its line.
int CorrectedBitrate(int requestedKbps) {
  // Unsigned, so that a negative request counts as a very large one.
  const uint32_t requested = uint32_t(requestedKbps);
  if (requested < kLowestBitrateKbps) return int(kLowestBitrateKbps);
  if (StandardDefinition() && requested > kHighestStandardDefinitionKbps) return int(kHighestStandardDefinitionKbps);
  return requestedKbps;
}

}  // namespace

int CorrectBitrate(int requestedKbps) {
  const int corrected = CorrectedBitrate(requestedKbps);
  LogPrint(LOG_INFO, LogTimer(), kTag, "BR CORRECT %i -> %i", requestedKbps, corrected);
  return corrected;
}

int TargetRequestFromText(const char* tag, const char* key, const char* text, int requestedKbps, int unreadableKbps) {
  const int request = ApplySettingRange(tag, key, text, requestedKbps, unreadableKbps, kTargetRequests);
  const int corrected = CorrectedBitrate(request);
  if (corrected != request) {
    char reason[64];
    snprintf(reason, sizeof(reason), "is outside %u..%u kbps", kLowestBitrateKbps,
             StandardDefinition() ? kHighestStandardDefinitionKbps : unsigned(INT_MAX));
    char used[32];
    snprintf(used, sizeof(used), "%d kbps", corrected);
    NoteSettingNotUsed(tag, key, text, reason, used);
  }
  return request;
}

int ReadTargetRequest(int unreadableKbps) {
  const int stored = g_ProfSect.GetInt("TargetBitrate", unreadableKbps);
  return TargetRequestFromText(kTag, "TargetBitrate", ReadStoredNumberText(g_ProfSect, "TargetBitrate").text,
                               stored, unreadableKbps);
}

int GetTargetBitrate() { return TargetBitrateKbps.load(); }

void SetTargetBitrate(int requestedKbps) {
  g_ProfSect.SetInt("TargetBitrate", requestedKbps);
  const int corrected = CorrectBitrate(requestedKbps);
  TargetBitrateKbps.store(corrected);
  LogPrint(LOG_INFO, LogTimer(), kTag, "TargetBitrate set %i corrected to %i", requestedKbps, corrected);
}

int GetMaxIFrameDistance() { return MaxIFrameDistance.load(); }

int SetMaxIFrameDistance(int distance) {
  distance = std::clamp(distance, kIntraDistanceSetRange.lowest, kIntraDistanceSetRange.highest);
  MaxIFrameDistance.store(distance);
  g_ProfSect.SetInt("codecMAXIFrameDistance", distance);
  return distance;
}
