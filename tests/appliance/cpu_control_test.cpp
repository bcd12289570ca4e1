/*
 * Runs the create step of ClockControl over a fake sysfs CPU folder and checks the process-wide
 * CpuControl() state through the topology, read-out and request functions. Create tests set keys
 * in section_ and compare masks, counts and log lines; the request tests skip Create and set the
 * clock state directly. That state outlives a test, and a second create keeps the topology it
 * finds, so SetUp and TearDown clear it. A wake of the regulator is a post on a semaphore, which
 * DrainWakes counts.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>

#include <string>

#include "appliance/ClockControl.h"
#include "appliance/ClockRequests.h"
#include "appliance/CpuControlState.h"
#include "appliance/CpuTopology.h"
#include "appliance/SysfsFiles.h"
#include "common/LogCapture.h"
#include "common/MemoryProfile.h"
#include "common/TempDir.h"
#include "framework/Modules.h"
#include "framework/xml/Profile.h"

namespace {

// An appliance root whose sysfs CPU folder has cpu0 .. cpu(count-1), and a cpu(count+1) behind a
// gap; the root points at it while the tree exists.
class FakeCpuTree {
 public:
  // For count 4 this makes cpu0 to cpu3 and cpu5. The missing cpu4 has to end the search, so cpu5
  // must not be counted.
  explicit FakeCpuTree(int count) {
    std::string folder = dir_.Path();
    for (const char* part : {"/sys", "/devices", "/system", "/cpu"}) {
      folder += part;
      mkdir(folder.c_str(), 0755);
    }
    for (int cpu = 0; cpu < count; ++cpu) Make(cpu);
    Make(count + 1);
    ApplianceSetRoot((dir_.Path() + "/").c_str());
  }
  // Runs before dir_ is destroyed, so the root stops pointing at the tree while the folder still
  // exists.
  ~FakeCpuTree() { ApplianceSetRoot(nullptr); }

 private:
  void Make(int cpu) { mkdir((dir_.Path() + "/sys/devices/system/cpu/cpu" + std::to_string(cpu)).c_str(), 0755); }
  TempDir dir_;
};

class CpuControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CpuTopologyClear();
    CpuControl().clock.requestedPolicy.store(kClockMaximum);
    DrainWakes();
  }
  void TearDown() override {
    CpuTopologyClear();
    ClockRequestState& clock = CpuControl().clock;
    clock.pendingBoost.store(0);
    clock.requestedPolicy.store(kClockMaximum);
    clock.dynamicClockApplied.store(0);
    clock.lastSpeed.store(0.0);
    CpuControl().fast.heatLimit.store(1.0);
    CpuControl().logSwitch.store(0);
    DrainWakes();
  }

  // Runs the create step of a module of its own over a fake tree of count CPUs, as a program
  // started on the CPUs of the mask (by default on any: the test's own affinity plays no part).
  void Create(int count, const char* use, uint32_t started = 0xFFFFFFFFu) {
    // Declared first and so destroyed last: the fake root stays in place for the whole life of
    // control.
    FakeCpuTree tree(count);
    Modules::ModuleRegistry registry;
    ClockControl control(&registry);
    control.SetStartedCpus(started);
    // A null use leaves the section as it is, so a key set by an earlier call stays unless store_
    // was cleared.
    if (use) section_.SetString("CpuControlUse", use);
    EXPECT_EQ(control.ModuleCreate(&section_, nullptr), 0);
  }

  // sem_trywait does not block: it takes one post per call and fails at zero, so the result is the
  // number of posts since the last drain.
  static int DrainWakes() {
    int taken = 0;
    while (sem_trywait(&CpuControl().clock.wake) == 0) ++taken;
    return taken;
  }

  // section_ is built on store_, so store_ has to come first.
  MemoryProfile store_;
  CProfSect section_{&store_};
};

// The allowed CPUs are those the program was started on (taskset, a cpuset) that the key names:
// the key narrows the started set, never widens it, and names none of it only with a line saying so.
TEST_F(CpuControlTest, CpuControlUseChoosesTheAllowedCpusAmongThoseStartedOn) {
  constexpr uint32_t kAny = 0xFFFFFFFFu;
  struct UseCase {
    const char* use;  // null: the key is absent
    uint32_t started;
    uint32_t mask;
    bool warned;         // the list is unusable
    bool outsideStarted;  // the list names none of the started CPUs
  };
  // Bit n of a mask stands for CPU n: "3,1" gives 8 + 2 = 0xA. Numbers past the tree are cut off,
  // so "2-9" gives 0xC. Parsing stops at the first bad item and keeps what came before: "1,,3"
  // gives 0x2 and "0,x,3" gives 0x1. A list that yields no CPU of the tree falls back to the
  // started set with a warning.
  const UseCase cases[] = {
      {nullptr, kAny, 0xF, false, false}, {"*", kAny, 0xF, false, false},    {"1-2", kAny, 0x6, false, false},
      {"3,1", kAny, 0xA, false, false},   {"2-9", kAny, 0xC, false, false},  {"2 3", kAny, 0xC, false, false},
      {"x", kAny, 0xF, true, false},      {"", kAny, 0xF, true, false},      {"1,,3", kAny, 0x2, false, false},
      {"3-1", kAny, 0xF, true, false},    {"7", kAny, 0xF, true, false},     {"0,x,3", kAny, 0x1, false, false},
      {nullptr, 0xC, 0xC, false, false},  {"*", 0xC, 0xC, false, false},     {"1-3", 0xC, 0xC, false, false},
      {"3", 0xC, 0x8, false, false},      {"0-1", 0xC, 0xC, false, true},    {"x", 0xC, 0xC, true, false},
      {"*", 0xF0, 0xF, false, false},  // started only on CPUs this tree lacks: the affinity says nothing
  };
  for (const UseCase& test : cases) {
    const std::string name = std::string(test.use ? test.use : "absent") + " started " + std::to_string(test.started);
    CpuTopologyClear();
    // Removes the key of the row before, so that a null use really means an absent key.
    store_.Clear();
    LogCapture log;
    Create(4, test.use, test.started);
    EXPECT_EQ(CpuControl().fast.mask.load(), test.mask) << name;
    EXPECT_EQ(CpuGetFastCount(), __builtin_popcount(test.mask)) << name;
    EXPECT_EQ(CpuGetSlowCount(), 0) << name;
    EXPECT_EQ(CpuControl().cpuCount.load(), 4) << name;
    EXPECT_EQ(log.Count("4 CPUC: Incorrect CPU list specified for use"), test.warned ? 1 : 0) << name;
    EXPECT_EQ(log.Count("4 CPUC: CPU list names none of the CPUs started on (mask C), those are used"),
              test.outsideStarted ? 1 : 0)
        << name;
    EXPECT_EQ(log.Count("3 CPUC: Started on CPU mask C"), test.started == 0xC ? 1 : 0) << name;
    EXPECT_EQ(log.Count("4 CPUC: CPU affinity F0 names none of the F found, all are used"),
              test.started == 0xF0 ? 1 : 0)
        << name;
    EXPECT_EQ(log.Count("3 CPUC: Found 4 Cores, platform 0"), 1) << name;
    EXPECT_EQ(log.Count("3 CPUC: Found " + std::to_string(__builtin_popcount(test.mask)) + " CPU (homogeneous system)"),
              1)
        << name;
  }
}

// Without a mask from the test, the calling thread's affinity is the started set: a program
// started under taskset on one CPU keeps to it, whatever the key names.
TEST_F(CpuControlTest, TheStartedCpusAreTheCallingThreadsAffinity) {
  cpu_set_t saved;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof(saved), &saved), 0);
  int last = -1;
  // Masks cover 32 CPUs, so a higher one could not show up in the result.
  for (int cpu = 0; cpu < 32; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) last = cpu;
  }
  if (last < 0) GTEST_SKIP() << "no CPU below 32 to run on";
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(size_t(last), &one);
  // Pins the test's own thread; the saved affinity is put back before the results are compared. A
  // failing EXPECT in between does not end the test, so the restoring call is still reached.
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(one), &one), 0);
  {
    // With 32 CPUs in the tree, whichever one was picked exists there. The key names all of them,
    // so it is the affinity alone that narrows the mask to one.
    FakeCpuTree tree(32);
    Modules::ModuleRegistry registry;
    ClockControl control(&registry);
    section_.SetString("CpuControlUse", "*");
    EXPECT_EQ(control.ModuleCreate(&section_, nullptr), 0);
  }
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(saved), &saved), 0);
  EXPECT_EQ(CpuControl().fast.mask.load(), 1u << last);
  EXPECT_EQ(CpuGetFastCpu(0), last);
}

TEST_F(CpuControlTest, TheFastClusterListsItsCpusInAscendingOrder) {
  LogCapture log;
  Create(4, "3,1");
  // Mask 0xA is listed by rising CPU number, not in the order of the key. An index past the end
  // and a CPU outside the cluster both give -1.
  EXPECT_EQ(CpuGetFastCpu(0), 1);
  EXPECT_EQ(CpuGetFastCpu(1), 3);
  EXPECT_EQ(CpuGetFastCpu(2), -1);
  EXPECT_EQ(CpuFindFastIndex(3), 1);
  EXPECT_EQ(CpuFindFastIndex(2), -1);  // outside the allowed mask
  EXPECT_EQ(CpuFindSlowIndex(1), -1);
  EXPECT_EQ(CpuIsAllowed(3), 1);
  // 35 is past the 32-bit mask. A shift that wrapped around would test bit 3, which is set here,
  // and answer 1.
  EXPECT_EQ(CpuIsAllowed(35), 0);
  EXPECT_TRUE(log.Contains("3 CPUC: Final physical Mask A"));
  EXPECT_TRUE(log.Contains("3 CPUC: Claster Mask A Num 2"));
  EXPECT_TRUE(log.Contains("3 CPUC: Claster Mask 0 Num 0"));
}

TEST_F(CpuControlTest, ASecondCreateOnlyLogs) {
  Create(4, "1-2");
  LogCapture log;
  // Neither the larger tree nor the new key has an effect: the mask of CPUs 1 and 2 stays until
  // CpuTopologyClear.
  Create(8, "*");
  EXPECT_EQ(CpuControl().fast.mask.load(), 0x6u);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"5 CPUC: Already initialized, Restart CPU service ",
                                                    "3 CPUC: Found 2 CPU (homogeneous system)"}));
}

TEST_F(CpuControlTest, CpusFrom32OnAreNotUsed) {
  LogCapture log;
  Create(40, nullptr);
  EXPECT_EQ(CpuControl().cpuCount.load(), 40);
  EXPECT_EQ(CpuGetFastCount(), 32);
  EXPECT_EQ(CpuControl().fast.mask.load(), 0xFFFFFFFFu);
  EXPECT_EQ(log.Count("4 CPUC: CPUs 32 to 39 are not used: masks cover 32 CPUs"), 1);
  // Without this the next Create would only log, and the check after it would pass on the old
  // mask, which has the same value.
  CpuTopologyClear();
  Create(40, "33-35");
  EXPECT_EQ(CpuControl().fast.mask.load(), 0xFFFFFFFFu);  // names no usable CPU: all of them
}

TEST_F(CpuControlTest, CreateResetsTheClockRequests) {
  // Leftovers that differ from the reset values, so the checks below show that Create itself
  // resets them.
  CpuControl().clock.pendingBoost.store(7);
  CpuControl().clock.requestedPolicy.store(kClockRelax);
  section_.SetInt("CpuControlLog", 1);
  section_.SetInt("DynamicClock", 1);
  Create(4, nullptr);
  ClockRequestState& clock = CpuControl().clock;
  EXPECT_EQ(clock.pendingBoost.load(), 0);
  EXPECT_EQ(clock.requestedPolicy.load(), kClockMaximum);
  EXPECT_EQ(clock.appliedPolicy.load(), -1);
  EXPECT_EQ(clock.dynamicClockSetting.load(), 1);
  EXPECT_EQ(clock.dynamicClockApplied.load(), 1);  // handed over at once: no board hook refuses
  EXPECT_EQ(clock.lastSpeed.load(), 1.0);
  EXPECT_EQ(CpuControl().logSwitch.load(), 1);
}

TEST_F(CpuControlTest, ReadOutsGiveResetValuesBeforeTheRegulatorRuns) {
  Create(4, nullptr);
  EXPECT_EQ(CpuGetSpeedPercent(), 100);
  EXPECT_EQ(CpuGetRecentSpeedPercent(), 100);
  EXPECT_EQ(CpuGetMinuteSpeedPercent(), 100);
  EXPECT_EQ(CpuIsFullSpeed(), 1);
  EXPECT_EQ(CpuGetAverageLoad(), 0.0);
  EXPECT_EQ(CpuGetPeakLoad(), 0.0);
  EXPECT_EQ(CpuGetCoreLoad(2), 0.0);
  EXPECT_EQ(CpuGetCoreLoad(9), 0.0);
  EXPECT_EQ(CpuGetTemperature(), 0);
  EXPECT_EQ(CpuLoadIsActive(), 0);
  // A load of 150 is handed out unclamped, and reading it adds a log line with the raw value.
  CpuControl().fast.cores[1].load.store(150.0);
  LogCapture log;
  EXPECT_EQ(CpuGetCoreLoad(1), 150.0);
  EXPECT_EQ(log.Count("5 CPUC: Core 1 AbsLoad 150.000000 UsVal 0.000000 UsScale 1.000000"), 1);
}

TEST_F(CpuControlTest, SpeedRequestsBoostOnlyBelowFullSpeedWithoutAHeatLimit) {
  struct WarpCase {
    double lastSpeed;
    double heatLimit;
    int warpBoost;
  };
  CpuControl().logSwitch.store(1);
  // 0.99 still counts as below full speed, while a heat limit of 0.9 blocks the boost even at half
  // speed.
  for (const WarpCase& test : {WarpCase{0.5, 1.0, 10}, WarpCase{0.99, 1.0, 10}, WarpCase{1.0, 1.0, 0},
                               WarpCase{0.5, 0.9, 0}}) {
    CpuControl().clock.lastSpeed.store(test.lastSpeed);
    CpuControl().fast.heatLimit.store(test.heatLimit);
    CpuControl().clock.pendingBoost.store(0);
    DrainWakes();
    LogCapture log;
    CpuRequestWarpSpeed("Frame time");
    CpuRequestMoreSpeed("Queue grows");
    CpuRequestWarpSpeed(nullptr);
    // Two warp requests add 10 each and the more-speed request adds 1: 2 x 10 + 1 = 21, with one
    // wake per request. The null reason still boosts and only leaves out the log line.
    const int expected = test.warpBoost == 0 ? 0 : 2 * test.warpBoost + 1;
    EXPECT_EQ(CpuControl().clock.pendingBoost.load(), expected) << test.lastSpeed << " " << test.heatLimit;
    EXPECT_EQ(DrainWakes(), test.warpBoost == 0 ? 0 : 3);
    // The lines are written whether or not a boost was added, and only with a reason.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"3 CPUC: WarpSpeed request: Frame time",
                                                      "3 CPUC: MoreSpeed request: Queue grows"}));
  }
  CpuControl().logSwitch.store(0);
  LogCapture quiet;
  CpuRequestWarpSpeed("Frame time");
  EXPECT_TRUE(quiet.Lines().empty());
}

TEST_F(CpuControlTest, APolicyRequestWakesTheRegulatorOnlyWhenItChanges) {
  struct PolicyCase {
    int dynamicApplied;
    int request;
    int stored;
    int wakes;
  };
  // The rows build on each other, since each leaves its stored policy for the next. In the fourth
  // row ONDEMAND is stored as MAXIMUM; the stored value was ONDEMAND until then, so it changes and
  // one wake is posted.
  const PolicyCase cases[] = {
      {0, kClockMaximum, kClockMaximum, 0},   // unchanged: nothing posted
      {0, kClockOnDemand, kClockOnDemand, 1},
      {0, kClockOnDemand, kClockOnDemand, 0},
      {2, kClockOnDemand, kClockMaximum, 1},  // DynamicClock 2 makes ONDEMAND a MAXIMUM
      {2, kClockRelax, kClockRelax, 1},
      {1, kClockOnDemand, kClockOnDemand, 1},
  };
  DrainWakes();
  for (const PolicyCase& test : cases) {
    CpuControl().clock.dynamicClockApplied.store(test.dynamicApplied);
    CpuRequestClockPolicy(test.request);
    EXPECT_EQ(CpuControl().clock.requestedPolicy.load(), test.stored) << test.dynamicApplied << " " << test.request;
    EXPECT_EQ(DrainWakes(), test.wakes) << test.dynamicApplied << " " << test.request;
  }
  CpuControl().logSwitch.store(1);
  CpuControl().clock.dynamicClockApplied.store(2);
  LogCapture log;
  // The log line names the policy asked for, though MAXIMUM is what gets stored.
  CpuRequestClockPolicy(kClockOnDemand);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"3 CPUC: Request ONDEMAND clock Policy"});
  // An unknown number leaves the stored policy alone, here the MAXIMUM from the call above.
  CpuRequestClockPolicy(9);
  EXPECT_EQ(CpuControl().clock.requestedPolicy.load(), kClockMaximum);
  EXPECT_EQ(log.Count("4 CPUC: Unknown clock policy 9 ignored"), 1);
}

}  // namespace
