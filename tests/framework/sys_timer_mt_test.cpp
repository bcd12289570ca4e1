#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "common/LogCapture.h"
#include "framework/Modules.h"
#include "framework/SysTimer.h"
#include "framework/system/SystemSync.h"

namespace {

class SysTimer : public ::testing::Test {
 protected:
  Modules::ModuleRegistry registry;
};

TEST_F(SysTimer, ReleasesWaitersAboutOncePerMillisecondUntilStopped) {
  LogCapture log;
  CSysTimer timer(&registry);
  ASSERT_EQ(timer.ModuleCreate(nullptr, nullptr), 0);
  ASSERT_NE(timer.Event(), nullptr);
  EXPECT_EQ(SystemGetTimerEvent(), timer.Event());
  ASSERT_EQ(timer.ModuleStart(), 0);

  // A tick is a sleep of 1 ms plus the pulse: a waiter that waits again at once is released
  // up to 1000 times a second; a 10 ms timer gives at most 100. A loaded machine running
  // sanitized tests side by side makes it miss many (about 230 seen under ThreadSanitizer, 65 on
  // two busy processors), so a plain 1 ms sleeper beside the waiter measures what the machine
  // allows in the same second: the timer keeps up with half of it at least, up to 150.
  std::atomic<bool> measuring{true};
  int sleeps = 0;
  std::thread sleeper([&] {
    while (measuring.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++sleeps;
    }
  });
  int released = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < end) {
    if (WaitForSingleObject(timer.Event(), 50) == WAIT_OBJECT_0) ++released;
  }
  measuring.store(false);
  sleeper.join();
  EXPECT_GE(released, std::min(150, sleeps / 2)) << sleeps << " sleeps of 1 ms in the same second";
  EXPECT_LE(released, 1005);  // one more may fall in the last wait

  timer.ModuleStopEvent();
  timer.ModuleStopWait();
  EXPECT_EQ(WaitForSingleObject(timer.Event(), 100), WAIT_TIMEOUT);
  timer.ModuleClose();
  timer.ModuleDestroy();
  EXPECT_EQ(timer.Event(), nullptr);
  EXPECT_EQ(SystemGetTimerEvent(), nullptr);
  EXPECT_EQ(log.Starting("3 STMR: Timer Handler starts TID=").size(), 1u);
  EXPECT_EQ(log.Starting("3 FRWK: Thread started NAME \"Timer\" TID=").size(), 1u);
}

TEST_F(SysTimer, StartingWithoutTheEventIsRefused) {
  LogCapture log;
  CSysTimer timer(&registry);
  EXPECT_EQ(timer.ModuleStart(), 1);
  EXPECT_EQ(log.Count("5 STMR: Timer not created: no timer event"), 1);
  EXPECT_FALSE(log.Contains("Timer Handler starts"));
}

// Other threads may still wait on the event when a timer goes away without being closed (the
// program's own at exit): its thread stops, its event stays alive and registered.
TEST_F(SysTimer, ATimerLeftRunningStopsItsThreadAndLeavesTheEvent) {
  LogCapture log;
  HANDLE event = nullptr;
  {
    CSysTimer timer(&registry);
    timer.ModuleCreate(nullptr, nullptr);
    timer.ModuleStart();
    event = timer.Event();
    ASSERT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
  }
  EXPECT_EQ(log.Starting("3 FRWK: Thread exit NAME \"Timer\"").size(), 1u);
  EXPECT_EQ(registry.Early().Count(), 0u);
  ASSERT_EQ(SystemGetTimerEvent(), event);
  EXPECT_EQ(WaitForSingleObject(event, 20), WAIT_TIMEOUT);
  EXPECT_EQ(SetEvent(event), 1);  // still the timer event: a set changes nothing
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseEvent(event);
  EXPECT_EQ(SystemGetTimerEvent(), nullptr);
}

}  // namespace
