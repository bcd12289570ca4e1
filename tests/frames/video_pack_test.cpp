#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frames/VideoPack.h"

namespace {

VideoPack FourCC(const char* letters) {
  VideoPack code = 0;
  std::memcpy(&code, letters, 4);
  return code;
}

struct PackRow {
  const char* letters;
  uint32_t value;
  const char* text;
  int sampling;
  bool rgb;
  int bits;
};

// The table as the format's documentation gives it, value column included.
const PackRow kRows[] = {
    {"R210", 0x30313252, "R210", 2, true, 10},  {"R10B", 0x42303152, "R10B", 2, true, 10},
    {"R10L", 0x4C303152, "R10L", 2, true, 10},  {"V210", 0x30313256, "V210", 1, false, 10},
    {"V410", 0x30313456, "V410", 2, false, 10}, {"AB30", 0x30334241, "AB30", 2, true, 10},
    {"AR30", 0x30335241, "AR30", 2, true, 10},  {"RGBA", 0x41424752, "RGBA", 2, true, 8},
    {"BGRA", 0x41524742, "BGRA", 2, true, 8},   {"ARGB", 0x42475241, "ARGB", 2, true, 8},
    {"VUYA", 0x41595556, "VUYA", 2, false, 8},  {"YUY2", 0x32595559, "YUY2", 1, false, 8},
    {"YVYU", 0x55595659, "YVYU", 1, false, 8},  {"UYVY", 0x59565955, "UYVY", 1, false, 8},
    {"B565", 0x35363542, "B565", 2, true, 6},   {"L565", 0x3536354C, "L565", 2, true, 6},
    {"B64A", 0x41343642, "B64A", 2, true, 16},  {"L64A", 0x4134364C, "L64A", 2, true, 16},
    {"A46L", 0x4C363441, "A46L", 2, true, 16},  {"B48R", 0x52383442, "B48R", 2, true, 16},
    {"L48R", 0x5238344C, "L48R", 2, true, 16},  {"R12L", 0x4C323152, "R12L", 2, true, 12},
    {"NV12", 0x3231564E, "NV12", 0, false, 8},  {"NV21", 0x3132564E, "NV21", 0, false, 8},
    {"NV16", 0x3631564E, "NV16", 1, false, 8},  {"NV61", 0x3136564E, "NV61", 1, false, 8},
    {"NV24", 0x3432564E, "NV24", 2, false, 8},  {"NV42", 0x3234564E, "NV42", 2, false, 8},
    {"PLAN", 0x4E414C50, "PLAN", 2, false, 8},  {"BLAN", 0x4E414C42, "BLAN", 2, false, 8},
    {"RAW0", 0x30574152, "RAW", 2, false, 8},   {"MJPG", 0x47504A4D, "JPEG", 2, false, 8},
    {"QTFR", 0x52465451, "QT", 2, false, 8},    {"DVFR", 0x52465644, "DV", 2, false, 8},
};

TEST(VideoPack, EveryKnownCodeIsItsLettersAndClassifiesAsTabled) {
  for (const PackRow& row : kRows) {
    SCOPED_TRACE(row.letters);
    EXPECT_EQ(FourCC(row.letters), row.value);
    EXPECT_EQ(VideoPackKnown(row.value), row.value);
    EXPECT_STREQ(TextVideoPack(row.value), row.text);
    EXPECT_EQ(VideoPackSampling(row.value), row.sampling);
    EXPECT_EQ(VideoPackIsRgb(row.value), row.rgb);
    EXPECT_EQ(VideoPackBits(row.value), row.bits);
    EXPECT_EQ(VideoPackIsSemiPlanar(row.value), std::string(row.letters).substr(0, 2) == "NV");
  }
  EXPECT_EQ(kVideoPackR210, 0x30313252u);
  EXPECT_EQ(kVideoPackPLAN, FourCC("PLAN"));
}

TEST(VideoPack, UnknownCodesAreEmptyFourFourFourEightBitNotRgb) {
  for (VideoPack code : {0u, FourCC("RAW "), FourCC("NVXX") ^ 0x100u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(VideoPackKnown(code), 0u);
    EXPECT_STREQ(TextVideoPack(code), "EMPTY");
    EXPECT_EQ(VideoPackBytes(code, 1920), 0u);
    EXPECT_EQ(VideoPackSampling(code), 2);
    EXPECT_FALSE(VideoPackIsRgb(code));
    EXPECT_EQ(VideoPackBits(code), 8);
  }
  // Only the letters "NV" make a code semi-planar, not every code whose bits cover theirs.
  EXPECT_FALSE(VideoPackIsSemiPlanar(FourCC("OW12")));
  EXPECT_TRUE(VideoPackIsSemiPlanar(FourCC("NV99")));
}

TEST(VideoPack, RowBytesFollowEachCodesRule) {
  struct Case {
    VideoPack code;
    uint32_t width;
    uint32_t bytes;
  };
  const Case cases[] = {
      {kVideoPackR210, 64, 256},  {kVideoPackR210, 65, 512},   {kVideoPackR10B, 1920, 7680},
      {kVideoPackR10L, 1, 256},   {kVideoPackV210, 1920, 5120}, {kVideoPackV210, 1, 128},
      {kVideoPackV210, 48, 128},  {kVideoPackV210, 49, 256},   {kVideoPackV410, 3, 12},
      {kVideoPackAR30, 3, 12},    {kVideoPackBGRA, 1920, 7680}, {kVideoPackUYVY, 1920, 3840},
      {kVideoPackL565, 5, 10},    {kVideoPackB64A, 3, 24},     {kVideoPackL48R, 3, 18},
      {kVideoPackR12L, 1919, 8635}, {kVideoPackR12L, 8, 36},   {kVideoPackPLAN, 1920, 0},
      {kVideoPackNV12, 1920, 0},  {kVideoPackMJPG, 1920, 0},   {kVideoPackR210, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VideoPackBytes(c.code, c.width), c.bytes) << TextVideoPack(c.code) << " width " << c.width;
  }
}

}  // namespace
