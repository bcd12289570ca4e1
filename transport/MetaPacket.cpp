/*
 * Builds the metadata body as a fixed head followed by tagged records, keeps the last accepted
 * body, and queues it as a packet. BuildMetaPacket gathers settings, capture facts and the FEC
 * layout and writes them through a MetaWriter; StoreBody then copies the result into the shared
 * buffer under the layer lock and raises the stored flag. The queueing calls read that buffer and
 * try to build a body first when the flag is down. The figures for Zarp and the bandwidth test
 * arrive through setters as separate atomics, so a build reads them without a lock.
 */
#include "transport/MetaPacket.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "frames/StreamDescriptors.h"
#include "frames/VideoFormat.h"
#include "framework/Logger.h"
#include "framework/system/SystemVersion.h"
#include "framework/xml/Profile.h"
#include "transport/FecLayout.h"
#include "transport/NetApplication.h"
#include "transport/NetworkSettings.h"
#include "transport/crypto/StreamCiphers.h"
#include "transport/SendLayerState.h"
#include "transport/TransportPacket.h"

namespace {

constexpr const char* kTag = "NETW";

uint8_t g_metaBuffer[kMetaBufferSize];  // under the layer lock
int g_metaLength = 0;                   // under the layer lock
std::atomic<bool> g_metaStored{false};

std::atomic<int> g_minJitter1{0};
std::atomic<int> g_minJitter2{0};
std::atomic<int> g_zarpAckTimeoutMs{0};
std::atomic<int> g_jitterRttX{0};
std::atomic<int> g_jitter2Percent{0};
std::atomic<int> g_bandwidthMaxDelayMs{-1};
std::atomic<int> g_bandwidthMinKbps{-1};
std::atomic<int> g_bandwidthSecondsLeft{-1};

constexpr int kHeadSize = 13;
constexpr int kTextMax = 255;  // what the profile read keeps of a text
constexpr int kBandwidthTestBufferSize = 5120;
constexpr uint16_t kGatewayPort = 1770;
constexpr uint16_t kGatewayPacketSize = 1392;

// Writes the body into a buffer of K bytes, never past it. A fixed record that does not fit
// marks the body failed; an optional one is left out when it would not leave room for the end.
class MetaWriter {
 public:
  MetaWriter(uint8_t* buffer, int capacity) : out_(buffer), capacity_(capacity) {}

  // A record takes 2 + length bytes and may end exactly at the capacity. Once one has failed,
  // later ones that would fit are still dropped by Put, so the body never goes on behind a gap.
  void Fixed(uint8_t tag, const uint8_t* value, int length) {
    if (position_ + 2 + length > capacity_) {
      overflow_ = std::max(overflow_, position_ + 2 + length);
      failed_ = true;
      return;
    }
    Put(tag, value, length);
  }
  void Fixed8(uint8_t tag, int value) {
    const uint8_t byte = uint8_t(value);
    Fixed(tag, &byte, 1);
  }
  void Fixed16(uint8_t tag, int value) {
    uint8_t bytes[2];
    PutLe16(bytes, uint16_t(value));
    Fixed(tag, bytes, 2);
  }
  void Fixed32(uint8_t tag, uint32_t value) {
    uint8_t bytes[4];
    PutLe32(bytes, value);
    Fixed(tag, bytes, 4);
  }
  // Written only when p + n + 2 < K.
  bool Optional(uint8_t tag, const uint8_t* value, int length) {
    // The strict bound keeps a byte for the final 0: with K = 100 and 90 bytes used, a 7-byte
    // value ends at 99 and is written, while an 8-byte one would end at 100 and is left out. That
    // does not mark the body failed, so a shorter record may still follow.
    if (failed_ || position_ + length + 2 >= capacity_) return false;
    Put(tag, value, length);
    return true;
  }
  // The head and the final 0 are fixed too.
  void Raw(const uint8_t* bytes, int length) {
    if (failed_ || position_ + length > capacity_) {
      overflow_ = std::max(overflow_, position_ + length);
      failed_ = true;
      return;
    }
    memcpy(out_ + position_, bytes, size_t(length));
    position_ += length;
  }
  bool Failed() const { return failed_; }
  int Length() const { return position_; }
  int Overflow() const { return overflow_; }

