// The staged network test on the seam clock, with a fake link record of 100 ms round trip.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AbnTestSupport.h"
#include "common/LogCapture.h"
#include "framework/xml/Profile.h"
#include "transport/NetLinkStats.h"
#include "transport/NetworkSettings.h"
#include "transport/NetworkTest.h"

namespace {

class NettRunTest : public AbnTest {
 protected:
  void SetUp() override {
    AbnTest::SetUp();
    ClearLinkStats();
    strcpy(LinkStats(3).name, "eth1");
    LinkStats(3).rttAverage = 100;
    strcpy(LinkStats(5).name, "eth2");
    LinkStats(5).rttAverage = 180;
    g_ProfSect.SetInt("MaxBitrate", 10000);
    app_.rateAt = [](int) { return 6000; };
  }
  void TearDown() override {
    ClearLinkStats();
    AbnTest::TearDown();
  }
  // Where the first line that contains the text is, or -1.
  static int Position(const std::vector<std::string>& lines, const std::string& text) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(text) != std::string::npos) return int(i);
    }
    return -1;
  }
};

TEST_F(NettRunTest, TheSmallestNamedRoundTripWins) {
  EXPECT_EQ(NettScanLinks(), 100);
  LinkStats(3).name[0] = '\0';
  EXPECT_EQ(NettScanLinks(), 180);
  ClearLinkStats();
  EXPECT_EQ(NettScanLinks(), 8888);
}

TEST_F(NettRunTest, AWholeRunGoesThroughTheStagesInOrder) {
  LogCapture log;
  std::vector<int> estimates;
  app_.onRestart = [&] { estimates.push_back(g_ProfSect.GetInt("ABN_ESTDUARTION", -1)); };
  EXPECT_EQ(AbnRunAndApply(1), 1);
  const std::vector<std::string> lines = log.Lines();
  const char* order[] = {"starting ABN STAGE#1",  "STAGE#1: Suggested RTT=", "starting ABN STAGE#2",
                         "TargetBitrate= ",       "ADJUSTED suggested_cwnd=",  "starting ABN STAGE#3",
                         "Final Bitrate=",        "STAGE#3 RESET",             "starting ABN STAGE#4",
                         "TR1-TEST REDUNDENCY",   "ABN_VBR ="};
  int previous = -1;
  for (const char* text : order) {
    SCOPED_TRACE(text);
    const int at = Position(lines, text);
    EXPECT_GT(at, previous);
    previous = at;
  }
  ASSERT_FALSE(estimates.empty());
  EXPECT_EQ(estimates.front(), 175) << "35 + 70 + 70 s planned";
  EXPECT_GE(g_ProfSect.GetInt("MPUDP_ACK_TO", -1), 150);
  EXPECT_LE(g_ProfSect.GetInt("MPUDP_ACK_TO", -1), 300);
  EXPECT_NE(Stored("JITTER_RTT_X"), "<absent>");
  EXPECT_NE(Stored("JITTER2_PERCENT"), "<absent>");
  EXPECT_NE(Stored("ABN_VBR"), "<absent>");
  EXPECT_EQ(g_BandwidthTestRunning.load(), 0);
  EXPECT_EQ(AbnState().active.load(), 0);
}

TEST_F(NettRunTest, ACancelInStageTwoPutsBackEverySavedKey) {
  LogCapture log;
  g_ProfSect.SetString("MPUDP_CWND", "120");
  g_ProfSect.SetString("JITTER_RTT_X", "02");
  g_ProfSect.SetString("TargetBitrate", "2500");
  app_.onSleep = [](int) {
    if (g_BandwidthTestRunning.load() / 10000 == 2) AbnState().state = kAbnCancelWord;
  };
  EXPECT_EQ(AbnRunAndApply(1), 0);
  EXPECT_TRUE(log.Contains("- ABN CANCEL (pass 0), restoring ZARP SETTINGS"));
  EXPECT_EQ(Stored("MPUDP_CWND"), "120");
  EXPECT_EQ(Stored("JITTER_RTT_X"), "02");
  EXPECT_EQ(Stored("TargetBitrate"), "2500");
  for (const char* key : {"MPUDP_ACK_TO", "MPUDP_CWND_MIN", "MPUDP_CWND_MAX", "MPUDP_SND_TO", "ManualZarp",
                          "JITTER2_PERCENT", "MPUDP_MAX_BRT", "EnableStuffing"}) {
    EXPECT_EQ(Stored(key), "<absent>") << key;
  }
  EXPECT_EQ(app_.targetKbps.load(), 2500);
  EXPECT_EQ(g_BandwidthTestRunning.load(), 0);
  EXPECT_EQ(AbnState().state.load(), 0);
}

}  // namespace
