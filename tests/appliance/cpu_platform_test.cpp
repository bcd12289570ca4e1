/*
 * Checks how a board is recognised from cpuinfo text, what the board hooks write, and that
 * creating the clock control applies the recognised board. The hook tests run on a fake sysfs
 * tree, and a recorder lists the writes in order, so both values and sequence are compared. The
 * current board and the clock state outlive a test, so the fixture resets them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CpufreqTree.h"
#include "appliance/ClockControl.h"
#include "appliance/CpuControlState.h"
#include "appliance/CpuPlatform.h"
#include "appliance/HeatProtection.h"
#include "common/LogCapture.h"
#include "common/MemoryProfile.h"
#include "common/RecordingSysfs.h"
#include "framework/Modules.h"
#include "framework/xml/Profile.h"

namespace {

TEST(CpuPlatformTest, HardwareLinesSelectTheBoard) {
  struct BoardCase {
    const char* text;
    int number;
  };
  // A later line replaces the number only if it is recognised itself: jetson_tx1 followed by
  // ODROID-XU3 gives 3, but followed by something else it stays 4. An added suffix, as in
  // "ODROID-XU4 rev2", or a key in lower case gives 0.
  const BoardCase cases[] = {
      {"processor\t: 0\nHardware\t: ODROID-XU4\n", 3},
      {"Hardware\t: ODROID-XU4\nHardware\t: ODROID-XU4 rev2\n", 3},  // the later line keeps 3
      {"Hardware\t: ODROID-XU4 rev2\n", 0},
      {"Hardware\t: Qualcomm MSM 8974\n", 1},
      {"Hardware\t: Qualcomm MSM 8960\n", 0},
      {"Hardware\t: ODROIDXU\n", 2},
      {"Hardware\t: ODROIDXU3", 3},  // last line without a line feed
      {"Hardware\t: jetson_tx1\nHardware\t: ODROID-XU3\n", 3},
      {"Hardware\t: jetson_tx1\nHardware\t: something else\n", 4},
      {"hardware\t: jetson_tx1\n", 0},
      {"Hardware", 0},
      {"", 0},
  };
  for (const BoardCase& c : cases) {
    EXPECT_EQ(CpuPlatformFromCpuInfo(c.text, strlen(c.text)), c.number) << c.text;
  }
  EXPECT_EQ(CpuPlatformEntry(7).clockHook, nullptr);
  EXPECT_EQ(CpuPlatformEntry(4).thermal->zoneCount, 4);
}

class CpuPlatformHookTest : public ::testing::Test {
 protected:
  void TearDown() override {
    CpuSetCurrentPlatform(0);
    ResetClockState();
  }
  CpufreqTree tree_;
  RecordingSysfs files_;
};

TEST_F(CpuPlatformHookTest, BoardHooksWriteTheirFiles) {
  tree_.WriteFile("sys/module/acpuclock_krait/parameters/boost", "Y");
  // The boost file is written before the thermal switch is tried, so the failed call still leaves
  // boost=N as the first entry of the list below.
  EXPECT_EQ(QualcommBoostSet(1), -1);  // the thermal switch is missing
  tree_.WriteFile("sys/module/msm_thermal/parameters/enabled", "Y");
  EXPECT_EQ(QualcommBoostSet(0), 0);
  tree_.WriteFile("sys/devices/system/cpu/cpuquiet/tegra_cpuquiet/enable", "1");
  // Passing 1 writes 0 to the enable file, as the list below shows.
  EXPECT_EQ(TegraCpuQuietEnable(1), 0);
  tree_.WriteFile("sys/kernel/debug/clock/override.emc/max", "800000000\n");
  tree_.WriteFile("sys/kernel/debug/clock/override.emc/rate", "0\n");
  tree_.WriteFile("sys/kernel/debug/clock/override.emc/state", "0\n");
  tree_.WriteFile("sys/kernel/debug/clock/override.gbus/rate", "0\n");  // no gbus max: pair skipped
  // The max value goes into rate without its line feed, and only then is state set to 1.
  TegraClockOverride();
  EXPECT_EQ(files_.DoneWrites(), (std::vector<std::string>{
                                     "sys/module/acpuclock_krait/parameters/boost=N",
                                     "sys/module/acpuclock_krait/parameters/boost=Y",
                                     "sys/module/msm_thermal/parameters/enabled=Y",
                                     "sys/devices/system/cpu/cpuquiet/tegra_cpuquiet/enable=0",
                                     "sys/kernel/debug/clock/override.emc/rate=800000000",
                                     "sys/kernel/debug/clock/override.emc/state=1",
                                 }));
}

TEST_F(CpuPlatformHookTest, CreateUsesTheRecognisedBoard) {
  for (int cpu = 0; cpu < 4; ++cpu) tree_.MakeCpu(cpu, 1.0);
  // Zone n reads 40 + n degrees. Board 1 uses four of the ten zones, and the expected 48 shows
  // that zone 8 is the hottest of them, while zone 9 with 49 is not used.
  for (int zone = 0; zone < 10; ++zone) tree_.Zone(zone, std::to_string(40 + zone) + "000");
  tree_.WriteFile("proc/cpuinfo", "processor\t: 0\nHardware\t: Qualcomm MSM 8974\n");
  tree_.WriteFile("sys/module/acpuclock_krait/parameters/boost", "Y");
  tree_.WriteFile("sys/module/msm_thermal/parameters/enabled", "Y");
  MemoryProfile store;
  CProfSect section(&store);
  section.SetString("DynamicClock", "1");
  Modules::ModuleRegistry registry;
  ClockControl control(&registry);
  LogCapture log;
  EXPECT_EQ(control.ModuleCreate(&section, nullptr), 0);
  EXPECT_EQ(log.Count("3 CPUC: Found 10 Cores, platform 1"), 0);
  EXPECT_EQ(log.Count("3 CPUC: Found 4 Cores, platform 1"), 1);
  EXPECT_EQ(log.Count("3 CPUC: #4 thermal points found - tOverheat 88'C, tCritical 92'C, tEmergency 95'C"), 1);
  EXPECT_EQ(Thermal().temperature.load(), 48);
  // The write includes the terminating zero, so the file holds two bytes.
  EXPECT_EQ(ReadWholeFile(tree_.Path("sys/module/msm_thermal/parameters/enabled")), std::string("N") + '\0');
  EXPECT_EQ(CpuControl().clock.dynamicClockApplied.load(), 1);
  EXPECT_EQ(CpuControl().fast.cores[0].platformFloor, 422400u);
}

}  // namespace
