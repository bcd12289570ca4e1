#include <cstring>
#include <string>

#include "ControlTestSupport.h"
#include "common/LogCapture.h"
#include "control/AppState.h"
#include "control/SettingsAccessors.h"
#include "framework/xml/Profile.h"

namespace {

using SettingsAccessors = ControlTest;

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
  g_ProfSect.SetInt("udp_port2", 1780);
  EXPECT_EQ(GetUdpPort(1), 1780);
}

TEST_F(SettingsAccessors, SecondDecoderFallsBackToTheFirst) {
  g_ProfSect.SetString("DecoderIP", "127.0.0.5");
  for (const char* unusable : {"", "0.0.0.0", "255.255.255.255", "127.0.0.1", "decoder", "10.0.0"}) {
    g_ProfSect.SetString("DecoderIP2", unusable);
    EXPECT_STREQ(GetDecoderIP(1), "127.0.0.5") << unusable;
  }
  g_ProfSect.SetString("DecoderIP2", "127.0.0.6");
  EXPECT_STREQ(GetDecoderIP(1), "127.0.0.6");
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
      EXPECT_GE(log.Count(error), 1) << c.first;
    } else {
      EXPECT_STREQ(status, "") << c.first;
      EXPECT_EQ(log.Lines().size(), 0u) << c.first;
    }
    // The callers' own buffers get the configured text as far as they hold it.
    char whole[64];
    EXPECT_STREQ(GetDecoderIP(0, whole, sizeof(whole)), c.first);
  }
}

TEST_F(SettingsAccessors, DecoderDefaultsWhenNothingIsStored) {
  EXPECT_STREQ(GetDecoderIP(0), "192.168.56.101");
  EXPECT_STREQ(GetDecoderIP(1), "192.168.56.101");  // "127.0.0.1" counts as unset
}

TEST_F(SettingsAccessors, BufferIsAtLeastOneFramePeriod) {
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
  const Case cases[] = {
      {1920, 1080, 50000, 50000}, {720, 576, 50000, 25600}, {720, 576, 25600, 25600},
      {1920, 1080, 10, 16},       {720, 576, 15, 16},       {720, 480, -5, 25600},
  };
  for (const Case& c : cases) {
    SetStream(c.width, c.height, 25000);
    LogCapture log;
    SetTargetBitrate(c.requested);
    EXPECT_EQ(GetTargetBitrate(), c.current) << c.requested;
    EXPECT_EQ(Stored("TargetBitrate"), std::to_string(c.requested));
    EXPECT_EQ(log.Count("3 MAIN: BR CORRECT " + std::to_string(c.requested) + " -> " + std::to_string(c.current)), 1);
    EXPECT_EQ(log.Count("3 MAIN: TargetBitrate set " + std::to_string(c.requested) + " corrected to " +
                        std::to_string(c.current)),
              1);
  }
}

TEST_F(SettingsAccessors, IntraFrameDistanceRange) {
  for (auto [requested, stored] : {std::pair{-5, 0}, std::pair{12000, 9999}, std::pair{10000, 9999}, std::pair{50, 50}}) {
    EXPECT_EQ(SetMaxIFrameDistance(requested), stored);
    EXPECT_EQ(GetMaxIFrameDistance(), stored);
    EXPECT_EQ(Stored("codecMAXIFrameDistance"), std::to_string(stored));
  }
}

}  // namespace
