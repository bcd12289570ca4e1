/*
 * Checks that network settings are brought into range both when they are stored and when they are
 * read, using a profile kept in memory. Further tests cover the names of modes and link states,
 * the one-line statistics text of a link, and the 256-byte print helpers. The texts are compared
 * in full, so order, padding and cut-off points are all fixed here.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/MemoryProfile.h"
#include "framework/xml/Profile.h"
#include "transport/IpInterfaces.h"
#include "transport/NetLinkStats.h"
#include "transport/NetworkSettings.h"

namespace {

class NetworkSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.Clear();
    // The global profile section keeps using store_ until it is attached elsewhere, so TearDown
    // must detach it before the fixture goes away.
    g_ProfSect.Attach(&store_, "KV_HD_ENCODER", nullptr);
  }
  void TearDown() override {
    g_ProfSect.Attach(nullptr, nullptr, nullptr);
    g_UseZarp = 0;
  }
  std::string Stored(const std::string& key) { return store_.Values()["KV_HD_ENCODER\\" + key]; }

  MemoryProfile store_;
};

TEST_F(NetworkSettings, TtlIsKeptWithinOneTo255) {
  // Nothing is stored yet, so this is the default.
  EXPECT_EQ(GetTtl(), 175);
  struct Case {
    int set;
    const char* stored;
  };
  for (const Case& c : {Case{0, "1"}, Case{-3, "1"}, Case{1, "1"}, Case{255, "255"}, Case{256, "255"}, Case{64, "64"}}) {
    SetTtl(c.set);
    EXPECT_EQ(Stored("TTL"), c.stored) << c.set;
    EXPECT_EQ(GetTtl(), atoi(c.stored));
  }
  // Writes past the setter, which shows that the getter limits the value on its own.
  g_ProfSect.SetString("TTL", "900");
  EXPECT_EQ(GetTtl(), 255);
}

TEST_F(NetworkSettings, IpPackSizeIsAMultipleOf16Within16To2000) {
  EXPECT_EQ(GetIpPackSize(), 1392);
  struct Case {
    int set;
    const char* stored;
  };
  // Sizes are rounded down to a multiple of 16 and then held within the limits: 1400 is 87 x 16 +
  // 8 and becomes 1392, 1999 becomes 124 x 16 = 1984, and 15 would become 0 but is raised to 16.
  for (const Case& c : {Case{1400, "1392"}, Case{15, "16"}, Case{0, "16"}, Case{-40, "16"}, Case{2000, "2000"},
                        Case{2015, "2000"}, Case{5000, "2000"}, Case{1999, "1984"}}) {
    SetIpPackSize(c.set);
    EXPECT_EQ(Stored("IP_PackSize"), c.stored) << c.set;
  }
  // A stored value that isn't a multiple is rounded on reading too: 33 gives 32.
  g_ProfSect.SetString("IP_PackSize", "33");
  EXPECT_EQ(GetIpPackSize(), 32);
}

TEST_F(NetworkSettings, NamesOfModesAndLinkStates) {
  EXPECT_STREQ(NetworkModeName(0), "BROADCAST");
  EXPECT_STREQ(NetworkModeName(1), "MULTIPLEX");
  EXPECT_STREQ(NetworkModeName(2), "SINGLE");
  EXPECT_STREQ(NetworkModeName(3), "N/A");
  EXPECT_STREQ(NetworkModeName(-1), "N/A");
  EXPECT_STREQ(LinkStateName(0), "DISABLED");
  EXPECT_STREQ(LinkStateName(3), "DEAD");
  EXPECT_STREQ(LinkStateName(4), "N/A");
}

TEST_F(NetworkSettings, FlowTextAddsTheZarpFiguresOnlyOverZarpAndStaysBounded) {
  ClearLinkStats();
  NetLinkStats& record = LinkStats(5);
  record.state = kLinkOnline;
  strncpy(record.name, "eth1", sizeof(record.name));
  strncpy(record.address, "10.1.2.3", sizeof(record.address));
  // Larger than 32 bits can hold, so a narrower print of the counter would show up in the text.
  record.bytesSent = 5000000000ull;
  record.packetsSent = 7;
  record.rate = 300;
  record.packetsLost = 2;
  record.rttCurrent = -1;
  record.cwndMax = 90;
  EXPECT_EQ(ActiveLinkCount(), 1);
  char text[256];
  const int length = FlowStatsText(record, text, sizeof(text));
  EXPECT_STREQ(text, "state=ONLINE;name=eth1;addr=10.1.2.3;sent=5000000000;pack=7;rate=300");
  EXPECT_EQ(length, int(strlen(text)));
  g_UseZarp = 1;
  FlowStatsText(record, text, sizeof(text));
  EXPECT_STREQ(text, "state=ONLINE;name=eth1;addr=10.1.2.3;sent=5000000000;pack=7;rate=300;lost=2;rtt_curr=-1;"
                     "rtt_peak=0;rtt_avrg=0;cwnd_act=0;cwnd_min=0;cwnd_max=90");
  char small[12];
  // The buffer takes 11 characters and the terminator. The result is the number of characters
  // really written, not the full length that snprintf would report.
  EXPECT_EQ(FlowStatsText(record, small, sizeof(small)), 11);
  EXPECT_STREQ(small, "state=ONLIN");
  LinkStatsReset(&record);
  EXPECT_EQ(ActiveLinkCount(), 0);
}

TEST(BoundedPrints, FormatAndAppendStayWithin256Bytes) {
  char buffer[256];
  const std::string long_text(400, 'x');
  // The return value is likewise the stored length, 255, and not the 400 characters asked for.
  EXPECT_EQ(FormatString256(buffer, "%s", long_text.c_str()), 255);
  EXPECT_EQ(strlen(buffer), 255u);
  FormatString256(buffer, "%6s (%15s) : ", "lo", "127.0.0.2");
  EXPECT_STREQ(buffer, "    lo (      127.0.0.2) : ");
  AppendFormat256(buffer, "%s", "UP  ");
  // The limit covers old and new text together: what is already in the buffer stays, and only the
  // appended part is cut.
  EXPECT_EQ(AppendFormat256(buffer, "%s", long_text.c_str()), 255);
  EXPECT_EQ(std::string(buffer).rfind("    lo (      127.0.0.2) : UP  xxx", 0), 0u);
}

}  // namespace
