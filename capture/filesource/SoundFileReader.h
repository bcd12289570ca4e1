// A sound file (WAV or AIFF, mono or stereo, 8, 16 or 24 bits) read whole into one vector of
// signed 16-bit full-scale samples per channel, for the file source to play beside its video.
//
// The file's bytes are untrusted: every field is read only where the file holds it, and the
// sample frames read are cut to the bytes the file really has. 8-bit and 24-bit samples become
// full-scale 16-bit values: an 8-bit WAV byte v (unsigned) gives (v - 128) << 8, an 8-bit AIFF
// byte v (signed) gives v << 8, a 24-bit sample its top 16 bits.
//
// Errors are written one line each to standard output (not the logger) while the error report
// is on, which it always is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int kSoundFileError = 0;
constexpr int kSoundFileNotLoaded = 1;
constexpr int kSoundFileWave = 2;
constexpr int kSoundFileAiff = 3;

// The rates an AIFF file may give, each with the 10-byte extended-precision value its COMM chunk
// stores; 0 for a value not in the table.
constexpr int kAiffRateCount = 19;
uint32_t AiffRateOfKey(const uint8_t* key);
// The 10 bytes of a rate as an AIFF COMM chunk stores it (big-endian 80-bit extended).
void AiffRateKey(uint32_t rate, uint8_t key[10]);

class SoundFileReader {
 public:
  SoundFileReader() : samples(1) {}

  // Reads the whole file and decodes it; false (with its line) when it cannot be read or decoded.
  bool Load(const char* path);
  // Decodes the bytes of a whole file by its first four bytes ("RIFF" WAV, "FORM" AIFF).
  bool Decode(const uint8_t* bytes, size_t size);
  bool DecodeWave(const uint8_t* bytes, size_t size);
  bool DecodeAiff(const uint8_t* bytes, size_t size);
  // Position of the first occurrence of the identifier's bytes anywhere in the file, -1 when none.
  static int64_t FindChunk(const uint8_t* bytes, size_t size, const char* identifier);

  // Sample frames of the first channel (0 without channels).
  uint64_t FrameCount() const { return samples.empty() ? 0 : samples[0].size(); }
  int ChannelCount() const { return int(samples.size()); }

  std::vector<std::vector<int16_t>> samples;  // one vector per channel
  int fileType = kSoundFileNotLoaded;
  uint32_t sampleRate = 44100;
  int32_t bitsPerSample = 16;
  bool reportErrors = true;

 private:
  void Report(const char* line) const;
};
