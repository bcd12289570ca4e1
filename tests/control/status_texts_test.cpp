/*
 * Checks the two status lines built from the chain's state: BuildStatusText for the input, and
 * BuildCpuStatusText, which joins the capture, codec and transport parts with <BR>. The tests fill
 * fields of chain_, call the builder with a buffer and its size, and compare the exact text. Both
 * builders must cut to the given size and still end the string.
 */
#include <cstring>
#include <string>

#include "ChainFake.h"
#include "control/SettingsAccessors.h"
#include "control/StatusTexts.h"
#include "framework/xml/Profile.h"

namespace {

class StatusTextsTest : public ChainTest {};

// The rate is in thousandths of a frame per second. 25 interlaced frames are 50 fields, hence the
// name "1080i50" in the expected texts.
VideoFrameFormat Format1080i50() {
  VideoFrameFormat format;
  format.width = 1920;
  format.height = 1080;
  format.rate = 25000;
  format.interlaced = 1;
  return format;
}

TEST_F(StatusTextsTest, TheInputStatusLineNamesTheStateOrTheMode) {
  struct Case {
    int status;
    int heatLimit;
    const char* text;
  };
  // States 3 and 4 show no mode, 1 and 5 put a word before it, and 0 shows the mode alone. The
  // heat limit, taken from leds[6], adds its prefix in front of either kind.
  const Case cases[] = {
      {3, 0, "DETECTING"},           {3, 1, "CPU OVERHEAT, DETECTING"},
      {4, 0, "N/A"},                 {1, 0, "UNSUPPORTED 1080i50"},
      {5, 1, "CPU OVERHEAT, INCOMPATIBLE 1080i50"}, {0, 0, "1080i50"},
  };
  for (const Case& c : cases) {
    chain_.inputStatus = c.status;
    chain_.inputFormat = Format1080i50();
    chain_.leds[6] = c.heatLimit;
    char text[64];
    EXPECT_EQ(BuildStatusText(text, sizeof(text)), int(strlen(c.text)));
    EXPECT_STREQ(text, c.text);
  }
}

TEST_F(StatusTextsTest, TheInputStatusLineKeepsToItsBuffer) {
  chain_.inputStatus = 1;
  chain_.inputFormat = Format1080i50();
  char text[8];
  // The result is the length actually written, 7 characters beside the terminator, and not the
  // length the whole text would have needed.
  EXPECT_EQ(BuildStatusText(text, sizeof(text)), 7);
  EXPECT_STREQ(text, "UNSUPPO");
  char untouched[4] = "abc";
  // With a size of 0 not even a terminator may be written, and a null buffer counts as empty.
  EXPECT_EQ(BuildStatusText(untouched, 0), 0);
  EXPECT_STREQ(untouched, "abc");
  EXPECT_EQ(BuildStatusText(nullptr, 16), 0);
}

TEST_F(StatusTextsTest, TheCpuStatusJoinsFormatCpuEncryptionCodecAndTransport) {
  chain_.statusText = "1920x1080@10b 4:2:2 AAC 2x48kHz";
  chain_.codecText = "Q(3,4) FR(2) HQ(50) BR(8000/7990)";
  chain_.transportText = "UDP ok";
  chain_.leds[5] = 1;
  chain_.encryptionMode = 3;
  // The share 0.4567 is shown as 45%, cut and not rounded. When active is false the whole CPU(...)
  // part is left out.
  chain_.cpu = {true, 80, 0.4567, 61};
  char text[256];
  BuildCpuStatusText(text, sizeof(text));
  EXPECT_STREQ(text,
               "1920x1080@10b 4:2:2 AAC 2x48kHz CPU OVERHEAT AES256<BR>"
               "Q(3,4) FR(2) HQ(50) BR(8000/7990) CPU(sp:80%, us:45%, 61'C)<BR>UDP ok");

  chain_.leds[5] = 0;
  chain_.encryptionMode = 0;
  chain_.cpu.active = false;
  // The separator before the transport stays even when there is no transport text, so the line
  // then ends in <BR>.
  chain_.transportText = "";
  BuildCpuStatusText(text, sizeof(text));
  EXPECT_STREQ(text, "1920x1080@10b 4:2:2 AAC 2x48kHz<BR>Q(3,4) FR(2) HQ(50) BR(8000/7990)<BR>");

  // Mode 0 adds nothing to the line, but a number without a name is shown as UNDEF.
  chain_.encryptionMode = 9;
  BuildCpuStatusText(text, sizeof(text));
  EXPECT_NE(strstr(text, "kHz UNDEF<BR>"), nullptr) << text;
}

TEST_F(StatusTextsTest, ARefusedDecoderAddressStandsInThePlaceOfTheTransport) {
  chain_.statusText = "format";
  chain_.codecText = "codec";
  chain_.transportText = "transport";
  g_ProfSect.SetString("DecoderIP", "decoder-long-name.test");
  // The returned address is not needed: reading it makes the refusal known to the status text, and
  // the second read below withdraws it.
  GetDecoderIP(0);
  char text[128];
  BuildCpuStatusText(text, sizeof(text));
  EXPECT_STREQ(text, "format<BR>codec<BR>DecoderIP REFUSED: 22 characters, at most 15");
  g_ProfSect.SetString("DecoderIP", "127.0.0.1");
  GetDecoderIP(0);
  BuildCpuStatusText(text, sizeof(text));
  EXPECT_STREQ(text, "format<BR>codec<BR>transport");
}

// Pictures the capture device refuses are named on the capture line, after the format in use.
TEST_F(StatusTextsTest, PicturesTheDeviceRefusesAreNamedOnTheCaptureLine) {
  chain_.statusText = "format";
  chain_.codecText = "codec";
  chain_.transportText = "transport";
  chain_.refusalText = "Quorvel REFUSED: 1000x480 at 25.000 fps";
  char text[128];
  BuildCpuStatusText(text, sizeof(text));
  EXPECT_STREQ(text, "format Quorvel REFUSED: 1000x480 at 25.000 fps<BR>codec<BR>transport");
  chain_.refusalText = "";
  BuildCpuStatusText(text, sizeof(text));
  EXPECT_STREQ(text, "format<BR>codec<BR>transport");
}

TEST_F(StatusTextsTest, TheCpuStatusIsCutToItsBuffer) {
  chain_.statusText = std::string(40, 's');
  chain_.codecText = "codec";
  chain_.transportText = "transport";
  // The sizes cut at different places: 1 leaves an empty string, 41 holds just the 40 characters
  // of the format, 45 ends after the first <BR>, 50 after "codec", and 52 splits the second <BR>
  // in the middle.
  for (size_t size : {1u, 10u, 41u, 45u, 50u, 52u}) {
    char text[64];
    memset(text, 'x', sizeof(text));
    BuildCpuStatusText(text, size);
    const std::string whole = std::string(40, 's') + "<BR>codec<BR>transport";
    EXPECT_EQ(std::string(text), whole.substr(0, size - 1)) << size;
    // The byte just behind the stated size must still hold the fill value, which shows that
    // nothing was written past it.
    EXPECT_EQ(text[size], 'x') << size;
  }
}

}  // namespace
