// The negotiation over Zarp on the seam clock: the send rate and the latency estimate follow
// scripts of the seconds sampled, and the decision word arrives at a chosen second.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "AbnTestSupport.h"
#include "common/LogCapture.h"
#include "framework/xml/Profile.h"
#include "transport/BandwidthClient.h"
#include "transport/NetworkSettings.h"

namespace {

// The negotiation runs on the test's own thread against an application whose sleeps stand for
// seconds, so a pass of 60 s takes no real time. Scripts give the send rate and latency for each
// second, a hook on the sleep can store the decision word, and a hook on the restart captures the
// settings of a trial while they are in force. After AbnRunAndApply returns, the tests compare the
// log, the stored settings and the number of seconds slept. Levels and passes come from a
// oneclick.xml written by the test; without it there is a single pass without limits.
class AbnZarpTest : public AbnTest {
 protected:
  // These defaults give an uneventful pass: ten seconds at a steady 4000 kbps, with 400 ms of
  // latency under a buffer of 0.5 s. Each test changes only what it is about.
  void SetUp() override {
    AbnTest::SetUp();
    g_ProfSect.SetInt("UseMPUDP", 1);
    g_ProfSect.SetInt("ABN_TIME", 10);
    g_ProfSect.SetInt("MaxBitrate", 8000);
    app_.bufferSeconds = 0.5;
    app_.rateAt = [](int) { return 4000; };
    app_.latencyAt = [](int) { return 400; };
  }
  // Sets the decision word when the given second has been sampled.
  void DecideAt(int second, int word) {
    // The hook outlives this call, so it copies both values. It compares against the running count
    // of sleeps, which is why a test with several runs sets app_.sleeps back to 0 before each.
    app_.onSleep = [second, word](int count) {
      if (count == second) AbnState().state = word;
    };
  }
  void WriteOneClick(const std::string& elements) {
    // ASSERT_TRUE returns from the function it stands in, so this helper has to return void.
    ASSERT_TRUE(WriteWholeFile(dir_.File("oneclick.xml"),
                               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<OneClick>\r\n" + elements +
                                   "</OneClick>\r\n"));
  }
  int Restarts() {
    int count = 0;
    for (const std::string& call : app_.Calls()) count += call == "RestartOnline";
    return count;
  }
};

TEST_F(AbnZarpTest, WithoutLevelsTheAverageAtTheDeadlineBecomesTheTargetAndTheZarpSettingsStay) {
  LogCapture log;
  g_ProfSect.SetInt("TargetBitrate", 1500);
  g_ProfSect.SetString("EnableStuffing", "0");
  int stuffingDuringRun = -1, runningDuringRun = -1;
  // Both values are put back by the end of the run, so they can only be seen from inside the
  // trial.
  app_.onRestart = [&] {
    stuffingDuringRun = g_ProfSect.GetInt("EnableStuffing", -1);
    runningDuringRun = g_BandwidthTestRunning.load();
  };
  // Seconds 6 to 10 give 6000, 7000, 8000, 9000 and 10000, which average 8000. All ten seconds
  // would give 5500, so the result also shows the length of the window.
  app_.rateAt = [](int second) { return second * 1000; };  // the last five average 8000
  EXPECT_EQ(AbnRunAndApply(0), 1);
  EXPECT_EQ(app_.sleeps.load(), 10) << "one sample a second until the deadline";
  EXPECT_EQ(Restarts(), 1);
  EXPECT_EQ(stuffingDuringRun, 1);
  EXPECT_EQ(runningDuringRun, 1);
  EXPECT_TRUE(log.Contains("TEST ABN SETTING: maxbitrate=8000"));
  EXPECT_TRUE(log.Contains("TEST ABN SETTING: RTTx=4 JITTER2=400"));
  EXPECT_TRUE(log.Contains("ABN tested bitrate 8000"));
  EXPECT_EQ(app_.targetKbps.load(), 8000);
  EXPECT_EQ(Stored("ABN_VBR"), "0.0") << "nothing was accepted";
  EXPECT_EQ(Stored("EnableStuffing"), "0");
  // With no cancel, the value the trial wrote stays in the store after the run.
  EXPECT_EQ(Stored("MPUDP_SND_TO"), "2000");
  EXPECT_TRUE(log.Contains("== ABN, ZARP SETTINGS ACCEPTED"));
  EXPECT_EQ(g_BandwidthTestRunning.load(), 0);
  EXPECT_EQ(BwctState().secondsLeft.load(), 0);
}

TEST_F(AbnZarpTest, TheDecisionWordEndsThePass) {
  const struct {
    int word;
    int result;
    const char* line;
    const char* vbr;
  } cases[] = {
      {kAbnAcceptWord, 1, "- ABN ACCEPT 0", "0.5"},
      {kAbnCancelWord, 0, "- ABN CANCEL 0, restoring ZARP SETTINGS", "0.0"},
      {kAbnNextWord, 1, "- Skipping PASS 0", "0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    LogCapture log;
    AbnState().state = 0;
    app_.sleeps = 0;
    app_.targetKbps = -1;
    g_ProfSect.SetString("TargetBitrate", "1500");
    // The odd spellings show that a cancel restores the text and not the number: " 120" read as an
    // integer would come back as "120", and "0x7D0" as "2000", which is also what a trial writes.
    g_ProfSect.SetString("MPUDP_CWND", " 120");
    g_ProfSect.SetString("MPUDP_SND_TO", "0x7D0");
    g_ProfSect.SetString("BufferSuze", "0.50");
    // A null value removes the key. After a cancel it has to be absent again rather than hold a
    // default or the trial's value.
    g_ProfSect.SetString("MPUDP_CWND_MIN", nullptr);
    g_ProfSect.SetString("ManualZarp", nullptr);
    DecideAt(3, c.word);
    EXPECT_EQ(AbnRunAndApply(0), c.result);
    EXPECT_TRUE(log.Contains(c.line));
    EXPECT_EQ(Stored("ABN_VBR"), c.vbr);
    EXPECT_EQ(app_.sleeps.load(), 3) << "the word ends the sampling at once";
    EXPECT_EQ(Stored("BufferSuze"), "0.50");
    // Only a cancel puts back the bitrate and the Zarp settings. Accepting and skipping both keep
    // the trial's values and apply the measured 4000; they differ in ABN_VBR, which holds the
    // buffer only when the pass was accepted.
    if (c.word == kAbnCancelWord) {
      EXPECT_TRUE(log.Contains("ABN failed, bitrate is kept at 1500"));
      EXPECT_EQ(app_.targetKbps.load(), 1500);
      EXPECT_EQ(Stored("TargetBitrate"), "1500");
      EXPECT_EQ(Stored("MPUDP_CWND"), " 120");
      EXPECT_EQ(Stored("MPUDP_SND_TO"), "0x7D0");
      EXPECT_EQ(Stored("MPUDP_CWND_MIN"), "<absent>");
      EXPECT_EQ(Stored("ManualZarp"), "<absent>");
    } else {
      EXPECT_EQ(app_.targetKbps.load(), 4000);
      EXPECT_EQ(Stored("MPUDP_CWND_MIN"), "5");
    }
    EXPECT_EQ(AbnState().state.load(), 0);
    EXPECT_EQ(g_BandwidthTestRunning.load(), 0);
  }
}

TEST_F(AbnZarpTest, StandardDefinitionLimitsTheTrialBitrate) {
  g_ProfSect.SetInt("MaxBitrate", 20000);
  app_.standardDefinition = true;
  int trialTarget = 0;
  // The target must be read during the trial, since the measured 4000 replaces it at the end.
  app_.onRestart = [&] { trialTarget = app_.targetKbps.load(); };
  AbnRunAndApply(0);
  EXPECT_EQ(trialTarget, 5000);
}

TEST_F(AbnZarpTest, ALatencyBelowHalfTheAverageResetsTheWindow) {
  LogCapture log;
  g_ProfSect.SetInt("ABN_AVG", 4);
  g_ProfSect.SetInt("ABN_TIME", 6);
  // Seconds 1..3 at 1000 kbps and 900 ms; second 4 drops to 400 ms (below half) at 3000 kbps;
  // seconds 5 and 6 at 5000 kbps and 500 ms stay in the window.
  app_.latencyAt = [](int second) { return second < 4 ? 900 : second == 4 ? 400 : 500; };
  app_.rateAt = [](int second) { return second < 4 ? 1000 : second == 4 ? 3000 : 5000; };
  std::map<int, int> averaged;
  // The hook runs before the second's own sample is averaged, so what it reads belongs to the
  // second before. The entry for second 3 is written at the fourth sleep.
  app_.onSleep = [&](int second) { averaged[second - 1] = AbnState().averagedLatencyMs.load(); };
  AbnRunAndApply(0);
  EXPECT_EQ(log.Count("3 ABN : Reseting avarage latency/bitarte!! ABN_VBR=500 EstimatedLatency=900"), 1);
  // 400 is below half of 900, so the window is refilled with the current values: four times 400 ms
  // and 3000 kbps. In second 5 one entry becomes 500, and (3 * 400 + 500) / 4 = 425.
  EXPECT_EQ(log.Count("3 ABN : Reseting avarage latency/bitarte!! ABN_VBR=500 EstimatedLatency=400"), 1);
  EXPECT_EQ(averaged[3], 900);
  EXPECT_EQ(averaged[4], 400);
  EXPECT_EQ(averaged[5], 425) << "the window's average, below the current 500";
  // The window after second 6: 3000, 3000, 5000, 5000.
  EXPECT_TRUE(log.Contains("ABN tested bitrate 4000"));
}

TEST_F(AbnZarpTest, LevelsRunTheirPassesInOrderAndAcceptWithTheLatencyAdjustment) {
  LogCapture log;
  g_ProfSect.SetInt("ABN_TIME", 30);
  // Level 2: pass 0 is skipped, pass 1 sees too much delay and quits early; level 3 finds its
  // delay in pass 2.
  WriteOneClick(
      "<latency_2 start=\"0\" end=\"1\" max_latency=\"100\" min_bitrate=\"500\"/>\r\n"
      "<latency_3 start=\"2\" end=\"2\" max_latency=\"2000\" rttx=\"0\" jitter2=\"0\"/>\r\n"
      "<pass_0 VBR=\"-1\"/>\r\n"
      "<pass_1 VBR=\"200\" CWND=\"50\" ACK=\"250\" CWND_MIN=\"6\" CWND_MAX=\"60\" SND_TO=\"1500\"/>\r\n"
      "<pass_2 VBR=\"500\"/>\r\n");
  std::vector<std::string> trials;
  // Each trial overwrites the settings of the one before, so they are written down at the restart.
  // A pass that is skipped for its negative VBR causes no restart and leaves no line.
  app_.onRestart = [&] {
    char line[160];
    snprintf(line, sizeof line, "cwnd=%d ack=%d min=%d max=%d snd=%d manual=%d audio=%d rttx=%d jitter2=%d vbr=%.1f",
             g_ProfSect.GetInt("MPUDP_CWND", -1), g_ProfSect.GetInt("MPUDP_ACK_TO", -1),
             g_ProfSect.GetInt("MPUDP_CWND_MIN", -1), g_ProfSect.GetInt("MPUDP_CWND_MAX", -1),
             g_ProfSect.GetInt("MPUDP_SND_TO", -1), g_ProfSect.GetInt("ManualZarp", -1),
             g_ProfSect.GetInt("AudioCodec", -1), g_ProfSect.GetInt("JITTER_RTT_X", -1),
             g_ProfSect.GetInt("JITTER2_PERCENT", -1), app_.bufferSeconds.load());
    trials.push_back(line);
    trials.back() += " running=" + std::to_string(g_BandwidthTestRunning.load());
  };
  EXPECT_EQ(AbnRunAndApply(2), 1);
  ASSERT_EQ(trials.size(), 2u);
  // The pass supplies the window, timeouts and buffer; rttx and jitter2 were not given for level 2
  // and take 2 and 150. In the second line it is the reverse: level 3 sets both to 0 and the pass
  // leaves the rest to defaults.
  EXPECT_EQ(trials[0], "cwnd=50 ack=250 min=6 max=60 snd=1500 manual=1 audio=2 rttx=2 jitter2=150 vbr=0.2 running=21");
  EXPECT_EQ(trials[1], "cwnd=75 ack=200 min=5 max=75 snd=2000 manual=1 audio=0 rttx=0 jitter2=0 vbr=0.5 running=21");
  EXPECT_TRUE(log.Contains("fast_abn ENABLED, seconds=10"));
  EXPECT_TRUE(log.Contains("fast_abn quick exit, high delay for 11 seconds"));
  EXPECT_TRUE(log.Contains("---- CANNOT FIND 0.1 SEC DELAY !!!!! -------- "));
  EXPECT_TRUE(log.Contains("LESS THEN 2.0 SECONDS FOUND! Bitrate=4000 pass=2  vbr=0.5 RTT=200 LT= 400 ms"));
  // (2000 - 400) * 0.75 / 2000 = 0.6 s more buffer.
  EXPECT_TRUE(log.Contains("Adjustiong latency by 0.60 seconds!"));
  // The pass's buffer of 0.5 s plus the adjustment of 0.6 s.
  EXPECT_EQ(Stored("ABN_VBR"), "1.1");
  // Pass 1 has 400 ms against a limit of 100 and quits after 11 seconds, while pass 2 runs its
  // full 30.
  EXPECT_EQ(app_.sleeps.load(), 11 + 30);
  EXPECT_EQ(app_.targetKbps.load(), 4000);
}

TEST_F(AbnZarpTest, AdjustmentIsZeroWithRedundancyOrANegativeMargin) {
  const struct {
    int rttx, jitter2, latency;
    const char* vbr;
  } cases[] = {{1, 0, 400, "0.5"}, {0, 0, 2040, "0.5"}, {0, 0, 1000, "0.9"}};
  // The limit is 2000 ms. In the last case (2000 - 1000) * 0.75 / 2000 = 0.375 s is added to 0.5,
  // and 0.875 is stored as 0.9. At 2040 ms the margin is -40: the pass is still accepted, but the
  // buffer must not shrink. An rttx of 1 alone rules the adjustment out.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.latency);
    AbnState().state = 0;
    app_.bufferSeconds = 0.5;
    app_.latencyAt = [&c](int) { return c.latency; };
    WriteOneClick("<latency_2 start=\"0\" end=\"0\" max_latency=\"2000\" rttx=\"" + std::to_string(c.rttx) +
                  "\" jitter2=\"" + std::to_string(c.jitter2) + "\"/>\r\n<pass_0 VBR=\"500\"/>\r\n");
    EXPECT_EQ(AbnRunAndApply(3), 1);
    EXPECT_EQ(Stored("ABN_VBR"), c.vbr);
  }
}

// Levels whose numbers reach the end of the range: the last pass number, a latency limit and
// redundancy values as large as they go. Each run ends as any other does.
TEST_F(AbnZarpTest, LevelValuesAtTheEndOfTheRangeEndTheirRunsAsAnyOther) {
  // 2147483647 is the largest 32-bit int. Stepping past it as a pass number, or adding to it as a
  // limit or redundancy value, would overflow, which is undefined for signed numbers and could
  // keep the pass loop from ending.
  const struct {
    const char* elements;
    int nextAt;  // the second at which the operator skips the pass; 0: never
    const char* vbr;
  } cases[] = {
      {"<latency_2 start=\"2147483647\" end=\"2147483647\" max_latency=\"2000\"/>\r\n"
       "<pass_2147483647 VBR=\"500\"/>\r\n",
       1, "0.0"},
      {"<latency_2 start=\"0\" end=\"0\" max_latency=\"2147483647\" rttx=\"2147483647\" jitter2=\"2147483647\"/>\r\n"
       "<pass_0 VBR=\"500\"/>\r\n",
       0, "0.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elements);
    LogCapture log;
    AbnState().state = 0;
    app_.sleeps = 0;
    app_.bufferSeconds = 0.5;
    if (c.nextAt > 0) {
      DecideAt(c.nextAt, kAbnNextWord);
    } else {
      // The application keeps its hook between cases, so the skip of the first case has to be
      // removed or it would end this one too.
      app_.onSleep = nullptr;
    }
    WriteOneClick(c.elements);
    EXPECT_EQ(AbnRunAndApply(3), 1);
    EXPECT_EQ(Stored("ABN_VBR"), c.vbr);
    EXPECT_TRUE(log.Contains("ABN tested bitrate 4000"));
  }
}

TEST_F(AbnZarpTest, WithoutARateTheQuickExitComesAfterTenSeconds) {
  LogCapture log;
  g_ProfSect.SetInt("ABN_TIME", 60);
  // The latency of 400 ms is well within the limit, so it is the missing rate that ends the pass,
  // and after 11 seconds rather than the 30 set here.
  g_ProfSect.SetInt("fast_abn", 30);
  app_.rateAt = [](int) { return 0; };
  WriteOneClick("<latency_2 start=\"0\" end=\"0\" max_latency=\"2000\"/>\r\n<pass_0 VBR=\"500\"/>\r\n");
  AbnRunAndApply(2);
  EXPECT_TRUE(log.Contains("fast_abn quick exit, high delay for 11 seconds"));
  EXPECT_TRUE(log.Contains("ABN failed, bitrate is kept at 1500"));
  // The next level is absent: one pass without limits, which runs to its deadline.
  EXPECT_TRUE(log.Contains("---- CANNOT FIND 2.0 SEC DELAY !!!!! -------- "));
  EXPECT_EQ(app_.sleeps.load(), 11 + 60);
}

}  // namespace
