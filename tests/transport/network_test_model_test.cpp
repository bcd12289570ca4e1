// The staged network test's packet model, receive-delay model and redundancy choice.
#include <gtest/gtest.h>

#include "common/LogCapture.h"
#include "common/MemoryProfile.h"
#include "framework/xml/Profile.h"
#include "transport/Abn.h"
#include "transport/MetaPacket.h"
#include "transport/NetworkTest.h"

namespace {

TEST(NettPacketModel, PacketsAndWindowOfARoundTrip) {
  EXPECT_EQ(AbnMargin(100), 150);
  EXPECT_EQ(NettPacketsPerSecond(10000), 919);
  EXPECT_EQ(NettWindow(150, 10000), 137);
  EXPECT_EQ(NettPacketsPerSecond(10), 0);
  EXPECT_EQ(NettWindow(AbnMargin(0), 3000), 13) << "no round trip: min_rtt 50";
}

TEST(NettDelayModel, FiguresOfTheModel) {
  const struct {
    NettDelayInputs in;
    int delayMs, minJitter1, minJitter2;
  } cases[] = {
      {{300, 3000, 300, 0, 0, 200, 1392, 25}, 600, 200, 0},
      // 115200 bytes of acknowledgement time, 192000 of buffer share, 1000-byte packets.
      {{300, 3000, 1000, 2, 50, 100, 1000, 25}, 3100, 330, 192},
      // Four frame periods at least; a format without a rate counts as 1 fps.
      {{300, 3000, 10, 0, 0, 0, 1392, 25}, 160, 0, 0},
      {{300, 3000, 10, 0, 0, 0, 1392, 0}, 4000, 0, 0},
      // A packet size of 0 divides as 1.
      {{1000, 8, 300, 1, 0, 5, 0, 25}, 1600, 1029, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delayMs);
    const NettDelay out = NettDelayOf(c.in);
    EXPECT_EQ(out.delayMs, c.delayMs);
    EXPECT_EQ(out.minJitter1, c.minJitter1);
    EXPECT_EQ(out.minJitter2, c.minJitter2);
  }
  ResetMetaDerivedValues();
  EXPECT_EQ(NettRedundancyDelay(cases[1].in), 3100);
  EXPECT_EQ(MetaMinJitter1(), 330);
  EXPECT_EQ(MetaMinJitter2(), 192);
  ResetMetaDerivedValues();
}

class NettRedundancyChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ProfSect.Attach(&store_, "KV_HD_ENCODER", nullptr);
    g_ProfSect.SetInt("MPUDP_ACK_TO", 300);
    g_ProfSect.SetInt("ABN_BITRATE", 3000);
  }
  void TearDown() override {
    ResetMetaDerivedValues();
    g_ProfSect.Attach(nullptr, nullptr, nullptr);
  }
  MemoryProfile store_;
};

TEST_F(NettRedundancyChoice, TheFirstStepRaisesAShortBufferOnly) {
  const struct {
    const char* vbr;  // nullptr: absent
    const char* line;
  } cases[] = {
      {nullptr, "3 NETT: TR1-TEST REDUNDENCY SETTING delay=800ms: RTTx=0 JITTER2=0 VBR=400ms"},
      {"0.5", "3 NETT: TR1-TEST REDUNDENCY SETTING delay=1000ms: RTTx=0 JITTER2=0 VBR=500ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    LogCapture log;
    g_ProfSect.SetString("ABN_VBR", c.vbr);
    NetworkTest_SetRedundency(2000);
    EXPECT_EQ(log.Count("3 NETT: TR0-TEST REDUNDENCY SETTING delay=" + std::string(c.vbr ? "1000" : "600") +
                        "ms: RTTx=0 JITTER2=0 VBR=" + (c.vbr ? "500" : "300") + "ms"),
              1);
    EXPECT_EQ(log.Count(c.line), 1);
  }
}

TEST_F(NettRedundancyChoice, RoundsStepBackAndTheChoiceIsWritten) {
  LogCapture log;
  const NettChoice choice = NetworkTest_SetRedundency(2000);
  // The third round of TR2 would pass 2000 ms at JITTER2 80 and is taken back whole.
  EXPECT_EQ(log.Count("3 NETT: TR2-TEST REDUNDENCY SETTING delay=1640ms: RTTx=2 JITTER2=60 VBR=400ms"), 1);
  EXPECT_EQ(log.Count("3 NETT: TR3-TEST REDUNDENCY SETTING delay=1900ms: RTTx=2 JITTER2=60 VBR=500ms"), 1);
  // The last raise of the redundancy stays even past the target.
  EXPECT_EQ(choice.rttX, 3);
  EXPECT_EQ(choice.jitter2Percent, 60);
  EXPECT_EQ(choice.latencyMs, 500);
  EXPECT_EQ(choice.delayMs, 2200);
  char text[32];
  EXPECT_STREQ(g_ProfSect.GetString("ABN_VBR", text, "", sizeof text), "0.50");
  EXPECT_EQ(g_ProfSect.GetInt("JITTER_RTT_X", -1), 3);
  EXPECT_EQ(g_ProfSect.GetInt("JITTER2_PERCENT", -1), 60);
  EXPECT_EQ(log.Count("3 NETT: ABN_VBR =0.50 (2200)"), 1);
}

}  // namespace