 private:
  void Put(uint8_t tag, const uint8_t* value, int length) {
    if (failed_) return;
    out_[position_] = tag;
    out_[position_ + 1] = uint8_t(length);
    if (length > 0) memcpy(out_ + position_ + 2, value, size_t(length));
    position_ += 2 + length;
  }

  uint8_t* out_;
  int capacity_;
  int position_ = 0;
  int overflow_ = 0;
  bool failed_ = false;
};

// Reads a text setting as the profile keeps it (at most 255 characters); its length.
int MetaText(const char* key, char (&text)[kTextMax + 1]) {
  g_ProfSect.GetString(key, text, "", sizeof(text));
  return int(strnlen(text, kTextMax));
}

// Raises both receive-buffer figures from the current bitrate; a lower result leaves the earlier
// one standing. BuildMetaPacket passes a packetSize of at least 100, which keeps the divisions
// defined.
void RaiseJitterFigures(int targetKbps, double bufferSeconds, int packetSize) {
  const int ackTimeoutMs = g_zarpAckTimeoutMs.load();
  const int rttX = g_jitterRttX.load();
  const int percent = g_jitter2Percent.load();
  // 1 kbit is 1024 bits, or 128 bytes: a 500 ms time-out at 4000 kbit/s gives 256000 bytes, or 182
  // whole packets of 1400. With JITTER_RTT_X at 2 and MPUDP_CWND at 200 the candidate is 200 + 2 x
  // 182 = 564.
  const int64_t delayBytes = int64_t(double(ackTimeoutMs) * double(targetKbps) * 128.0 / 1000.0);
  const int64_t packetsForRtt = delayBytes / packetSize;
  const int64_t candidate1 = g_ProfSect.GetInt("MPUDP_CWND", 200) + int64_t(rttX) * packetsForRtt;
  if (candidate1 > g_minJitter1.load()) {
    g_minJitter1.store(int(std::min<int64_t>(candidate1, INT32_MAX)));
    LogPrint(LOG_INFO, LogTimer(), kTag, "------------------------------------");
    LogPrint(LOG_INFO, LogTimer(), kTag,
             "New decoder_MIN_JITTER1=%d ACK_TO ms=%d bitrate=%d delay_bytes=%d packet_for_rtt=%d JITTER_RTT_X=%d",
             g_minJitter1.load(), ackTimeoutMs, targetKbps, int(delayBytes), int(packetsForRtt), rttX);
  }
  // The percentage picks a share of the buffered bytes: 4000 kbit/s over 3 s is 1536000 bytes, 20
  // % of it 307200, which makes 219 packets of 1400.
  const int64_t variance = int64_t(double(targetKbps) * bufferSeconds * 1024.0 * 0.125 * double(percent) / 100.0);
  const int64_t candidate2 = variance / packetSize;
  if (candidate2 > g_minJitter2.load()) {
    g_minJitter2.store(int(std::min<int64_t>(candidate2, INT32_MAX)));
    LogPrint(LOG_INFO, LogTimer(), kTag, "------------------------------------");
    LogPrint(LOG_INFO, LogTimer(), kTag,
             "New decoder_MIN_JITTER2=%d delay_ms=%d bitrate=%d var_bytes=%d JITTER2_PERCENT=%d", g_minJitter2.load(),
             int(bufferSeconds * 1000), targetKbps, int(variance), percent);
  }
}

void WriteZarpRecords(MetaWriter& writer, int targetKbps, double bufferSeconds, int packetSize) {
  RaiseJitterFigures(targetKbps, bufferSeconds, packetSize);
  if (g_minJitter1.load() > 0) writer.Fixed16(0xA4, g_minJitter1.load());
  if (g_minJitter2.load() > 0) writer.Fixed16(0xA5, g_minJitter2.load());
  if (g_BandwidthTestRunning.load() != 0) {
    writer.Fixed8(0xA0, 1);
    writer.Fixed16(0xA1, g_bandwidthMaxDelayMs.load());
    writer.Fixed16(0xA2, g_bandwidthMinKbps.load());
    writer.Fixed16(0xA3, g_bandwidthSecondsLeft.load());
  }
  char gateway[kTextMax + 1];
  in_addr address{};
  // Only a dotted IPv4 address names a gateway; anything else writes none of its records.
  if (MetaText("Meta_DecViaGateway", gateway) == 0 || inet_pton(AF_INET, gateway, &address) != 1) return;
  writer.Fixed(0x31, reinterpret_cast<const uint8_t*>(&address.s_addr), 4);
  writer.Fixed16(0x34, kGatewayPort);
  writer.Fixed16(0x3A, kGatewayPacketSize);
  static const char* const kZarpKeys[] = {"MPUDP_CWND", "MPUDP_CWND_MIN", "MPUDP_CWND_MAX", "MPUDP_ACK_TO",
                                          "MPUDP_SND_TO"};
  // The tag follows from the position in kZarpKeys, 0x35 for MPUDP_CWND to 0x39 for MPUDP_SND_TO,
  // so the order of the keys is part of the format.
  for (int i = 0; i < 5; ++i) writer.Fixed16(uint8_t(0x35 + i), g_ProfSect.GetInt(kZarpKeys[i], 0));
}

void WriteTextRecords(MetaWriter& writer) {
  struct TextRecord {
    uint8_t tag;
    const char* key;
    bool gps;
  };
  // Table order is also priority: when space runs short, earlier texts take it, and a later one
  // gets in only if it still fits.
  static const TextRecord kTexts[] = {
      {0x91, "Meta_Slug", false},         {0x92, "Meta_Location", false}, {0x93, "Meta_Connectivity", false},
      {0x94, "Meta_Reporter", false},     {0x95, "Meta_Producer", false}, {0x9B, "Meta_DRM", false},
      {0x96, "Meta_Network1", false},     {0x97, "Meta_Network2", false}, {0x98, "Meta_Network3", false},
      {0x73, "Meta_LiveVersion", false},  {0x9C, "Meta_KitName", false},  {0x99, "Meta_GPS_X", true},
      {0x9A, "Meta_GPS_Y", true},
  };
  const bool transmit = g_TransmitMetadata.load() != 0;
  const bool gps = g_TransmitMetadataGps.load() != 0;
  for (const TextRecord& record : kTexts) {
    char text[kTextMax + 1];
    const int length = MetaText(record.key, text);
    if (length == 0 || (record.gps && !gps)) continue;
    // The first network text goes even without the metadata switch when it starts with '$'.
    if (!transmit && !(record.tag == 0x96 && text[0] == '$')) continue;
    writer.Optional(record.tag, reinterpret_cast<const uint8_t*>(text), length);
  }
}

// Stores the body under the layer lock when its length is 1..4095 and fits a packet; the rest of
// the buffer is zeroed.
void StoreBody(const uint8_t* data, int length) {
  // A failed build arrives here as 0 and leaves the earlier body in place.
  if (length <= 0) return;
  SendLayerState& layer = Layer();
  CriticalSectionHold hold(&layer.lock);
  if (length >= kMetaBufferSize || length > layer.maxPayload.load()) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Bad size of META packet %iB", length);
    return;
  }
  memcpy(g_metaBuffer, data, size_t(length));
  memset(g_metaBuffer + length, 0, size_t(kMetaBufferSize - length));
  g_metaLength = length;
  g_metaStored.store(true);
}

}  // namespace

