/*
 * Checks how settings are corrected on their way into and out of the profile: ports, decoder
 * addresses, buffer length, bitrate and I-frame distance. Tests go through a setter, or put raw
 * text into g_ProfSect as a hand-edited file might, and then compare the accessor's result, the
 * text that remains stored and the log lines. Some setters store the corrected value, while
 * SetTargetBitrate stores the request and corrects only the value in use, so the two have to be
 * checked separately.
 */
#include <cstring>
#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "common/LogCapture.h"
#include "control/AppState.h"
#include "control/SettingsAccessors.h"
#include "framework/xml/Profile.h"

namespace {

using SettingsAccessors = ControlTest;

// With udp_port2 unset, the second port reads as the first, also after the first has changed.
// Values are clamped to 1..65535 before they are stored, so 0 and -4 become 1 and 70000 becomes
// 65535.
TEST_F(SettingsAccessors, PortsAreClampedAndTheSecondFollowsTheFirst) {
  EXPECT_EQ(GetUdpPort(0), 1770);
  EXPECT_EQ(GetUdpPort(1), 1770);
  struct Case {
    int requested;
    const char* stored;
  };
  for (const Case& c : {Case{0, "1"}, Case{-4, "1"}, Case{70000, "65535"}, Case{65536, "65535"}, Case{1771, "1771"}}) {
    SetUdpPort(c.requested);
    EXPECT_EQ(Stored("udp_port"), c.stored) << c.requested;
  }
  EXPECT_EQ(GetUdpPort(1), 1771);
  // Once it has a value of its own, the second port no longer follows the first.
  g_ProfSect.SetInt("udp_port2", 1780);
  EXPECT_EQ(GetUdpPort(1), 1780);
}

TEST_F(SettingsAccessors, SecondDecoderFallsBackToTheFirst) {
  g_ProfSect.SetString("DecoderIP", "127.0.0.5");
  // The second address must be a complete numeric one. An empty text, the all-zeros, broadcast and
  // loopback addresses, a host name and an address of three parts all lead back to the first
  // decoder.
  for (const char* unusable : {"", "0.0.0.0", "255.255.255.255", "127.0.0.1", "decoder", "10.0.0"}) {
    g_ProfSect.SetString("DecoderIP2", unusable);
    EXPECT_STREQ(GetDecoderIP(1), "127.0.0.5") << unusable;
  }
  g_ProfSect.SetString("DecoderIP2", "127.0.0.6");
  EXPECT_STREQ(GetDecoderIP(1), "127.0.0.6");
  // There are two decoders, 0 and 1. An index beyond them gives the null address and not a
  // fallback.
  EXPECT_STREQ(GetDecoderIP(2), "0.0.0.0");
  SetDecoderIP(1, "127.0.0.7");
  EXPECT_EQ(Stored("DecoderIP2"), "127.0.0.7");
}

// A slot holds 15 characters: a longer name is refused, never cut, since a cut host name may name
// another host; the refusal is logged and stands in the status text until a name fits again.
TEST_F(SettingsAccessors, ADecoderNameLongerThanItsSlotIsRefusedNotCut) {
  struct Case {
    const char* first;
    const char* second;
    const char* slot0;
    const char* slot1;
    bool refused;
  };
  const Case cases[] = {
      {"decoder-long-na", "127.0.0.1", "decoder-long-na", "decoder-long-na", false},  // 15 fit
      {"decoder-long-nam", "127.0.0.1", "", "", true},                                // 16: refused
      {"decoder-long-name.example.test", "127.0.0.6", "", "127.0.0.6", true},
      {"255.255.255.255", "127.0.0.6", "255.255.255.255", "127.0.0.6", false},
  };
  for (const Case& c : cases) {
    g_ProfSect.SetString("DecoderIP", c.first);
    g_ProfSect.SetString("DecoderIP2", c.second);
    LogCapture log;
    EXPECT_STREQ(GetDecoderIP(0), c.slot0) << c.first;
    EXPECT_STREQ(GetDecoderIP(1), c.slot1) << c.first;
    EXPECT_EQ(DecoderAddressRefused(), c.refused) << c.first;
    char status[96];
    DecoderRefusalText(status, sizeof(status));
    const std::string error = std::string("5 MAIN: DecoderIP \"") + c.first + "\" has " +
                              std::to_string(strlen(c.first)) +
                              " characters, more than the 15 a decoder address may have: refused, not cut; nothing "
                              "is sent to it";
    if (c.refused) {
      EXPECT_EQ(std::string(status), "DecoderIP REFUSED: " + std::to_string(strlen(c.first)) + " characters, at most 15");
      // A minimum and not an exact count, as the address is read more than once before this check.
      EXPECT_GE(log.Count(error), 1) << c.first;
    } else {
      EXPECT_STREQ(status, "") << c.first;
      EXPECT_EQ(log.Lines().size(), 0u) << c.first;
    }
    // The callers' own buffers get the configured text as far as they hold it.
    char whole[64];
    // This form takes the caller's buffer and is not bound to the 15 characters of a slot, so even
    // a refused name comes back whole.
    EXPECT_STREQ(GetDecoderIP(0, whole, sizeof(whole)), c.first);
  }
}

TEST_F(SettingsAccessors, DecoderDefaultsWhenNothingIsStored) {
  EXPECT_STREQ(GetDecoderIP(0), "192.168.56.101");
  EXPECT_STREQ(GetDecoderIP(1), "192.168.56.101");  // "127.0.0.1" counts as unset
}

TEST_F(SettingsAccessors, BufferIsAtLeastOneFramePeriod) {
  // 50000 stands for 50 frames a second, a period of 0.02 s, so a request for 0.001 is stored as
  // "0.020". Buffer lengths are written with three decimals.
  SetStream(1920, 1080, 50000);
  SetBufferSeconds(0.001);
  EXPECT_EQ(Stored("BufferSuze"), "0.020");
  SetBufferSeconds(2.5);
  EXPECT_EQ(Stored("BufferSuze"), "2.500");
  SetStream(1920, 1080, 0);  // no format known yet: no frame period to keep
  EXPECT_DOUBLE_EQ(ClampBufferSeconds(0.001), 0.001);
}

TEST_F(SettingsAccessors, BitrateCorrectionsByPictureSize) {
  struct Case {
    uint32_t width;
    uint32_t height;
    int requested;
    int current;
  };
  // A 720x576 picture is limited to 25600 kbps, while 1920x1080 keeps its 50000. Requests of 10
  // and 15 are lifted to 16, but the negative one at 720x480 gives 25600 and not the minimum.
  const Case cases[] = {
      {1920, 1080, 50000, 50000}, {720, 576, 50000, 25600}, {720, 576, 25600, 25600},
      {1920, 1080, 10, 16},       {720, 576, 15, 16},       {720, 480, -5, 25600},
  };
  for (const Case& c : cases) {
    SetStream(c.width, c.height, 25000);
    LogCapture log;
    SetTargetBitrate(c.requested);
    EXPECT_EQ(GetTargetBitrate(), c.current) << c.requested;
    // The request is stored uncorrected. Only the value in use is adapted to the picture size.
    EXPECT_EQ(Stored("TargetBitrate"), std::to_string(c.requested));
    // The line also appears when nothing was corrected, as in "50000 -> 50000".
    EXPECT_EQ(log.Count("3 MAIN: BR CORRECT " + std::to_string(c.requested) + " -> " + std::to_string(c.current)), 1);
    EXPECT_EQ(log.Count("3 MAIN: TargetBitrate set " + std::to_string(c.requested) + " corrected to " +
                        std::to_string(c.current)),
              1);
  }
}

TEST_F(SettingsAccessors, IntraFrameDistanceRange) {
  // The range is 0 to 9999. The setter returns the clamped value, and the same value is then both
  // read back and stored.
  for (auto [requested, stored] : {std::pair{-5, 0}, std::pair{12000, 9999}, std::pair{10000, 9999}, std::pair{50, 50}}) {
    EXPECT_EQ(SetMaxIFrameDistance(requested), stored);
    EXPECT_EQ(GetMaxIFrameDistance(), stored);
    EXPECT_EQ(Stored("codecMAXIFrameDistance"), std::to_string(stored));
  }
}

}  // namespace

