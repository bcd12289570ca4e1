// Sound files built byte by byte for the reader's tests: a WAV or AIFF file of given samples,
// with any header field overridable to make it wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WaveSpec {
  int channels = 2;
  uint32_t rate = 48000;
  int bits = 16;
  std::vector<int32_t> samples;  // interleaved, as stored (8-bit unsigned, 24-bit signed)
  // Overrides of the header fields (-1 keeps the consistent value).
  int64_t byteRate = -1;
  int64_t blockAlign = -1;
  int64_t dataBytes = -1;  // the data chunk's size field
};
std::string WaveBytes(const WaveSpec& spec);

struct AiffSpec {
  int channels = 2;
  uint32_t rate = 44100;
  int bits = 16;
  std::vector<int32_t> samples;  // interleaved, as stored (8-bit signed)
  int64_t frames = -1;           // the COMM frame count (-1: from the samples)
  int64_t chunkBytes = -1;       // the SSND size field
  uint32_t dataOffset = 0;
};
std::string AiffBytes(const AiffSpec& spec);

// A WAV file of silence but for a ramp: frames sample frames at the rate, 16 bits; channel c of
// frame i holds (i * (c + 1)) % 30000.
std::string RampWave(int channels, uint32_t rate, int frames);