int BuildMetaPacket(uint8_t* buffer, int capacity) {
  const bool zarp = g_UseZarp.load() != 0;
  const int K = zarp ? capacity - 4 : capacity;
  if (!buffer || K <= 0) return 0;
  NetApplication& application = NetApp();
  const int targetKbps = application.TargetBitrateKbps();
  const double bufferSeconds = application.BufferSeconds();
  const int packetSize = std::max(Layer().maxPayload.load(), 100);
  const NetCaptureFacts facts = application.CaptureFacts();
  const int kind = g_FecLayout.kind.load();
  const int data = g_FecLayout.dataPackets.load();
  const int depth = g_FecLayout.interleaveDepth.load();

  // Dividing kilobits by 8 gives units of 1024 bytes: 3 s at 4000 kbit/s is 1500.
  int64_t decoderBuffer = int64_t(bufferSeconds * targetKbps * 0.125);
  if (g_BandwidthTestRunning.load() != 0) {
    decoderBuffer = kBandwidthTestBufferSize;
  } else if (kind != kFecKindOff && data > 0) {
    // With error correction on, the buffer is at least one group times the interleave depth: 100
    // packets of 1400 bytes give 136 after truncation, and a depth of 4 makes 544. That replaces a
    // 125 from 1 s at 1000 kbit/s, but not a 1500.
    int64_t least = int64_t(g_FecLayout.groupSize.load()) * packetSize / 1024;
    if (depth != 0) least *= depth;
    decoderBuffer = std::max(decoderBuffer, least);
  }
  uint8_t head[kHeadSize];
  // Values beyond 16 bits saturate at 65535 instead of wrapping to a small buffer, and negative
  // ones become 0.
  PutLe16(head, decoderBuffer > 65534 ? 65535 : uint16_t(std::max<int64_t>(decoderBuffer, 0)));
  PutLe16(head + 2, uint16_t(std::lround(bufferSeconds * 100)));
  PutLe16(head + 4, targetKbps > 65534 ? 65535 : uint16_t(std::max(targetKbps, 0)));
  head[6] = uint8_t(kind);
  head[7] = uint8_t(data);
  head[8] = uint8_t(g_FecLayout.repairPackets.load());
  head[9] = uint8_t(depth);
  head[10] = 0x12;
  head[11] = 0x34;
  head[12] = 0x20;

  MetaWriter writer(buffer, K);
  writer.Raw(head, kHeadSize);
  writer.Fixed8(0x71, 8);
  writer.Fixed16(0x72, int(std::lround(double(GetVersionNumber()) * 1000)));
  writer.Fixed16(0x26, int(facts.stream.width));
  writer.Fixed16(0x25, int(facts.stream.height));
  // The rate is in thousandths and goes out in hundredths, so 29970 becomes 2997; rounding absorbs
  // a floating-point error that truncation could turn into 2996.
  writer.Fixed16(0x70, int(std::lround(double(facts.stream.rate) * 0.001 * 100)));
  if (ResolutionClass(facts.stream.width, facts.stream.height) == 0) writer.Fixed8(0x27, g_ProfSect.GetInt("sd_16_9", 0));
  writer.Fixed8(0x21, facts.videoSource);
  writer.Fixed8(0x22, g_ProfSect.GetInt("EncoderSwapFields", 0));
  writer.Fixed8(0x23, g_ProfSect.GetInt("codecEnableDeinterlace", 0));
  if (facts.stream.width != 0 && facts.stream.height != 0) {
    uint8_t formats[2 * kVideoFormatDescSize];
    PackVideoFormatDesc(facts.stream, formats);
    PackVideoFormatDesc(facts.input, formats + kVideoFormatDescSize);
    // Both descriptors share one record, the stream's first and the input's after it, so they go
    // out together or not at all.
    writer.Optional(0xB4, formats, sizeof(formats));
  }
  if (facts.colourSpaceMode != 0xFFFF) writer.Fixed8(0xB2, facts.colourSpaceMode);
  if (facts.audio.rate != 0 && facts.audio.channels != 0) {
    uint8_t audio[kAudioFormatDescSize];
    if (PackAudioFormatDesc(facts.audio, audio) == kAudioFormatDescSize) writer.Optional(0xB5, audio, sizeof(audio));
    if (g_ProfSect.GetInt("codecAudioOnly", 0) != 0) writer.Fixed8(0xA6, 1);
  }
  writer.Fixed32(0x30, facts.lastRestartTime);
  writer.Fixed16(0xA8, int(bufferSeconds * 1000));
  const int encryption = StreamCiphers().Mode();
  // Modes 0 and 1 write no record, so the absence of 0xB1 stands for either.
  if (encryption != 0 && encryption != 1) writer.Fixed8(0xB1, encryption);
  // The fixed Zarp records go before the free texts, so long texts cannot use up their space and
  // make the build fail.
  if (zarp && application.SendingEnabled()) WriteZarpRecords(writer, targetKbps, bufferSeconds, packetSize);
  WriteTextRecords(writer);
  const uint8_t end = 0;
  writer.Raw(&end, 1);
  // Nothing partial is handed on: the caller gets 0, although the buffer may already hold the
  // first records.
  if (writer.Failed()) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Too big META Buffer %i > %i", writer.Overflow(), K);
    return 0;
  }
  return writer.Length();
}

