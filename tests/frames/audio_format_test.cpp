/*
 * Checks the helpers that describe audio formats: the mapping between sample rates and one-bit
 * class masks, the short format text and the codec names. Values outside the known ranges must
 * give 0 for rates and masks and "N/A" for codecs.
 */
#include <gtest/gtest.h>

#include "frames/AudioFormat.h"

namespace {

AudioFormat Audio(uint32_t rate, uint8_t channels, uint8_t bits) {
  AudioFormat format;
  format.rate = rate;
  format.channels = channels;
  format.bits = bits;
  return format;
}

// A rate between two classes goes to the higher one: 8001 gets the bit of 11025, and 44101 that of
// 48000. Above 192000 no class is left.
TEST(AudioFormat, RateMasksPickTheSmallestClassThatHoldsTheRate) {
  struct Case {
    uint32_t rate;
    uint32_t mask;
  };
  const Case cases[] = {{0, 0},        {1, 1},         {8000, 1},      {8001, 2},     {11025, 2},
                        {16000, 4},    {22050, 8},     {32000, 16},    {44100, 32},   {44101, 64},
                        {48000, 64},   {96000, 128},   {192000, 256},  {192001, 0}};
  for (const Case& c : cases) EXPECT_EQ(SampleRateMask(c.rate), c.mask) << c.rate;

  // With several bits set the highest decides: 0x60 holds 44100 and 48000 and gives 48000.
  EXPECT_EQ(SampleRateFromMask(0x60), 48000u);
  EXPECT_EQ(SampleRateFromMask(0x1FF), 192000u);
  EXPECT_EQ(SampleRateFromMask(1), 8000u);
  EXPECT_EQ(SampleRateFromMask(0), 0u);
  EXPECT_EQ(SampleRateFromMask(0x200), 0u);
  for (int k = 0; k < kSampleRateClasses; ++k) EXPECT_EQ(SampleRateMask(SampleRateFromMask(1u << k)), 1u << k);
}

// The bits appear when they differ from 16. Rates such as 47952 and 88200 are written out in Hz,
// while 22050 and 11025 shorten to 22K and 11K.
TEST(AudioFormat, TextsNameChannelsRateAndOddBits) {
  struct Case {
    AudioFormat format;
    const char* text;
  };
  const Case cases[] = {
      {Audio(48000, 2, 16), "2x48K"},    {Audio(44100, 2, 24), "2x44K-24b"},
      {Audio(47952, 6, 16), "6x47952Hz"}, {Audio(44100, 2, 16), "2x44K"},
      {Audio(88200, 2, 16), "2x88200Hz"}, {Audio(22050, 1, 8), "1x22K-8b"},
      {Audio(11025, 1, 16), "1x11K"},
  };
  for (const Case& c : cases) EXPECT_STREQ(AudioFormatText(c.format), c.text);

  // Six bytes hold five characters and the terminator; the result is the length written, not the
  // nine characters of the full text.
  char text[6];
  EXPECT_EQ(Audio(44100, 2, 24).Text(text, sizeof text), 5);
  EXPECT_STREQ(text, "2x44K");
}

TEST(AudioFormat, CodecNames) {
  EXPECT_STREQ(AudioCodecName(0), "AAC");
  EXPECT_STREQ(AudioCodecName(1), "GSM");
  EXPECT_STREQ(AudioCodecName(2), "SPX");
  EXPECT_STREQ(AudioCodecName(3), "PCM");
  EXPECT_STREQ(AudioCodecName(4), "N/A");
  EXPECT_STREQ(AudioCodecName(-1), "N/A");
}

}  // namespace
