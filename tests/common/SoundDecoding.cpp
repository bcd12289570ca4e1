/*
 * Turns coded sound back into 16-bit samples in two ways: ffmpeg runs as a child process and
 * leaves a raw file that is read back, while Speex packets are decoded by libspeex in this
 * process. One SpeexPacketDecoder must get its packets in stream order, because each frame builds
 * on the state the earlier ones left.
 */
#include "common/SoundDecoding.h"

#include <speex/speex.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/ChildProcess.h"
#include "common/TempDir.h"

namespace {

constexpr int kSpeexNarrowbandSamples = 160;

}  // namespace

std::vector<int16_t> ReadRawSamples(const std::string& path) {
  const std::string bytes = ReadWholeFile(path);
  // An odd last byte is dropped, as it is only half a sample.
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

bool DecodeWithFfmpeg(const std::string& folder, const std::string& input, const std::string& inputFormat,
                      std::vector<int16_t>* samples, std::string* error) {
  const std::string raw = input + ".raw";
  std::vector<std::string> words = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y"};
  if (!inputFormat.empty()) words.insert(words.end(), {"-f", inputFormat});
  words.insert(words.end(), {"-i", input, "-f", "s16le", "-acodec", "pcm_s16le", raw});
  const ChildResult decode = RunProgram(folder, words);
  if (!decode.exited || decode.status != 0) {
    *error = "ffmpeg: " + decode.output;
    return false;
  }
  *samples = ReadRawSamples(raw);
  return true;
}

// Defined here to keep the Speex headers out of ours; the destructor has to stay in this file as
// well, since unique_ptr can delete only a complete type.
struct SpeexPacketDecoder::Bits {
  SpeexBits bits;
};

SpeexPacketDecoder::SpeexPacketDecoder() : state_(speex_decoder_init(&speex_nb_mode)), bits_(new Bits) {
  speex_bits_init(&bits_->bits);
}

SpeexPacketDecoder::~SpeexPacketDecoder() {
  speex_bits_destroy(&bits_->bits);
  speex_decoder_destroy(state_);
}

bool SpeexPacketDecoder::Decode(const uint8_t* packet, size_t size, std::vector<int16_t>* samples) {
  if (size < 2 || packet[0] == 0) return false;
  const size_t count = packet[0];
  const size_t frameBytes = (size - 1) / count;
  // The division rounds down, so multiplying back finds uneven packets: with count 2, 77 bytes
  // give two frames of 38, while 78 bytes give 38 again and 76 is not 77.
  if (frameBytes == 0 || frameBytes * count != size - 1) return false;
  // Collected apart, so that a frame failing midway leaves the caller's samples untouched.
  std::vector<int16_t> decoded;
  for (size_t f = 0; f < count; ++f) {
    speex_bits_read_from(&bits_->bits, reinterpret_cast<const char*>(packet) + 1 + f * frameBytes, int(frameBytes));
    float out[kSpeexNarrowbandSamples];
    if (speex_decode(state_, &bits_->bits, out) != 0) return false;
    for (float value : out) decoded.push_back(int16_t(std::clamp<long>(std::lround(value), -32768, 32767)));
  }
  samples->insert(samples->end(), decoded.begin(), decoded.end());
  return true;
}
