// One codec frame in, its coded bytes out: AAC, GSM 06.10, Speex narrowband or PCM as the audio
// encoder sets them up for a stream. Only the "AudioCodec" thread codes; set-up and close run
// while that thread is idle.
#pragma once

#include <speex/speex_bits.h>

#include <cstdint>

#include "capture/audio/AacEncoder.h"
#include "capture/audio/AudioCodecRules.h"

struct gsm_state;

// What the set-up decided, for the encoder's packets and time stamps.
struct AudioCoderSetup {
  int channels = 0;          // coded channels
  int frameSamples = 0;      // sample frames per codec frame
  int packetType = 0;
  int bitrate = 0;           // bit/s
  double frameSeconds = 0;   // one codec frame, for the stamps
  double latencySeconds = 0; // the codec's delay beyond one frame
};

class AudioFrameCoder {
 public:
  AudioFrameCoder() = default;
  AudioFrameCoder(const AudioFrameCoder&) = delete;
  AudioFrameCoder& operator=(const AudioFrameCoder&) = delete;
  ~AudioFrameCoder() { Close(); }

  // Opens the codec of settings for packets of packetSize bytes; 0, or -1 unknown codec, -2 GSM,
  // -3 AAC, -4 Speex encoder not created (logged). Settings without channels give 0 and no codec.
  int Open(const AudioSettings& settings, int packetSize, AudioCoderSetup* setup);
  void Close();

  // Codes one frame of frameSamples x channels interleaved samples into output; returns the bytes
  // (0 while AAC fills its delay), -1 on failure.
  int Code(const int16_t* samples, uint8_t* output, int capacity);

 private:
  int OpenAac(const AudioSettings& settings, AudioCoderSetup* setup);
  int OpenGsm(const AudioSettings& settings, AudioCoderSetup* setup);
  int OpenSpeex(const AudioSettings& settings, AudioCoderSetup* setup);
  int CodeGsm(const int16_t* samples, uint8_t* output, int capacity);
  int CodeSpeex(const int16_t* samples, uint8_t* output, int capacity);

  int codec_ = -1;
  AudioCoderSetup setup_;
  AacEncoder aac_;
  gsm_state* gsm_ = nullptr;
  void* speex_ = nullptr;
  SpeexBits speexBits_{};
};
