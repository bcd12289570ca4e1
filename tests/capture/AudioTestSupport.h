// Shared pieces of the audio encoder tests: a packet sink that keeps what the encoder sends, a
// fixture that sets the encoder up for a codec and drives it, and generated sound.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capture/audio/AudioEncoder.h"

struct SentAudioPacket {
  int type = 0;
  uint32_t stamp = 0;
  std::vector<uint8_t> bytes;
};

// The packets the encoder sent since the last Take (the sink runs on the "AudioCodec" thread).
std::vector<SentAudioPacket> TakeSentAudio();
void InstallAudioCapture();

// Interleaved 16-bit sound: a sine of frequency Hz and amplitude on every channel, channel c
// shifted by c x 1000 in level so that channels can be told apart when offset is set.
std::vector<int16_t> SineSound(int frames, int channels, int rate, double frequency, double amplitude,
                               bool offsetChannels = false);

class AudioEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sets the encoder up with packets of packetSize bytes and the buffer time; 0 on success.
  int Open(int codec, int channels, int rate, int lowRate = 0, int targetKbps = 5000, int packetSize = 1391,
           double bufferSeconds = 1.0);
  // Pushes sound stamped from start (seconds) in chunks of chunkFrames (0: at once), after each
  // lets everything before until be coded and waits; returns what was sent.
  std::vector<SentAudioPacket> Code(const std::vector<int16_t>& sound, int channels, double start, double until,
                                    int chunkFrames = 0);

  int savedPacketSize_ = 0;
};

// The payload of the packets joined, each packet's first skip bytes left out.
std::string JoinPayloads(const std::vector<SentAudioPacket>& packets, size_t skip);
