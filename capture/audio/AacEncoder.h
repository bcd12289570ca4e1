// AAC through libavcodec's native encoder, shaped as the audio encoder calls it: open for a rate
// and channel count, code one frame of interleaved 16-bit samples at a time into an ADTS frame
// (7-byte header, no CRC; MPEG-4 Main with prediction, no mid/side, no TNS, no LFE), close.
#pragma once

#include <cstdint>

#include "capture/audio/AacProgramConfig.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

struct AacConfig {
  int rate = 48000;
  int channels = 2;            // 1, 2, 4, 6, 8 or 16
  int perChannelRate = 64000;  // bit/s
  int bandwidth = 24000;       // Hz
};

class AacEncoder {
 public:
  AacEncoder() = default;
  AacEncoder(const AacEncoder&) = delete;
  AacEncoder& operator=(const AacEncoder&) = delete;
  ~AacEncoder() { Close(); }

  // False when the library has no encoder for the rate and layout; the reason is logged.
  bool Open(const AacConfig& config);
  void Close();

  // The most bytes one call returns.
  int MaxOutputBytes() const;
  // Samples per channel between a sample going in and its decoded copy coming out: the encoder's
  // priming plus the frames it holds before its first output, measured at open.
  int DelaySamples() const { return delaySamples_; }

  // Codes 1024 x channels interleaved samples; returns the ADTS bytes written (0 while the encoder fills its
  // delay), or -1 on a library failure or when the output would pass capacity.
  int Encode(const int16_t* interleaved, uint8_t* output, int capacity);

 private:
  int WritePackets(uint8_t* output, int capacity);

  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  AacConfig config_;
  int channelConfiguration_ = 0;
  AacProgramConfig programConfig_;  // carried by every frame of configuration 0
  int frequencyIndex_ = 0;
  int delaySamples_ = 0;
  int64_t nextPts_ = 0;
};

// The ADTS sampling-frequency index of a rate, -1 when ADTS has none.
int AdtsFrequencyIndex(int rate);
// Writes the 7-byte ADTS header of a Main-profile frame of payloadBytes.
void WriteAdtsHeader(uint8_t* header, int frequencyIndex, int channelConfiguration, int payloadBytes);
