/*
 * Builds WAVE and AIFF files in memory, sound or damaged in one chosen way, and checks what
 * SoundFileReader makes of them. A spec is changed, turned into bytes by WaveBytes or AiffBytes,
 * and passed through Decode, which keeps the reader's result together with the text it printed.
 * Good files are judged by the 16-bit samples per channel, refused ones by the exact error line.
 * Loading from disk and the chunk search are tested on the reader directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SoundFiles.h"
#include "capture/filesource/SoundFileReader.h"
#include "common/TempDir.h"

namespace {

struct Decoded {
  bool ok = false;
  std::string output;  // what the reader wrote to standard output
  SoundFileReader reader;
};

// The reader reports errors on standard output, so the capture has to surround the call. It is
// ended before returning because googletest allows one stdout capture at a time.
void Decode(const std::string& bytes, Decoded* decoded) {
  testing::internal::CaptureStdout();
  decoded->ok = decoded->reader.Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  decoded->output = testing::internal::GetCapturedStdout();
}

std::vector<int16_t> Channel(const SoundFileReader& reader, int c) { return reader.samples[size_t(c)]; }

TEST(SoundFileReader, WaveSamplesOfEveryDepthBecomeFullScale) {
  struct Case {
    int bits;
    std::vector<int32_t> stored;  // mono
    std::vector<int16_t> expected;
  };
  // Eight-bit WAVE samples are unsigned around 128, so 255 becomes (255 - 128) * 256 = 32512 and 0
  // becomes -32768. Of 24 bits the upper 16 are kept: 0x123456 gives 0x1234.
  const Case cases[] = {
      {16, {0x1234, 0xFFFF, 0x8000}, {0x1234, -1, -32768}},
      {8, {0, 128, 255}, {-32768, 0, 32512}},
      {24, {0x123456, 0xFFFFFF, 0x800000}, {0x1234, -1, -32768}},
  };
  for (const Case& test : cases) {
    WaveSpec spec;
    spec.channels = 1;
    spec.bits = test.bits;
    spec.samples = test.stored;
    Decoded decoded;
    Decode(WaveBytes(spec), &decoded);
    ASSERT_TRUE(decoded.ok) << test.bits << " bits: " << decoded.output;
    EXPECT_EQ(decoded.reader.fileType, kSoundFileWave);
    EXPECT_EQ(decoded.reader.bitsPerSample, test.bits);
    EXPECT_EQ(Channel(decoded.reader, 0), test.expected) << test.bits << " bits";
  }
}

TEST(SoundFileReader, AiffSamplesOfEveryDepthBecomeFullScale) {
  struct Case {
    int bits;
    std::vector<int32_t> stored;
    std::vector<int16_t> expected;
  };
  // Unlike in WAVE, 8-bit AIFF samples are signed: the byte 0x80 is -32768 here, where a WAVE file
  // means silence by it.
  const Case cases[] = {
      {16, {0x1234, 0xFFFF}, {0x1234, -1}},
      {8, {0x7F, 0x80}, {0x7F00, -32768}},
      {24, {0x123456, 0x800000}, {0x1234, -32768}},
  };
  for (const Case& test : cases) {
    AiffSpec spec;
    spec.channels = 1;
    spec.bits = test.bits;
    spec.samples = test.stored;
    Decoded decoded;
    Decode(AiffBytes(spec), &decoded);
    ASSERT_TRUE(decoded.ok) << test.bits << " bits: " << decoded.output;
    EXPECT_EQ(decoded.reader.fileType, kSoundFileAiff);
    EXPECT_EQ(decoded.reader.sampleRate, 44100u);
    EXPECT_EQ(Channel(decoded.reader, 0), test.expected) << test.bits << " bits";
  }
}

TEST(SoundFileReader, StereoFramesSplitIntoTheirChannels) {
  WaveSpec wave;
  wave.samples = {1, -1, 2, -2, 3, -3};
  Decoded decoded;
  Decode(WaveBytes(wave), &decoded);
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.reader.ChannelCount(), 2);
  EXPECT_EQ(Channel(decoded.reader, 0), (std::vector<int16_t>{1, 2, 3}));
  EXPECT_EQ(Channel(decoded.reader, 1), (std::vector<int16_t>{-1, -2, -3}));
  AiffSpec aiff;
  aiff.samples = {1, -1, 2, -2};
  // The offset in an AIFF sound chunk tells how many bytes lie before the first sample frame, so
  // the reader has to start that much later.
  aiff.dataOffset = 4;
  // The same reader decodes a second file here, so the new samples must replace the three WAVE
  // frames instead of joining them.
  Decode(AiffBytes(aiff), &decoded);
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(Channel(decoded.reader, 1), (std::vector<int16_t>{-1, -2}));
}

// AIFF stores its rate as an 80-bit float. For 44100 the highest set bit is bit 15, so the
// exponent is 0x3FFF + 15 = 0x400E, followed by the mantissa 0xAC44.
TEST(SoundFileReader, AiffRatesMatchTheirStoredKeysExactly) {
  uint8_t key[10];
  AiffRateKey(8000, key);
  EXPECT_EQ(std::vector<uint8_t>(key, key + 10), (std::vector<uint8_t>{0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0}));
  AiffRateKey(44100, key);
  EXPECT_EQ(std::vector<uint8_t>(key, key + 10), (std::vector<uint8_t>{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
  AiffSpec spec;
  spec.samples = {1, 2};
  Decoded accepted;
  Decode(AiffBytes(spec), &accepted);
  EXPECT_TRUE(accepted.ok);
  // Rates are matched exactly, not to the nearest known one: 44101 is refused although 44100 is
  // accepted, and the reader's rate stays 0.
  spec.rate = 44101;
  Decoded refused;
  Decode(AiffBytes(spec), &refused);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.output, "ERROR: this AIFF file has an unsupported sample rate\n");
  EXPECT_EQ(refused.reader.sampleRate, 0u);
}

// Each damaged file is refused with its line and no sample read.
TEST(SoundFileReader, DamagedHeadersAreRefusedWithTheirLine) {
  // Both helpers start from a valid file of four samples and apply one change, so a refusal can be
  // traced to that change.
  const auto wave = [](auto change) {
    WaveSpec spec;
    spec.samples = {1, 2, 3, 4};
    change(&spec);
    return WaveBytes(spec);
  };
  const auto aiff = [](auto change) {
    AiffSpec spec;
    spec.samples = {1, 2, 3, 4};
    change(&spec);
    return AiffBytes(spec);
  };
  const std::string inconsistent = "ERROR: the header data in this WAV file seems to be inconsistent\n";
  const std::string depth = "ERROR: this file has a bit depth that is not 8, 16 or 24 bits\n";
  // The output is compared byte for byte, so these strings must keep the reader's own spelling.
  const std::string metadata = "ERROR: the metadatafor this file doesn't seem right\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::string line;
  };
  // The undamaged file, for damage done to the bytes themselves: offset 11 is the last letter of
  // the WAVE mark, and a cut at 30 falls inside the format chunk, which runs from 12 to 36.
  const std::string full = wave([](WaveSpec*) {});
  // Related fields change together where a later check is the target. The 12-bit case adjusts byte
  // rate and alignment, so that the depth is refused and not the consistency. In AIFF, 20 chunk
  // bytes agree with 3 frames (8 + 3 * 4), leaving only the file's real length to contradict them.
  // The cut at 38 ends right after the common chunk (12 + 8 + 18).
  const Case cases[] = {
      {"byte rate one too many", wave([](WaveSpec* s) { s->byteRate = 192001; }), inconsistent},
      {"block alignment wrong", wave([](WaveSpec* s) { s->blockAlign = 2; }), inconsistent},
      {"rate 0", wave([](WaveSpec* s) { s->rate = 0; }), inconsistent},
      {"three channels", wave([](WaveSpec* s) { s->channels = 3; }),
       "ERROR: this WAV file seems to be neither mono nor stereo (perhaps multi-track, or corrupted?)\n"},
      {"12 bits", wave([](WaveSpec* s) { s->bits = 12, s->byteRate = 144000, s->blockAlign = 2; }), depth},
      {"no WAVE mark", full.substr(0, 11) + "X" + full.substr(12), "ERROR: this doesn't seem to be a valid .WAV file\n"},
      {"format chunk cut short", full.substr(0, 30), "ERROR: this doesn't seem to be a valid .WAV file\n"},
      {"neither RIFF nor FORM", "OggS" + full.substr(4), "Audio File Type: Error\n"},
      {"three bytes", "RIF", "Audio File Type: Error\n"},
      {"AIFF chunk size off", aiff([](AiffSpec* s) { s->chunkBytes = 17; }), metadata},
      {"AIFF frames beyond the file", aiff([](AiffSpec* s) { s->frames = 3, s->chunkBytes = 20; }), metadata},
      {"AIFF three channels", aiff([](AiffSpec* s) { s->channels = 3, s->samples = {1, 2, 3}; }),
       "ERROR: this AIFF file seems to be neither mono nor stereo (perhaps multi-track, or corrupted?)\n"},
      {"AIFF without SSND", aiff([](AiffSpec*) {}).substr(0, 38), "ERROR: this doesn't seem to be a valid AIFF file\n"},
  };
  for (const Case& test : cases) {
    Decoded decoded;
    Decode(test.bytes, &decoded);
    EXPECT_FALSE(decoded.ok) << test.name;
    EXPECT_EQ(decoded.output, test.line) << test.name;
  }
}

TEST(SoundFileReader, AWaveDataChunkIsCutToTheFramesTheFileHolds) {
  WaveSpec spec;
  spec.samples = {1, 2, 3, 4, 5};  // two whole stereo frames and half of a third
  // The header claims 1000 bytes but only 10 follow; at 4 bytes a frame that makes 2 frames, and
  // the fifth sample is dropped.
  spec.dataBytes = 1000;
  Decoded decoded;
  Decode(WaveBytes(spec), &decoded);
  ASSERT_TRUE(decoded.ok) << decoded.output;
  EXPECT_EQ(decoded.reader.FrameCount(), 2u);
  EXPECT_EQ(Channel(decoded.reader, 1), (std::vector<int16_t>{2, 4}));
}

TEST(SoundFileReader, LoadReadsAWholeFileAndReportsAMissingOne) {
  TempDir dir;
  ASSERT_TRUE(WriteWholeFile(dir.File("a.wav"), RampWave(2, 48000, 10)));
  SoundFileReader reader;
  EXPECT_TRUE(reader.Load(dir.File("a.wav").c_str()));
  EXPECT_EQ(reader.FrameCount(), 10u);
  EXPECT_EQ(reader.samples[1][9], 18);
  // The capture starts only now, so it holds nothing but the failed load's message, which ends
  // with the path on a line of its own.
  testing::internal::CaptureStdout();
  SoundFileReader missing;
  EXPECT_FALSE(missing.Load(dir.File("none.wav").c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR: File doesn't exist or otherwise can't load file\n" + dir.File("none.wav") + "\n");
}

// The search goes byte by byte and does not walk the chunk structure, so a name matches at any
// offset, even inside other data. It returns the offset of the name itself, or -1.
TEST(SoundFileReader, FindChunkFindsTheFirstOccurrenceAnywhere) {
  const std::string bytes = "xxdataRIFFdata";
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(SoundFileReader::FindChunk(data, bytes.size(), "data"), 2);
  EXPECT_EQ(SoundFileReader::FindChunk(data, bytes.size(), "RIFF"), 6);
  EXPECT_EQ(SoundFileReader::FindChunk(data, bytes.size(), "fmt"), -1);
  // Only the given size may be searched: the first three bytes hold just the start of the name, so
  // it is not found.
  EXPECT_EQ(SoundFileReader::FindChunk(data, 3, "data"), -1);
}

}  // namespace
