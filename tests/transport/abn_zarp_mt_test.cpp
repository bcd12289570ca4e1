// The negotiation over Zarp on its own thread while another thread, as the control socket does,
// reads the figures and writes the decision word.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "AbnTestSupport.h"
#include "common/Eventually.h"
#include "framework/xml/Profile.h"
#include "transport/BandwidthClient.h"
#include "transport/NetLinkStats.h"
#include "transport/NetworkSettings.h"

namespace {

// A negotiation started with StartAbn runs on its own thread while the test's thread polls the
// shared figures and then stores the cancel word. Both tests wait until the run is well under way,
// read in a loop, cancel, and wait for idle before they look at the stored settings. The settings
// the run changed for its trials must be back by then, and the running flag must be zero.
TEST_F(AbnTest, ZarpRunOnItsThreadIsCancelledByAnotherThreadAndRestores) {
  g_ProfSect.SetInt("UseMPUDP", 1);
  // At one real millisecond a second this run would last at least 100 s, far beyond the 10 s wait
  // below, so only the cancel word can end it in time.
  g_ProfSect.SetInt("ABN_TIME", 100000);
  g_ProfSect.SetString("MPUDP_CWND", "120");
  app_.bufferSeconds = 0.5;
  app_.rateAt = [](int second) { return 1000 + second; };
  app_.latencyAt = [](int second) { return 100 + second % 7; };
  // Each seam second takes a real millisecond, so the reader below meets a run in progress.
  app_.onSleep = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  StartAbn(0);
  // Twenty samples in, the estimates are filled, which makes the sum of the reads below greater
  // than zero.
  ASSERT_TRUE(Eventually([&] { return app_.sleeps.load() > 20; }));
  long long seen = 0;
  for (int i = 0; i < 200; ++i) {
    seen += BwctState().estimate.load() + BwctState().secondsLeft.load() + AbnState().averagedLatencyMs.load() +
            AbnState().maxDelayMs.load() + g_BandwidthTestRunning.load();
  }
  EXPECT_GT(seen, 0);
  AbnState().state = kAbnCancelWord;
  ASSERT_TRUE(AbnWaitIdle(10000));
  EXPECT_EQ(Stored("MPUDP_CWND"), "120");
  EXPECT_EQ(Stored("ABN_VBR"), "0.0");
  EXPECT_EQ(g_BandwidthTestRunning.load(), 0);
  // The run consumes the decision word. Left in place, it would cancel the next run as well.
  EXPECT_EQ(AbnState().state.load(), 0);
}

TEST_F(AbnTest, StagedTestOnItsThreadIsCancelledInStageTwoByAnotherThread) {
  // The link table is global: it is emptied before and after, so that no link of another test
  // counts here and eth1 does not outlive this one.
  ClearLinkStats();
  strcpy(LinkStats(0).name, "eth1");
  LinkStats(0).rttAverage = 100;
  g_ProfSect.SetString("MPUDP_CWND", "120");
  app_.rateAt = [](int) { return 3000; };
  app_.onSleep = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  StartAbn(1);
  // The stage is the running word's ten-thousands: 20000 to 29999 divide to 2, while 19999 still
  // gives 1.
  ASSERT_TRUE(Eventually([&] { return g_BandwidthTestRunning.load() / 10000 == 2; }));
  long long seen = 0;
  for (int i = 0; i < 200; ++i) {
    seen += BwctState().estimate.load() + BwctState().secondsLeft.load() + g_ProfSect.GetInt("ABN_ESTDUARTION", 0);
  }
  EXPECT_GT(seen, 0);
  AbnState().state = kAbnCancelWord;
  ASSERT_TRUE(AbnWaitIdle(10000));
  EXPECT_EQ(Stored("MPUDP_CWND"), "120");
  EXPECT_EQ(g_BandwidthTestRunning.load(), 0);
  ClearLinkStats();
}

}  // namespace
