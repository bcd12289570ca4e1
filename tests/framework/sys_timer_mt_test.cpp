#include <gtest/gtest.h>

#include <chrono>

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

  // Each wait is released by a tick; the ticks are at least a sleep of 1 ms apart.
  constexpr int kWaits = 200;
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < kWaits; ++i) ASSERT_EQ(WaitForSingleObject(timer.Event(), 5000), WAIT_OBJECT_0) << i;
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(elapsed, std::chrono::milliseconds(kWaits / 2));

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

TEST_F(SysTimer, ATimerLeftRunningIsStoppedByItsDestructor) {
  {
    CSysTimer timer(&registry);
    timer.ModuleCreate(nullptr, nullptr);
    timer.ModuleStart();
    ASSERT_EQ(WaitForSingleObject(timer.Event(), 5000), WAIT_OBJECT_0);
  }
  EXPECT_EQ(SystemGetTimerEvent(), nullptr);
  EXPECT_EQ(registry.Early().Count(), 0u);
}

}  // namespace
