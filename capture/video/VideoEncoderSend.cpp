// Sending a coded frame: the slices' packet groups, the metadata packet at its interval, the sent
// bitrate and the send buffer's free share; the free functions for single packets; the timing
// line of the "proc" option.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <vector>

#include "capture/ChainState.h"
#include "capture/ProgressMarkers.h"
#include "capture/video/EncSlice.h"
#include "capture/video/SliceLayout.h"
#include "capture/video/VideoEncoder.h"
#include "codec/coding/packets/FrameHeader.h"
#include "framework/Logger.h"
#include "framework/system/SystemClock.h"
#include "transport/MetaPacket.h"
#include "transport/NetworkLayer.h"
#include "transport/SendLayer.h"
#include "transport/crypto/StreamCiphers.h"

namespace {

constexpr const char* kTag = "VENC";
constexpr uint32_t kRateSampleMs = 300;
constexpr uint32_t kSealLogIntervalMs = 1000;

std::atomic<uint32_t> g_lastSealLogMs{0};
std::atomic<bool> g_sealLogged{false};

// The share of the stream buffer still free, in per cent; unchanged without a buffer time.
void UpdateFreeShare() {
  const double bufferSeconds = codecBufferSizeSeconds.load();
  if (bufferSeconds == 0) return;
  const double capacity = TargetBitrateKbps.load() * 128.0 * bufferSeconds;
  if (capacity <= 0) return;
  VideoFigures().sendBufferFreeShare.store((capacity - BytesInSendBuffer()) * 100.0 / capacity);
}

bool SendChecked(const uint8_t* data, int length, uint8_t type, uint32_t timeStampMs, const char* what,
                 CBlockCipher* cipher) {
  const int packetSize = PacketPayloadSize.load();
  if (length > packetSize) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Was try to send %iB %s (PacketSize=%iB)", length, what, packetSize);
    return false;
  }
  return SendDataPacket(data, length, type, timeStampMs, cipher);
}

}  // namespace

void CountSealFailure(uint8_t plainType) {
  const uint32_t failures = VideoFigures().sealFailures.fetch_add(1) + 1;
  const uint32_t now = timeGetTime();
  const uint32_t last = g_lastSealLogMs.load();
  if (g_sealLogged.load() && now - last < kSealLogIntervalMs) return;
  uint32_t expected = last;
  if (!g_lastSealLogMs.compare_exchange_strong(expected, now)) return;  // another thread logs this second
  g_sealLogged.store(true);
  LogPrint(LOG_ERROR, LogTimer(), kTag, "Sealing failed: packet of type %u dropped (%u dropped so far)",
           unsigned(plainType), failures);
}

uint8_t SealDataPacket(CBlockCipher& cipher, const uint8_t* data, int length, uint8_t type, std::vector<uint8_t>& out) {
  const uint32_t plain = uint32_t(length) + 1;
  out.resize(plain + kCipherBlockSize + kSealTrailerSize);
  const uint32_t sealed = cipher.SealHeadBody(out.data(), data, uint32_t(length), &type, 1);
  if (sealed == 0) {
    out.clear();
    CountSealFailure(type);
    return 0;
  }
  out.resize(sealed);
  return type >= 0xA0 && type <= 0xBF ? kSealedAudioPacketType : kSealedDataPacketType;
}

bool SendDataPacket(const uint8_t* data, int length, uint8_t type, uint32_t timeStampMs, CBlockCipher* cipher) {
  if (length < 0) return false;
  int sent;
  if (cipher) {
    // One buffer per sending thread, grown to the longest packet it sealed.
    static thread_local std::vector<uint8_t> sealed;
    const uint8_t sealedType = SealDataPacket(*cipher, data, length, type, sealed);
    if (sealedType == 0) return false;
    sent = SendPack(sealed.data(), int(sealed.size()), sealedType, timeStampMs);
  } else if (GetEncryptionMode() != 0) {
    CountSealFailure(type);  // no plaintext while the stream is encrypted
    return false;
  } else {
    sent = SendPack(data, length, type, timeStampMs);
  }
  if (sent == 0) return false;
  VideoFigures().packetsSent.fetch_add(1);
  UpdateFreeShare();
  return true;
}

