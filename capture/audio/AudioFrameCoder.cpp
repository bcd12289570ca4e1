/*
 * Opens one of four audio codecs and codes blocks of samples with it, one frame per call. Open
 * fills setup_ through the codec's own opener and copies it to the caller only on success; the
 * block size and channel count in it are what the caller must then pass to Code. codec_ selects
 * the coder and is -1 while nothing is open, which makes Code return -1. GSM and Speex take mono
 * input and, except for GSM at its normal rate, average four input samples into one before coding.
 */
#include "capture/audio/AudioFrameCoder.h"

#include <gsm.h>
#include <speex/speex.h>

#include <algorithm>
#include <cstring>

#include "framework/Logger.h"

namespace {

constexpr const char* kTag = "AUDI";
constexpr int kSpeexMaxFrameBytes = 200;
// GSM and Speex code a quarter of the input rate: each coded sample is the mean of four.
constexpr int kDecimation = 4;

const char* OkText(bool ok) { return ok ? "OK" : "FAIL"; }

// Speex takes the value by pointer: a get request overwrites it with the answer, while after a set
// request the result is just the value passed in.
int SpeexControl(void* state, int request, int value) {
  speex_encoder_ctl(state, request, &value);
  return value;
}

}  // namespace

// Closes the previous codec first, so it can be called again for new settings. On failure the
// caller's setup keeps its defaults, even if setup_ was partly filled.
int AudioFrameCoder::Open(const AudioSettings& settings, int packetSize, AudioCoderSetup* setup) {
  Close();
  setup_ = AudioCoderSetup{};
  *setup = setup_;
  const int channels = AudioCodedChannels(settings.codec, settings.channels);
  // No sound counts as success, but codec_ stays -1 and no codec is created.
  if (settings.channels <= 0) return 0;
  int result;
  switch (settings.codec) {
    case kAudioCodecAac: result = OpenAac(settings, &setup_); break;
    case kAudioCodecGsm: result = OpenGsm(settings, &setup_); break;
    case kAudioCodecSpeex: result = OpenSpeex(settings, &setup_); break;
    case kAudioCodecPcm:
      setup_.channels = channels;
      setup_.frameSamples = AudioFrameSamples(kAudioCodecPcm, settings.lowRate, channels, packetSize);
      setup_.bitrate = AudioBitrateFor(settings);
      LogPrint(LOG_INFO, LogTimer(), kTag, "Uncompressed PCM audio %d channels, %lusmp per frame, %iKbps", channels,
               (unsigned long)setup_.frameSamples, setup_.bitrate / 1000);
      // Zero samples means the packet cannot hold the header byte and one sample for every
      // channel.
      result = setup_.frameSamples > 0 ? 0 : -1;
      break;
    default:
      LogPrint(LOG_ERROR, LogTimer(), kTag, "Incorrect AudioCodecType: %d\n", settings.codec);
      return -1;
  }
  if (result != 0) {
    Close();
    return result;
  }
  // Set only once the codec is open, so Code never reaches a coder that failed to open.
  codec_ = settings.codec;
  setup_.packetType = AudioPacketType(settings.codec, settings.lowRate, settings.rate);
  *setup = setup_;
  return 0;
}

int AudioFrameCoder::OpenAac(const AudioSettings& settings, AudioCoderSetup* setup) {
  const int channels = AudioCodedChannels(kAudioCodecAac, settings.channels);
  // Rounded down to even like the coded count, so the warning is about missing layouts only: 5
  // channels become 4 silently, 12 become 8 with a warning.
  const int asked = std::min(settings.channels, kAudioMaxChannels) & ~1;
  if (channels > 1 && channels < asked) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "AAC has no layout for %d channels: %d coded", asked, channels);
  }
  if (settings.aacCustomKbps > 0) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "AAC_custom bitrate per channel=%i Kbps", settings.aacCustomKbps);
  }
  AacConfig config;
  config.rate = settings.rate;
  config.channels = channels;
  config.perChannelRate = AacPerChannelRate(settings, channels);
  config.bandwidth = AacBandwidth(settings, config.perChannelRate);
  const bool ok = aac_.Open(config);
  LogPrint(LOG_INFO, LogTimer(), kTag, "AAC audio encoder %d channels x%i(%lu spc) max sz %lu.. %s", channels,
           settings.rate, (unsigned long)kAacFrameSamples, (unsigned long)(ok ? aac_.MaxOutputBytes() : 0), OkText(ok));
  if (!ok) return -3;
  setup->channels = channels;
  setup->frameSamples = kAacFrameSamples;
  setup->bitrate = channels * config.perChannelRate;
  // Must be set before the latency, which subtracts it; 1024 samples at 48000 Hz last 21.3 ms.
  setup->frameSeconds = double(kAacFrameSamples) / settings.rate;
  // The stamp subtracts latency and one frame: together they are the encoder's whole delay.
  setup->latencySeconds = double(aac_.DelaySamples()) / settings.rate - setup->frameSeconds;
  LogPrint(LOG_INFO, LogTimer(), kTag, "AAC Bitrate Full %iKbps PerChan=%luKbps Band %uKHz", setup->bitrate / 1000,
           (unsigned long)(config.perChannelRate / 1000), unsigned(config.bandwidth / 1000));
  return 0;
}

