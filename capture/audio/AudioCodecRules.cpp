/*
 * Pure arithmetic that turns a stream's sound settings into channels, frame length, packet type
 * byte and bit rate. The channel count comes first: AAC's rate per channel divides by it, and the
 * total bit rate multiplies the two again. An unknown codec gives 0 channels and so a bit rate of
 * 0.
 */
#include "capture/audio/AudioCodecRules.h"

#include <algorithm>
#include <cstdint>

namespace {

// Nominal figures for reporting; the Speex encoder itself is driven by a quality setting.
constexpr int kSpeexBitrate = 37000;
constexpr int kSpeexLowBitrate = 12000;

struct RateLimits {
  int low;
  int high;
};

bool IsKnownCodec(int codec) { return codec >= kAudioCodecAac && codec <= kAudioCodecPcm; }

}  // namespace

int AudioCodecMaxChannels(int codec) {
  switch (codec) {
    case kAudioCodecAac:
    case kAudioCodecPcm: return kAudioMaxChannels;
    case kAudioCodecGsm:
    case kAudioCodecSpeex: return 1;
    default: return 0;
  }
}

int AudioCodedChannels(int codec, int channels) {
  if (!IsKnownCodec(codec) || channels <= 0) return 0;
  const int coded = std::min(channels, AudioCodecMaxChannels(codec));
  if (codec != kAudioCodecAac || coded == 1) return coded;
  // Clearing the low bit rounds down to even: 5 gives 4, while 13 gives 12 and then 8.
  const int even = coded & ~1;
  // The encoder has channel layouts for 2, 4, 6, 8 and 16 channels only.
  return even > 8 && even < 16 ? 8 : even;
}

int AacPerChannelRate(const AudioSettings& settings, int codedChannels) {
  if (codedChannels <= 0) return 0;
  int candidate;
  RateLimits limits;
  if (settings.aacCustomKbps > 0) {
    // Multiplied in 64 bits and capped before the cast, so a huge setting cannot wrap negative.
    candidate = int(std::min<int64_t>(int64_t(settings.aacCustomKbps) * 1024, INT32_MAX));
    limits = {15000, 256000};
  } else if (settings.lowRate) {
    candidate = int(int64_t(settings.targetKbps) * 2048 / 100 / codedChannels);
    limits = {15000, 64000};
  } else {
    // A 5000 kbps target gives 256000 bit/s in all, 128000 for each of two channels.
    candidate = int(int64_t(settings.targetKbps) * 5120 / 100 / codedChannels);
    limits = {64000, 256000};
  }
  const int rate = std::clamp(candidate, limits.low, limits.high);
  // An ADTS frame holds at most 8191 bytes. Frames vary around the mean, so the mean is kept to two
  // thirds of that: only many channels at high rates meet the bound (16 channels at 48 kHz code
  // at most 127983 bit/s each).
  const int64_t adtsBitsPerSecond = int64_t(8191) * 8 * 2 / 3 * settings.rate / kAacFrameSamples;
  // Applied after the clamp, so it can go below the lower limit: 16 channels at 8000 Hz get 21330
  // bit/s each.
  return int(std::min<int64_t>(rate, adtsBitsPerSecond / codedChannels));
}

int AacBandwidth(const AudioSettings& settings, int perChannelRate) {
  const int half = settings.rate / 2;
  if (!settings.lowRate) return half;
  // At 48000 Hz, 32000 bit/s per channel gives 12000 Hz; from 64000 up, half the sample rate caps
  // it.
  return int(std::min<int64_t>(half, int64_t(settings.rate) * perChannelRate / 128000));
}

int AudioFrameSamples(int codec, int lowRate, int codedChannels, int packetSize) {
  switch (codec) {
    case kAudioCodecAac: return kAacFrameSamples;
    case kAudioCodecGsm: return lowRate ? 640 : kGsmFrameSamples;
    case kAudioCodecSpeex: return kSpeexInputFrameSamples;
    // A 1401-byte packet holds 350 stereo frames; one too small for a single frame gives 0.
    case kAudioCodecPcm: return codedChannels > 0 ? std::max(0, packetSize - 1) / (2 * codedChannels) : 0;
    default: return 0;
  }
}

int AudioPacketType(int codec, int lowRate, int rate) {
  int type;
  switch (codec) {
    case kAudioCodecAac: type = 0xA1; break;
    case kAudioCodecGsm: type = lowRate ? 0xA2 : 0xA0; break;
    case kAudioCodecSpeex: type = 0xA3; break;
    case kAudioCodecPcm: type = 0xA4; break;
    default: return 0;
  }
  return rate == 48000 ? type + 0x10 : type;
}

int AudioBitrateFor(const AudioSettings& settings) {
  const int channels = AudioCodedChannels(settings.codec, settings.channels);
  if (channels == 0) return 0;
  switch (settings.codec) {
    case kAudioCodecAac: return channels * AacPerChannelRate(settings, channels);
    case kAudioCodecGsm: {
      const int samples = AudioFrameSamples(kAudioCodecGsm, settings.lowRate, 1, 0);
      // Floating division keeps the fraction of a frame: 44100 Hz at 640 samples gives 18191
      // bit/s.
      return int(double(settings.rate) / samples * kGsmFrameBytes * 8);
    }
    case kAudioCodecSpeex: return settings.lowRate ? kSpeexLowBitrate : kSpeexBitrate;
    case kAudioCodecPcm: return int(std::min<int64_t>(int64_t(channels) * settings.rate * 16, INT32_MAX));
    default: return 0;
  }
}
