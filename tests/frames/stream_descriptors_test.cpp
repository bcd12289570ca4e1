/*
 * Checks the byte formats of the stream descriptors and the lookup tables for packet types and
 * platforms. The descriptor tests pack a struct, compare the result with bytes written out by hand
 * and unpack it again, so that a change made alike to writer and reader still shows. Hd422 is the
 * starting picture that the video tests alter, and PackVideo and UnpackVideo also check the
 * returned length. One test feeds truncated and random input to the four readers, and the table
 * tests pin names and slice layouts.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "frames/PacketTypes.h"
#include "frames/StreamDescriptors.h"

namespace {

using Bytes = std::vector<uint8_t>;

VideoFrameFormat Hd422() {
  VideoFrameFormat format;
  format.width = 1920;
  format.height = 1080;
  format.sampling = 1;
  format.bits = 10;
  format.rate = 50000;
  format.colorimetry = 1;
  format.range = 1;
  format.transfer = 0;
  return format;
}

// VideoFormatEquals ignores alpha, so it is compared separately here; otherwise a reader that left
// a stray alpha value would pass.
bool SameFormat(const VideoFrameFormat& a, const VideoFrameFormat& b) {
  return VideoFormatEquals(a, b) && a.alpha == b.alpha;
}

Bytes PackVideo(const VideoFrameFormat& format) {
  Bytes out(kVideoFormatDescSize);
  EXPECT_EQ(PackVideoFormatDesc(format, out.data()), kVideoFormatDescSize);
  return out;
}

VideoFrameFormat UnpackVideo(const Bytes& bytes) {
  VideoFrameFormat format;
  EXPECT_EQ(UnpackVideoFormatDesc(bytes.data(), bytes.size(), &format), kVideoFormatDescSize);
  return format;
}

// Bytes 4 to 7 as a little-endian word: the rate in the low 20 bits, bits - 1 in the next four,
// the low 3D bit at bit 25, then sampling, model and two bits of range from bit 26 up. Hd422 gives
// 0x4490C350, where 0xC350 is 50000, 9 means 10 bits and 0x44 is sampling 1 with range 1. The cast
// keeps the shift by 24 out of the sign bit of int.
uint32_t Word(const Bytes& bytes) { return bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t(bytes[7]) << 24; }
// Bytes 8 and 9: colorimetry in the low four bits, transfer in the next four, the extension flag
// at bit 8, the upper 3D bits from bit 9 and the third range bit at bit 11.
uint32_t LastWord(const Bytes& bytes) { return bytes[8] | bytes[9] << 8; }

TEST(VideoFormatDesc, PacksTheKnownBytesAndUnpacksThemBack) {
  VideoFrameFormat format = Hd422();
  format.alpha = 1;  // not carried
  const Bytes bytes = PackVideo(format);
  // Width and height are stored less one, low byte first: 1920 becomes 0x077F and 1080 becomes
  // 0x0437.
  EXPECT_EQ(bytes, (Bytes{0x7F, 0x07, 0x37, 0x04, 0x50, 0xC3, 0x90, 0x44, 0x01, 0x00}));
  format.alpha = 0;
  EXPECT_TRUE(SameFormat(UnpackVideo(bytes), format));
}

TEST(VideoFormatDesc, EveryFieldValueSurvivesTheRoundTrip) {
  std::vector<VideoFrameFormat> formats;
  VideoFrameFormat format = Hd422();
  format.range = -1;
  format.transfer = -1;
  formats.push_back(format);
  // Pushes the limits: 65536 is stored as 0xFFFF, height 1 as 0, 16 bits as 15 in four bits, and
  // 0xFFFFF fills the 20 bits of the rate. Range and transfer are still -1 from the first format.
  format.width = 65536;
  format.height = 1;
  format.rate = 0xFFFFF;
  format.bits = 16;
  format.interlaced = 1;
  formats.push_back(format);
  for (int mode3d = 0; mode3d < 8; ++mode3d) {
    VideoFrameFormat f = Hd422();
    f.mode3d = mode3d;
    formats.push_back(f);
  }
  for (int colorimetry = 0; colorimetry < 10; ++colorimetry) {
    for (int transfer = -1; transfer <= 6; ++transfer) {
      VideoFrameFormat f = Hd422();
      f.colorimetry = colorimetry;
      f.transfer = transfer;
      // Range and sampling follow from transfer, so they vary without more loops: transfer -1, 0,
      // 1 gives range 1, -1, 0 and sampling 0, 1, 2. Adding 3 keeps the left side of % from going
      // negative.
      f.range = (transfer + 3) % 3 - 1;
      f.sampling = (transfer + 1) % 3;
      f.model = colorimetry % 2;
      formats.push_back(f);
    }
  }
  for (const VideoFrameFormat& f : formats) {
    EXPECT_TRUE(SameFormat(UnpackVideo(PackVideo(f)), f)) << VideoFormatText(f);
  }
}

TEST(VideoFormatDesc, ThreeDModesSplitBetweenTheWords) {
  VideoFrameFormat format = Hd422();
  const Bytes plain = PackVideo(format);
  format.mode3d = 1;
  const Bytes stereo = PackVideo(format);
  // XOR leaves only the bits that changed. The lowest bit of the mode sits in the first word and
  // the upper ones in the last, so mode 2, binary 010, touches only the last word.
  EXPECT_EQ(Word(stereo) ^ Word(plain), 1u << 25);
  EXPECT_EQ(LastWord(stereo), LastWord(plain));
  format.mode3d = 2;
  const Bytes vr = PackVideo(format);
  EXPECT_EQ(Word(vr), Word(plain));
  EXPECT_EQ(LastWord(vr) ^ LastWord(plain), 1u << 9);
  // Range -1 sets all three of its bits, transfer -1 all four.
  format = Hd422();
  format.range = -1;
  format.transfer = -1;
  const Bytes unknown = PackVideo(format);
  EXPECT_EQ(Word(unknown) >> 30, 3u);
  EXPECT_EQ(LastWord(unknown) & 0x8F0, 0x8F0u);
}

TEST(VideoFormatDesc, OutOfRangeCodesAreClampedAndTheExtensionTakesTwelveBytes) {
  Bytes bytes = PackVideo(Hd422());
  bytes[7] |= 0xFC;  // sampling 3, model 3, range bits 3
  bytes[8] = 0xEF;   // colorimetry 15, transfer 14
  VideoFrameFormat format = UnpackVideo(bytes);
  // The reader takes sampling 3 down to 2, whereas ClampSamplingCode(3) gives 0, so the two are
  // not interchangeable. Range bits 3 match none of the codes and end as -1, unknown.
  EXPECT_EQ(format.sampling, 2);
  EXPECT_EQ(format.model, 1);
  EXPECT_EQ(format.range, -1);
  EXPECT_EQ(format.colorimetry, 0);
  EXPECT_EQ(format.transfer, -1);

  bytes = PackVideo(Hd422());
  bytes[9] |= 1;  // extension bit
  VideoFrameFormat untouched;
  untouched.width = 77;
  // With the extension flag set, ten bytes are too few: the reader answers 0 and must leave the
  // output alone, which the 77 shows. With two more bytes it consumes twelve, and the values of
  // those two change no field.
  EXPECT_EQ(UnpackVideoFormatDesc(bytes.data(), bytes.size(), &untouched), 0);
  EXPECT_EQ(untouched.width, 77u);
  bytes.push_back(0xAA);
  bytes.push_back(0xBB);
  VideoFrameFormat read;
  EXPECT_EQ(UnpackVideoFormatDesc(bytes.data(), bytes.size(), &read), kVideoFormatDescExtendedSize);
  EXPECT_TRUE(SameFormat(read, Hd422()));
}

TEST(AudioFormatDesc, PacksTheKnownBytesAndUnpacksThemBack) {
  AudioFormat aac;
  aac.rate = 48000;
  aac.channels = 2;
  aac.bits = 16;
  uint8_t out[2] = {};
  ASSERT_EQ(PackAudioFormatDesc(aac, out), 2);
  // The low four bits hold a code for the rate, 6 for 48000 here and 5 for 44100 below. The second
  // byte holds channels - 1.
  EXPECT_EQ(out[0], 0x06);
  EXPECT_EQ(out[1], 0x01);

  AudioFormat pcm;
  pcm.rate = 44100;
  pcm.channels = 6;
  pcm.bits = 24;
  pcm.codec = 3;
  pcm.flag = 1;
  ASSERT_EQ(PackAudioFormatDesc(pcm, out), 2);
  EXPECT_EQ(out[0], 0xB5);
  EXPECT_EQ(out[1], 0x05);
  AudioFormat read;
  ASSERT_EQ(UnpackAudioFormatDesc(out, 2, &read), 2);
  EXPECT_EQ(read.rate, 44100u);
  EXPECT_EQ(read.channels, 6);
  // The sample depth does not survive: 24 was packed and 16 comes back.
  EXPECT_EQ(read.bits, 16);
  EXPECT_EQ(read.codec, 3);
  EXPECT_EQ(read.flag, 1);

  // Rate code 9 has no rate and reads as 0, yet both bytes are consumed. Of the 0xFF only six bits
  // count: 63 + 1 = 64 channels.
  const uint8_t classNine[2] = {0x09, 0xFF};
  ASSERT_EQ(UnpackAudioFormatDesc(classNine, 2, &read), 2);
  EXPECT_EQ(read.rate, 0u);
  EXPECT_EQ(read.channels, 64);
}

TEST(AudioFormatDesc, NoRateOrNoChannelsWritesNothing) {
  uint8_t out[2] = {0xAA, 0xAA};
  AudioFormat format;
  format.rate = 48000;
  EXPECT_EQ(PackAudioFormatDesc(format, out), 0);
  format.rate = 0;
  format.channels = 2;
  EXPECT_EQ(PackAudioFormatDesc(format, out), 0);
  EXPECT_EQ(out[0], 0xAA);
  EXPECT_EQ(out[1], 0xAA);
}

TEST(TaggedVarint, PacksCodeThenVarintAndUnpacksBack) {
  struct Case {
    uint64_t value;
    Bytes bytes;
  };
  // 8 and 240 fit into one byte. 300 becomes 0xF1 and 0x3C, where 0x3C is the 60 left above 240,
  // and the largest value takes 0xFF plus eight bytes, ten in all with the code in front.
  const Case cases[] = {
      {8, {0x11, 0x08}},
      {300, {0x11, 0xF1, 0x3C}},
      {240, {0x11, 0xF0}},
      {UINT64_MAX, {0x11, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    uint8_t out[kTaggedVarintMaxSize];
    const int length = PackTaggedVarint(TaggedVarint{c.value, 0x11}, out);
    EXPECT_EQ(Bytes(out, out + length), c.bytes);
    TaggedVarint read;
    EXPECT_EQ(UnpackTaggedVarint(&read, c.bytes.data(), c.bytes.size()), int(c.bytes.size()));
    EXPECT_EQ(read.code, 0x11);
    EXPECT_EQ(read.value, c.value);
  }
}

TEST(PlainDesc8, CopiesItsFieldsLittleEndian) {
  const PlainDesc8 descriptor{0x1234, 0x56, 0x78, 0x9ABCDEF0};
  uint8_t out[kPlainDesc8Size];
  ASSERT_EQ(PackPlainDesc8(descriptor, out), 8);
  EXPECT_EQ(Bytes(out, out + 8), (Bytes{0x34, 0x12, 0x56, 0x78, 0xF0, 0xDE, 0xBC, 0x9A}));
  PlainDesc8 read;
  ASSERT_EQ(UnpackPlainDesc8(&read, out, 8), 8);
  EXPECT_EQ(read.word16, 0x1234);
  EXPECT_EQ(read.byte0, 0x56);
  EXPECT_EQ(read.byte1, 0x78);
  EXPECT_EQ(read.word32, 0x9ABCDEF0u);
}

// Each reader, fed every shorter prefix of a whole item in a block of exactly that size (so
// that AddressSanitizer sees any read past it), answers 0; random blocks give 0 or a whole item.
TEST(DescriptorReaders, ShortAndRandomInputsGiveZeroOrAWholeItem) {
  // With the extension flag set the item is twelve bytes long, so its prefixes of ten and eleven
  // bytes must be refused, although a plain descriptor would be complete at ten.
  Bytes extended = PackVideo(Hd422());
  extended[9] |= 1;
  extended.resize(12);
  const Bytes items[] = {PackVideo(Hd422()), extended, {0xB5, 0x05}, {0x11, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8},
                         {1, 2, 3, 4, 5, 6, 7, 8}};
  const auto readAll = [](const Bytes& input) {
    auto* block = new uint8_t[input.size()];
    if (!input.empty()) std::memcpy(block, input.data(), input.size());
    VideoFrameFormat video;
    AudioFormat audio;
    TaggedVarint tagged;
    PlainDesc8 plain;
    const int results[] = {UnpackVideoFormatDesc(block, input.size(), &video),
                           UnpackAudioFormatDesc(block, input.size(), &audio),
                           UnpackTaggedVarint(&tagged, block, input.size()),
                           UnpackPlainDesc8(&plain, block, input.size())};
    delete[] block;
    // A negative result would turn into a huge size_t and fail here as well.
    for (int result : results) EXPECT_LE(size_t(result), input.size());
    EXPECT_TRUE(results[0] == 0 || results[0] == 10 || results[0] == 12);
    if (results[0]) {
      EXPECT_TRUE(SameFormat(UnpackVideo(PackVideo(video)), video));
      EXPECT_LE(video.sampling, 2);
      EXPECT_TRUE(video.range >= -1 && video.range <= 1);
      EXPECT_TRUE(video.transfer >= -1 && video.transfer <= 6);
    }
    return results[0] + results[1] + results[2] + results[3];
  };
  for (const Bytes& item : items) {
    EXPECT_GT(readAll(item), 0);
    for (size_t length = 0; length < item.size(); ++length) {
      const Bytes prefix(item.begin(), item.begin() + long(length));
      VideoFrameFormat video;
      video.width = 5;
      AudioFormat audio;
      TaggedVarint tagged;
      PlainDesc8 plain;
      // Picks the reader the item was built for, by size and then by first byte. Both are taken
      // from the item, since the prefix may be empty.
      if (item.size() == 8) {
        EXPECT_EQ(UnpackPlainDesc8(&plain, prefix.data(), length), 0);
      } else if (item[0] == 0x11) {
        EXPECT_EQ(UnpackTaggedVarint(&tagged, prefix.data(), length), 0);
      } else if (item[0] == 0x7F) {
        EXPECT_EQ(UnpackVideoFormatDesc(prefix.data(), length, &video), 0);
      } else {
        EXPECT_EQ(UnpackAudioFormatDesc(prefix.data(), length, &audio), 0);
      }
      EXPECT_EQ(video.width, 5u);
      EXPECT_EQ(tagged.value, 0u);
      readAll(prefix);
    }
  }
  // The fixed seed makes a failure repeatable. Lengths run from 0 to 13, one past the longest
  // item.
  std::mt19937 random(17);
  for (int i = 0; i < 2000; ++i) {
    Bytes input(random() % 14);
    for (uint8_t& byte : input) byte = uint8_t(random());
    readAll(input);
  }
}

TEST(PacketTypes, NamesOfTheTable) {
  struct Case {
    uint32_t type;
    const char* name;
  };
  // The last case shows that the name depends on the low byte: 256 + 51 is named like 51. Types 76
  // and 77 share one name, so a name does not always identify the slice.
  const Case cases[] = {
      {0, "zlv-test"},    {12, "f-fex-e"},    {13, "unknown"},    {36, "anc-pack"},   {50, "v-420"},
      {52, "v-444"},      {53, "unknown"},    {64, "v-s40-420"},  {67, "v-s43-420"},  {70, "v-s42-422"},
      {72, "v-s20-420"},  {75, "v-s21-422"},  {76, "v-s20-444"},  {77, "v-s20-444"},  {80, "v-s80-420"},
      {95, "v-s87-422"},  {96, "v-s40-444"},  {99, "v-s43-444"},  {100, "v-s80-444"}, {107, "v-s87-444"},
      {108, "unknown"},   {163, "unknown"},   {180, "a-pcm48"},   {236, "v-encr"},    {244, "zarp-back"},
      {255, "info-data"}, {256 + 51, "v-422"},
  };
  for (const Case& c : cases) EXPECT_STREQ(PacketTypeName(c.type), c.name) << c.type;
}

TEST(PacketTypes, VideoLayouts) {
  struct Case {
    uint32_t type;
    int sampling, slices, index;
  };
  const Case cases[] = {{50, 0, 1, 0}, {52, 2, 1, 0}, {66, 0, 4, 2}, {71, 1, 4, 3}, {73, 0, 2, 1}, {74, 1, 2, 0},
                        {77, 2, 2, 1}, {87, 0, 8, 7}, {88, 1, 8, 0}, {98, 2, 4, 2}, {107, 2, 8, 7}};
  for (const Case& c : cases) {
    int sampling = -1, slices = -1, index = -1;
    EXPECT_TRUE(VideoPacketTypeLayout(c.type, &sampling, &slices, &index)) << c.type;
    EXPECT_EQ(sampling, c.sampling) << c.type;
    EXPECT_EQ(slices, c.slices) << c.type;
    EXPECT_EQ(index, c.index) << c.type;
  }
  // Unlike PacketTypeName, this lookup does not reduce the type to its low byte, so 256 + 50 is
  // refused. The outputs start at -1 to show that a refusal sets them to 0.
  for (uint32_t type : {0u, 53u, 63u, 78u, 79u, 108u, 256u + 50u}) {
    int sampling = -1, slices = -1, index = -1;
    EXPECT_FALSE(VideoPacketTypeLayout(type, &sampling, &slices, &index)) << type;
    EXPECT_EQ(sampling, 0);
    EXPECT_EQ(slices, 0);
    EXPECT_EQ(index, 0);
  }
  EXPECT_TRUE(VideoPacketTypeLayout(80, nullptr, nullptr, nullptr));
}

TEST(PacketTypes, PlatformNames) {
  EXPECT_STREQ(PlatformName(1), "WIN32");
  EXPECT_STREQ(PlatformName(3), "MACOS");
  EXPECT_STREQ(PlatformName(7), "ANDROID");
  EXPECT_STREQ(PlatformName(8), "LINUX");
  EXPECT_STREQ(PlatformName(0), "UNKNOWN");
  EXPECT_STREQ(PlatformName(4), "UNKNOWN");
  EXPECT_STREQ(PlatformName(9), "UNKNOWN");
  EXPECT_STREQ(PlatformName(0x108), "LINUX");
}

}  // namespace
