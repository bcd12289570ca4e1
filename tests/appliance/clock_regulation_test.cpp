/*
 * Checks single steps of ClockRegulator against a fake cpufreq tree, scripted loads and simulated
 * time. Install puts the process-wide CpuControl() state into a known shape; a test then supplies
 * loads or boosts, calls Step, and reads the outcome from the cluster state, the frequency files,
 * the recorded writes or the log. The seam functions are free functions that work on globals,
 * which SetUp resets for each test. Simulated time moves only when a test or the wait seam moves
 * it, so expected waits and ages are exact numbers.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "appliance/ClockRegulation.h"
#include "CpufreqTree.h"
#include "appliance/ClockRequests.h"
#include "appliance/CpuControlState.h"
#include "appliance/CpuTopology.h"
#include "appliance/HeatProtection.h"
#include "appliance/StatusLeds.h"
#include "common/LogCapture.h"
#include "common/RecordingSysfs.h"
#include "common/TempDir.h"

namespace {

// Simulated time: the wait moves the clock on by the planned wait.
uint32_t g_regulationNow = 0;
std::vector<uint32_t> g_regulationWaits;
int g_hookCalls = 0;
// 0 lets the regulator take over the clocks; -1 refuses, and it asks again at the next step.
int g_hookResult = 0;
std::vector<bool> g_hotChanges;
int g_hotResult = 0;

uint32_t RegulationNow() { return g_regulationNow; }
void RegulationWait(uint32_t ms) {
  g_regulationWaits.push_back(ms);
  g_regulationNow += ms;
}
int RegulationHook(int) {
  ++g_hookCalls;
  return g_hookResult;
}
int RegulationSetHot(bool hot) {
  g_hotChanges.push_back(hot);
  return g_hotResult;
}

// Load source under test control: Sample replaces the figures and their time together, while
// setting sampleTime alone makes the last sample look old.
class ScriptedLoads : public RegulatorLoads {
 public:
  int LineCount() override { return int(loads.size()); }
  double Load(int cpu) override { return loads.at(size_t(cpu)); }
  int32_t SampleTime() override { return sampleTime; }
  bool Running() override { return running; }
  // A new sample taken now.
  void Sample(std::vector<double> next) {
    loads = std::move(next);
    sampleTime = int32_t(g_regulationNow);
  }

  std::vector<double> loads{0.0, 0.0, 0.0, 0.0};
  int32_t sampleTime = 0;
  bool running = false;
};

constexpr uint64_t kTopKhz = CpufreqTree::kTopKhz;

// Four CPUs with cpufreq files on a temporary root (frequencies 0.2 to 1.0 of 2 GHz in steps of
// 0.1), on the recording file layer, in simulated time.
class ClockRegulationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int cpu = 0; cpu < 4; ++cpu) tree_.MakeCpu(cpu, 0.5);
    g_regulationNow = 1000;
    g_regulationWaits.clear();
    g_hookCalls = 0;
    g_hookResult = 0;
    g_hotChanges.clear();
    g_hotResult = 0;
    // No thermal zone takes part by default; tests that read one write the zone file first and
    // then call SetUp again with 1.
    Thermal().SetUp(nullptr, nullptr, 0, g_regulationNow);
    LedSetState(5, 0);
    LedSetState(6, 0);
  }
  void TearDown() override { ResetClockState(); }

  // The FAST cluster of CPUs 0 to 3 at the speed, as the create step leaves it, with the clocks
  // under the program's control (dynamic 1) and the policy applied.
  void Install(double speed, int policy, int dynamicClock = 1) {
    // The steps build on each other: the files must hold the speed before Probe reads them,
    // Refresh sums up the probed cores, and the targets below copy the speed it worked out.
    for (int cpu = 0; cpu < 4; ++cpu) tree_.MakeCpu(cpu, speed);
    const int cpus[] = {0, 1, 2, 3};
    CpuTopologySet(cpus, 4, nullptr, 0);
    CpuCluster& fast = CpuControl().fast;
    for (int i = 0; i < 4; ++i) fast.cores[i].Probe();
    fast.Refresh();
    fast.speedTarget.store(fast.speed.load());
    fast.recentSpeed.store(fast.speed.load());
    fast.lastStepTime = fast.recentStart = fast.minuteStart = g_regulationNow;
    // The sample at hand counts as already used, so the load plays a part only after Sample has
    // set a new time.
    fast.sampleStamp = loads_.sampleTime;
    fast.dynamic.store(policy != kClockMaximum);
    ClockRequestState& clock = CpuControl().clock;
    // Requested and applied values agree, so a step finds no change pending except the one a test
    // makes itself.
    clock.requestedPolicy.store(policy);
    clock.appliedPolicy.store(policy);
    clock.dynamicClockSetting.store(dynamicClock);
    clock.dynamicClockApplied.store(dynamicClock);
    clock.lastSpeed.store(fast.speed.load());
    files_.ClearWrites();
  }
  // One step, the given milliseconds after the last sample, which arrives at the step.
  void StepWithSample(std::vector<double> next, uint32_t after = 500) {
    // Time has to move before Sample stamps the loads; the other way round the sample would
    // already be 500 ms old at the step.
    g_regulationNow += after;
    loads_.Sample(std::move(next));
    regulator_.Step();
  }
  RegulatorSeams Seams() {
    RegulatorSeams seams;
    seams.now = RegulationNow;
    seams.wait = RegulationWait;
    seams.clockHook = nullptr;
    seams.setHot = RegulationSetHot;
    seams.loads = &loads_;
    return seams;
  }
  std::string MaxFreq(int cpu) const { return tree_.Number(cpu, "cpufreq/scaling_max_freq"); }

  CpufreqTree tree_;
  RecordingSysfs files_;
  ScriptedLoads loads_;
  // Declared after loads_, whose address Seams takes, because members are built in declaration
  // order.
  ClockRegulator regulator_{Seams()};
};

// Each row runs one step from the given speed. A pending value of 10 lifts 0.5 to full speed,
// while 2 adds 0.2 per request: 0.5 + 2 x 0.2 = 0.9. The boost is used up even where the maximum
// policy keeps the target.
TEST_F(ClockRegulationTest, WantedSpeedFollowsLoadBoostsAndPolicy) {
  struct WantedCase {
    const char* name;
    double speed;
    int policy;
    int32_t boost;
    std::vector<double> loads;  // empty: no new sample
    double wanted;
  };
  const WantedCase cases[] = {
      // 0.6 x 1.0 / 0.75 + (1.0 - 0.75) = 1.05, used as 1.0
      {"saturated core", 0.6, kClockOnDemand, 0, {1.0, 0.2, 0.2, 0.2}, 1.0},
      // max (1.0 - 0.2, 0.3 / 0.75)
      {"light load falls by 0.2", 1.0, kClockOnDemand, 0, {0.3, 0.1, 0.0, 0.0}, 0.8},
      {"load at the target keeps", 0.8, kClockRelax, 0, {0.75, 0.5, 0.5, 0.5}, 0.8},
      {"warp on demand", 0.5, kClockOnDemand, 10, {}, 1.0},
      {"warp under maximum keeps the target", 0.5, kClockMaximum, 10, {}, 0.5},
      {"two more-speed requests", 0.5, kClockOnDemand, 2, {}, 0.9},
      {"no sample keeps the target", 0.7, kClockOnDemand, 0, {}, 0.7},
      {"maximum ignores the load", 0.6, kClockMaximum, 0, {1.0, 1.0, 1.0, 1.0}, 0.6},
  };
  for (const WantedCase& c : cases) {
    // Reinstalling marks the loads left from the row before as used, so rows with empty loads
    // really have no new sample.
    Install(c.speed, c.policy);
    CpuControl().clock.pendingBoost.store(c.boost);
    g_regulationNow += 500;
    if (!c.loads.empty()) loads_.Sample(c.loads);
    regulator_.Step();
    EXPECT_NEAR(CpuControl().fast.speedTarget.load(), c.wanted, 1e-9) << c.name;
    EXPECT_EQ(CpuControl().clock.pendingBoost.load(), 0) << c.name;
    // Adding 0.5 before the cast rounds to the nearest kHz; truncation could turn a product just
    // below 1800000 into 1799999.
    EXPECT_EQ(MaxFreq(2), std::to_string(uint64_t(c.wanted * kTopKhz + 0.5))) << c.name;
  }
}

// In the second step the load alone would ask for 0.8 x 0.05 / 0.75 = 0.053, but the target stops
// at 0.8 - 0.2 = 0.6. Minimum and maximum both become 0.6 x 2000000 = 1200000, which pins the
// clock.
TEST_F(ClockRegulationTest, ClockFallsAtMostTwoTenthsPerSample) {
  Install(1.0, kClockOnDemand);
  StepWithSample({0.3, 0.0, 0.0, 0.0});
  EXPECT_NEAR(CpuControl().fast.speedTarget.load(), 0.8, 1e-9);
  StepWithSample({0.05, 0.0, 0.0, 0.0});
  EXPECT_NEAR(CpuControl().fast.speedTarget.load(), 0.6, 1e-9);
  EXPECT_EQ(MaxFreq(0), "1200000");
  EXPECT_EQ(tree_.Number(0, "cpufreq/scaling_min_freq"), "1200000");
}

TEST_F(ClockRegulationTest, SteadyLoadWritesNothingAfterTheFirstStep) {
  Install(1.0, kClockOnDemand);
  StepWithSample({0.6, 0.5, 0.5, 0.5});  // 0.6 / 0.75 = 0.8
  EXPECT_FALSE(files_.DoneWrites().empty());
  files_.ClearWrites();
  // At 0.8 the same work shows as 0.75: the clock holds.
  for (int i = 0; i < 3; ++i) StepWithSample({0.75, 0.5, 0.5, 0.5});
  EXPECT_NEAR(CpuControl().fast.speedTarget.load(), 0.8, 1e-9);
  EXPECT_TRUE(files_.DoneWrites().empty());
  StepWithSample({0.9375, 0.5, 0.5, 0.5});  // 0.75 of full clock: wants 1.0 at once
  EXPECT_NEAR(CpuControl().fast.speedTarget.load(), 1.0, 1e-9);
  EXPECT_EQ(MaxFreq(3), "2000000");
}

// With the dynamic clock off a step writes no frequency and leaves the priority alone, but it
// still uses up the boost and checks the heat. The zone file holds thousandths of a degree: 95000
// is 95 degrees.
TEST_F(ClockRegulationTest, DynamicClockOffWritesNothingButChecksTheHeat) {
  tree_.Zone(0, "95000\n");
  Thermal().SetUp(nullptr, nullptr, 1, g_regulationNow);
  Install(0.5, kClockOnDemand, 0);
  CpuControl().clock.pendingBoost.store(10);
  StepWithSample({1.0, 1.0, 1.0, 1.0});
  EXPECT_EQ(CpuControl().clock.pendingBoost.load(), 0);
  EXPECT_EQ(Thermal().lastCheckTime.load(), g_regulationNow);
  EXPECT_EQ(LedGetState(5), 1);  // started hot at limit 0
  EXPECT_EQ(CpuControl().fast.heatLimit.load(), 0.0);
  StepWithSample({1.0, 1.0, 1.0, 1.0});
  EXPECT_TRUE(files_.Writes().empty());
  EXPECT_TRUE(g_hotChanges.empty());
}

// Setting 1 against applied 0 leaves the handover pending. Each refusal keeps it so; the first
// accepted call sets the applied value and the governors, and the step after it no longer asks.
TEST_F(ClockRegulationTest, RefusingHookIsAskedAgainAtEveryStep) {
  Install(0.5, kClockMaximum, 0);
  CpuControl().clock.dynamicClockSetting.store(1);
  RegulatorSeams seams = Seams();
  seams.clockHook = RegulationHook;
  ClockRegulator regulator(seams);
  g_hookResult = -1;
  for (int i = 0; i < 3; ++i) regulator.Step();
  EXPECT_EQ(g_hookCalls, 3);
  EXPECT_EQ(CpuControl().clock.dynamicClockApplied.load(), 0);
  EXPECT_TRUE(files_.Writes().empty());
  g_hookResult = 0;
  regulator.Step();
  EXPECT_EQ(g_hookCalls, 4);
  EXPECT_EQ(CpuControl().clock.dynamicClockApplied.load(), 1);
  // The governor is stored with its terminating zero byte, which the expected text has to include.
  for (int cpu = 0; cpu < 4; ++cpu) EXPECT_EQ(ReadWholeFile(tree_.CpuFile(cpu, "cpufreq/scaling_governor")), std::string("performance") + '\0');
  regulator.Step();
  EXPECT_EQ(g_hookCalls, 4);
}

TEST_F(ClockRegulationTest, AlarmsAtFullSpeed) {
  struct AlarmCase {
    std::vector<double> loads;
    const char* line;
  };
  // Means behind the rows: 3.92 / 4 = 0.98; 1.3 / 4 = 0.325, shown as 32%; 2.8 / 4 = 0.7, where
  // the line gives the load of the busiest core instead.
  const AlarmCase cases[] = {
      {{0.97, 0.96, 0.99, 1.0}, "5 CPUC: ALERT! HARD Full CPU Load 98% at 100% speed"},
      {{1.0, 0.1, 0.1, 0.1}, "5 CPUC: ALARM! HARD core load different 100%/32% at 100% speed"},
      {{1.0, 0.6, 0.6, 0.6}, "5 CPUC: ALARM! HARD core CPU Load 100% at 100% speed"},
  };
  for (const AlarmCase& c : cases) {
    Install(1.0, kClockMaximum);
    LogCapture log;
    StepWithSample(c.loads);
    // The prefix matches ALERT and ALARM alike, so equality also shows that a row raises just one
    // of them.
    EXPECT_EQ(log.Starting("5 CPUC: AL"), std::vector<std::string>{c.line});
  }
}

TEST_F(ClockRegulationTest, StepShortlyAfterAHeatCheckUsesTheEarlierLimit) {
  Thermal().heatProtection.store(1);
  Install(1.0, kClockOnDemand);
  Thermal().heatLimit.store(0.5);
  Thermal().previousHeatLimit.store(0.9);
  Thermal().lastCheckTime.store(g_regulationNow);
  // Only 30 ms have passed since the check, so the step goes by the previous limit 0.9 and not the
  // fresh 0.5: 0.9 x 2000000 = 1800000.
  g_regulationNow += 30;
  RegulatorSeams seams = Seams();
  seams.wait = [](uint32_t) {};  // woken early by a post
  ClockRegulator regulator(seams);
  regulator.Step();
  EXPECT_EQ(CpuControl().fast.heatLimit.load(), 0.9);
  EXPECT_EQ(MaxFreq(0), "1800000");
}

// Without heat protection the wait ends 520 ms after the last sample: 520 - 100 = 420. A sample
// 600 ms old gives -80, which as an unsigned number would be a wait of over four billion ms. With
// heat protection on, the wait ends 100 ms after the last check: 100 - 40 = 60, though the sample
// is still late.
TEST_F(ClockRegulationTest, PlannedWaitIsSignedAndFollowsHeatOrSamples) {
  Install(1.0, kClockOnDemand);
  loads_.running = true;
  loads_.sampleTime = int32_t(g_regulationNow - 100);
  regulator_.Step();
  ASSERT_EQ(g_regulationWaits.size(), 1u);
  EXPECT_EQ(g_regulationWaits[0], 420u);
  loads_.sampleTime = int32_t(g_regulationNow - 600);  // late: no wait at all
  regulator_.Step();
  EXPECT_EQ(g_regulationWaits.size(), 1u);
  Thermal().heatProtection.store(1);
  Thermal().lastCheckTime.store(g_regulationNow - 40);
  regulator_.Step();
  ASSERT_EQ(g_regulationWaits.size(), 2u);
  EXPECT_EQ(g_regulationWaits[1], 60u);
}

// The priority counts as raised only once setHot returns 0, so HighPriority stays false through
// both refusals. The log line is written per attempt, hence three lines for two refusals and one
// success.
TEST_F(ClockRegulationTest, HotChipRaisesThePriorityAndRetriesARefusal) {
  tree_.Zone(0, "50000");
  Thermal().SetUp(nullptr, nullptr, 1, g_regulationNow);
  Install(1.0, kClockOnDemand);
  CpuControl().logSwitch.store(1);
  LogCapture log;
  tree_.Zone(0, "81000");
  g_hotResult = 1;  // refused: tried again at the next step
  regulator_.Step();
  regulator_.Step();
  EXPECT_EQ(g_hotChanges, (std::vector<bool>{true, true}));
  EXPECT_FALSE(regulator_.HighPriority());
  g_hotResult = 0;
  regulator_.Step();
  EXPECT_TRUE(regulator_.HighPriority());
  EXPECT_EQ(log.Count("3 CPUC: >>>>>>>>>> CHANGE PRIORITY -> HI"), 3);
  tree_.Zone(0, "50000");
  regulator_.Step();
  EXPECT_FALSE(regulator_.HighPriority());
  EXPECT_EQ(g_hotChanges.back(), false);
  EXPECT_EQ(log.Count("3 CPUC: >>>>>>>>>> CHANGE PRIORITY -> LOW"), 1);
}

TEST_F(ClockRegulationTest, ReportLinesWithTheLogSwitchOn) {
  Install(0.5, kClockOnDemand);
  CpuControl().logSwitch.store(1);
  LogCapture log;
  CpuControl().clock.pendingBoost.store(10);
  // The loads average 0.1; at the speed of 0.5 held before the boost that is 0.05 of the full
  // clock, the 5 in the load line.
  StepWithSample({0.2, 0.1, 0.0, 0.1});
  EXPECT_EQ(log.Count("3 CPUC: WarpSpeed requested 50% -> 100%"), 1);
  EXPECT_EQ(log.Count("3 CPUC: Regulate Load:  5/ 10 NORM, Speed Target:100% -> Real:100% Lim[100%] T=0'C"), 1);
  log.Clear();
  CpuControl().clock.pendingBoost.store(1);
  regulator_.Step();  // no new sample: no load line
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"3 CPUC: NeedMore requested at MAX speed"});
  CpuControl().logSwitch.store(0);
  log.Clear();
  CpuControl().clock.pendingBoost.store(1);
  StepWithSample({0.2, 0.1, 0.0, 0.1});
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ClockRegulationTest, LongSleepIsReportedOnlyAtHighPriority) {
  Install(1.0, kClockOnDemand);
  LogCapture log;
  RegulatorSeams seams = Seams();
  // Each wait lasts 300 ms longer than planned, yet the first step runs at low priority and stays
  // silent.
  seams.wait = [](uint32_t ms) { g_regulationNow += ms + 300; };  // overslept
  ClockRegulator regulator(seams);
  regulator.Step();
  EXPECT_TRUE(log.Starting("5 CPUC: LONGSLEEP").empty());
  tree_.Zone(0, "81000");
  Thermal().SetUp(nullptr, nullptr, 1, g_regulationNow);
  regulator.Step();  // hot: the priority rises
  ASSERT_TRUE(regulator.HighPriority());
  // The step above raised the priority without a report; this one reports 100 ms planned plus 300
  // ms overslept.
  regulator.Step();
  EXPECT_EQ(log.Starting("5 CPUC: LONGSLEEP"), std::vector<std::string>{"5 CPUC: LONGSLEEP TIME = 400ms"});
}

}  // namespace
