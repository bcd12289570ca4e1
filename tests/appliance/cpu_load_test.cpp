/*
 * Checks the arithmetic and the failure paths of the CPU load sampler against a fake proc/stat
 * under a temporary root. The root is process-wide, so the fixture sets it before a test and
 * clears it afterwards. Two tests drive a local sampler by hand: prime it, write a stat file, call
 * Step, write the next one, call Step again and read the loads, which come from the difference of
 * the two readings. The other two start the shared sampler's thread and watch how it ends.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "appliance/CpuLoad.h"
#include "appliance/CpuTopology.h"
#include "appliance/SysfsFiles.h"
#include "common/ChildProcess.h"
#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "framework/system/SystemClock.h"

namespace {

// A temporary root with a proc folder whose stat file the test writes.
class CpuLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ApplianceSetRoot((dir_.Path() + "/").c_str());
    mkdir((dir_.Path() + "/proc").c_str(), 0755);
  }
  void TearDown() override { ApplianceSetRoot(nullptr); }

  // Replaces the whole stat file. It has to return void because it uses a fatal assertion.
  void WriteStat(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    ASSERT_TRUE(WriteWholeFile(dir_.Path() + "/proc/stat", text));
  }

  TempDir dir_;
};

TEST_F(CpuLoadTest, LoadsComeFromPairsOfReadings) {
  struct StatPairCase {
    const char* name;
    std::vector<std::string> before;
    std::vector<std::string> after;
    std::vector<double> loads;  // of cpu0 .. cpu3
    bool dropped;
  };
  const std::string total = "cpu  1 2 3 4 5 6 7 8 9 10";
  // After the first sample below: cpu0 busy half the time; a dropped sample keeps that.
  const std::string kHalf = "cpu0 75 0 0 125 0 0 0 0";
  // In the first row the counters grow by 600 in total and the idle column, the fourth, by 300, so
  // the load is (600 - 300) / 600 = 0.5.
  const StatPairCase cases[] = {
      {"iowait counts as busy", {total, "cpu0 100 0 100 700 100 0 0 0 0 0"},
       {total, "cpu0 200 0 200 1000 200 0 0 0 0 0"}, {0.5, 0, 0, 0}, false},
      {"every counter but idle is busy", {total, "cpu0 0 0 0 0 0 0 0 0"},
       {total, "cpu0 10 20 30 100 40 50 60 90"}, {0.75, 0, 0, 0}, false},
      {"equal sums give 0", {total, "cpu0 5 5 5 5 5 5 5 5"}, {total, "cpu0 5 5 5 5 5 5 5 5"}, {0, 0, 0, 0}, false},
      {"offline cpu2 keeps cpu3 in place",
       {total, "cpu0 0 0 0 100 0 0 0 0", "cpu1 0 0 0 100 0 0 0 0", "cpu2 0 0 0 100 0 0 0 0",
        "cpu3 0 0 0 100 0 0 0 0", "intr 1 2 3"},
       {total, "cpu0 0 0 0 200 0 0 0 0", "cpu1 100 0 0 100 0 0 0 0", "cpu3 75 0 0 125 0 0 0 0", "intr 1 2 3"},
       {0, 1, 0, 0.75}, false},
      {"lines after the first other line are not read", {total, "cpu0 0 0 0 0 0 0 0 0", "cpu1 0 0 0 0 0 0 0 0"},
       {total, "cpu0 50 0 0 50 0 0 0 0", "intr 5", "cpu1 100 0 0 0 0 0 0 0"}, {0.5, 0, 0, 0}, false},
      {"short cpu line drops the sample", {total, kHalf}, {total, "cpu0 1 2 3 4 5 6 7"},
       {}, true},
      {"short total line drops the sample", {total, kHalf},
       {"cpu 1 2 3", "cpu0 1 2 3 4 5 6 7 8"}, {}, true},
      {"no total line drops the sample", {total, kHalf}, {"cpu0 1 2 3 4 5 6 7 8"}, {}, true},
      {"signed counter drops the sample", {total, kHalf}, {total, "cpu0 1 2 3 -4 5 6 7 8"}, {},
       true},
      {"cpu numbers past the count are passed over", {total, "cpu0 0 0 0 0 0 0 0 0"},
       {total, "cpu9 1 2 3 4 5 6 7 8", "cpu0 10 0 0 10 0 0 0 0"}, {0.5, 0, 0, 0}, false},
  };
  for (const StatPairCase& test : cases) {
    CCpuLoad sampler;
    // A first sample of 0.25 on cpu0 that a dropped sample must leave in place.
    WriteStat({total, "cpu0 0 0 0 0 0 0 0 0"});
    ASSERT_EQ(sampler.Prime(4), 0);
    WriteStat({total, "cpu0 25 0 0 75 0 0 0 0"});
    sampler.Step();
    ASSERT_EQ(sampler.Load(0), 0.25) << test.name;
    WriteStat(test.before);
    // Takes the first reading of the pair. In the rows with kHalf it sees 50 busy and 50 idle
    // ticks since 25 and 75, hence the 0.5 that a dropped sample must keep.
    sampler.Step();
    const int32_t stamp = sampler.SampleTime();
    // The stamps are compared below, so time must pass or a new sample could carry the same one.
    Sleep(3);
    WriteStat(test.after);
    EXPECT_EQ(sampler.Step(), 0);
    // Step returned 0 for a dropped sample too, so only the unchanged stamp and load show it.
    // These rows list no loads, so the comparison at the end must not be reached.
    if (test.dropped) {
      EXPECT_EQ(sampler.SampleTime(), stamp) << test.name;
      EXPECT_EQ(sampler.Load(0), 0.5) << test.name;
      continue;
    }
    EXPECT_NE(sampler.SampleTime(), stamp) << test.name;
    for (int cpu = 0; cpu < 4; ++cpu) EXPECT_DOUBLE_EQ(sampler.Load(cpu), test.loads[cpu]) << test.name << cpu;
  }
}

TEST_F(CpuLoadTest, PrimingSizesTheSamplerAndOutOfRangeCpusReadZero) {
  CCpuLoad sampler;
  EXPECT_EQ(sampler.Load(0), 0.0);  // not primed
  ASSERT_EQ(sampler.Prime(0), 0);   // no stat file, no CPU count: one line
  EXPECT_EQ(sampler.LineCount(), 1);
  EXPECT_EQ(sampler.Step(), 0);
  // CPU numbers below zero or past the single line are answered with 0.
  for (int cpu : {-1, 0, 1, 1000}) EXPECT_EQ(sampler.Load(cpu), 0.0) << cpu;
  // A CPU seen for the first time gets 0, not its load since boot.
  WriteStat({"cpu 1 1 1 1 1 1 1 1", "cpu0 900 0 0 100 0 0 0 0"});
  sampler.Step();
  EXPECT_EQ(sampler.Load(0), 0.0);
}

TEST_F(CpuLoadTest, UnreadableStatisticsEndTheStageWithOneLine) {
  LogCapture log;
  CCpuLoad& sampler = CpuLoadSampler();
  ASSERT_EQ(sampler.Prime(2), 0);
  // No stat file was written, so the thread finishes by itself and does not log the started line.
  // Stop must still work after that.
  ASSERT_EQ(sampler.Start(5), 0);
  ASSERT_TRUE(log.WaitFor("3 CPUC: CpuLoad Thread finished"));
  EXPECT_EQ(CpuLoadIsActive(), 0);
  EXPECT_EQ(log.Starting("4 CPUC"), std::vector<std::string>{"4 CPUC: CpuLoad Statistisc inaccessable"});
  EXPECT_EQ(log.Starting("3 CPUC"), std::vector<std::string>{"3 CPUC: CpuLoad Thread finished"});
  sampler.Stop();
  EXPECT_FALSE(sampler.TskIsCreated());
}

TEST_F(CpuLoadTest, ARunningSamplerDoesNotHoldUpTheProcessExit) {
  WriteStat({"cpu 1 1 1 1 1 1 1 1", "cpu0 1 1 1 1 1 1 1 1"});
  const ChildResult child = RunInChild([] {
    CCpuLoad& sampler = CpuLoadSampler();
    // _exit skips exit handlers and static destructors, so a failed preparation is reported by its
    // own status, 3 or 4.
    if (sampler.Prime(1) != 0 || sampler.Start(1) != 0) _exit(3);
    if (!Eventually([] { return CpuLoadIsActive() == 1; })) _exit(4);
    // exit runs those handlers while the sampler thread is still active, which is the situation
    // under test.
    exit(0);
  });
  EXPECT_TRUE(child.exited);
  EXPECT_EQ(child.status, 0) << child.output;
}

}  // namespace
