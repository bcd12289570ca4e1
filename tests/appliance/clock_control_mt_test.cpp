/*
 * Drives the clock module through create, start and close against the fake CPU tree, and checks
 * the shared CPU-control state, the log lines and the files written. Each test sets its keys
 * before ModuleCreate, which reads them. Only the last test starts the threads, so it waits for
 * their effects instead of expecting them at once. The shared state is put back after each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "CpufreqTree.h"
#include "appliance/ClockControl.h"
#include "appliance/ClockRequests.h"
#include "appliance/CpuControlState.h"
#include "appliance/CpuTopology.h"
#include "appliance/HeatProtection.h"
#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "common/MemoryProfile.h"
#include "common/RecordingSysfs.h"
#include "framework/Modules.h"
#include "framework/xml/Profile.h"

namespace {

// A module of its own over a four-CPU tree at half speed, on the recording file layer, started on
// any CPU (the test's own affinity plays no part).
class ClockModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CpuTopologyClear();
    for (int cpu = 0; cpu < 4; ++cpu) tree_.MakeCpu(cpu, 0.5);
    control_.SetStartedCpus(0xFFFFFFFFu);
  }
  // Runs before the members are destroyed, so the tree is still in place during the reset.
  void TearDown() override { ResetClockState(); }
  void Set(const char* key, const char* value) { section_.SetString(key, value); }

  // Declared first, so the root already points at the tree when the module is built, and still
  // does when the module is destroyed.
  CpufreqTree tree_;
  RecordingSysfs files_;
  MemoryProfile store_;
  CProfSect section_{&store_};
  Modules::ModuleRegistry registry_;
  ClockControl control_{&registry_};
};

TEST_F(ClockModuleTest, RegulatorKeysAreClamped) {
  struct KeyCase {
    const char* target;
    const char* low;
    const char* high;
    double wantTarget, wantLow, wantHigh;
  };
  // The load target is held to 0.1 to 0.9 and the speeds to 0 to 1. In the last case the low limit
  // 0.8 lies above the high limit 0.6 and is pulled down to it.
  const KeyCase cases[] = {
      {"0.05", "0.5", "1.0", 0.1, 0.5, 1.0},
      {"0.95", "-1", "2", 0.9, 0.0, 1.0},
      {"0.6", "0.8", "0.6", 0.6, 0.6, 0.6},
  };
  for (const KeyCase& c : cases) {
    CpuTopologyClear();
    Set("CpuLoadTarget", c.target);
    Set("CpuSpeedMin", c.low);
    Set("CpuSpeedMax", c.high);
    // Each case needs a fresh module, since a second create on the same one only logs and would
    // leave the new keys unread.
    Modules::ModuleRegistry registry;
    ClockControl control(&registry);
    EXPECT_EQ(control.ModuleCreate(&section_, nullptr), 0);
    const CpuCluster& fast = CpuControl().fast;
    EXPECT_DOUBLE_EQ(fast.loadTarget.load(), c.wantTarget) << c.target;
    EXPECT_DOUBLE_EQ(fast.speedMin.load(), c.wantLow) << c.low;
    EXPECT_DOUBLE_EQ(fast.speedMax.load(), c.wantHigh) << c.high;
  }
}

TEST_F(ClockModuleTest, DynamicClockOffWritesNothing) {
  LogCapture log;
  EXPECT_EQ(control_.ModuleCreate(&section_, nullptr), 0);
  // With the dynamic clock off, creation must leave the machine's own settings alone, so even a
  // write of an unchanged value would fail here.
  EXPECT_TRUE(files_.Writes().empty());
  EXPECT_EQ(log.Count("3 CPUC: CPU DynamicClock OFF"), 1);
  EXPECT_EQ(log.Count("3 CPUC: HeatProtection OFF"), 1);
  EXPECT_EQ(log.Count("3 CPUC: CpuControlLog OFF"), 1);
  EXPECT_EQ(log.Count("5 CPUC: Thermal points not found"), 1);
  log.Clear();
  EXPECT_EQ(control_.ModuleCreate(&section_, nullptr), 0);  // a second create only logs
  EXPECT_EQ(log.Count("5 CPUC: Already initialized, Restart CPU service "), 1);
  EXPECT_TRUE(files_.Writes().empty());
}

TEST_F(ClockModuleTest, DynamicClockTakesEveryCpuOverAtSeventyPercent) {
  Set("DynamicClock", "1");
  Set("CpuSpeedMin", "0");
  LogCapture log;
  EXPECT_EQ(control_.ModuleCreate(&section_, nullptr), 0);
  EXPECT_EQ(CpuControl().clock.dynamicClockApplied.load(), 1);
  for (int cpu = 0; cpu < 4; ++cpu) {
    // The module writes the terminating zero too, so the file holds 12 bytes for an 11-letter word
    // and the comparison has to include it.
    EXPECT_EQ(ReadWholeFile(tree_.CpuFile(cpu, "cpufreq/scaling_governor")), std::string("performance") + '\0');
    // 0.7 of the 2000000 kHz top clock is 1400000, up from the 1000000 the tree starts with.
    EXPECT_EQ(tree_.Number(cpu, "cpufreq/scaling_max_freq"), "1400000") << cpu;
    EXPECT_EQ(tree_.Number(cpu, "cpufreq/scaling_min_freq"), "600000") << cpu;
  }
  EXPECT_DOUBLE_EQ(CpuControl().fast.speedTarget.load(), 0.7);
  // CpuLoadTarget and CpuSpeedMax are not set by this test, so 0.75 and 1.00 are the defaults.
  EXPECT_EQ(log.Count("3 CPUC: CPU DynamicClock: MinSpeed=0.00 MaxSpeed=1.00 TargetLoad=0.75"), 1);
}

TEST_F(ClockModuleTest, StartAndCloseRunBothThreadsAndApplyTheClosingPolicy) {
  Set("DynamicClock", "1");
  Set("HeatProtection", "1");
  tree_.Zone(0, "45000");
  EXPECT_EQ(control_.ModuleCreate(&section_, nullptr), 0);
  LogCapture log;
  EXPECT_EQ(control_.ModuleStart(), 0);
  EXPECT_TRUE(log.WaitFor("3 CPUC: CpuControl Thread started"));
  EXPECT_TRUE(log.WaitFor("3 CPUC: CpuLoad Thread started"));
  // The first step applies the initial "MAXIMUM": the full clock.
  EXPECT_TRUE(Eventually([] { return CpuControl().clock.appliedPolicy.load() == kClockMaximum; }));
  // The file is awaited separately from the policy, because the regulator thread may publish one
  // before the other. It also fixes the starting clock for the checks below.
  EXPECT_TRUE(Eventually([this] { return tree_.Number(0, "cpufreq/scaling_max_freq") == "2000000"; }));
  // Drops the writes of creation and start, so that the loop below sees those made from here on.
  files_.ClearWrites();
  const auto start = std::chrono::steady_clock::now();
  control_.ModuleClose();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_FALSE(control_.TskIsCreated());
  EXPECT_EQ(log.Count("3 CPUC: Switch to LowPower and stop CPU service"), 1);
  EXPECT_EQ(log.Count("3 CPUC: CpuControl Quiet Down"), 1);
  EXPECT_EQ(CpuControl().clock.appliedPolicy.load(), kClockRelax);
  EXPECT_TRUE(CpuControl().fast.dynamic.load());
  // The closing request wakes the regulator, so on a slow machine a step may still regulate
  // under "RELAX" before the thread ends: it lowers the clock by at most a fifth of the full
  // clock per step. Closing itself writes no range and hands no governor back.
  const std::string maxFile = "sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq=";
  // Starts at the full clock that was awaited above.
  long previous = 2000000;
  for (const std::string& write : files_.DoneWrites()) {
    EXPECT_EQ(write.find("/scaling_governor"), std::string::npos) << write;
    // Matches only a write whose path begins with CPU 0's maximum file; the other CPUs and the
    // minimum files are passed over.
    if (write.rfind(maxFile, 0) != 0) continue;
    // stol stops at the first non-digit, so the trailing zero byte does no harm.
    const long written = std::stol(write.substr(maxFile.size()));
    // 400000 is a fifth of 2000000. After 2000000 a write of 1600000 passes and 1500000 fails; the
    // limit moves along with each accepted write.
    EXPECT_GE(written, previous - 400000) << write;
    previous = written;
  }
  // If no step ran during closing, previous is still 2000000 and the file must be unchanged.
  EXPECT_EQ(tree_.Number(0, "cpufreq/scaling_max_freq"), std::to_string(previous));
  EXPECT_EQ(ReadWholeFile(tree_.CpuFile(0, "cpufreq/scaling_governor")), std::string("performance") + '\0');
}

}  // namespace
