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
