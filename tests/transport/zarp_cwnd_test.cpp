/*
 * Checks how a flow's send window is capped, grown and cut. Each test sets the fields of a
 * ZarpCwnd by hand, passes a ZarpCwndContext to Update and reads the fields back. CountAck gathers
 * acknowledgements that a later Update judges, so the counting must come before that call. Other
 * flows appear only as numbers in the context, so no sockets or threads are needed.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/LogCapture.h"
#include "transport/ZarpCwnd.h"

namespace {

// The 25 gives way to the minimum, and the maximum has the last word: 2000 with bounds 40 and 30
// works out as 25, 40, 30. From 3000 up the limit is the maximum itself.
TEST(ZarpCwndTest, LimitIs25BelowThreeMegabitsAndStaysWithinTheBounds) {
  struct {
    int kbps, min, max, limit;
  } const cases[] = {
      {2000, 5, 75, 25}, {2999, 5, 75, 25}, {3000, 5, 75, 75}, {2000, 30, 75, 30},
      {2000, 5, 20, 20}, {2000, 40, 30, 30},  // a minimum above the maximum: the maximum wins
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZarpEffectiveCwndLimit(c.kbps, c.min, c.max), c.limit) << c.kbps << " " << c.min << ".." << c.max;
  }
}

// One period end: the flow counted `acks` acknowledgements (each 20 ms) and `losses` losses; the
// last of them triggers the update.
struct ZarpCwndCase {
  const char* name;
  // Growth stops at limit even where max is higher, and total is shared with others: 50 would
  // double to 100, but 200 - 120 leaves 80.
  int window, min, max, limit, total, others;
  int slowStart;
  uint32_t previousAverage;  // the last finished period's average round-trip time
  int acks, losses;
  bool lastSlotSlowStart;
  int expectedWindow, expectedSlowStart;
  bool periodEnded;
};

TEST(ZarpCwndTest, WindowRulesAtThePeriodEnd) {
  // Half the limit is rounded down, 75 / 2 = 37, and replaces only a window above it: 60 falls to
  // 37, while 30 just loses one.
  const ZarpCwndCase cases[] = {
      {"slow start doubles", 10, 5, 75, 75, 200, 0, 1, 20, 20, 0, false, 20, 1, true},
      {"doubling stops at the limit", 40, 5, 75, 75, 200, 0, 1, 20, 80, 2, false, 75, 1, true},
      {"after slow start one per period", 10, 5, 75, 75, 200, 0, 0, 20, 20, 1, false, 11, 0, true},
      {"below 2 x window: no period end", 10, 5, 75, 75, 200, 0, 1, 20, 19, 0, false, 10, 1, false},
      {"at the limit nothing grows", 25, 5, 75, 25, 200, 0, 1, 20, 50, 0, false, 25, 1, true},
      {"w = 30, 5 losses, fast paths: kept", 30, 5, 75, 75, 200, 0, 1, 300, 60, 5, false, 30, 1, true},
      {"w = 30, 5 losses, slow paths: one less", 30, 5, 75, 75, 200, 0, 1, 301, 60, 5, false, 29, 0, true},
      {"w = 30, 9 losses with minimum 4: one less", 30, 4, 75, 75, 200, 0, 1, 20, 60, 9, false, 29, 0, true},
      {"a third lost: half the limit", 60, 5, 75, 75, 200, 0, 1, 20, 120, 20, false, 37, 0, true},
      {"a third lost below half: one less", 30, 5, 75, 75, 200, 0, 1, 20, 60, 10, false, 29, 0, true},
      {"a third lost near the minimum: kept", 10, 5, 75, 75, 200, 0, 1, 20, 20, 4, false, 10, 0, true},
      {"growth trimmed to the total: 100 to 80", 50, 5, 150, 150, 200, 120, 1, 20, 100, 0, false, 80, 1, true},
      {"trim never below the minimum", 10, 5, 150, 150, 200, 220, 1, 20, 20, 0, false, 5, 1, true},
      {"full share, slow paths: one less", 40, 5, 75, 75, 99, 60, 0, 400, 80, 4, false, 38, 0, true},
      {"full share, last slot in slow start", 40, 5, 75, 40, 100, 60, 0, 20, 80, 0, true, 39, 0, true},
      {"reaching the total ends slow start", 10, 5, 75, 75, 20, 0, 1, 20, 20, 0, false, 20, 0, true},
      {"pinned at limit and minimum: unchanged", 5, 5, 75, 5, 200, 0, 1, 20, 11, 0, false, 5, 1, true},
      {"pinned, exactly 2 x window: period runs on", 5, 5, 75, 5, 200, 0, 1, 20, 10, 0, false, 5, 1, false},
  };
  for (const ZarpCwndCase& c : cases) {
    SCOPED_TRACE(c.name);
    ZarpCwnd cwnd;
    cwnd.window = c.window;
    cwnd.windowMin = c.min;
    cwnd.windowMax = c.max;
    cwnd.slowStart = c.slowStart;
    cwnd.averageRtt = c.previousAverage;
    ZarpCwndContext context;
    context.limit = c.limit;
    context.totalWindow = c.total;
    context.otherLiveWindows = c.others;
    // Divides fast paths from slow: a previous average of 300 still counts as fast, 301 as slow.
    context.ackTimeoutMs = 300;
    context.lastSlotSlowStart = c.lastSlotSlowStart;
    for (int i = 0; i < c.acks - 1; ++i) cwnd.CountAck(20);
    // Written straight into the counters because Update(true, ...) counts a loss but also acts on
    // the window, and each row must run the rules once.
    for (int i = 0; i < c.losses; ++i) cwnd.periodLosses++, cwnd.totalLosses++;
    cwnd.CountAck(20);
    cwnd.Update(false, context);
    EXPECT_EQ(cwnd.window, c.expectedWindow);
    EXPECT_EQ(cwnd.slowStart, c.expectedSlowStart);
    if (c.periodEnded) {
      EXPECT_EQ(cwnd.periodAcks, 0);
      EXPECT_EQ(cwnd.periodLosses, 0);
      // The finished period's mean replaces the earlier average outright, even one of 400.
      EXPECT_EQ(cwnd.averageRtt, 20u);
    } else {
      // An unfinished period keeps its count, so later acknowledgements add to it.
      EXPECT_EQ(cwnd.periodAcks, c.acks);
    }
  }
}

TEST(ZarpCwndTest, LossesCountAndAWindowOutsideItsBoundsIsMendedWithALog) {
  LogCapture log;
  ZarpCwnd cwnd;
  ZarpCwndContext context;
  context.limit = 75;
  context.totalWindow = 200;
  context.ackTimeoutMs = 300;
  cwnd.window = 3;
  // One call both counts the loss and lifts the window from 3 to the minimum of 5.
  cwnd.Update(true, context);
  EXPECT_EQ(cwnd.totalLosses, 1);
  EXPECT_EQ(cwnd.periodLosses, 1);
  EXPECT_EQ(cwnd.window, 5);
  EXPECT_TRUE(log.Contains("ERROR CWND MIN: cwnd=3 cwnd_min=5 cwnd_max=75"));
  cwnd.window = 90;
  cwnd.Update(false, context);
  EXPECT_EQ(cwnd.window, 75);
  EXPECT_TRUE(log.Contains("ERROR CWND MAX: cwnd=90 cwnd_min=5 cwnd_max=75"));
}

}  // namespace
