// The bandwidth negotiation over plain sockets in real time, against the far-end server on the
// private network's 127.0.0.3.
#include <gtest/gtest.h>

#include "AbnTestSupport.h"
#include "BwServer.h"
#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "common/PrivateNetwork.h"
#include "framework/xml/Profile.h"
#include "transport/BandwidthClient.h"
#include "transport/NetworkSettings.h"

namespace {

class AbnPlainSockets : public AbnTest {
 protected:
  void SetUp() override {
    AbnTest::SetUp();
    g_ProfSect.SetInt("UseMPUDP", 0);
    g_ProfSect.SetString("DecoderIP", "127.0.0.3");
    g_ProfSect.SetInt("MaxBitrate", 2000);
    g_ProfSect.SetInt("TargetBitrate", 1500);
  }
};

TEST_F(AbnPlainSockets, ATestRunMeasuresAppliesTheNearestPresetAndStreamsAgain) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  BwServerOptions options;
  options.address = "127.0.0.3";
  // The server answers every round with 1900 kbit/s: how far a loaded machine's prober falls
  // short of the 2000 cap would otherwise move the measure, and with it the nearest preset.
  options.fixedKbps = 1900;
  BwServer server(options);
  ASSERT_TRUE(server.Start());
  // Three rounds of 2 s fit in 6 s only twice over: the measurement averages two.
  g_ProfSect.SetInt("ABN_TIME", 6);
  VideoFrameFormat input;
  input.width = 1920;
  input.height = 1080;
  input.rate = 24000;
  app_.detected = input;
  WritePresetFile("auto1080psf", {Preset(0, 0, 1000, "0.8", "<KeyFrame>10</KeyFrame>"),
                                  Preset(0, 0, 2000, "0.8", "<KeyFrame>20</KeyFrame>"),
                                  Preset(0, 0, 4000, "0.8", "<KeyFrame>40</KeyFrame>")});
  LogCapture log;
  TestAbn(2);
  EXPECT_TRUE(Eventually([] { return g_BandwidthTestRunning.load() == 1; }));
  TestAbn(2);  // refused while the first runs
  ASSERT_TRUE(AbnWaitIdle(30000));
  EXPECT_EQ(log.Count("4 ABN : ------ ABN IS RUNNING ALREADY !-------------------------"), 1);

  const auto tested = log.Starting("3 ABN : ABN tested bitrate ");
  ASSERT_EQ(tested.size(), 1u) << log.Contains("ABN failed");
  const int kbps = atoi(tested[0].c_str() + strlen("3 ABN : ABN tested bitrate "));
  EXPECT_EQ(kbps, 1900);
  EXPECT_EQ(BwctState().estimate.load(), kbps);
  EXPECT_EQ(Stored("ABN_VBR"), "0.8");
  EXPECT_EQ(Stored("codecMAXIFrameDistance"), "20") << "the preset nearest the measured rate";
  EXPECT_EQ(app_.targetKbps.load(), kbps);
  EXPECT_DOUBLE_EQ(app_.bufferSeconds.load(), 0.8);
  const auto calls = app_.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "StartStream");
  EXPECT_EQ(g_BandwidthTestRunning.load(), 0);
  EXPECT_GE(server.Requests(), 2u);
}

TEST_F(AbnPlainSockets, WithoutAServerTheBitrateIsKept) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  g_ProfSect.SetInt("ABN_TIME", 2);  // one round, cut short by the deadline
  LogCapture log;
  StartAbn(2);
  ASSERT_TRUE(AbnWaitIdle(30000));
  EXPECT_TRUE(log.Contains("ABN failed, bitrate is kept at 1500"));
  EXPECT_EQ(app_.targetKbps.load(), 1500);
  EXPECT_FALSE(app_.Called("StartStream"));
}

TEST_F(AbnPlainSockets, TheExternalResultWaitMeasuresOnItsOwn) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  BwServerOptions options;
  options.address = "127.0.0.3";
  options.fixedKbps = 1234;
  BwServer server(options);
  ASSERT_TRUE(server.Start());
  g_ProfSect.SetInt("ABN_TIME", 5);  // rounds of one second
  AbnCheckTransport();
  ASSERT_TRUE(AbnWaitIdle(30000));
  EXPECT_EQ(BwctState().estimate.load(), 1234);
  EXPECT_EQ(app_.targetKbps.load(), -1) << "the external result only sets the estimate";
  EXPECT_EQ(AbnState().measuredOnce.load(), 0);
}

}  // namespace