int MetaMinJitter1() { return g_minJitter1.load(); }

int MetaMinJitter2() { return g_minJitter2.load(); }

// Stores the value as it is, so unlike RaiseJitterFigures it can also lower the figure.
void SetMetaMinJitter1(int packets) { g_minJitter1.store(packets); }
void SetMetaMinJitter2(int packets) { g_minJitter2.store(packets); }

void SetMetaZarpFigures(int ackTimeoutMs, int jitterRttX, int jitter2Percent) {
  g_zarpAckTimeoutMs.store(ackTimeoutMs);
  g_jitterRttX.store(jitterRttX);
  g_jitter2Percent.store(jitter2Percent);
}

void SetMetaBandwidthFigures(int maxDelayMs, int minBitrateKbps, int secondsLeft) {
  g_bandwidthMaxDelayMs.store(maxDelayMs);
  g_bandwidthMinKbps.store(minBitrateKbps);
  g_bandwidthSecondsLeft.store(secondsLeft);
}

void ResetMetaDerivedValues() {
  g_minJitter1.store(0);
  g_minJitter2.store(0);
}

// QueueStoredMetaPacket gets here with the layer lock already held and StoreBody takes it again,
// so the lock has to be re-entrant. The body is built on the stack, which leaves the shared buffer
// unchanged until a build succeeds.
void SendMetaPacket() {
  SendLayerState& layer = Layer();
  if (!layer.open.load()) return;
  uint8_t body[kMetaBufferSize];
  const int length = BuildMetaPacket(body, std::min(layer.maxPayload.load(), kMetaBufferSize));
  StoreBody(body, length);
}