int AudioFrameCoder::OpenGsm(const AudioSettings& settings, AudioCoderSetup* setup) {
  gsm_ = gsm_create();
  LogPrint(LOG_INFO, LogTimer(), kTag, "GSM audio encoder.. %s", OkText(gsm_ != nullptr));
  if (!gsm_) return -2;
  setup->channels = 1;
  // 640 input samples with the low-rate flag, else 160; CodeGsm tells the two modes apart by this
  // figure alone.
  setup->frameSamples = AudioFrameSamples(kAudioCodecGsm, settings.lowRate, 1, 0);
  setup->bitrate = AudioBitrateFor(settings);
  LogPrint(LOG_INFO, LogTimer(), kTag, "GSM bitrate %iKbps", setup->bitrate / 1000);
  return 0;
}

int AudioFrameCoder::OpenSpeex(const AudioSettings& settings, AudioCoderSetup* setup) {
  speex_ = speex_encoder_init(&speex_nb_mode);
  LogPrint(LOG_INFO, LogTimer(), kTag, "SPX audio encoder.. %s", OkText(speex_ != nullptr));
  if (!speex_) return -4;
  // Initialised only after the encoder exists, because Close destroys the bits only when speex_ is
  // set.
  speex_bits_init(&speexBits_);
  const int quality = settings.lowRate ? 4 : 10;
  // With variable bit rate off, the quality alone fixes the bit rate.
  SpeexControl(speex_, SPEEX_SET_VBR, 0);
  SpeexControl(speex_, SPEEX_SET_QUALITY, quality);
  LogPrint(LOG_INFO, LogTimer(), kTag, "Speex quality selected: %d (%ikbps)", quality,
           SpeexControl(speex_, SPEEX_GET_BITRATE, 0) / 1000);
  const int complexity = SpeexControl(speex_, SPEEX_SET_COMPLEXITY, 10);
  LogPrint(LOG_INFO, LogTimer(), kTag, "Speex complexity selected: %d", complexity);
  // The encoder sees the input after averaging, so 48000 Hz is announced as 12000 Hz.
  const int codedRate = SpeexControl(speex_, SPEEX_SET_SAMPLING_RATE, settings.rate / kDecimation);
  LogPrint(LOG_INFO, LogTimer(), kTag, "Speex sample rate selected: %d", codedRate);
  // Asked again because Speex derives its bit rate from the sampling rate, which has changed since
  // the first query.
  LogPrint(LOG_INFO, LogTimer(), kTag, "Speex bitrate = %dbps", SpeexControl(speex_, SPEEX_GET_BITRATE, 0));
  setup->channels = 1;
  setup->frameSamples = kSpeexInputFrameSamples;
  setup->bitrate = AudioBitrateFor(settings);
  return 0;
}

// Clears each handle after freeing it, so repeated calls do nothing more to GSM or Speex.
void AudioFrameCoder::Close() {
  if (gsm_) gsm_destroy(gsm_);
  gsm_ = nullptr;
  if (speex_) {
    speex_encoder_destroy(speex_);
    speex_bits_destroy(&speexBits_);
  }
  speex_ = nullptr;
  aac_.Close();
  codec_ = -1;
}

// Expects a full block of interleaved samples, frameSamples for each channel. Returns the bytes
// written, or -1 when no codec is open or the PCM or GSM output would not fit.
int AudioFrameCoder::Code(const int16_t* samples, uint8_t* output, int capacity) {
  switch (codec_) {
    case kAudioCodecAac: return aac_.Encode(samples, output, capacity);
    case kAudioCodecGsm: return CodeGsm(samples, output, capacity);
    case kAudioCodecSpeex: return CodeSpeex(samples, output, capacity);
    case kAudioCodecPcm: {
      // Two bytes per sample: 350 stereo frames make 1400 bytes, which with the header byte fill a
      // 1401-byte packet.
      const int bytes = setup_.frameSamples * setup_.channels * 2;
      if (bytes > capacity) return -1;
      std::memcpy(output, samples, size_t(bytes));
      return bytes;
    }
    default: return -1;
  }
}

int AudioFrameCoder::CodeGsm(const int16_t* samples, uint8_t* output, int capacity) {
  // gsm_encode takes no capacity and writes a whole frame, so the room is checked first.
  if (capacity < kGsmFrameBytes) return -1;
  gsm_signal frame[kGsmFrameSamples];
  if (setup_.frameSamples == kGsmFrameSamples) {
    std::memcpy(frame, samples, sizeof(frame));
  } else {
    for (int i = 0; i < kGsmFrameSamples; ++i) {
      const int16_t* four = samples + i * kDecimation;
      // Summed as int so four loud samples cannot overflow; the shift rounds down, so a sum of -5
      // gives -2.
      frame[i] = gsm_signal((int(four[0]) + four[1] + four[2] + four[3]) >> 2);
    }
  }
  gsm_encode(gsm_, frame, output);
  return kGsmFrameBytes;
}

int AudioFrameCoder::CodeSpeex(const int16_t* samples, uint8_t* output, int capacity) {
  const int codedSamples = setup_.frameSamples / kDecimation;
  // Sized for 640 input samples, the block length OpenSpeex sets; a longer block would overrun it.
  float frame[kSpeexInputFrameSamples / kDecimation];
  for (int i = 0; i < codedSamples; ++i) {
    const int16_t* four = samples + i * kDecimation;
    // Unlike the GSM path this keeps the fraction: a sum of 5 gives 1.25.
    frame[i] = float(int(four[0]) + four[1] + four[2] + four[3]) / kDecimation;
  }
  // Without the reset, the bits of earlier frames would be written out again before the new ones.
  speex_bits_reset(&speexBits_);
  speex_encode(speex_, frame, &speexBits_);
  // Writes whole bytes, so the next frame in a packet starts on a byte boundary; the smaller limit
  // keeps the write inside the caller's buffer.
  return speex_bits_write(&speexBits_, reinterpret_cast<char*>(output), std::min(capacity, kSpeexMaxFrameBytes));
}
