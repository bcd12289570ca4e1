// The staged network test on the seam clock, with a fake link record of 100 ms round trip.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AbnTestSupport.h"
#include "common/LogCapture.h"
#include "framework/xml/Profile.h"
#include "transport/MetaPacket.h"
#include "transport/NetLinkStats.h"
#include "transport/NetworkSettings.h"
#include "transport/NetworkTest.h"

namespace {

// Two named links with round trips of 100 and 180 ms give the scan a clear minimum. The fake
// application answers 6000 for any argument to rateAt, so a run doesn't depend on real traffic.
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
    // The link records are global, so they are emptied here as well as in SetUp.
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
  // A record without a name is skipped even though its round trip is still set, which leaves 180
  // as the smallest.
  LinkStats(3).name[0] = '\0';
  EXPECT_EQ(NettScanLinks(), 180);
  ClearLinkStats();
  // With no named link left, the scan returns 8888 instead of a measured time.
  EXPECT_EQ(NettScanLinks(), 8888);
}

TEST_F(NettRunTest, AWholeRunGoesThroughTheStagesInOrder) {
  LogCapture log;
  std::vector<int> estimates;
  // Reads the planned duration at each restart, because the first value is what matters and the
  // key may have changed by the end of the run.
  app_.onRestart = [&] { estimates.push_back(g_ProfSect.GetInt("ABN_ESTDUARTION", -1)); };
  EXPECT_EQ(AbnRunAndApply(1), 1);
  const std::vector<std::string> lines = log.Lines();
  const char* order[] = {"starting ABN STAGE#1",  "STAGE#1: Suggested RTT=", "starting ABN STAGE#2",
                         "TargetBitrate= ",       "ADJUSTED suggested_cwnd=",  "starting ABN STAGE#3",
                         "Final Bitrate=",        "STAGE#3 RESET",             "starting ABN STAGE#4",
                         "TR1-TEST REDUNDENCY",   "ABN_VBR ="};
  // Each text must first appear on a later line than the one before it. A missing text gives -1,
  // which fails the comparison too, even for the first entry.
  int previous = -1;
  for (const char* text : order) {
    SCOPED_TRACE(text);
    const int at = Position(lines, text);
    EXPECT_GT(at, previous);
    previous = at;
  }
  ASSERT_FALSE(estimates.empty());
  EXPECT_EQ(estimates.front(), 175) << "35 + 70 + 70 s planned";
  // The lower bound is the 100 ms round trip with its margin, as AbnMargin(100) gives 150.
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
  // The leading zero is deliberate: the key must come back as the same text, and a restore by way
  // of a number would give 2.
  g_ProfSect.SetString("JITTER_RTT_X", "02");
  g_ProfSect.SetString("TargetBitrate", "2500");
  // The running value divided by 10000 is the stage, so the cancel word is set from inside a sleep
  // of stage two, when settings have already been changed.
  app_.onSleep = [](int) {
    if (g_BandwidthTestRunning.load() / 10000 == 2) AbnState().state = kAbnCancelWord;
  };
  EXPECT_EQ(AbnRunAndApply(1), 0);
  EXPECT_TRUE(log.Contains("- ABN CANCEL (pass 0), restoring ZARP SETTINGS"));
  EXPECT_EQ(Stored("MPUDP_CWND"), "120");
  EXPECT_EQ(Stored("JITTER_RTT_X"), "02");
  EXPECT_EQ(Stored("TargetBitrate"), "2500");
  // Keys that did not exist before the run must be removed again. Writing them back as empty or 0
  // would leave a setting where there was none.
  for (const char* key : {"MPUDP_ACK_TO", "MPUDP_CWND_MIN", "MPUDP_CWND_MAX", "MPUDP_SND_TO", "ManualZarp",
                          "JITTER2_PERCENT", "MPUDP_MAX_BRT", "EnableStuffing"}) {
    EXPECT_EQ(Stored(key), "<absent>") << key;
  }
  EXPECT_EQ(app_.targetKbps.load(), 2500);
  EXPECT_EQ(g_BandwidthTestRunning.load(), 0);
  // The cancel word must be gone as well, or it would still stand when the next run starts.
  EXPECT_EQ(AbnState().state.load(), 0);
}

// The final redundancy and the receive-buffer figures the metadata packet announces follow the
// stream's own packet size and frame rate (a rate of 1 fps or none makes four frame periods
// longer than the 2000 ms target, so nothing is raised).
TEST_F(NettRunTest, TheRedundancyChoiceModelsTheStreamsPacketSizeAndFrameRate) {
  const struct {
    int packetBytes;
    double frameRate;
    bool raised;
  } cases[] = {{1392, 25, true}, {200, 50, true}, {1392, 1, false}, {1392, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.packetBytes) + " bytes, " + std::to_string(c.frameRate) + " fps");
    app_.packetBytes = c.packetBytes;
    app_.frameRate = c.frameRate;
    ASSERT_EQ(AbnRunAndApply(1), 1);
    // Rebuilds the model's inputs from the keys the run has stored, plus the packet size and frame
    // rate of this case. The announced figures can then be compared with NettDelayOf without
    // repeating the run's choices here.
    NettDelayInputs in;
    in.ackTimeoutMs = g_ProfSect.GetInt("MPUDP_ACK_TO", -1);
    in.kbps = g_ProfSect.GetInt("ABN_BITRATE", -1);
    // The key holds seconds as text. Adding 0.5 rounds to the nearest millisecond, so 0.50 gives
    // 500 even if the product falls slightly short.
    in.latencyMs = int(g_ProfSect.GetDouble("ABN_VBR", -1) * 1000 + 0.5);
    in.rttX = g_ProfSect.GetInt("JITTER_RTT_X", -1);
    in.jitter2Percent = g_ProfSect.GetInt("JITTER2_PERCENT", -1);
    in.window = g_ProfSect.GetInt("MPUDP_CWND", -1);
    in.packetBytes = c.packetBytes;
    in.frameRate = c.frameRate;
    const NettDelay expected = NettDelayOf(in);
    EXPECT_EQ(MetaMinJitter1(), expected.minJitter1);
    EXPECT_EQ(MetaMinJitter2(), expected.minJitter2);
    if (c.raised) {
      EXPECT_GT(in.rttX, 0);
      EXPECT_GT(in.jitter2Percent, 0);
    } else {
      EXPECT_EQ(in.rttX, 0);
      EXPECT_EQ(in.jitter2Percent, 0);
      EXPECT_EQ(Stored("ABN_VBR"), "0.50");
      // Four frame periods at 1 fps are 4 x 1000 ms, and a rate of 0 is counted as 1 fps.
      EXPECT_EQ(expected.delayMs, 4000);
    }
  }
}

}  // namespace