void StoreMetaPacket(const uint8_t* data, int length) {
  if (data) StoreBody(data, length);
}

void SendMetaNow(uint32_t timeStamp) {
  SendLayerState& layer = Layer();
  if (!layer.open.load()) return;
  NetApplication& application = NetApp();
  if (!application.SendingEnabled() && !application.CaptureEnabled() && !layer.queue.HasRecordFile()) return;
  if (!g_metaStored.load()) SendMetaPacket();
  if (!g_metaStored.load()) return;
  {
    CriticalSectionHold hold(&layer.lock);
    layer.firstPacketDone = true;
    if (g_metaLength > layer.maxPayload.load()) {
      LogPrint(LOG_ERROR, LogTimer(), kTag, "Oversized packet in SendPack (%d>%d)!", g_metaLength,
               layer.maxPayload.load());
      return;
    }
    NET_QueuePacket(g_metaBuffer, g_metaLength, kPacketTypeMeta, timeStamp);
  }
  PulseSystemTick();
}

bool MetaPacketStored() { return g_metaStored.load(); }

// Only the flag falls; the bytes and the length stay, and the next queueing call builds anew.
void ForgetStoredMetaPacket() { g_metaStored.store(false); }

// Takes no lock itself and relies on the caller's while it reads the buffer and its length.
bool QueueStoredMetaPacket(uint32_t timeStamp) {
  if (!g_metaStored.load()) SendMetaPacket();
  if (!g_metaStored.load()) return false;
  bool queued = false;
  NET_QueuePacket(g_metaBuffer, g_metaLength, kPacketTypeMeta, timeStamp, &queued);
  return queued;
}

// The pointer leads to the live buffer, which the next StoreBody overwrites, so read it under the
// layer lock.
const uint8_t* MetaBuffer() { return g_metaBuffer; }
