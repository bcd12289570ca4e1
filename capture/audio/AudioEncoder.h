// The audio encoder: captured sound is queued in blocks of one codec frame, coded on the thread
// "AudioCodec" as AAC, GSM, Speex or PCM, and sent in packets stamped in the video's time. The
// video thread paces it: it raises the encode horizon with every frame and may wait until the
// audio thread has caught up; when video stalls, the thread raises the horizon itself.
// One encoder per process; every call may come from any thread.
#pragma once

#include <cstdint>

#include "capture/audio/AudioCodecRules.h"

// Starts the "AudioCodec" thread once: 0 started or already running, 1 not started.
int StartAudioEncoder();
// Sets the encoder up for a chain (codec, channels, rate, low-bit-rate flag, target kbps, buffer
// seconds) with packets of the chain's payload size: 0, -1 bad codec, -2 GSM, -3 AAC, -4 Speex
// encoder not created, -5 thread not started, -6 no memory for the sample store.
int SetUpAudioEncoder(int codec, int channels, uint32_t rate, int lowBitrate, int targetKbps, double bufferSeconds);
// Refuses further sound and frees the codec once the thread is idle.
void StopAudioEncoder();
// Waits until the thread is idle, then frees the codec and the sample store.
void AudioEncoderStop();
// At exit: stops, ends the thread (a bounded wait, never on itself), keeps the lock and events.
void AudioEncoderExit();

// Queues sample frames (interleaved, bytesPerSample each) with the time of the first; returns
// the frames taken (0 while inactive; fewer when the store is full).
int PushAudioSamples(const int16_t* samples, int channels, int bytesPerSample, int frames, double time);
// Lets blocks whose first sample is before time be coded, and wakes the thread.
void AudioEncodeUpTo(double time);
// Waits until the thread has nothing left below the horizon.
void AudioWaitCaughtUp();
// Stores the offset from capture time to stream time and lets coding start.
void AudioSetTimeBase(double offsetSeconds);

// The delay the codec adds, in seconds: 4096 / rate for AAC with channels, else 0.
double AudioDelaySeconds(int codec, int channels, int rate, int lowRateFlag, int targetKbps);
// The bit rate the set-up will choose, in bits per second.
int AudioBitrate(int codec, int channels, int rate, int lowRateFlag, int targetKbps);

// First-sample time of the oldest queued block, 0 when none.
double AudioQueueTime();
double AudioHorizonTime();
int AudioQueuedSamples();
int GetAudioChannels();
int GetAudioSampleRate();
int GetAudioCodecBitrate();
const char* CurrentAudioCodecName();
// Milliseconds spent coding so far, and where the thread is (for the observer's report).
uint32_t AudioCodingMilliseconds();
uint32_t AudioEncoderStage();

// Where packets go: the video encoder's SendAudioData (data, length, type byte, stamp in ms),
// true when taken. Until one is installed packets are dropped.
using AudioPacketSink = bool (*)(const uint8_t* data, int length, int type, uint32_t timeStampMs);
void SetAudioPacketSink(AudioPacketSink sink);
