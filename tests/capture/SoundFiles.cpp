/*
 * Assembles WAV and AIFF files in memory: the samples are packed first, so that their size is
 * known when the header fields are written in front of them. A field with an override takes that
 * value in place of the computed one, while the samples stay as given.
 */
#include "SoundFiles.h"

#include "capture/filesource/SoundFileReader.h"

namespace {

void Le(std::string* out, uint64_t value, int bytes) {
  // Lowest byte first, and only the low bytes are kept: -2 as a 24-bit sample becomes FE FF FF.
  for (int i = 0; i < bytes; ++i) out->push_back(char(value >> (8 * i)));
}

void Be(std::string* out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out->push_back(char(value >> (8 * i)));
}

}  // namespace

std::string WaveBytes(const WaveSpec& spec) {
  const int sampleBytes = spec.bits / 8;
  std::string data;
  for (int32_t sample : spec.samples) Le(&data, uint32_t(sample), sampleBytes);
  const uint64_t byteRate =
      spec.byteRate >= 0 ? uint64_t(spec.byteRate) : uint64_t(spec.channels) * spec.rate * spec.bits / 8;
  const uint64_t blockAlign = spec.blockAlign >= 0 ? uint64_t(spec.blockAlign) : uint64_t(spec.channels * sampleBytes);
  const uint64_t dataBytes = spec.dataBytes >= 0 ? uint64_t(spec.dataBytes) : data.size();
  std::string out = "RIFF";
  // The 36 is "WAVE" (4), the format chunk (8 + 16) and the data chunk's header (8). It uses the
  // real data size, so overriding dataBytes leaves this field unchanged.
  Le(&out, 36 + data.size(), 4);
  out += "WAVEfmt ";
  Le(&out, 16, 4);
  Le(&out, 1, 2);
  Le(&out, uint64_t(spec.channels), 2);
  Le(&out, spec.rate, 4);
  Le(&out, byteRate, 4);
  Le(&out, blockAlign, 2);
  Le(&out, uint64_t(spec.bits), 2);
  out += "data";
  Le(&out, dataBytes, 4);
  return out + data;
}

std::string AiffBytes(const AiffSpec& spec) {
  const int sampleBytes = spec.bits / 8;
  std::string data(spec.dataOffset, '\0');
  for (int32_t sample : spec.samples) Be(&data, uint32_t(sample), sampleBytes);
  // Derived by dividing by channels, so channels of 0 needs an explicit frame count.
  const uint64_t frames = spec.frames >= 0 ? uint64_t(spec.frames) : spec.samples.size() / size_t(spec.channels);
  const uint64_t chunkBytes =
      spec.chunkBytes >= 0 ? uint64_t(spec.chunkBytes) : uint64_t(sampleBytes) * spec.channels * frames + 8;
  std::string out = "FORM";
  // "AIFF" is 4 bytes, the COMM chunk 8 + 18, and the SSND header 8 plus its offset and block size
  // fields.
  Be(&out, 4 + 26 + 16 + data.size(), 4);
  out += "AIFFCOMM";
  Be(&out, 18, 4);
  Be(&out, uint64_t(spec.channels), 2);
  Be(&out, frames, 4);
  Be(&out, uint64_t(spec.bits), 2);
  uint8_t key[10];
  AiffRateKey(spec.rate, key);
  out.append(reinterpret_cast<const char*>(key), sizeof(key));
  out += "SSND";
  Be(&out, chunkBytes, 4);
  Be(&out, spec.dataOffset, 4);
  Be(&out, 0, 4);  // block size
  return out + data;
}

std::string RampWave(int channels, uint32_t rate, int frames) {
  WaveSpec spec;
  spec.channels = channels;
  spec.rate = rate;
  spec.samples.reserve(size_t(channels) * size_t(frames));
  for (int i = 0; i < frames; ++i) {
    // Frame 20000 of channel 1 holds 40000 % 30000 = 10000; staying below 30000 fits signed 16
    // bits.
    for (int c = 0; c < channels; ++c) spec.samples.push_back((i * (c + 1)) % 30000);
  }
  return WaveBytes(spec);
}
