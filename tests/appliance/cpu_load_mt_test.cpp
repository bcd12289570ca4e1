#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "appliance/ClockRequests.h"
#include "appliance/CpuControlState.h"
#include "appliance/CpuLoad.h"
#include "appliance/CpuTopology.h"
#include "appliance/SysfsFiles.h"
#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "framework/system/SystemClock.h"

namespace {

// Stands in for the clock regulator: a stage whose steps only pass time.
class IdleRegulatorStage : public CTskStage {
 public:
  ~IdleRegulatorStage() override { TskClose(); }
  int Step() override {
    Sleep(1);
    return 0;
  }
};

int TakeRegulatorWakes() {
  int taken = 0;
  while (sem_trywait(&CpuControl().clock.wake) == 0) ++taken;
  return taken;
}

TEST(CpuLoadThreads, TheSamplerRunsWakesARunningRegulatorAndStops) {
  TempDir dir;
  ApplianceSetRoot((dir.Path() + "/").c_str());
  mkdir((dir.Path() + "/proc").c_str(), 0755);
  ASSERT_TRUE(WriteWholeFile(dir.Path() + "/proc/stat", "cpu 0 0 0 0 0 0 0 0\ncpu0 0 0 0 0 0 0 0 0\n"));
  LogCapture log;
  CCpuLoad& sampler = CpuLoadSampler();
  ASSERT_EQ(sampler.Prime(1), 0);
  IdleRegulatorStage regulator;
  sampler.SetRegulator(&regulator);
  TakeRegulatorWakes();
  // A load shows until the next sample, which finds the counters still: a period long enough for
  // the test to see it on a loaded machine.
  ASSERT_EQ(sampler.Start(300), 0);
  EXPECT_EQ(sampler.Prime(4), -1);  // not while the thread exists
  ASSERT_TRUE(log.WaitFor("3 CPUC: CpuLoad Thread started"));
  EXPECT_EQ(CpuLoadIsActive(), 1);

  // The counters move: the loads follow while the thread runs.
  ASSERT_TRUE(WriteWholeFile(dir.Path() + "/proc/stat", "cpu 0 0 0 0 0 0 0 0\ncpu0 30 0 0 10 0 0 0 0\n"));
  EXPECT_TRUE(Eventually([&] { return sampler.Load(0) == 0.75; }));
  // Without a running regulator, no wake is posted; with one, every sample posts.
  Sleep(10);
  EXPECT_EQ(TakeRegulatorWakes(), 0);
  ASSERT_EQ(regulator.TskRun("CpuClock"), 0);
  int wakes = 0;
  EXPECT_TRUE(Eventually([&wakes] {
    wakes += TakeRegulatorWakes();
    return wakes >= 2;
  }));

  sampler.Stop();
  EXPECT_FALSE(sampler.TskIsCreated());
  EXPECT_EQ(CpuLoadIsActive(), 0);
  EXPECT_EQ(log.Count("3 CPUC: CpuLoad Thread finished"), 1);
  sampler.SetRegulator(nullptr);
  regulator.TskClose();
  TakeRegulatorWakes();
  ApplianceSetRoot(nullptr);
}

}  // namespace