bool SendAudioData(const uint8_t* data, int length, uint8_t type, uint32_t timeStampMs) {
  return SendChecked(data, length, type, timeStampMs, "AudioData", VideoEncoder()->AudioCipher());
}

bool SendExtraData(const uint8_t* data, int length, uint8_t type, uint32_t timeStampMs) {
  return SendChecked(data, length, type, timeStampMs, "ExtraData", VideoEncoder()->ExtraDataCipher());
}

int CVideoEncoder::SlicePacketTotal() const {
  int total = 0;
  for (int i = 0; i < SliceCount(); ++i) total += std::max(0, slices_[i]->packetCount);
  return total;
}

int CVideoEncoder::SendFrame(uint32_t timeStampMs) {
  VideoEncoderFigures& figures = VideoFigures();
  g_ProgressPVD.store(42);
  const uint32_t now = timeGetTime();
  if (MetadataDue(figures.codedKbps.load(), now - lastMetadataMs_)) {
    SendMetaNow(timeStampMs);
    lastMetadataMs_ = now;
  }
  g_ProgressPVD.store(43);
  const int perPacket = PacketOverhead() + GetEncryptionTrailerSize();
  uint64_t frameBytes = 0;
  g_ProgressPVD.store(33);
  for (int i = 0; i < SliceCount(); ++i) {
    const CEncSlice& s = *slices_[i];
    if (s.packetCount <= 0) continue;
    g_ProgressPVD.store(39);
    figures.packetsSent.fetch_add(uint32_t(SendGroup(s.packets, s.packetLengths, s.packetCount, s.packetType,
                                                     timeStampMs)));
    for (int k = 0; k < s.packetCount; ++k) frameBytes += uint64_t(s.packetLengths[k] + perPacket);
  }
  g_ProgressPVD.store(40);
  sentBytesSinceSample_ += frameBytes;
  const double bufferSeconds = codecBufferSizeSeconds.load();
  const double fps = FramesPerSecond();
  const double inBuffer = bufferSeconds * fps;
  if (bufferSeconds != 0 && inBuffer > 0) {
    smoothedSentKbps_ = ((inBuffer - 1) * smoothedSentKbps_ + double(frameBytes) * 8 * fps / 1024) / inBuffer;
  }
  if (!sampleStarted_) {
    sampleStarted_ = true;
    sampleStartMs_ = now;
  } else if (now - sampleStartMs_ > kRateSampleMs) {
    figures.sentVideoKbps.store(int(double(sentBytesSinceSample_) / 128 / ((now - sampleStartMs_) / 1000.0)));
    sentBytesSinceSample_ = 0;
    sampleStartMs_ = now;
  }
  UpdateFreeShare();
  g_ProgressPVD.store(50);
  return 1;
}

void CVideoEncoder::WriteTimingLine(double encodeSeconds) {
  const int fd = TimingFileDescriptor();
  if (fd < 0 || SliceCount() == 0) return;
  char line[1024];
  if (!timingHeaderWritten_) {
    static const char kHeader[] =
        "TIME;FrNo;Type;Time;QCval;InterQ;IntraQ;MVSmode;Pass;DataSize;MvPSNR;ResPSNR;NewBl\r\n";
    if (write(fd, kHeader, sizeof(kHeader) - 1) < 0) return;
    timingHeaderWritten_ = true;
  }
  // The per-frame values come from the second slice; a single slice gives its own.
  const CEncSlice& s = *slices_[SliceCount() > 1 ? 1 : 0];
  int passes = 0;
  int64_t bytes = 0;
  for (int i = 0; i < SliceCount(); ++i) {
    passes = std::max(passes, slices_[i]->passLimit);
    bytes += slices_[i]->totalBytes;
  }
  const uint32_t ms = LogTimer();
  const int length = snprintf(line, sizeof(line), "%03u.%03u;%i;%c;%i;%i;%i;%i;%i;%i;%i;%.2f;%.2f;%i\r\n",
                              ms / 1000, ms % 1000, s.frameNumber, zeml5::FrameTypeLetter(&s),
                              int(std::lround(encodeSeconds * 1000)), s.quality, s.lastPQuality, s.lastIQuality,
                              s.searchComplexity, passes, int(bytes), s.mvPsnr, s.residualPsnr, 0);
  if (length > 0) (void)!write(fd, line, size_t(std::min<int>(length, sizeof(line) - 1)));
}
