// The bandwidth negotiation's preset choice and the refusals of its starts, against a recording
// application.
#include <gtest/gtest.h>

#include "AbnTestSupport.h"
#include "common/LogCapture.h"
#include "framework/xml/Profile.h"
#include "transport/BandwidthClient.h"
#include "transport/NetworkSettings.h"

namespace {

// These tests call the preset search and the start functions directly on the test's thread, then
// read back the stored settings and what the recording application noted. A detected input format
// picks the preset file, the requested bitrate and buffer pick a preset in it, and its values end
// up in the store and in app_. The refusal tests work the other way round and check that no call
// or write got through. Running flag, measuredOnce and settings are globals, so several tests put
// them into a chosen state before the call.
VideoFrameFormat AbnInput(uint32_t width, uint32_t height, int rate) {
  VideoFrameFormat format;
  format.width = width;
  format.height = height;
  format.rate = rate;
  return format;
}

TEST(AbnPresetName, ByInputClassAndRate) {
  const struct {
    uint32_t width, height;
    int rate;
    bool forced, downconversion;
    const char* name;
  } cases[] = {
      {1920, 1080, 25000, false, false, "auto1080i50"}, {1920, 1080, 25000, true, false, "auto576i"},
      {1920, 1080, 50000, false, true, "auto576i"},     {1920, 1080, 29970, false, false, "auto1080i60"},
      {1920, 1080, 23976, false, false, "auto1080psf"}, {1920, 1080, 60000, false, false, "auto480i"},
      {2048, 1080, 24000, true, false, "auto1080psf"},  {1280, 720, 50000, false, false, "auto720p50"},
      {1280, 720, 59940, false, false, "auto720p60"},   {1280, 720, 25000, false, false, "auto1080psf"},
      {1280, 720, 30000, true, false, "auto480i"},      {720, 576, 25000, false, false, "auto576i"},
      {720, 486, 29970, false, false, "auto480i"},      {3840, 2160, 50000, false, false, "auto480i"},
      {0, 0, 0, false, false, "auto480i"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AbnPresetFileName(c.forced, AbnInput(c.width, c.height, c.rate), c.downconversion), c.name)
        << c.width << "x" << c.height << "@" << c.rate << (c.forced ? " forced" : "");
  }
}

TEST(AbnMarginOf, LargerOfFiftyMoreAndThirtyPercentMore) {
  EXPECT_EQ(AbnMargin(100), 150);
  EXPECT_EQ(AbnMargin(200), 260);
  // The two rules cross at 50 / 0.3 = 166.7: 166 + 50 = 216 still beats 166 * 1.3 = 215.8, while
  // at 200 the percentage wins with 260 over 250.
  EXPECT_EQ(AbnMargin(166), 216);
  EXPECT_EQ(AbnMargin(0), 50);
}

TEST_F(AbnTest, NearestBitrateThenNearestBufferWins) {
  app_.detected = AbnInput(1920, 1080, 25000);
  // The two 4200 presets match the first target exactly but differ from the call in one of their
  // first two values. They must be passed over, however near their bitrate is.
  WritePresetFile("auto1080i50", {Preset(0, 0, 3000, "1.0", "<Resolution>1</Resolution>"),
                                  Preset(0, 0, 5000, "0.5", "<Resolution>2</Resolution>"),
                                  Preset(1, 0, 4200, "0.5", "<Resolution>3</Resolution>"),
                                  Preset(0, 1, 4200, "0.5", "<Resolution>4</Resolution>")});
  const struct {
    int target;
    double buffer;
    const char* resolution;  // the chosen preset's, as written
    double bufferSet;
  } cases[] = {
      {4200, 0.0, "1", 0.5},   // 800^2 < 1200^2: 5000; its buffer as none was given
      {4000, 0.6, "1", 0.6},   // equal distances: the nearer buffer, 0.5
      {4000, 0.9, "2", 0.9},   // the nearer buffer, 1.0
      {10, 0.0, "2", 1.0},     // raised to 64: 3000
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(AbnApplyPreset(0, 0, c.target, c.buffer), 1);
    // The stored number runs opposite to the preset's: Resolution 1 is stored as 2 and Resolution
    // 2 as 1. So "1" here means that the 5000 preset won and "2" that the 3000 one did.
    EXPECT_EQ(Stored("resolution"), c.resolution);
    EXPECT_DOUBLE_EQ(app_.bufferSeconds.load(), c.bufferSet);
  }
  // The application gets the requested rate, here 10 raised to 64, and not the 3000 of the preset
  // that was chosen for it.
  EXPECT_EQ(app_.targetKbps.load(), 64);
  EXPECT_EQ(Stored("downconvert"), "0");
}

TEST_F(AbnTest, PresetValuesBecomeSettings) {
  app_.detected = AbnInput(1280, 720, 50000);
  WritePresetFile("auto720p50",
                  {Preset(1, 1, 2000, "0.8",
                          "<Resolution>1</Resolution><FrameRate>1</FrameRate><KeyFrame>50</KeyFrame>"
                          "<Deinterlace>1</Deinterlace><AudioCodec>3</AudioCodec><AudioChannels>2</AudioChannels>"
                          "<SampleRate>32000</SampleRate><ODCT>1</ODCT><RecycleIntra>1</RecycleIntra>"
                          "<PreferQuality>0</PreferQuality><PreferQualityI>7</PreferQualityI>")});
  // The request is 100 above the only preset, which still wins as the nearest. The target checked
  // below is therefore 2100 and not the preset's 2000.
  EXPECT_EQ(AbnApplyPreset(1, 1, 2100, 0), 1);
  const struct {
    const char* key;
    // Several values are translated on the way: AudioCodec 3 becomes codec 1 plus Lowbitrate 1,
    // and FrameRate 1 becomes 34. PreferQualityI is in the preset, yet its key must stay absent.
    const char* value;
  } written[] = {{"resolution", "2"},         {"codecHalfFrameRate", "34"},     {"AudioCodec", "1"},
                 {"Lowbitrate", "1"},          {"SoundChannels", "2"},           {"codecMAXIFrameDistance", "50"},
                 {"codecEnableDeinterlace", "1"}, {"AudioSamplingRate", "32000"}, {"codecEnableOdctF", "1"},
                 {"codecRecycleIntraBlock", "1"}, {"codecPreferQuality", "0"},    {"codecPreferQualityI", "<absent>"},
                 {"codecAudioOnly", "0"},     {"downconvert", "0"}};
  for (const auto& w : written) EXPECT_EQ(Stored(w.key), w.value) << w.key;
  EXPECT_EQ(app_.targetKbps.load(), 2100);
  EXPECT_TRUE(app_.Called("PauseEncoding"));
}

TEST_F(AbnTest, NoFileOrNoMatchingPresetWritesNothing) {
  LogCapture log;
  app_.detected = AbnInput(1920, 1080, 25000);
  // Counted after the fixture's own writes, so that the comparison below sees only what the two
  // failed searches add.
  const int writesBefore = store_.Writes();
  EXPECT_EQ(AbnApplyPreset(0, 0, 3000, 0), 0);
  WritePresetFile("auto1080i50", {Preset(1, 1, 3000, "1.0")});
  EXPECT_EQ(AbnApplyPreset(0, 0, 3000, 0), 0);
  EXPECT_EQ(store_.Writes(), writesBefore);
  EXPECT_EQ(app_.targetKbps.load(), -1);
  EXPECT_EQ(log.Count("5 ABN :  Preset search ERROR !!!!! Target_Bitrate=3000, VBR=0.00 motion=0 delay=0"), 2);
  // Both failures log the search error, but only one of the two calls gets as far as logging a
  // total of zero presets.
  EXPECT_EQ(log.Count("3 ABN : TotalPreset: 0"), 1);
}

TEST_F(AbnTest, ADownconvertingPresetRepeatsTheSearchInStandardDefinition) {
  LogCapture log;
  app_.detected = AbnInput(1920, 1080, 25000);
  WritePresetFile("auto1080i50", {Preset(0, 0, 3000, "1.0", "<Resolution>201</Resolution>")});
  WritePresetFile("auto576i", {Preset(0, 0, 1500, "2.0", "<Resolution>0</Resolution><KeyFrame>25</KeyFrame>")});
  // The Resolution of 201 in the first file makes the search start over with standard definition
  // forced, which turns 1920x1080 at 25000 into auto576i. The 1500 preset is then taken although
  // 3000 was asked for, as it is the only one there. Key frame distance and buffer must come from
  // this second preset, not from the first.
  EXPECT_EQ(AbnApplyPreset(0, 0, 3000, 0), 1);
  EXPECT_EQ(log.Count("3 ABN : Forcing SD and repeating with SD"), 1);
  EXPECT_EQ(Stored("codecMAXIFrameDistance"), "25");
  EXPECT_EQ(Stored("resolution"), "3");
  EXPECT_EQ(Stored("downconvert"), "1");
  EXPECT_TRUE(app_.downconversion.load());
  EXPECT_DOUBLE_EQ(app_.bufferSeconds.load(), 2.0);
}

TEST_F(AbnTest, StartsAreRefusedDuringARebuild) {
  LogCapture log;
  app_.restarting = true;
  StartAbn(2);
  TestAbn(2);
  EXPECT_EQ(log.Count("3 ABN : ------ Encoder restarting Please wait-------------------------"), 2);
  // The refusal comes before the application is touched, so not even a pause of the encoder is
  // recorded.
  EXPECT_TRUE(app_.Calls().empty());
}

TEST_F(AbnTest, TheLoopbackDecoderIsNotMeasured) {
  LogCapture log;
  g_ProfSect.SetInt("UseMPUDP", 0);
  g_ProfSect.SetInt("TargetBitrate", 1800);
  g_ProfSect.SetString("EnableStuffing", "1");
  // The result is 1 although nothing was measured: a failed measurement still finishes the run
  // with the old bitrate applied. A cancelled run over Zarp returns 0 instead.
  EXPECT_EQ(AbnRunAndApply(3), 1);
  EXPECT_TRUE(log.Contains("ABN test to decoder:127.0.0.1"));
  EXPECT_TRUE(log.Contains("ABN failed, bitrate is kept at 1800"));
  EXPECT_EQ(app_.targetKbps.load(), 1800);
  EXPECT_EQ(Stored("ABN_VBR"), "1");
  EXPECT_EQ(Stored("EnableStuffing"), "1");
  EXPECT_TRUE(app_.Called("PanelLines(ABN MODE 1 ALL,TESTING SPEED...)"));
  EXPECT_EQ(g_BandwidthTestRunning.load(), 0);
  EXPECT_EQ(AbnState().measuredOnce.load(), 1);
}

TEST_F(AbnTest, ModeTwoAndFourMeasureAgainstTheLiveServerWhichIsEmptyByDefault) {
  LogCapture log;
  g_ProfSect.SetInt("UseMPUDP", 0);
  g_ProfSect.SetInt("UseABN", 4);
  // Unlike the run with 3 above, which leaves measuredOnce at 1, this one ends with it at 0.
  AbnRunAndApply(-1);
  EXPECT_TRUE(log.Contains("ABN test to live server:"));
  EXPECT_TRUE(log.Contains("ABN failed, bitrate is kept at 1500"));
  EXPECT_EQ(AbnState().measuredOnce.load(), 0) << "the automatic mode clears it at the end";
}

TEST_F(AbnTest, CheckTransportStartsOnceThenClears) {
  g_ProfSect.SetInt("UseMPUDP", 1);
  AbnCheckTransport();
  EXPECT_TRUE(AbnWaitIdle(1000));
  EXPECT_TRUE(app_.Calls().empty()) << "nothing over Zarp";
  g_ProfSect.SetInt("UseMPUDP", 0);
  // With measuredOnce set, the next check must not start a second measurement. It resets both
  // values instead, and the 5 is there so that the reset of the running flag can be seen.
  AbnState().measuredOnce = 1;
  g_BandwidthTestRunning = 5;
  AbnCheckTransport();
  EXPECT_EQ(g_BandwidthTestRunning.load(), 0);
  EXPECT_EQ(AbnState().measuredOnce.load(), 0);
}

}  // namespace
