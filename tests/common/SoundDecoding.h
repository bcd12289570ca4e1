// Independent decoders of the coded sound, for the tests that check what the encoder sends:
// ffmpeg for the files it reads (ADTS, raw GSM frames, WAV), libspeex's own decoder for Speex
// packets (a frame count byte, then that many frames of one size: the encoder codes at a constant
// bit rate).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The 16-bit little-endian samples of a raw file (empty when it cannot be read).
std::vector<int16_t> ReadRawSamples(const std::string& path);

// Decodes the file with ffmpeg into interleaved 16-bit samples; inputFormat names the demuxer
// ("gsm") or is empty for ffmpeg to recognise the file. False with ffmpeg's output in *error.
bool DecodeWithFfmpeg(const std::string& folder, const std::string& input, const std::string& inputFormat,
                      std::vector<int16_t>* samples, std::string* error);

// Narrowband Speex packets, decoded in order by one decoder whose state carries over.
class SpeexPacketDecoder {
 public:
  SpeexPacketDecoder();
  ~SpeexPacketDecoder();
  SpeexPacketDecoder(const SpeexPacketDecoder&) = delete;
  SpeexPacketDecoder& operator=(const SpeexPacketDecoder&) = delete;

  // Appends the packet's 160 samples per frame; false (nothing appended) when the packet is not a
  // count byte and that many equal frames, or a frame does not decode.
  bool Decode(const uint8_t* packet, size_t size, std::vector<int16_t>* samples);

 private:
  struct Bits;
  void* state_;
  std::unique_ptr<Bits> bits_;
};
