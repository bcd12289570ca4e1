/*
 * Drives the LCD menu's actions and value texts against a fake set of panel services and an
 * in-memory profile. The fixture installs both before a test and takes them out after it. Run
 * performs one action id and hands back the service calls as texts, in the order they were made,
 * while Setting reads what the action stored. For value texts the data flows the other way: a test
 * fills the fake's fields and the settings, then compares the text built from them. The preset
 * mode and the menu lists outlive a single call, so steps within a test build on each other.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appliance/LcdActions.h"
#include "appliance/LcdMenu.h"
#include "appliance/LcdMenuTree.h"
#include "appliance/PanelServices.h"
#include "common/LogCapture.h"
#include "common/MemoryProfile.h"
#include "framework/system/SystemVersion.h"
#include "framework/xml/Profile.h"

namespace {

// Records every call as one text.
class RecordingPanelServices : public PanelServices {
 public:
  // Tests compare the whole vector, so an extra, missing or reordered call fails as well as a
  // wrong argument.
  std::vector<std::string> calls;
  // The getters hand out these three values, but the setters only record their call and never
  // write them back. An action therefore starts from what the test set, whatever ran before.
  int target = 0;
  double buffer = 0;
  int port = 1770;

  void PerformCommand(int command) override { Add("C " + std::to_string(command)); }
  void RaiseRestartEvent(const char* reason, int code) override {
    Add("R " + std::string(reason) + " " + std::to_string(code));
  }
  void ScheduleStartStream() override { Add("start"); }
  void ScheduleStopStream() override { Add("stop"); }
  void ApplicationExit(const char* reason) override { Add("exit " + std::string(reason)); }
  void EmergencyReboot() override { Add("reboot"); }
  int GetTargetBitrate() override { return target; }
  void SetTargetBitrate(int kbps) override { Add("bitrate " + std::to_string(kbps)); }
  double GetBufferSeconds() override { return buffer; }
  void SetBufferSeconds(double seconds) override {
    char text[32];
    // One decimal is enough for the 0.1 steps and spares the tests a comparison of doubles: 1.5
    // plus 0.1 is compared as "buffer 1.6".
    snprintf(text, sizeof(text), "buffer %.1f", seconds);
    Add(text);
  }
  void SetMaxIFrameDistance(int frames) override { Add("keyframe " + std::to_string(frames)); }
  void ApplySettingsHook() override { Add("hook"); }
  void SetFlag(PanelFlag flag, int value) override {
    // The flag is recorded as the number of its enumerator, so reordering PanelFlag changes the
    // expected texts.
    Add("flag " + std::to_string(static_cast<int>(flag)) + "=" + std::to_string(value));
  }
  void GetDecoderIP(int, char* text, size_t size) override { snprintf(text, size, "10.0.2.117"); }
  void SetDecoderIP(int link, const char* address) override {
    Add("decoder " + std::to_string(link) + " " + address);
  }
  int GetUdpPort(int) override { return port; }
  void SetUdpPort(int value) override { Add("port " + std::to_string(value)); }
  void LoadPreset(int slot) override { Add("load " + std::to_string(slot)); }
  void SavePresetCommand(int slot) override { Add("save " + std::to_string(slot)); }
  void PresetsChangedHook() override { Add("presets changed"); }
  int UsableInterfaceCount() override { return interfaces; }
  // One flag reads as on and the others as off, so that both "ON" and "OFF" can be expected
  // without setting anything up.
  int GetFlag(PanelFlag flag) override { return flag == PanelFlag::kVanc ? 1 : 0; }
  int GetMaxIFrameDistance() override { return 300; }
  PanelFigures Figures() override { return figures; }
  void InterfaceAddress(int n, char* text, size_t size) override { snprintf(text, size, "10.9.0.%d", n + 1); }
  // Longer than the panel text made from it: id 7009 is expected to show only the first seven
  // characters, "1920x10".
  void InputStatusText(char* text, size_t size) override { snprintf(text, size, "1920x1080p59.94"); }
  // Separate from figures.interfaces: this one answers UsableInterfaceCount for the target list,
  // the other is read through Figures for the value texts. Setting one does not change the other.
  int interfaces = 0;
  PanelFigures figures;

 private:
  void Add(const std::string& call) { calls.push_back(call); }
};

class LcdActions : public ::testing::Test {
 protected:
  // The profile and the services are in place before LcdMenuSetup runs, so whatever the set-up
  // reads comes from this test's objects.
  void SetUp() override {
    g_ProfSect.Attach(&profile_, "KV_HD_ENCODER", nullptr);
    SetPanelServices(&services_);
    LcdMenuSetup();
    SetLcdPresetMode(0);
  }
  // The globals hold pointers to members of this fixture, so they are cleared here, before the
  // fixture is destroyed. The preset mode goes back to 0 because a test may leave it at 1 or 2.
  void TearDown() override {
    SetPanelServices(nullptr);
    SetLcdPresetMode(0);
    g_ProfSect.Attach(nullptr, nullptr, nullptr);
  }
  // Clearing first means the result holds the calls of this one action only. The calls also stay
  // in services_.calls until the next Run, and some tests read them there.
  std::vector<std::string> Run(int id) {
    services_.calls.clear();
    Encoder_LCD_PerfomAction(id);
    return services_.calls;
  }
  std::string Setting(const char* key) {
    char value[256];
    return g_ProfSect.GetString(key, value, "<none>", sizeof(value));
  }
  MemoryProfile profile_;
  RecordingPanelServices services_;
};

using Calls = std::vector<std::string>;

// The bitrate rows follow one scale: 1.0 in the reason text is 10240 kbps, so 5.5 gives 56320 and
// 0.5 gives 5120. A step of .1 is 1024.
TEST_F(LcdActions, EachIdCallsItsServices) {
  // A step down is dropped unless something above zero remains: with 1305 a target of 1024 gives
  // no call, while 1025 gives "bitrate 1". The buffer follows the same rule, as 0.1 less 0.1 makes
  // no call.
  const struct {
    int id;
    int target;
    double buffer;
    // Empty means that the action reaches no service, as for the unknown ids 0 and 4242.
    Calls calls;
  } cases[] = {
      {1031, 0, 0, {"C 701"}},
      {1102, 0, 0, {"C 703"}},
      {1404, 0, 0, {"C 5120"}},
      {7800, 0, 0, {"C 40074"}},
      {1807, 0, 0, {"C 40025"}},
      {1702, 0, 0, {"C 40037"}},
      {1059, 0, 0, {"bitrate 56320", "R Set Bitrate 5.5 1"}},
      {1035, 0, 0, {"bitrate 5120", "R Set Bitrate 0.5 1"}},
      {1048, 0, 0, {"bitrate 81920", "R Set Bitrate 8.0 1"}},
      {1304, 5000, 0, {"bitrate 6024", "R Add Bitrate +.1 1"}},
      {1305, 1000, 0, {}},
      {1305, 1024, 0, {}},
      {1305, 1025, 0, {"bitrate 1", "R Sub Bitrate -.1 1"}},
      {1307, 10240, 0, {}},
      {1307, 20000, 0, {"bitrate 9760", "R Sub Bitrate -1. 1"}},
      {1306, 0, 0, {"bitrate 10240", "R Add Bitrate +1. 1"}},
      {1056, 0, 0, {"buffer 0.0", "R Set Buff Min 1"}},
      {1057, 0, 0, {"buffer 10.0", "R Set Buff 10s 1"}},
      {1300, 0, 1.5, {"buffer 1.6", "R Change Buff size +0.1 1"}},
      {1302, 0, 1.5, {"buffer 2.5", "R Change Buff size +1.0 1"}},
      {1301, 0, 0.1, {}},
      {1303, 0, 1.5, {"buffer 0.5", "R Change Buff size -1.0 1"}},
      {1211, 0, 0, {"R Change FEC 1211"}},
      {9030, 0, 0, {"R Change FEC 9030"}},
      {1089, 0, 0, {"keyframe 15", "hook"}},
      {1309, 0, 0, {"flag 0=0", "C 40051"}},
      {1310, 0, 0, {"flag 0=1", "C 40051"}},
      {1717, 0, 0, {"flag 1=0", "C 40059"}},
      {1713, 0, 0, {"flag 2=1"}},
      {1050, 0, 0, {"decoder 0 10.0.2.117", "R SetDecoderIP 1"}},
      {7007, 0, 0, {"R LCD Menu 7007 1"}},
      {8006, 0, 0, {"start"}},
      {8007, 0, 0, {"stop"}},
      {1505, 0, 0, {"load -1"}},
      {5001, 0, 0, {"exit MENU RESTART 5001"}},
      {5002, 0, 0, {"R MENU RESTART 5002 1", "reboot"}},
      {6004, 0, 0, {}},  // the editor needs the key reader: nothing changes
      {0, 0, 0, {}},
      {4242, 0, 0, {}},
  };
  for (const auto& c : cases) {
    // Set before Run, because the relative actions read the current target and buffer to work out
    // the new one.
    services_.target = c.target;
    services_.buffer = c.buffer;
    EXPECT_EQ(Run(c.id), c.calls) << "id " << c.id;
  }
  // The call list shows only the event, so the stored value is checked separately: 1211 stores
  // "11" and 9012 stores "12".
  Run(1211);
  EXPECT_EQ(Setting("FEC"), "11");
  Run(9012);
  EXPECT_EQ(Setting("FEC"), "12");
  Run(1714);
  EXPECT_EQ(Setting("codecPreferQuality"), "0");
}

TEST_F(LcdActions, EveryIdLogsItsStartAndMostTheirEnd) {
  // Has to exist before the actions run, since their log lines are what the test counts.
  LogCapture log;
  for (const int id : {1031, 4242, 7001, 7305, 5001}) Run(id);
  EXPECT_EQ(log.Starting("3 LCDE: Encoder_LCD_PerfomAction: ").size(), 5u);
  // The ids 7001, 7305 and 5001 log a start but no end. The unknown id 4242 still logs both.
  EXPECT_EQ(log.Starting("3 LCDE: Encoder_LCD_PerfomAction done: "),
            (std::vector<std::string>{"3 LCDE: Encoder_LCD_PerfomAction done: 1031",
                                      "3 LCDE: Encoder_LCD_PerfomAction done: 4242"}));
}

// The buffer is not initialised, so LcdValueText must terminate it even for an id it does not
// know; 4242 is expected to give an empty text.
std::string PanelValueOf(int id) {
  char text[1024];
  LcdValueText(id, text, sizeof(text));
  return text;
}

// The number of decimals for id 14 depends on the kbps value: none from 10240 up, one from 1024
// and two below. So 10239 shows as "10.0 Mbps" but 10240 as "10 Mbps". Id 24 shows 5120 with two
// decimals, "5.00 Mbps".
TEST_F(LcdActions, ValueTextsOfTheSettings) {
  const struct {
    int id;
    int target;
    double buffer;
    // A code with no entry, such as 31 or -1, gives an empty text, while 0 is a real entry, "OFF".
    int fec;
    // Code 34 reads as "3/4 FPS" and 9 as "1/10 FPS"; an unlisted code such as 5 gives the fixed
    // text "UKN FSP".
    int halfRate;
    const char* text;
  } cases[] = {
      {14, 10240, 0, 0, 0, "10 Mbps"},      {14, 10239, 0, 0, 0, "10.0 Mbps"},  {14, 1024, 0, 0, 0, "1.0 Mbps"},
      {14, 1023, 0, 0, 0, "1.00 Mbps"},     {14, 56320, 0, 0, 0, "55 Mbps"},    {24, 5120, 0, 0, 0, "5.00 Mbps"},
      {16, 0, 2.5, 0, 0, "2.5 SEC"},        {35, 0, 0, 0, 0, "OFF"},            {35, 0, 0, 11, 0, "50%,2p"},
      {35, 0, 0, 12, 0, "3% RS-64/2"},      {35, 0, 0, 30, 0, "42% RS-64/48"},  {35, 0, 0, 31, 0, ""},
      {35, 0, 0, -1, 0, ""},                {1800, 0, 0, 0, 34, "3/4 FPS"},     {1800, 0, 0, 0, 9, "1/10 FPS"},
      {1800, 0, 0, 0, 5, "UKN FSP"},        {34, 0, 0, 0, 0, "300"},            {146, 0, 0, 0, 0, "ON"},
      {48, 0, 0, 0, 0, "OFF"},              {6004, 0, 0, 0, 0, "1770"},         {15, 0, 0, 0, 0, "10.0.2.117"},
      {7135, 0, 0, 0, 0, "FULL"},           {4242, 0, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    services_.target = c.target;
    services_.buffer = c.buffer;
    // Both settings are written for every row, also where the id does not use them, so nothing is
    // left over from the row before.
    g_ProfSect.SetInt("FEC", c.fec);
    g_ProfSect.SetInt("codecHalfFrameRate", c.halfRate);
    EXPECT_EQ(PanelValueOf(c.id), c.text) << c.id;
  }
  char text[32];
  LcdBuildDateText("Oct 20 2021", text, sizeof(text));
  EXPECT_STREQ(text, "OCT-20-2021");
  // A one-digit day is padded with a second space in this date form. The two spaces must become a
  // single dash.
  LcdBuildDateText("Oct  5 2021", text, sizeof(text));
  EXPECT_STREQ(text, "OCT-5-2021");
  // Size 6 leaves room for five characters and the terminator, so the text is cut after "OCT-2".
  LcdBuildDateText("Oct 20 2021", text, 6);
  EXPECT_STREQ(text, "OCT-2");
  // Showing a preset entry picks the preset mode and rebuilds the list for it.
  EXPECT_EQ(PanelValueOf(1501), "");
  EXPECT_EQ(LcdPresetMode(), 1);
  // In mode 1 the list offers slots that were never stored, under their default names, so entry 39
  // exists in an empty profile.
  EXPECT_STREQ(LcdPresetList()[39].text, "Preset#39");
  PanelValueOf(1502);
  EXPECT_EQ(LcdPresetMode(), 2);
  // Mode 2 lists stored presets only. None is stored here, so the terminating null text comes
  // first.
  EXPECT_EQ(LcdPresetList()[0].text, nullptr);
}

// Each case changes the figures of a default set; the E1 setting is absent unless e1 is 0.
TEST_F(LcdActions, ValueTextsOfTheRunningFigures) {
  using Change = void (*)(PanelFigures&);
  // Several rows pin down rounding and units. Fractions are cut, not rounded: 87.9 gives "87%",
  // 1023.9 gives "1023Kbps" and 2047 bytes give "1K". From 1024 kbps the unit changes, so 5632
  // gives "5.50Mbps". Id 40 adds 8 to the payload, 1384 to 1392, and 4000000000 drops must not
  // turn negative.
  const struct {
    int id;
    // The lambdas capture nothing, so they convert to this plain function pointer and a row names
    // only the figures it cares about.
    Change change;
    const char* text;
    // Placed last with a default, so that rows may leave it out; only the T1 row passes 0.
    int e1 = 1;
  } cases[] = {
      {1, [](PanelFigures& f) { f.networkKind = 0; }, "IP-mode"},
      {1, [](PanelFigures& f) { f.networkKind = 1; f.multiplex = 1; }, "E1 MULT"},
      {1, [](PanelFigures& f) { f.networkKind = 1; f.multiplex = 0; }, "T1 BROAD", 0},
      {1, [](PanelFigures& f) { f.networkKind = 1; f.multiplex = 2; }, "E1 SINGLE"},
      {1, [](PanelFigures& f) { f.networkKind = 2; }, "ASI-mode"},
      {1, [](PanelFigures& f) { f.networkKind = 7; f.resolutionClass = 2; }, "(FULLHD)"},
      {28, [](PanelFigures& f) { f.interfaces = 1; f.multiplex = 1; }, "IP-mode"},
      {28, [](PanelFigures& f) { f.interfaces = 2; f.multiplex = 0; }, "IP-BROAD"},
      {28, [](PanelFigures& f) { f.interfaces = 2; f.multiplex = 1; }, "IP-MULT"},
      {28, [](PanelFigures& f) { f.interfaces = 2; f.multiplex = 2; }, "IP-1 DISABL"},
      {28, [](PanelFigures& f) { f.networkKind = 1; f.multiplex = 2; }, "E1 MULT"},
      {28, [](PanelFigures& f) { f.networkKind = 2; }, "ASI-mode"},
      {28, [](PanelFigures& f) { f.networkKind = 3; f.sendBufferFreeShare = 87.9; }, "87%"},
      {2, [](PanelFigures& f) { f.resolutionClass = 0; f.frameRate = 25000; f.scalingMode = 0; }, "(1/2-PAL)"},
      {2, [](PanelFigures& f) { f.resolutionClass = 0; f.frameRate = 29970; f.scalingMode = 1; }, "(2/3-D1)"},
      {2, [](PanelFigures& f) { f.resolutionClass = 0; f.frameRate = 26001; f.scalingMode = 4; }, "(SIF-D1)"},
      {2, [](PanelFigures& f) { f.resolutionClass = 1; f.scalingMode = 2; }, "(3/4-HD)"},
      {2, [](PanelFigures& f) { f.resolutionClass = 3; f.scalingMode = 4; }, "(1/4-2K)"},
      {2, [](PanelFigures& f) { f.resolutionClass = 4; f.scalingMode = 5; }, "(QVGA)"},
      {2, [](PanelFigures& f) { f.resolutionClass = 5; f.scalingMode = 6; }, "(SF -4K)"},
      {2, [](PanelFigures& f) { f.resolutionClass = 8; f.scalingMode = 7; }, "1/8"},
      {2, [](PanelFigures& f) { f.resolutionClass = 6; f.scalingMode = 9; }, "(?? -PC)"},
      {2, [](PanelFigures& f) { f.resolutionClass = 4; f.scalingMode = 3; }, "(FULLUHD)"},
      {3, [](PanelFigures& f) { f.audioCodec = 0; f.audioChannels = 2; f.audioRate = 48000; }, "AAC 2-CH/48k"},
      {3, [](PanelFigures& f) { f.audioCodec = 1; f.audioLowBitrate = 1; f.audioChannels = 1; f.audioRate = 44100; },
       "GSM-LB 1-CH/44.1k"},
      {3, [](PanelFigures& f) { f.audioCodec = 2; f.audioChannels = 1; f.audioRate = 32000; }, "CELP 1-CH"},
      {3, [](PanelFigures& f) { f.audioCodec = 3; f.audioLowBitrate = 1; f.audioChannels = 8; f.audioRate = 48000; },
       "PCM 8-CH/48k"},
      {21, [](PanelFigures& f) { f.encodedWidth = 1280; f.encodedHeight = 720; }, "1280x720"},
      {22, [](PanelFigures& f) { f.queueLength = 3; }, "3"},
      {23, [](PanelFigures& f) { f.sendKbps = 1023.9; }, "1023Kbps"},
      {23, [](PanelFigures& f) { f.sendKbps = 1024; }, "1.00Mbps"},
      {23, [](PanelFigures& f) { f.sendKbps = 5632; }, "5.50Mbps"},
      {25, [](PanelFigures& f) { f.lastQuality = 41; f.quantiserAverage = 17; }, "41-17"},
      {26, [](PanelFigures& f) { f.captureDrops = 4000000000u; }, "4000000000"},
      {27, [](PanelFigures& f) { f.encoderDrops = 12; }, "12"},
      {29, [](PanelFigures& f) { f.sendBufferFreeShare = 99.99; }, "99%"},
      {30, [](PanelFigures& f) { f.bytesInSendBuffer = 2047; }, "1K"},
      {31, [](PanelFigures& f) { f.packetsInSendBuffer = 77; }, "77"},
      {36, [](PanelFigures&) {}, "10.9.0.1"},
      {37, [](PanelFigures& f) { f.interfaces = 1; }, "N/A"},
      {37, [](PanelFigures& f) { f.interfaces = 2; }, "10.9.0.2"},
      {39, [](PanelFigures& f) { f.interfaces = 2; f.multiplex = 2; }, "N/A"},
      {39, [](PanelFigures& f) { f.interfaces = 1; f.multiplex = 0; }, "N/A"},
      {39, [](PanelFigures& f) { f.interfaces = 2; f.multiplex = 1; }, "10.0.2.117"},
      {40, [](PanelFigures& f) { f.maxPayload = 1384; }, "1392"},
      {41, [](PanelFigures& f) { f.interleaveDepth = 5; }, "5"},
      {42, [](PanelFigures& f) { f.samplingName = "4:2:2"; f.bits = 10; f.colorimetryName = "Rec.709"; },
       "4:2:2 10b Rec.709"},
      {42, [](PanelFigures& f) { f.samplingName = "4:4:4"; f.bits = 12; f.colorimetryName = "Rec.709";
                                 // A set override name takes the place of the colorimetry name, so
                                 // "BT.2020" is shown and "Rec.709" is not.
                                 f.colorSpaceOverrideName = "BT.2020"; }, "4:4:4 12b BT.2020"},
      {1900, [](PanelFigures& f) { f.transmitMetadata = 1; }, "ON"},
      {1901, [](PanelFigures& f) { f.transmitMetadata = 0; }, "OFF"},
      {3141, [](PanelFigures& f) { f.zarp = 1; }, "ON"},
      {7009, [](PanelFigures&) {}, "1920x10"},
  };
  for (const auto& c : cases) {
    // Starts from default figures again, otherwise a change made by one row would leak into the
    // next.
    services_.figures = PanelFigures{};
    c.change(services_.figures);
    if (c.e1 == 0) {
      g_ProfSect.SetInt("E1", 0);
    } else {
      // The null value removes the key. Without this the 0 of the T1 row would stay and the row
      // after it could not read "E1 SINGLE".
      g_ProfSect.SetString("E1", nullptr);
    }
    EXPECT_EQ(PanelValueOf(c.id), c.text) << c.id;
  }
  // The Zarp entries read the stored "UseMPUDP" first, the transport's switch only without it.
  services_.figures.zarp = 1;
  // The stored 0 and the figure's 1 disagree on purpose, so "OFF" can only come from the setting.
  g_ProfSect.SetInt("UseMPUDP", 0);
  EXPECT_EQ(PanelValueOf(3142), "OFF");
  BuildVersionString(5123);
  EXPECT_EQ(PanelValueOf(33), GetVersionString());
  // Two empty texts would satisfy the comparison above, so the version must also be shown to hold
  // something.
  EXPECT_FALSE(PanelValueOf(33).empty());
}

// One interface gives an entry without a number, and three still give only two address entries.
// The closing row with 0 interfaces checks that the list shrinks again after a longer one.
TEST_F(LcdActions, TheTargetListFollowsTheUsableInterfaces) {
  const struct {
    int interfaces;
    std::vector<std::string> texts;
    std::vector<int> ids;
  } cases[] = {
      {0, {"SET PORT"}, {6004}},
      {1, {"SET IP ADDRESS", "SET PORT"}, {6002, 6004}},
      {3, {"SET IP ADDR 1", "SET IP ADDR 2", "SET PORT"}, {6002, 6003, 6004}},
      {0, {"SET PORT"}, {6004}},
  };
  for (const auto& c : cases) {
    services_.interfaces = c.interfaces;
    // Running action 15 rebuilds the list, so the interface count has to be set before it.
    Run(15);
    std::vector<std::string> texts;
    std::vector<int> ids;
    for (const LcdMenuEntry* entry = LcdTargetList(); entry->text; ++entry) {
      texts.push_back(entry->text);
      ids.push_back(entry->actionId);
    }
    EXPECT_EQ(texts, c.texts) << c.interfaces;
    EXPECT_EQ(ids, c.ids) << c.interfaces;
  }
}

// The modes run one after another on the same profile, so later checks also cover what the earlier
// modes left behind. Reordering the runs changes the expected values.
TEST_F(LcdActions, NetworkModesWriteAndRemoveTheirKeys) {
  Run(7102);
  EXPECT_EQ(Setting("NetworkModeInfo"), "WWAN");
  EXPECT_EQ(Setting("int4"), "ppp4");
  EXPECT_EQ(Setting("intskip3"), "ath");
  EXPECT_EQ(services_.calls, (Calls{"R LCD-> WWAN mode selected 1"}));
  Run(7103);
  EXPECT_EQ(Setting("int0"), "wlan0");
  EXPECT_EQ(Setting("int1"), "");
  EXPECT_EQ(Setting("intskip4"), "ath");
  Run(7104);
  EXPECT_EQ(Setting("NetworkModeInfo"), "ALL");
  EXPECT_EQ(Setting("intskip"), "ath");
  EXPECT_EQ(Setting("intskip1"), "wifi");
  // The earlier modes stored "intskip3" and "intskip4", so finding them absent shows that ALL
  // removes keys and does not just skip writing them.
  for (const char* removed : {"intskip2", "intskip3", "intskip4"}) EXPECT_EQ(Setting(removed), "<none>") << removed;
  EXPECT_EQ(Setting("int0"), "wlan0");  // ALL leaves the interfaces as they were
  EXPECT_EQ(services_.calls, (Calls{"R LCD-> NET ALL mode selected 1"}));
  Run(7101);
  EXPECT_EQ(Setting("int1"), "eth1");
  EXPECT_EQ(Setting("intskip"), "ppp");
  EXPECT_EQ(services_.calls, (Calls{"R LCD-> LAN mode selected 1"}));
}

// The same id 1515 means slot 5 throughout; the preset mode decides what happens to it: 1 stores,
// 0 loads and 2 deletes.
TEST_F(LcdActions, PresetsLoadStoreAndDeleteByTheMode) {
  SetLcdPresetMode(1);
  EXPECT_EQ(Run(1515), (Calls{"save 5", "presets changed"}));
  EXPECT_EQ(Setting("_Preset_5_Present"), "7");
  EXPECT_EQ(Setting("_Preset_5_Name"), "Preset#5");
  g_ProfSect.SetString("_Preset_5_Name", "Studio");
  Run(1515);  // a stored slot keeps its name
  EXPECT_EQ(Setting("_Preset_5_Name"), "Studio");
  SetLcdPresetMode(0);
  EXPECT_EQ(Run(1515), (Calls{"load 5", "presets changed"}));
  // A fatal check, because the comparison after it has no meaning when the list is empty. In mode
  // 0 only stored presets are listed, so slot 5 comes first.
  ASSERT_NE(LcdPresetList()[0].text, nullptr);
  EXPECT_STREQ(LcdPresetList()[0].text, "Studio");
  EXPECT_EQ(LcdPresetList()[1].text, nullptr);
  SetLcdPresetMode(2);
  // Deleting reaches the services only through the changed hook; the slot itself is emptied by
  // setting its "Present" value to 0.
  EXPECT_EQ(Run(1515), (Calls{"presets changed"}));
  EXPECT_EQ(Setting("_Preset_5_Present"), "0");
  EXPECT_EQ(LcdPresetList()[0].text, nullptr);
}

}  // namespace
