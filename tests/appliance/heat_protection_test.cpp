/*
 * Checks the heat protection from sensor files to clock limit: reading points, finding zones or
 * hwmon inputs, deriving the green, yellow and red thresholds, and moving the limit check by
 * check. A test writes temperatures into a fake sysfs tree, calls SetUp once and then Check with a
 * time it advances itself, so nothing waits for real time. State carries over between checks: the
 * hot check count W, the protective step count P, the last temperature and the limit. The status
 * flags 5 and 6 are process-wide and are therefore cleared around each test.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "appliance/ApplianceRoot.h"
#include "appliance/CpuControlState.h"
#include "appliance/CpuTopology.h"
#include "appliance/HeatProtection.h"
#include "appliance/StatusLeds.h"
#include "CpufreqTree.h"
#include "common/LogCapture.h"
#include "common/MemoryProfile.h"
#include "common/RecordingSysfs.h"
#include "common/TempDir.h"
#include "framework/xml/Profile.h"

namespace {

class HeatProtectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetFlags(); }
  void TearDown() override {
    ResetFlags();
    CpuControl().logSwitch.store(0);
    // These tests expect the protection to compute limits only; a recorded write would mean that
    // it changed sysfs.
    EXPECT_TRUE(files_.DoneWrites().empty());
  }
  static void ResetFlags() {
    LedSetState(5, 0);
    LedSetState(6, 0);
  }

  RecordingSysfs files_;
  CpufreqTree tree_;
  MemoryProfile store_;
  // Holds a pointer to store_, so store_ has to be declared, and thus constructed, before it.
  CProfSect section_{&store_};
  ThermalConfig thermal_;
};

TEST_F(HeatProtectionTest, PointReadingsInDegreesOrMillidegrees) {
  struct ReadCase {
    const char* text;
    int32_t degrees;
  };
  // Values up to 300 count as degrees and larger ones as millidegrees: 45000 / 1000 = 45, but 301
  // / 1000 = 0. Negative, empty and overlong texts give -1, which keeps them apart from a reading
  // of 0.
  const ReadCase cases[] = {
      {"45000\n", 45}, {"45\n", 45}, {"300\n", 300}, {"301\n", 0}, {"0\n", 0},
      {"-5\n", -1},    {"", -1},     {"123456789012345\n", -1},
  };
  for (const ReadCase& c : cases) {
    tree_.Zone(0, c.text);
    const int fd = open(tree_.Path("sys/class/thermal/thermal_zone0/temp").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ThermalReadPoint(fd), c.degrees) << c.text;
    close(fd);
  }
  EXPECT_EQ(ThermalReadPoint(-1), -1);
}

TEST_F(HeatProtectionTest, HwmonThresholdsFromMaxCritAndEmergency) {
  struct HwmonCase {
    const char* max;  // null: the file is missing
    const char* crit;
    const char* emergency;
    int32_t green, yellow, red;
  };
  // Green is the smaller of max and red - 10, and yellow is the midpoint. Row 1: min(95, 100 - 10)
  // = 90 and (90 + 100) / 2 = 95. Row 2: red is the emergency value 95, green is min(70, 85) = 70,
  // and yellow is 165 / 2, cut to 82.
  const HwmonCase cases[] = {
      {"95000", "100000", nullptr, 90, 95, 100},
      {"70000", "100000", "95000", 70, 82, 95},
      {nullptr, nullptr, nullptr, 80, 85, 90},
      {"105", "100", nullptr, 95, 100, 105},  // a max above crit raises red
  };
  int index = 0;
  for (const HwmonCase& c : cases) {
    // Each row gets its own folder, since files of an earlier row stay in the tree and would stand
    // in for missing ones.
    const std::string folder = "sys/class/hwmon/hwmon" + std::to_string(index++);
    tree_.WriteFile(folder + "/temp1_input", "40000");
    if (c.max) tree_.WriteFile(folder + "/temp1_max", c.max);
    if (c.crit) tree_.WriteFile(folder + "/temp1_crit", c.crit);
    if (c.emergency) tree_.WriteFile(folder + "/temp1_emergency", c.emergency);
    ThermalConfig thermal;
    EXPECT_EQ(thermal.AddHwmonPoints(("/" + folder).c_str()), 1);
    ASSERT_EQ(thermal.PointCount(), 1);
    int32_t green = 0, yellow = 0, red = 0;
    thermal.PointThresholds(0, &green, &yellow, &red);
    EXPECT_EQ(green, c.green) << folder;
    EXPECT_EQ(yellow, c.yellow) << folder;
    EXPECT_EQ(red, c.red) << folder;
  }
}

// Thresholds at the ends of the range, from the files or from the key "t_red": the yellow one
// between green and red, and green 10 below red without passing the range's end.
TEST_F(HeatProtectionTest, HwmonThresholdsAtTheEndsOfTheRange) {
  struct EdgeCase {
    const char* max;  // null: the file is missing
    const char* crit;
    int32_t keyRed;
    int32_t green, yellow, red;
  };
  // Plain 32-bit arithmetic would overflow here. In row 2 green + red is 2147483648, one more than
  // an int32_t holds, and half of it is 1073741824. In row 4 red - 10 would pass the lower end, so
  // green stops at INT32_MIN, and the midpoint INT32_MIN + 4.5 is cut toward zero to INT32_MIN +
  // 5.
  const EdgeCase cases[] = {
      {"2147483647000", "2147483647000", 90, 2147483637, 2147483642, 2147483647},
      {"1", "2147483647000", 90, 1, 1073741824, 2147483647},
      {nullptr, nullptr, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
      {nullptr, nullptr, INT32_MIN + 9, INT32_MIN, INT32_MIN + 5, INT32_MIN + 9},
      {nullptr, nullptr, INT32_MAX, INT32_MAX - 10, INT32_MAX - 5, INT32_MAX},
  };
  int index = 0;
  for (const EdgeCase& c : cases) {
    const std::string folder = "sys/class/hwmon/hwmon" + std::to_string(index++);
    tree_.WriteFile(folder + "/temp1_input", "40000");
    if (c.max) tree_.WriteFile(folder + "/temp1_max", c.max);
    if (c.crit) tree_.WriteFile(folder + "/temp1_crit", c.crit);
    ThermalConfig thermal;
    // Takes effect only in the rows without a crit file; the first two ignore the 90.
    thermal.red = c.keyRed;
    EXPECT_EQ(thermal.AddHwmonPoints(("/" + folder).c_str()), 1);
    ASSERT_EQ(thermal.PointCount(), 1);
    int32_t green = 0, yellow = 0, red = 0;
    thermal.PointThresholds(0, &green, &yellow, &red);
    EXPECT_EQ(green, c.green) << folder;
    EXPECT_EQ(yellow, c.yellow) << folder;
    EXPECT_EQ(red, c.red) << folder;
  }
}

TEST_F(HeatProtectionTest, HwmonPointsUsedWhenNoZoneAndNegativeInputsSkipped) {
  tree_.WriteFile("sys/class/hwmon/hwmon0/temp1_input", "-1");
  tree_.WriteFile("sys/class/hwmon/hwmon0/temp2_input", "50000");
  tree_.WriteFile("sys/class/hwmon/hwmon0/device/temp1_input", "51000");
  tree_.WriteFile("sys/class/hwmon/hwmon1/temp1_input", "52000");
  tree_.WriteFile("sys/class/hwmon/hwmon3/temp1_input", "99000");  // behind a gap: never seen
  LogCapture log;
  // The points are temp2 and device/temp1 of hwmon0 and temp1 of hwmon1, with 50, 51 and 52
  // degrees. The hottest one becomes the temperature.
  thermal_.SetUp(nullptr, &section_, 0, 0);
  EXPECT_EQ(thermal_.PointCount(), 3);
  EXPECT_EQ(thermal_.temperature.load(), 52);
  EXPECT_EQ(log.Count("3 CPUC: 3 thermal points found"), 1);
  // The line shows missing threshold files as -1, not the defaults that replace them.
  EXPECT_EQ(log.Count("3 CPUC: HwMon point #2 - tOverheat -1'C, tCritical -1'C, tEmergency -1'C"), 1);
}

TEST_F(HeatProtectionTest, ZonesFoundUntilTheFirstUnreadableAndKeysOverrideThresholds) {
  tree_.Zone(0, "40000");
  tree_.Zone(1, "-3");  // opened but unusable: skipped, the search goes on
  tree_.Zone(2, "42");
  tree_.Zone(4, "99");  // behind a gap
  tree_.WriteFile("sys/class/hwmon/hwmon0/temp1_input", "99000");  // zones found: hwmon unused
  section_.SetString("t_green", "60");
  section_.SetString("t_yellow", "70");
  LogCapture log;
  thermal_.SetUp(nullptr, &section_, 1, 1234);
  EXPECT_EQ(thermal_.PointCount(), 2);
  EXPECT_EQ(log.Count("3 CPUC: #2 thermal points found - tOverheat 60'C, tCritical 70'C, tEmergency 90'C"), 1);
  int32_t green = 0, yellow = 0, red = 0;
  // Zone 1 was skipped, so point 1 is zone 2. The key "t_red" is not set, which leaves red at 90.
  thermal_.PointThresholds(1, &green, &yellow, &red);
  EXPECT_EQ(green, 60);
  EXPECT_EQ(yellow, 70);
  EXPECT_EQ(red, 90);
  EXPECT_EQ(thermal_.temperature.load(), 42);
  EXPECT_EQ(thermal_.lastCheckTime.load(), 1234u);
  // Level 1 tolerates 10 checks, as level 3 tolerates 30 in the worked sequence below.
  EXPECT_EQ(thermal_.protectionDelay, 10u);
  EXPECT_EQ(thermal_.heatLimit.load(), 1.0);
}

TEST_F(HeatProtectionTest, PlatformZoneListUsesItsZonesOnly) {
  for (int zone = 0; zone < 7; ++zone) tree_.Zone(zone, std::to_string(30 + zone) + "000");
  static const int32_t kZones[] = {1, 2, 4, 5};
  const ThermalDefaults platform{70, 75, 80, kZones, 4};
  thermal_.SetUp(&platform, nullptr, 0, 0);
  EXPECT_EQ(thermal_.PointCount(), 4);
  EXPECT_EQ(thermal_.temperature.load(), 35);  // zone 6 (36) is not listed
  int32_t green = 0, yellow = 0, red = 0;
  thermal_.PointThresholds(3, &green, &yellow, &red);
  EXPECT_EQ(green, 70);
  EXPECT_EQ(yellow, 75);
  EXPECT_EQ(red, 80);
}

TEST_F(HeatProtectionTest, ChipOverYellowAtStartStartsAtLimitZero) {
  tree_.Zone(0, "40000");
  tree_.Zone(1, "86000");
  // 86 lies between the default yellow of 85 and red of 90, so SetUp alone already puts the limit
  // at 0, before a first check.
  thermal_.SetUp(nullptr, nullptr, 3, 0);
  EXPECT_EQ(thermal_.heatLimit.load(), 0.0);
  EXPECT_EQ(thermal_.previousHeatLimit.load(), 0.0);
  EXPECT_EQ(thermal_.overYellow, 1);
  EXPECT_EQ(thermal_.overRed, 0);
  EXPECT_EQ(thermal_.temperature.load(), 86);
}

TEST_F(HeatProtectionTest, NoSensorLeavesTheLimitAtOne) {
  LogCapture log;
  thermal_.SetUp(nullptr, nullptr, 3, 0);
  EXPECT_EQ(log.Count("5 CPUC: Thermal points not found"), 1);
  EXPECT_EQ(thermal_.PointCount(), 0);
  for (uint32_t now = 100; now <= 500; now += 100) {
    thermal_.Check(now, 1.0, 1.0);
    EXPECT_EQ(thermal_.heatLimit.load(), 1.0);
    EXPECT_EQ(thermal_.temperature.load(), 0);
    EXPECT_EQ(thermal_.overGreen + thermal_.overYellow + thermal_.overRed, 0);
  }
}

TEST_F(HeatProtectionTest, ProtectionOffGivesOneAndFlagsOff) {
  tree_.Zone(0, "95000");
  thermal_.SetUp(nullptr, nullptr, 0, 0);
  LedSetState(5, 1);
  LedSetState(6, 1);
  for (uint32_t now = 100; now <= 300; now += 100) {
    // The point still counts as over red, but with level 0 neither the limit nor the counters
    // move, and the check switches off the flags set above.
    thermal_.Check(now, 0.5, 0.5);
    EXPECT_EQ(thermal_.heatLimit.load(), 1.0);
    EXPECT_EQ(thermal_.hotChecks.load(), 0u);
    EXPECT_EQ(thermal_.protectiveSteps, 0u);
    EXPECT_EQ(thermal_.overRed, 1);
    EXPECT_EQ(LedGetState(5), 0);
    EXPECT_EQ(LedGetState(6), 0);
  }
}

// The whole life of one heat episode with "HeatProtection" 3 (30 tolerated checks), one check
// every 100 ms at full speed.
TEST_F(HeatProtectionTest, WorkedSequenceFromActivationToFinished) {
  tree_.Zone(0, "50000");
  CpuControl().logSwitch.store(1);
  thermal_.SetUp(nullptr, nullptr, 3, 0);
  LogCapture log;
  uint32_t now = 0;
  double expected = 1.0;
  // Each call empties the log before the check, so the log expectations cover just the latest one.
  auto check = [&](const char* degrees) {
    tree_.Zone(0, degrees);
    log.Clear();
    now += 100;
    thermal_.Check(now, 1.0, 1.0);
  };
  // Reads the counters as they stand, so it must be called after the check it describes.
  // Percentages are cut, not rounded.
  auto limitLine = [&](double before, double after) {
    char line[160];
    snprintf(line, sizeof(line), "3 CPUC: Heat limit %i -> %i W:%u P:%u T:%i'C delay:100", int(before * 100),
             int(after * 100), thermal_.hotChecks.load(), thermal_.protectiveSteps, thermal_.temperature.load());
    return std::string(line);
  };

  check("81000");  // over green only, first hot check
  EXPECT_EQ(log.Count("4 CPUC: HEAT PROTECTION: Possible overheat - 81'C, at 100% speed"), 1);
  EXPECT_EQ(thermal_.hotChecks.load(), 1u);
  EXPECT_EQ(thermal_.heatLimit.load(), 1.0);
  EXPECT_EQ(log.Count(limitLine(1.0, 1.0)), 1);
  for (int i = 0; i < 29; ++i) {
    check("81000");
    EXPECT_EQ(thermal_.heatLimit.load(), 1.0);
    EXPECT_EQ(thermal_.protectiveSteps, 0u);
    EXPECT_TRUE(log.Starting("4 CPUC: HEAT PROTECTION").empty());
  }
  EXPECT_EQ(thermal_.hotChecks.load(), 30u);

  // W was 30 before this check, equal to the delay. Those 30 checks of 100 ms are the 3.0sec in
  // the line.
  check("81000");  // W reaches the delay: protection starts
  expected *= 0.99;
  EXPECT_DOUBLE_EQ(thermal_.heatLimit.load(), expected);
  EXPECT_EQ(log.Count("4 CPUC: HEAT PROTECTION: Heat protection activated after 3.0sec with t=81'C"), 1);
  EXPECT_EQ(thermal_.hotChecks.load(), 31u);
  EXPECT_EQ(thermal_.protectiveSteps, 1u);
  EXPECT_EQ(log.Count(limitLine(1.0, expected)), 1);

  check("82000");  // still only green: another 1 %, no line
  expected *= 0.99;
  EXPECT_DOUBLE_EQ(thermal_.heatLimit.load(), expected);
  EXPECT_TRUE(log.Starting("4 CPUC: HEAT PROTECTION").empty());

  check("86000");  // over yellow and warmer: 5 %, P before counting (2 checks) in the line
  expected *= 0.95;
  EXPECT_DOUBLE_EQ(thermal_.heatLimit.load(), expected);
  EXPECT_EQ(log.Count("5 CPUC: HEAT PROTECTION: The temperature grows up to t=86'C after protection was enabled "
                      "0.2sec ago"),
            1);
  EXPECT_EQ(thermal_.protectiveSteps, 3u);
  EXPECT_EQ(thermal_.overYellow, 1);

  check("86000");  // over yellow, not warmer: 1 %
  expected *= 0.99;
  EXPECT_DOUBLE_EQ(thermal_.heatLimit.load(), expected);
  EXPECT_FALSE(log.Contains("grows up"));

  check("91000");  // over red: 15 %
  expected *= 0.85;
  EXPECT_DOUBLE_EQ(thermal_.heatLimit.load(), expected);
  // The time includes the current check, 5 x 100 ms, while the line about the growing temperature
  // used P from before its own check.
  EXPECT_EQ(log.Count("5 CPUC: HEAT PROTECTION: Dangerous overheat t=91'C after 0.5sec of protection"), 1);
  EXPECT_EQ(thermal_.protectiveSteps, 5u);
  EXPECT_EQ(thermal_.overRed, 1);
  EXPECT_EQ(LedGetState(5), 0);  // about 0.77: not yet below 0.75

  // The limit goes from about 0.784 to 0.784 x 0.85 = 0.666. That is below 0.75, so flag 5 comes
  // on, but far above the 0.1 at which flag 6 follows.
  check("91000");
  expected *= 0.85;
  EXPECT_DOUBLE_EQ(thermal_.heatLimit.load(), expected);
  EXPECT_EQ(LedGetState(5), 1);
  EXPECT_EQ(LedGetState(6), 0);
  EXPECT_EQ(CpuGetTemperature(), 0);  // the program's instance is not this one

  check("70000");  // cooled: the lowered line once, then 0.02 a check
  const double cooled = expected + 0.02;
  EXPECT_DOUBLE_EQ(thermal_.heatLimit.load(), cooled);
  EXPECT_EQ(log.Count("4 CPUC: HEAT PROTECTION: The temperature lowered below overheat threshold"), 1);
  EXPECT_EQ(thermal_.hotChecks.load(), 0u);
  EXPECT_EQ(thermal_.protectiveSteps, 0u);
  check("70000");
  EXPECT_FALSE(log.Contains("lowered below"));
  EXPECT_NEAR(thermal_.heatLimit.load(), cooled + 0.02, 1e-9);

  int checks = 0;
  // The log still holds the lines of the previous check here, so FINISHED must not show up while
  // the limit is below 1.0. The bound of 100 keeps a limit that does not rise from hanging the
  // test.
  while (thermal_.heatLimit.load() < 1.0 && checks < 100) {
    EXPECT_FALSE(log.Contains("FINISHED"));
    check("70000");
    ++checks;
  }
  EXPECT_EQ(thermal_.heatLimit.load(), 1.0);
  // 0.706 + 14 x 0.02 = 0.986, so the 15th step would pass 1.0 and is capped there.
  EXPECT_EQ(checks, 15);  // from about 0.71 by 0.02 a check
  EXPECT_EQ(log.Count("3 CPUC: HEAT PROTECTION FINISHED at 70'C, clock limit 100%"), 1);
  EXPECT_EQ(LedGetState(5), 0);
  check("70000");  // at 1.0 and cool: no line at all
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(HeatProtectionTest, HotLimitStartsFromTheClockTheChipRunsAt) {
  tree_.Zone(0, "50000");
  thermal_.SetUp(nullptr, nullptr, 1, 0);
  tree_.Zone(0, "81000");
  thermal_.Check(100, 0.6, 0.4);  // W 0, below the delay: the limit is the lowest clock
  EXPECT_DOUBLE_EQ(thermal_.heatLimit.load(), 0.4);
  // Keeps the limit from before this check, which was still the 1.0 of SetUp.
  EXPECT_DOUBLE_EQ(thermal_.previousHeatLimit.load(), 1.0);
  tree_.Zone(0, "95000");
  // Over red the limit is cut at once, without waiting for the ten tolerated checks: 0.4 x 0.85 =
  // 0.34.
  thermal_.Check(200, 1.0, 1.0);
  EXPECT_DOUBLE_EQ(thermal_.heatLimit.load(), 0.4 * 0.85);
  EXPECT_DOUBLE_EQ(thermal_.previousHeatLimit.load(), 0.4);
  EXPECT_EQ(LedGetState(5), 1);
  EXPECT_EQ(LedGetState(6), 0);
  // Eight further cuts of 15 % take 0.34 to about 0.093. The time bound ends the loop if the limit
  // stops falling.
  for (uint32_t now = 300; now < 3000 && thermal_.heatLimit.load() >= 0.1; now += 100) thermal_.Check(now, 1.0, 1.0);
  EXPECT_EQ(LedGetState(6), 1);  // over yellow and below 0.1
}

// The program's instance feeds the temperature read-out.
TEST_F(HeatProtectionTest, ProgramInstanceGivesTheTemperatureReadOut) {
  tree_.Zone(0, "61000");
  Thermal().SetUp(nullptr, nullptr, 0, 0);
  EXPECT_EQ(CpuGetTemperature(), 61);
  tree_.Zone(0, "62000");
  Thermal().Check(100, 1.0, 1.0);
  EXPECT_EQ(CpuGetTemperature(), 62);
  // This instance outlives the test, so its reading must be cleared for the tests that expect a
  // read-out of 0.
  Thermal().Reset();
  EXPECT_EQ(CpuGetTemperature(), 0);
}

}  // namespace
