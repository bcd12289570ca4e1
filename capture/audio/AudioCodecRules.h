// What each audio codec makes of a stream's sound settings: the channels it codes, its frame, its
// packet type byte and its bit rate. Pure rules, shared by the encoder's set-up and the restart
// that asks for the figures before any codec opens.
#pragma once

#include <cstdint>

// Audio codec codes ("AudioCodec").
constexpr int kAudioCodecAac = 0;
constexpr int kAudioCodecGsm = 1;
constexpr int kAudioCodecSpeex = 2;
constexpr int kAudioCodecPcm = 3;

// The most channels AAC and PCM code; GSM and Speex code one.
constexpr int kAudioMaxChannels = 16;
// Samples per channel in one AAC frame.
constexpr int kAacFrameSamples = 1024;
// The Speex narrowband frame is 160 samples at a quarter of the input rate.
constexpr int kSpeexInputFrameSamples = 640;
// A GSM 06.10 frame: 160 samples coded in 33 bytes.
constexpr int kGsmFrameSamples = 160;
constexpr int kGsmFrameBytes = 33;

struct AudioSettings {
  int codec = kAudioCodecAac;
  int channels = 0;      // input channels asked for
  int rate = 48000;      // Hz
  int lowRate = 0;       // the capture settings' low-bit-rate flag
  int targetKbps = 0;    // the stream's target bit rate
  int aacCustomKbps = 0; // "AAC_custom": kbps per channel, 0 or less for none
};

// 16 for AAC and PCM, 1 for GSM and Speex, 0 for anything else.
int AudioCodecMaxChannels(int codec);
// The channels the codec codes: AAC an even count up to 16 (one stays one; counts its encoder
// cannot lay out fall to 8), PCM up to 16, GSM and Speex one; 0 for no sound or an unknown codec.
int AudioCodedChannels(int codec, int channels);
// AAC's rate per channel in bit/s: "AAC_custom" x 1024 when that is positive (15000..256000),
// else the target's kbps x 5120 / 100 shared by the channels (64000..256000), or x 2048 / 100
// with the low-rate flag (15000..64000); outside its limits a rate takes the nearer one. The
// channels together never pass what ADTS frames can carry (two thirds of 8191 bytes per frame).
int AacPerChannelRate(const AudioSettings& settings, int codedChannels);
// AAC's audio bandwidth in Hz.
int AacBandwidth(const AudioSettings& settings, int perChannelRate);
// Sample frames per codec frame; PCM fills a packet of packetSize bytes with one header byte.
int AudioFrameSamples(int codec, int lowRate, int codedChannels, int packetSize);
// The packet type byte: 0xA0..0xA4, 0x10 higher at 48000 Hz; 0 for an unknown codec.
int AudioPacketType(int codec, int lowRate, int rate);
// The bit rate the set-up will choose in bit/s (Speex: its nominal figure); 0 without channels.
int AudioBitrateFor(const AudioSettings& settings);
