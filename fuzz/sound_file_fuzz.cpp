// Sound files come from wherever the file source's video lies: any bytes decode to samples of
// full-scale 16-bit values read only from within the file, or are refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "capture/filesource/SoundFileReader.h"

namespace {

// Every channel holds the same number of frames, and no more than the bytes could hold.
void CheckDecoded(const SoundFileReader& reader, size_t size) {
  if (reader.ChannelCount() < 1 || reader.ChannelCount() > 2) std::abort();
  for (const auto& channel : reader.samples) {
    if (channel.size() != reader.FrameCount() || channel.size() > size) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Both decoders see every input, whatever its first four bytes.
  SoundFileReader wave;
  if (wave.DecodeWave(data, size)) CheckDecoded(wave, size);
  SoundFileReader aiff;
  if (aiff.DecodeAiff(data, size)) CheckDecoded(aiff, size);
  SoundFileReader either;
  if (either.Decode(data, size)) CheckDecoded(either, size);
  return 0;
}
