/*
 * Checks how a snapshot of flow figures becomes table lines and a link record, and how the
 * anti-jamming helpers judge ages and rotate ports. FlowTableFigures supplies the snapshot; a test
 * alters its own copy, passes it to ZarpFlowTableLines or ZarpCopyFlowRecord and compares whole
 * texts, so even a changed space fails. The record is read back through FlowStatsText with the
 * global g_UseZarp set for that call. The port rotation keeps its place between calls, so its test
 * assumes no starting port.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "transport/NetLinkStats.h"
#include "transport/NetworkSettings.h"
#include "transport/ZarpAntiJamming.h"
#include "transport/ZarpFlow.h"
#include "transport/ZarpFlowTable.h"
#include "transport/ZarpWire.h"

namespace {

// The numbers set here all differ, so a figure printed in the wrong column or copied to the wrong
// field shows up.
ZarpFlowFigures FlowTableFigures() {
  ZarpFlowFigures figures;
  figures.slot = 2;
  figures.state = kZarpReady;
  figures.slowStart = true;
  figures.name = "eth0_B";
  std::strcpy(figures.address, "10.1.2.3");
  figures.bytesSent = 123456;
  figures.packetsSent = 99;
  figures.window = 30;
  figures.windowMin = 5;
  figures.windowMax = 75;
  figures.averageRtt = 42;
  figures.peakRtt = 300;
  figures.lastRtt = 40;
  figures.totalLosses = 3;
  // Appears under EchoSz= in the second line; queued is the 12 under QUE=.
  figures.inFlight = 7;
  figures.queued = 12;
  figures.rateKbps = 4883;
  figures.payloadSize = 1372;
  return figures;
}

// 3 losses in 99 packets print as 3.00%, not 3.03%. The suggested window fits p/s times the
// average round trip, cut: 279 × 42 ms gives 11.7, printed as 11, and it stays 11 when lastRtt is
// missing.
TEST(ZarpFlowTableTest, LinesInTheTableFormat) {
  struct {
    const char* what;
    void (*change)(ZarpFlowFigures&);
    const char* first;
    const char* second;
  } const cases[] = {
      {"3 losses in 99 packets", [](ZarpFlowFigures&) {},
       "flow #2 state=   READY (F)         10.1.2.3 bytes=   123456 cwnd= 30 avg_rtt=  42 peak_rtt= 300 "
       "timeoutcnt=    3(3.00%) ",
       "EchoSz=  7 QUE= 12 bitrate= 4883 Kbps [p/s=279 suggest_cwnd=11] rtt=  40"},
      {"probing, no round-trip time yet",
       [](ZarpFlowFigures& f) {
         f.state = kZarpEcho;
         f.slowStart = false;
         f.window = 0;
         f.lastRtt = kZarpNoRtt;
         f.totalLosses = 0;
         // With nothing sent, the loss share must still print as 0.00%.
         f.packetsSent = 0;
       },
       "flow #2 state=    ECHO ( )         10.1.2.3 bytes=   123456 cwnd=  0 avg_rtt=  42 peak_rtt= 300 "
       "timeoutcnt=    0(0.00%) ",
       "EchoSz=  7 QUE= 12 bitrate= 4883 Kbps [p/s=279 suggest_cwnd=11] rtt=N/A"},
      {"an unknown state, no payload size",
       [](ZarpFlowFigures& f) {
         f.state = 9;
         // Without a payload size, p/s and the suggested window both print 0.
         f.payloadSize = 0;
       },
       "flow #2 state= unknown (F)         10.1.2.3 bytes=   123456 cwnd= 30 avg_rtt=  42 peak_rtt= 300 "
       "timeoutcnt=    3(3.00%) ",
       "EchoSz=  7 QUE= 12 bitrate= 4883 Kbps [p/s=0 suggest_cwnd=0] rtt=  40"},
  };
  for (const auto& c : cases) {
    ZarpFlowFigures figures = FlowTableFigures();
    c.change(figures);
    char first[256], second[256];
    ZarpFlowTableLines(figures, first, sizeof first, second, sizeof second);
    EXPECT_EQ(std::string(first), c.first) << c.what;
    EXPECT_EQ(std::string(second), c.second) << c.what;
  }
}

TEST(ZarpFlowTableTest, RecordCopyAndItsStatusText) {
  NetLinkStats record;
  ZarpFlowFigures figures = FlowTableFigures();
  std::strcpy(figures.address, "10.1.2.3:417");
  ZarpCopyFlowRecord(figures, &record);
  // Process-wide, so it goes back to 0 right after the text is made.
  g_UseZarp.store(1);
  char text[512];
  FlowStatsText(record, text, sizeof text);
  g_UseZarp.store(0);
  EXPECT_EQ(std::string(text),
            "state=ONLINE;name=eth0_B;addr=10.1.2.3:417;sent=123456;pack=99;rate=4883;lost=3;rtt_curr=40;"
            "rtt_peak=300;rtt_avrg=42;cwnd_act=30;cwnd_min=5;cwnd_max=75");
  EXPECT_EQ(record.flowState.load(), static_cast<uint32_t>(kZarpReady));
  // Without a measurement the current round-trip time stays; each state shows its link state.
  struct {
    int state;
    uint32_t link;
  } const states[] = {{kZarpReady, kLinkOnline}, {kZarpBusy, kLinkOnline}, {kZarpEcho, kLinkStartup},
                      {kZarpDead, kLinkDead}, {7, kLinkDisabled}};
  // The same record is reused: the 40 expected below was stored by the first copy, and kZarpNoRtt
  // must not overwrite it.
  for (const auto& s : states) {
    figures.state = s.state;
    figures.lastRtt = kZarpNoRtt;
    ZarpCopyFlowRecord(figures, &record);
    EXPECT_EQ(record.state.load(), s.link) << s.state;
    EXPECT_EQ(record.rttCurrent.load(), 40);
  }
  // A name longer than the record's field is cut, never overrun.
  figures.name = "averyveryverylongname_H";
  ZarpCopyFlowRecord(figures, &record);
  // 15 of the 23 characters remain, then the terminator.
  EXPECT_EQ(std::string(record.name), "averyveryverylo");
}

// Both limits are strict: a kill is due past an age of 30000 once more than 3000 has gone by since
// the last one, and past 60000 whatever that gap is.
TEST(ZarpAntiJammingTest, KillScheduleAndTheOldestFlow) {
  struct {
    uint32_t age, sinceKill;
    bool due;
  } const cases[] = {{30000, 100000, false}, {30001, 3001, true}, {30001, 3000, false},
                     {45000, 0, false},      {60000, 0, false},   {60001, 0, true}};
  for (const auto& c : cases) EXPECT_EQ(ZarpKillDue(c.age, c.sinceKill), c.due) << c.age << " " << c.sinceKill;
  const bool present[4] = {true, false, true, true};
  const uint32_t created[4] = {100, 0, 100, 4000000000u};  // the last one across the clock wrap
  EXPECT_EQ(ZarpOldestFlow(present, created, 4, 5000), 3);   // 5000 − 4000000000 wraps: oldest
  // The count of 3 leaves slot 3 out. Absent slot 1 must be skipped: its created value of 0 would
  // give age 5000, beating the 4900 of slots 0 and 2.
  EXPECT_EQ(ZarpOldestFlow(present, created, 3, 5000), 2);   // equal ages: the later slot
  const bool none[2] = {false, false};
  EXPECT_EQ(ZarpOldestFlow(none, created, 2, 5000), -1);
}

TEST(ZarpAntiJammingTest, PortsRotateThrough8888To32000) {
  int previous = ZarpNextJammingPort();
  bool wrapped = false;
  // One step more than there are ports, so the wrap is met wherever the rotation stood at the
  // start.
  for (int i = 0; i < kZarpJammingLastPort - kZarpJammingFirstPort + 2; ++i) {
    const int port = ZarpNextJammingPort();
    ASSERT_GE(port, kZarpJammingFirstPort);
    ASSERT_LE(port, kZarpJammingLastPort);
    if (previous == kZarpJammingLastPort) {
      EXPECT_EQ(port, kZarpJammingFirstPort);
      wrapped = true;
    } else {
      ASSERT_EQ(port, previous + 1);
    }
    previous = port;
  }
  EXPECT_TRUE(wrapped);
}

}  // namespace
