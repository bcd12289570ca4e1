// The audio encoder as the capture chain drives it. The encoder itself is built in its own step;
// until then it starts and sets up without coding anything, and its queue takes every sample and
// holds none. The figures that depend only on the codec's rules are real.
#pragma once

#include <cstdint>

// Audio codec codes ("AudioCodec").
constexpr int kAudioCodecAac = 0;
constexpr int kAudioCodecGsm = 1;
constexpr int kAudioCodecSpeex = 2;
constexpr int kAudioCodecPcm = 3;

// Starts the "AudioCodec" thread once; 0.
int StartAudioEncoder();
// Sets the encoder up for a chain (codec, channels, rate, low-bit-rate flag, target kbps, buffer
// seconds); 0 on success.
int SetUpAudioEncoder(int codec, int channels, uint32_t rate, int lowBitrate, int targetKbps, double bufferSeconds);
void StopAudioEncoder();
// The delay the codec adds, in seconds: 4096 / rate for AAC with channels, else 0.
double AudioDelaySeconds(int codec, int channels, int rate, int lowRateFlag, int targetKbps);
// The bit rate the set-up will choose, in bits per second; 0 until the encoder is built.
int AudioBitrate(int codec, int channels, int rate, int lowRateFlag, int targetKbps);
// The most channels the codec codes: 16 for AAC and PCM, 1 for GSM and Speex, 0 otherwise.
int AudioCodecMaxChannels(int codec);

// Queues sample frames (interleaved, bytesPerSample each) with the time of the first; returns
// the frames taken.
int PushAudioSamples(const int16_t* samples, int channels, int bytesPerSample, int frames, double time);
// First-sample time of the oldest queued block, 0 when none.
double AudioQueueTime();
// The time up to which blocks may be coded.
double AudioEncodeHorizon();
// Sample frames waiting in the queue.
int AudioBufferedSamples();
