/*
 * Checks the texts, names, clamps and comparisons offered for VideoFrameFormat. Small builders set
 * the few fields a case needs, and the text tests compare whole strings, since blanks and digits
 * are part of the format. Some texts are written into the caller's buffer within a given size;
 * others come back in a per-thread buffer, whose content lasts only until the next call of the
 * family on that thread. The remaining tests pin what happens to codes outside their range and
 * which fields each comparison looks at.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "frames/VideoFormat.h"

namespace {

VideoFrameFormat RatedFormat(uint32_t width, uint32_t height, int rate, bool interlaced = false) {
  VideoFrameFormat format;
  format.width = width;
  format.height = height;
  format.rate = rate;
  format.interlaced = interlaced ? 1 : 0;
  return format;
}

VideoFrameFormat With3d(VideoFrameFormat format, int mode3d) {
  format.mode3d = mode3d;
  return format;
}

VideoFrameFormat Rgb(VideoFrameFormat format) {
  format.model = 1;
  return format;
}

std::string ModeText(const VideoFrameFormat& format) {
  char text[128];
  // The filler makes a missing terminator visible: the string would run on into the x characters.
  std::memset(text, 'x', sizeof text);
  VideoFormatModeText(text, sizeof text, format);
  return text;
}

TEST(VideoFormatTexts, ModeTextsNameSizesScansAndRates) {
  struct Case {
    VideoFrameFormat format;
    const char* text;
  };
  // Rates count thousandths of a frame per second. An interlaced 25000 shows its field rate, i50,
  // while 23976 and 24000 marked interlaced show as psf with the frame rate; 24010 misses that
  // case and becomes 48.02 fields. Hundredths are rounded, 23976 to 23.98, and left out when zero.
  const Case cases[] = {
      {RatedFormat(1920, 1080, 50000), "1080p50"},
      {RatedFormat(1920, 1080, 25000, true), "1080i50"},
      {RatedFormat(1920, 1080, 23976, true), "1080psf23.98"},
      {RatedFormat(3840, 2160, 59940), "4KUHD59.94"},
      {RatedFormat(4096, 2160, 24000, true), "4KDCIpsf24"},
      {RatedFormat(2048, 1080, 24000), "2Kp24"},
      {RatedFormat(1280, 720, 59940), "720p59.94"},
      {RatedFormat(7680, 4320, 50000), "8KUHD50"},
      {RatedFormat(8192, 4320, 60000), "8KDCI60"},
      {RatedFormat(1024, 768, 60000), "1024x768p60"},
      {RatedFormat(1024, 768, 0), "1024x768p0"},
      {With3d(RatedFormat(720, 486, 29970, true), 1), "NTSC-480i-3D"},
      {RatedFormat(720, 480, 29970), "480p29.97"},
      {RatedFormat(720, 487, 30000), "480p30"},
      {RatedFormat(720, 576, 25000, true), "PAL-576i"},
      {RatedFormat(720, 576, 25000), "576p50"},
      {Rgb(RatedFormat(1280, 720, 50000)), "720p50 RGB"},
      {With3d(RatedFormat(1920, 1080, 24000), 2), "1080p24-VR"},
      // Two digits of hundredths: 25.05 is not 25.5, 48.02 not 48.2.
      {RatedFormat(640, 480, 25050), "640x480p25.05"},
      {RatedFormat(640, 480, 24000, true), "640x480psf24"},
      {RatedFormat(640, 480, 24010, true), "640x480i48.02"},
      {RatedFormat(1920, 1080, 12500), "1080p12.50"},
      // 483 lines is standard definition but has no name of its own.
      {RatedFormat(720, 483, 29970, true), "720x483i59.94"},
  };
  for (const Case& c : cases) EXPECT_EQ(ModeText(c.format), c.text);
}

TEST(VideoFormatTexts, ShortAndFullTextsSpellTheEncoding) {
  VideoFrameFormat format = RatedFormat(1920, 1080, 25000, true);
  format.sampling = 1;
  format.bits = 10;
  format.transfer = 0;
  EXPECT_STREQ(VideoFormatShortText(format), "1920x1080i50 4:2:2 YCC 10b SDR");

  format = RatedFormat(1920, 1080, 50000);
  format.sampling = 1;
  format.bits = 10;
  format.colorimetry = 1;
  format.range = 1;
  format.transfer = 0;
  EXPECT_STREQ(VideoFormatText(format), "1920x1080p50 4:2:2 YCC Rec.709 10b NARR SDR");
  format.rate = 24000;
  format.mode3d = 1;
  EXPECT_STREQ(VideoFormatText(format), "1920x1080p24-3D 4:2:2 YCC Rec.709 10b NARR SDR");
  EXPECT_STREQ(VideoFormatShortText(format), "1920x1080p24 4:2:2 YCC 10b SDR 3D");
  format.mode3d = 5;
  format.range = -1;
  format.transfer = -1;
  // RangeName(-1) ends in a blank, hence the two blanks before UNKN. The full text puts the 3D
  // mode right after the rate, while the short one puts it last and leaves out colorimetry and
  // range.
  EXPECT_STREQ(VideoFormatText(format), "1920x1080p24-VR 4:2:2 YCC Rec.709 10b N/A  UNKN");
  EXPECT_STREQ(VideoFormatShortText(format), "1920x1080p24 4:2:2 YCC 10b UNKN VR");
  // Short and full texts always write the "p".
  EXPECT_STREQ(VideoFormatShortText(RatedFormat(3840, 2160, 50000)), "3840x2160p50 4:2:0 YCC 8b UNKN");
}

TEST(VideoFormatTexts, BoundedFormsCutAndTerminateWithinTheirSize) {
  const VideoFrameFormat format = Rgb(With3d(RatedFormat(3840, 2160, 59940), 1));
  char full[64];
  VideoFormatModeText(full, sizeof full, format);
  ASSERT_STREQ(full, "4KUHD59.94-3D RGB");
  char fullText[96];
  format.FullText(fullText, sizeof fullText);
  ASSERT_STREQ(fullText, "3840x2160p59.94-3D 4:2:0 RGB Unknown 8b N/A  UNKN");
  // Tries each size from 1, room for the terminator alone, to 18, which holds the whole
  // 17-character mode text. The size counts the terminator, so size - 1 characters must arrive and
  // the filler at text[size] must survive. The full text has 49 characters and is cut at each of
  // these sizes.
  for (size_t size = 1; size <= std::strlen(full) + 1; ++size) {
    char text[64];
    std::memset(text, '#', sizeof text);
    VideoFormatModeText(text, size, format);
    EXPECT_EQ(std::string(text), std::string(full).substr(0, size - 1)) << size;
    EXPECT_EQ(text[size], '#') << size;

    std::memset(text, '#', sizeof text);
    format.FullText(text, size);
    EXPECT_EQ(std::string(text), std::string(fullText).substr(0, size - 1)) << size;
    EXPECT_EQ(text[size], '#') << size;
  }
  char untouched = '#';
  // Size 0 leaves no room even for a terminator, so nothing may be written.
  VideoFormatModeText(&untouched, 0, format);
  VideoFormatShortTextBuf(&untouched, 0, format);
  VideoFormatSizeTextBuf(&untouched, 0, format);
  EXPECT_EQ(untouched, '#');
}

TEST(VideoFormatTexts, SizeAndPairTexts) {
  EXPECT_STREQ(VideoFormatSizeText(RatedFormat(1918, 1080, 0)), "1918x1080");
  // The low half is printed first, and both halves as signed 32-bit numbers.
  EXPECT_STREQ(IntPairText(uint64_t(1080) << 32 | 1920), "1920:1080");
  EXPECT_STREQ(IntPairText(uint64_t(0xFFFFFFFF) << 32 | 7), "7:-1");
}

TEST(VideoFormatTexts, PerThreadBuffersAreNotShared) {
  const char* mine = VideoFormatModeTextStatic(RatedFormat(1920, 1080, 50000));
  std::string theirs;
  const char* theirBuffer = nullptr;
  std::thread other([&] {
    theirBuffer = VideoFormatModeTextStatic(RatedFormat(1280, 720, 60000));
    // Copied while the other thread still runs, because its buffer ends with it; after the join
    // only the address is compared.
    theirs = theirBuffer;
  });
  other.join();
  EXPECT_NE(mine, theirBuffer);
  // Must come before the last check, whose call writes another text into the same buffer.
  EXPECT_STREQ(mine, "1080p50");
  EXPECT_EQ(theirs, "720p60");
  // One family shares one buffer on a thread.
  EXPECT_EQ(VideoFormatText(RatedFormat(1, 1, 0)), mine);
}

TEST(VideoFormatNames, EnumerationNamesAndClamps) {
  EXPECT_STREQ(ColorSamplingName(0), "4:2:0");
  EXPECT_STREQ(ColorSamplingName(2), "4:4:4");
  EXPECT_STREQ(ColorSamplingName(3), "UNKNOWN");
  EXPECT_STREQ(ColorimetryName(0), "Unknown");
  EXPECT_STREQ(ColorimetryName(5), "DCI P3 D65");
  EXPECT_STREQ(ColorimetryName(9), "Dolby IPT");
  EXPECT_STREQ(ColorimetryName(10), "N/A");
  EXPECT_STREQ(ColorimetryName(-1), "N/A");
  EXPECT_STREQ(ColorSpaceName(11), "Rec.2020 HGL");
  EXPECT_STREQ(ColorSpaceName(16), "UNDEFINED");
  EXPECT_STREQ(ColorSpaceName(17), "UNDEFINED");
  EXPECT_STREQ(ColorModelName(1), "RGB");
  EXPECT_STREQ(ColorModelName(2), "N/A");
  EXPECT_STREQ(RangeName(0), "FULL");
  EXPECT_STREQ(RangeName(1), "NARR");
  EXPECT_STREQ(RangeName(-1), "N/A ");
  EXPECT_STREQ(TransferName(6), "2.6");
  EXPECT_STREQ(TransferName(-1), "UNKN");
  EXPECT_STREQ(TransferName(7), "UNKN");

  EXPECT_EQ(ClampSamplingCode(2), 2);
  // Bad codes fall back to 0 for sampling and colorimetry, but to -1, unknown, for range and
  // transfer, where 0 is a real value.
  EXPECT_EQ(ClampSamplingCode(3), 0);
  EXPECT_EQ(ClampSamplingCode(-1), 0);
  EXPECT_EQ(ClampColorimetry(9), 9);
  EXPECT_EQ(ClampColorimetry(10), 0);
  EXPECT_EQ(ClampRange(-1), -1);
  EXPECT_EQ(ClampRange(2), -1);
  EXPECT_EQ(ClampRange(-2), -1);
  EXPECT_EQ(ClampTransfer(6), 6);
  EXPECT_EQ(ClampTransfer(7), -1);
  EXPECT_TRUE(IsNarrowRange(1));
  EXPECT_FALSE(IsNarrowRange(-1));
}

TEST(VideoFormatNames, ResolutionClasses) {
  struct Case {
    uint32_t width, lines;
    int resolutionClass;
  };
  // Class 8 takes the sizes that match no class; a few lines more, as in 1920x1088, are enough.
  // 720x483 is in class 0 although its mode text has no name.
  const Case cases[] = {{720, 480, 0},   {720, 483, 0},   {720, 576, 0},   {1280, 720, 1},
                        {1920, 1080, 2}, {1920, 1088, 8}, {2048, 1080, 3}, {3840, 2160, 4},
                        {4096, 2160, 5}, {7680, 4320, 6}, {8192, 4320, 7}, {720, 481, 8}};
  for (const Case& c : cases) EXPECT_EQ(ResolutionClass(c.width, c.lines), c.resolutionClass) << c.width << "x" << c.lines;
}

TEST(VideoFormatComparison, EqualsIgnoresAlphaAndSameEncodingIgnoresSizeAndRate) {
  VideoFrameFormat a = RatedFormat(1920, 1080, 50000);
  VideoFrameFormat b = a;
  b.alpha = 1;
  EXPECT_TRUE(VideoFormatEquals(a, b));
  b.rate = 25000;
  b.width = 1280;
  EXPECT_FALSE(VideoFormatEquals(a, b));
  EXPECT_TRUE(VideoFormatSameEncoding(a, b));

  // Each encoding field alone makes both comparisons differ.
  void (*changes[])(VideoFrameFormat&) = {
      [](VideoFrameFormat& f) { f.interlaced = 1; }, [](VideoFrameFormat& f) { f.mode3d = 1; },
      [](VideoFrameFormat& f) { f.bits = 10; },      [](VideoFrameFormat& f) { f.sampling = 2; },
      [](VideoFrameFormat& f) { f.model = 1; },      [](VideoFrameFormat& f) { f.colorimetry = 3; },
      [](VideoFrameFormat& f) { f.range = 0; },      [](VideoFrameFormat& f) { f.transfer = 2; },
  };
  // Each changed value must differ from the one in a, which has the defaults; a change to the same
  // value would leave the formats equal and fail both checks.
  for (auto change : changes) {
    VideoFrameFormat c = a;
    change(c);
    EXPECT_FALSE(VideoFormatEquals(a, c));
    EXPECT_FALSE(VideoFormatSameEncoding(a, c));
  }
  VideoFrameFormat taller = a;
  taller.height = 1088;
  EXPECT_FALSE(VideoFormatEquals(a, taller));
}

}  // namespace