namespace {

// The keys with a range the stream needs: a stored value outside it is clamped as the key's setter
// clamps, or read as the default, and said once with the text as stored and the value in use.
TEST_F(SettingsAccessors, StoredValuesOutsideTheirRangeAreHandledAsTheirReaderSaysAndSaidOnce) {
  const std::string outside = " is outside 32 bits (-2147483648 to 2147483647): the default ";
  const struct {
    const char* key;
    const char* stored;
    // Seconds, ports and bitrates are all read as double, so one table can hold them. The lambdas
    // capture nothing, which lets them convert to a plain function pointer.
    double (*read)();
    double used;
    std::string line;
  } cases[] = {
      {"udp_port", "-5", [] { return double(GetUdpPort(0)); }, 1, "4 MAIN: udp_port \"-5\" is outside 1..65535: 1 used"},
      {"udp_port", "99999999999", [] { return double(GetUdpPort(0)); }, 1770,
       "4 PROF: udp_port \"99999999999\"" + outside + "1770 used"},
      {"udp_port", "4294967297", [] { return double(GetUdpPort(0)); }, 1770,
       "4 PROF: udp_port \"4294967297\"" + outside + "1770 used"},
      {"udp_port2", "70000", [] { return double(GetUdpPort(1)); }, 65535,
       "4 MAIN: udp_port2 \"70000\" is outside 1..65535: 65535 used"},
      {"BufferSuze", "0,8", ReadStoredBufferSeconds, 3.0,
       "4 PROF: BufferSuze \"0,8\" has a decimal comma (the decimal mark is a point): the default 3 used"},
      {"BufferSuze", "08000", ReadStoredBufferSeconds, 10.0,
       "4 MAIN: BufferSuze \"08000\" is longer than the longest buffer (10 s): 10.000 used"},
      {"TargetBitrate", "4294967297", [] { return double(ReadTargetRequest(3000)); }, 3000,
       "4 PROF: TargetBitrate \"4294967297\"" + outside + "3000 used"},
      {"TargetBitrate", "-5", [] { return double(ReadTargetRequest(3000)); }, 3000,
       "4 MAIN: TargetBitrate \"-5\" is outside 0..2147483647: the default 3000 used"},
      {"TargetBitrate", "5", [] { return double(ReadTargetRequest(3000)); }, 5,
       "4 MAIN: TargetBitrate \"5\" is outside 16..2147483647 kbps: 16 kbps used"},
  };
  for (const auto& c : cases) {
    g_ProfSect.SetString(c.key, c.stored);
    LogCapture log;
    EXPECT_EQ(c.read(), c.used) << c.key << " " << c.stored;
    // The second read must give the same value without logging again, as the lists compared below
    // hold a single line.
    EXPECT_EQ(c.read(), c.used) << c.key << " " << c.stored;
    // Lines from both sources are gathered, so a value reported by the profile and once more by
    // its reader would fail the comparison.
    std::vector<std::string> lines = log.Starting("4 PROF: ");
    for (const std::string& line : log.Starting("4 MAIN: ")) lines.push_back(line);
    EXPECT_EQ(lines, std::vector<std::string>{c.line}) << c.key << " " << c.stored;
  }
  // Values as the README and the factory settings write them: no line.
  LogCapture log;
  for (const char* key : {"udp_port", "udp_port2"}) g_ProfSect.SetString(key, "1770");
  g_ProfSect.SetString("BufferSuze", "0.8");
  g_ProfSect.SetString("TargetBitrate", "3000");
  EXPECT_EQ(GetUdpPort(1), 1770);
  EXPECT_DOUBLE_EQ(ReadStoredBufferSeconds(), 0.8);
  EXPECT_EQ(ReadTargetRequest(1500), 3000);
  // The streamed text is evaluated only when the check fails, so the first element is not touched
  // while the list is empty.
  EXPECT_TRUE(log.Starting("4 ").empty()) << log.Starting("4 ")[0];
}

}  // namespace
