#include "SoundGaps.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint8_t kAacType = 0xA1;
constexpr uint8_t kAac48kHzType = 0xB1;
constexpr uint8_t kPcm48kHzType = 0xB4;
constexpr size_t kAdtsHeaderBytes = 7;
constexpr double kAacFrameSamples = 1024;
// The sample rates of the ADTS header's rate index.
constexpr int kAdtsRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
constexpr int kAdtsRateCount = int(sizeof(kAdtsRates) / sizeof(kAdtsRates[0]));

// The play time of a payload made of whole ADTS frames, or -1 when it is not one.
double AdtsMs(const uint8_t* payload, size_t size, double* unitMs) {
  if (size == 0) return -1;
  double ms = 0;
  size_t at = 0;
  while (at < size) {
    const uint8_t* header = payload + at;
    // The 12-bit sync word and layer 0.
    if (size - at < kAdtsHeaderBytes || header[0] != 0xFF || (header[1] & 0xF6) != 0xF0) return -1;
    const int rateIndex = (header[2] >> 2) & 15;
    const size_t length = size_t((header[3] & 3) << 11 | header[4] << 3 | header[5] >> 5);
    if (rateIndex >= kAdtsRateCount || length < kAdtsHeaderBytes || length > size - at) return -1;
    const double frameMs = 1000.0 * kAacFrameSamples / kAdtsRates[rateIndex];
    ms += frameMs * ((header[6] & 3) + 1);
    *unitMs = frameMs;
    at += length;
  }
  return ms;
}

}  // namespace

double SoundGaps::PacketMs(uint8_t type, const uint8_t* payload, size_t size, double* unitMs) {
  if (type == kAacType || type == kAac48kHzType) return AdtsMs(payload, size, unitMs);
  if (type == kPcm48kHzType && size > 1) {
    // A channel byte, then 16-bit samples of every channel.
    const size_t channels = size_t(payload[0] & 15) + 1;
    *unitMs = 1000.0 * double((size - 1) / (2 * channels)) / 48000;
    return *unitMs;
  }
  return -1;
}

void SoundGaps::OnPacket(uint8_t type, uint32_t stamp, const uint8_t* payload, size_t size, uint64_t missingSoFar) {
  if (joining_ && (type != type_ || stamp != stamp_)) Finish();
  if (!joining_) {
    if (measured_ && type == lastType_ && stamp != 0) {
      // Each packet missing plays a frame at least and the longest packet at most; the slack
      // takes the stamps' rounding.
      const double missingMs = double(int32_t(stamp - lastStamp_)) - lastMs_;
      const uint64_t missingSequences = missingSoFar > lastMissing_ ? missingSoFar - lastMissing_ : 0;
      if (missingMs > slackMs_)
        lost_ += std::min(uint64_t(std::ceil((missingMs - slackMs_) / longestMs_)), missingSequences);
    }
    joining_ = true;
    type_ = type;
    stamp_ = stamp;
    packet_.clear();
  }
  packet_.insert(packet_.end(), payload, payload + size);
  joinedMissing_ = missingSoFar;
}

void SoundGaps::Finish() {
  joining_ = false;
  double unitMs = 0;
  const double ms = PacketMs(type_, packet_.data(), packet_.size(), &unitMs);
  measured_ = ms > 0 && stamp_ != 0;
  if (!measured_) return;
  lastType_ = type_;
  lastStamp_ = stamp_;
  lastMs_ = ms;
  slackMs_ = unitMs / 2;
  lastMissing_ = joinedMissing_;
  longestMs_ = std::max(longestMs_, ms);
}

void SoundGaps::Restart() {
  joining_ = false;
  measured_ = false;
  packet_.clear();
}
