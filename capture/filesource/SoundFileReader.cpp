/*
 * Turns the bytes of a RIFF or FORM sound file into one vector of 16-bit samples per channel. Load
 * reads the file into memory and hands it to Decode, which picks the decoder by the leading four
 * bytes. Each decoder locates its format and sample chunks with FindChunk, checks the header
 * fields against one another and against the file size, then has FillChannels convert the frames.
 * The public fields describe a sound only after a call has returned true.
 */
#include "capture/filesource/SoundFileReader.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "framework/Logger.h"

namespace {

constexpr const char* kTag = "FSRC";

constexpr uint32_t kAiffRates[kAiffRateCount] = {8000,  11025,  16000,  22050,  32000,   37800,  44056,
                                                 44100, 47250,  48000,  50000,  50400,   88200,  96000,
                                                 176400, 192000, 352800, 2822400, 5644800};

// Fixed-width reads that exist only where the file holds all their bytes.
class FileBytes {
 public:
  FileBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Testing the position first keeps the subtraction from wrapping. With 100 bytes, position 96
  // and width 8, only 4 bytes remain, so the answer is false.
  bool Has(int64_t position, uint64_t width) const {
    return position >= 0 && uint64_t(position) <= size_ && width <= size_ - uint64_t(position);
  }
  // The fixed-width readers check nothing, so a caller must first confirm the range with Has.
  uint32_t Le16(int64_t at) const { return uint32_t(data_[at]) | uint32_t(data_[at + 1]) << 8; }
  uint32_t Le32(int64_t at) const { return Le16(at) | Le16(at + 2) << 16; }
  uint32_t Be16(int64_t at) const { return uint32_t(data_[at]) << 8 | uint32_t(data_[at + 1]); }
  uint32_t Be32(int64_t at) const { return Be16(at) << 16 | Be16(at + 2); }
  const uint8_t* At(int64_t at) const { return data_ + at; }
  bool StartsWith(int64_t at, const char* text) const {
    const size_t length = strlen(text);
    return Has(at, length) && memcmp(data_ + at, text, length) == 0;
  }
  uint64_t Size() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

// One stored sample as a full-scale signed 16-bit value.
int16_t WaveSample(const uint8_t* p, int bytes) {
  // Unsigned 8-bit bytes centre on 128: 0 gives -32768, 128 gives 0 and 255 gives 32512. Wider
  // samples store the low byte first, so the bytes 56 34 12 (hex) give 0x1234.
  switch (bytes) {
    case 1: return int16_t((int(p[0]) - 128) * 256);
    case 2: return int16_t(uint16_t(p[0] | p[1] << 8));
    default: return int16_t(uint16_t(p[1] | p[2] << 8));  // 24 bits: the top 16
  }
}

// The high byte comes first here, so the first two bytes are the top 16 bits at either width: 12
// 34 56 (hex) gives 0x1234.
int16_t AiffSample(const uint8_t* p, int bytes) {
  switch (bytes) {
    case 1: return int16_t(int(int8_t(p[0])) * 256);
    default: return int16_t(uint16_t(p[0] << 8 | p[1]));  // 16 bits, or the top 16 of 24
  }
}

bool IsSupportedDepth(uint32_t bits) { return bits == 8 || bits == 16 || bits == 24; }

// Fills one vector per channel from interleaved frames; false when memory runs out.
template <class ReadSample>
bool FillChannels(std::vector<std::vector<int16_t>>* channels, int channelCount, uint64_t frames,
                  const uint8_t* first, uint64_t frameStride, int bytes, ReadSample read) {
  // All memory is taken before a sample is written. On failure one empty channel is left, so
  // FrameCount gives 0.
  try {
    channels->assign(size_t(channelCount), std::vector<int16_t>(size_t(frames)));
  } catch (const std::bad_alloc&) {
    channels->assign(1, {});
    return false;
  }
  for (uint64_t i = 0; i < frames; ++i) {
    const uint8_t* frame = first + i * frameStride;
    for (int c = 0; c < channelCount; ++c) (*channels)[size_t(c)][i] = read(frame + c * bytes, bytes);
  }
  return true;
}

constexpr const char* kDepthError = "ERROR: this file has a bit depth that is not 8, 16 or 24 bits";
constexpr const char* kMemoryError = "ERROR: not enough memory for the samples of this file";

}  // namespace

void AiffRateKey(uint32_t rate, uint8_t key[10]) {
  memset(key, 0, 10);
  // __builtin_clz is undefined for 0, so a rate of 0 must leave before it.
  if (rate == 0) return;
  // The exponent is the position of the highest set bit plus the bias 16383; the mantissa is the
  // rate shifted until that bit is the top one of 64. For 48000 the bit is 15 and the exponent
  // 0x400E, so the key starts 40 0E BB 80 (hex).
  const int msb = 31 - __builtin_clz(rate);
  const uint32_t exponent = 16383 + uint32_t(msb);
  const uint64_t mantissa = uint64_t(rate) << (63 - msb);
  key[0] = uint8_t(exponent >> 8);
  key[1] = uint8_t(exponent);
  for (int i = 0; i < 8; ++i) key[2 + i] = uint8_t(mantissa >> (56 - 8 * i));
}

uint32_t AiffRateOfKey(const uint8_t* key) {
  // Keys are compared as bytes, with no floating-point conversion, so a rate even slightly off a
  // table entry gives 0. Ten bytes must be readable at key.
  for (uint32_t rate : kAiffRates) {
    uint8_t candidate[10];
    AiffRateKey(rate, candidate);
    if (memcmp(candidate, key, sizeof(candidate)) == 0) return rate;
  }
  return 0;
}

void SoundFileReader::Report(const char* line) const {
  if (reportErrors) printf("%s\n", line);
}

int64_t SoundFileReader::FindChunk(const uint8_t* bytes, size_t size, const char* identifier) {
  const size_t length = strlen(identifier);
  if (length == 0 || length > size) return -1;
  for (size_t at = 0; at + length <= size; ++at) {
    if (memcmp(bytes + at, identifier, length) == 0) return int64_t(at);
  }
  return -1;
}

bool SoundFileReader::Load(const char* path) {
  FILE* file = path ? fopen(path, "rb") : nullptr;
  if (!file) {
    if (reportErrors) printf("ERROR: File doesn't exist or otherwise can't load file\n%s\n", path ? path : "");
    return false;
  }
  std::vector<uint8_t> bytes;
  bool read = fseek(file, 0, SEEK_END) == 0;
  const long length = read ? ftell(file) : -1;
  read = read && length >= 0 && fseek(file, 0, SEEK_SET) == 0;
  try {
    if (read) bytes.resize(size_t(length));
  } catch (const std::bad_alloc&) {
    read = false;
  }
  // A short read counts as a failure. An empty file passes here and is turned away by Decode,
  // which finds no leading identifier.
  read = read && fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
  fclose(file);
  if (!read) {
    if (reportErrors) printf("ERROR: File doesn't exist or otherwise can't load file\n%s\n", path);
    return false;
  }
  return Decode(bytes.data(), bytes.size());
}

// fileType is set before the decoder runs, so it names the recognised container even when decoding
// then fails.
bool SoundFileReader::Decode(const uint8_t* bytes, size_t size) {
  const FileBytes file(bytes, size);
  if (file.StartsWith(0, "RIFF")) {
    fileType = kSoundFileWave;
    return DecodeWave(bytes, size);
  }
  if (file.StartsWith(0, "FORM")) {
    fileType = kSoundFileAiff;
    return DecodeAiff(bytes, size);
  }
  fileType = kSoundFileError;
  Report("Audio File Type: Error");
  return false;
}

bool SoundFileReader::DecodeWave(const uint8_t* bytes, size_t size) {
  const FileBytes file(bytes, size);
  // Both positions are those of the identifiers, so a chunk's size lies at +4 and its contents
  // start at +8. The last format field read ends at +24, hence the 24 bytes asked for.
  const int64_t data = FindChunk(bytes, size, "data");
  const int64_t format = FindChunk(bytes, size, "fmt");
  if (data < 0 || format < 0 || !file.StartsWith(0, "RIFF") || !file.StartsWith(8, "WAVE") ||
      !file.Has(format, 24) || !file.Has(data, 8)) {
    Report("ERROR: this doesn't seem to be a valid .WAV file");
    return false;
  }
  const uint32_t channels = file.Le16(format + 10);
  const uint32_t rate = file.Le32(format + 12);
  // Two channels at 48000 Hz and 16 bits must state 192000 bytes per second and a block of 4
  // bytes. The check forms the product in 64 bits, so a huge rate cannot wrap round to a match.
  const uint32_t byteRate = file.Le32(format + 16);
  const uint32_t blockAlign = file.Le16(format + 20);
  const uint32_t bits = file.Le16(format + 22);
  if (channels != 1 && channels != 2) {
    Report("ERROR: this WAV file seems to be neither mono nor stereo (perhaps multi-track, or corrupted?)");
    return false;
  }
  // A rate of 0 would make every later division by the rate fail.
  if (rate == 0 || byteRate != uint64_t(channels) * rate * bits / 8 || blockAlign != channels * (bits / 8)) {
    Report("ERROR: the header data in this WAV file seems to be inconsistent");
    return false;
  }
  if (!IsSupportedDepth(bits)) {
    Report(kDepthError);
    return false;
  }
  const uint32_t dataBytes = file.Le32(data + 4);
  LogPrint(LOG_NOTICE, LogTimer(), kTag, "Chunk %d", int(dataBytes));
  const int sampleBytes = int(bits / 8);
  // Frames the chunk claims, cut to the frames whose bytes the file holds.
  uint64_t frames = dataBytes / blockAlign;
  // The earlier test for 8 bytes at data keeps this from going below zero. If the chunk claims 400
  // bytes in 4-byte frames but 100 remain, 25 frames are read, so the file size also bounds the
  // memory taken.
  const uint64_t present = (file.Size() - uint64_t(data) - 8) / blockAlign;
  if (frames > present) frames = present;
  if (!FillChannels(&samples, int(channels), frames, file.At(data + 8), blockAlign, sampleBytes, WaveSample)) {
    Report(kMemoryError);
    return false;
  }
  sampleRate = rate;
  bitsPerSample = int32_t(bits);
  return true;
}

bool SoundFileReader::DecodeAiff(const uint8_t* bytes, size_t size) {
  const FileBytes file(bytes, size);
  const int64_t common = FindChunk(bytes, size, "COMM");
  const int64_t sound = FindChunk(bytes, size, "SSND");
  if (common < 0 || sound < 0 || !file.StartsWith(0, "FORM") || !file.StartsWith(8, "AIFF") ||
      !file.Has(common, 26) || !file.Has(sound, 16)) {
    Report("ERROR: this doesn't seem to be a valid AIFF file");
    return false;
  }
  const uint32_t channels = file.Be16(common + 8);
  const uint64_t frames = file.Be32(common + 10);
  const uint32_t bits = file.Be16(common + 14);
  sampleRate = AiffRateOfKey(file.At(common + 16));
  if (sampleRate == 0) {
    Report("ERROR: this AIFF file has an unsupported sample rate");
    return false;
  }
  if (channels != 1 && channels != 2) {
    Report("ERROR: this AIFF file seems to be neither mono nor stereo (perhaps multi-track, or corrupted?)");
    return false;
  }
  if (!IsSupportedDepth(bits)) {
    Report(kDepthError);
    return false;
  }
  const uint64_t chunkBytes = file.Be32(sound + 4);
  const uint64_t first = uint64_t(sound) + 16 + file.Be32(sound + 8);
  const uint64_t sampleBytes = bits / 8;
  // The chunk size counts 8 bytes of offset and block-size fields besides the samples: 1000 stereo
  // frames of 16 bits need 4008. Equality is tested first, so chunkBytes - 8 cannot wrap, and
  // first is compared with the size before being subtracted from it. A file shorter than it claims
  // is refused here, where DecodeWave would cut it.
  if (chunkBytes != sampleBytes * channels * frames + 8 || first > file.Size() ||
      file.Size() - first < chunkBytes - 8) {
    Report("ERROR: the metadatafor this file doesn't seem right");
    return false;
  }
  if (!FillChannels(&samples, int(channels), frames, file.At(int64_t(first)), sampleBytes * channels,
                    int(sampleBytes), AiffSample)) {
    Report(kMemoryError);
    return false;
  }
  bitsPerSample = int32_t(bits);
  return true;
}
