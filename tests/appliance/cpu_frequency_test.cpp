/*
 * Checks how CpuCore and CpuCluster read cpufreq files and write new limits, on a temporary CPU
 * folder tree with a cluster that belongs to the test. MakeCpu writes the files, UseCpus then
 * probes each core and sums up the cluster, and SetClockRange, SetOnline or SetGovernor act on
 * what the probe recorded. RecordingSysfs lists the writes and can refuse chosen files, so the
 * tests compare the recorded figures with the files and with the order of writes. Frequencies are
 * in kHz, as in sysfs.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "appliance/CpuControlState.h"
#include "appliance/CpuFrequency.h"
#include "appliance/SysfsFiles.h"
#include "common/LogCapture.h"
#include "common/RecordingSysfs.h"
#include "common/TempDir.h"

namespace {

using CoreFiles = std::map<std::string, std::string>;

// A CPU folder tree under a temporary appliance root; the cluster under test is a local one.
class CpuFrequencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ApplianceSetRoot((dir_.Path() + "/").c_str());
    std::string folder = dir_.Path();
    for (const char* part : {"/sys", "/devices", "/system", "/cpu"}) {
      folder += part;
      mkdir(folder.c_str(), 0755);
    }
    cluster_.Reset();
  }
  void TearDown() override { ApplianceSetRoot(nullptr); }

  std::string CpuFile(int cpu, const std::string& file) const {
    return dir_.Path() + "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/" + file;
  }
  // The CPU's folder with the files given ("cpufreq/..." names make the cpufreq folder).
  void MakeCpu(int cpu, const CoreFiles& files) const {
    mkdir(CpuFile(cpu, "").c_str(), 0755);
    mkdir(CpuFile(cpu, "cpufreq").c_str(), 0755);
    for (const auto& [name, text] : files) WriteWholeFile(CpuFile(cpu, name), text);
  }
  // Builds the usual files from "min max" pairs split at the blank: "300000 900000" gives minimum
  // 300000 and maximum 900000. The governor in force is ondemand although the available list lacks
  // it, which the governor test relies on.
  static CoreFiles Frequencies(const char* hardware, const char* current, const char* list = nullptr) {
    CoreFiles files;
    const std::string hw = hardware, cur = current;
    files["cpufreq/cpuinfo_min_freq"] = hw.substr(0, hw.find(' ')) + "\n";
    files["cpufreq/cpuinfo_max_freq"] = hw.substr(hw.find(' ') + 1) + "\n";
    files["cpufreq/scaling_min_freq"] = cur.substr(0, cur.find(' ')) + "\n";
    files["cpufreq/scaling_max_freq"] = cur.substr(cur.find(' ') + 1) + "\n";
    files["cpufreq/scaling_governor"] = "ondemand\n";
    files["cpufreq/scaling_available_governors"] = "performance powersave\n";
    if (list) files["cpufreq/scaling_available_frequencies"] = list;
    return files;
  }
  // Makes the cluster of the CPUs, probed and refreshed.
  void UseCpus(const std::vector<int>& cpus) {
    // The order matters: Probe finds the files by CPU number, so the numbers come first, and
    // Refresh sums up what the probes stored. MakeCpu has to have run before.
    cluster_.Reset();
    for (size_t i = 0; i < cpus.size(); ++i) cluster_.cores[i].cpu.store(cpus[i]);
    cluster_.count.store(int(cpus.size()));
    for (size_t i = 0; i < cpus.size(); ++i) cluster_.cores[i].Probe();
    cluster_.Refresh();
  }

  TempDir dir_;
  CpuCluster cluster_;
};

TEST_F(CpuFrequencyTest, ProbeReadsTheCoreAndMakesItsFiguresSafe) {
  struct ProbeCase {
    const char* name;
    CoreFiles files;
    uint64_t cap, floor;
    bool online, writable;
    uint64_t hardwareMin, hardwareMax, currentMin, currentMax;
    double speed;
  };
  CoreFiles offline = Frequencies("300000 900000", "300000 600000");
  offline["online"] = "0\n";
  CoreFiles maxZero = Frequencies("300000 900000", "300000 0");
  CoreFiles noHardware = Frequencies("300000 900000", "300000 600000");
  noHardware.erase("cpufreq/cpuinfo_max_freq");
  // An online core must end with a hardwareMax that can be divided by: with no files it becomes 1.
  // A current maximum of 0 is replaced by the hardware maximum, and the core is not writable. Cap
  // and floor narrow the hardware range, so a cap of 800000 gives 600000 / 800000 = 0.75. A floor
  // above the cap drops to the cap, and the speed 600000 / 500000 = 1.2 is not clamped. An offline
  // core has zeros and speed 1.0.
  const ProbeCase cases[] = {
      {"no files", {}, kNoFrequencyCap, 0, true, false, 0, 1, 0, 1, 1.0},
      {"sane", Frequencies("300000 900000", "300000 600000"), kNoFrequencyCap, 0, true, true, 300000, 900000,
       300000, 600000, 600000.0 / 900000.0},
      {"current maximum 0", maxZero, kNoFrequencyCap, 0, true, false, 300000, 900000, 300000, 900000, 1.0},
      {"current above hardware", Frequencies("300000 900000", "300000 1000000"), kNoFrequencyCap, 0, true, true,
       300000, 1000000, 300000, 1000000, 1.0},
      {"platform cap and floor", Frequencies("300000 900000", "300000 600000"), 800000, 400000, true, true,
       400000, 800000, 300000, 600000, 0.75},
      {"floor above the cap", Frequencies("300000 900000", "300000 600000"), 500000, 700000, true, true, 500000,
       500000, 300000, 600000, 1.2},
      {"no hardware maximum", noHardware, kNoFrequencyCap, 0, true, false, 300000, 600000, 300000, 600000, 1.0},
      {"offline", offline, kNoFrequencyCap, 0, false, false, 0, 0, 0, 0, 1.0},
  };
  for (const ProbeCase& test : cases) {
    // The row's index plus 1 gives each row a CPU folder of its own and leaves out CPU 0, which
    // counts as online whatever its file says.
    const int cpu = 1 + int(&test - cases);
    MakeCpu(cpu, test.files);
    CpuCore core;
    core.cpu.store(cpu);
    core.platformCap = test.cap;
    core.platformFloor = test.floor;
    // The result is 0 for missing files and an offline core too, so callers have to look at online
    // and writable instead.
    EXPECT_EQ(core.Probe(), 0);
    EXPECT_EQ(core.online, test.online) << test.name;
    EXPECT_EQ(core.writable, test.writable) << test.name;
    EXPECT_EQ(core.hardwareMin, test.hardwareMin) << test.name;
    EXPECT_EQ(core.hardwareMax, test.hardwareMax) << test.name;
    EXPECT_EQ(core.currentMin, test.currentMin) << test.name;
    EXPECT_EQ(core.currentMax, test.currentMax) << test.name;
    EXPECT_DOUBLE_EQ(core.speed.load(), test.speed) << test.name;
  }
}

TEST_F(CpuFrequencyTest, ProbeReadsListsAndCpuZeroIsAlwaysOnline) {
  CoreFiles files = Frequencies("300000 900000", "300000 900000", "300000 600000 900000 \n");
  files["online"] = "0\n";
  MakeCpu(0, files);
  CpuCore core;
  core.cpu.store(0);
  core.Probe();
  EXPECT_TRUE(core.online);
  EXPECT_EQ(core.frequencyCount, 3u);
  EXPECT_EQ(core.frequencies[2], 900000u);
  // performance is bit 0 and powersave bit 2: 1 + 4 = 0x5.
  EXPECT_EQ(core.governors, 0x5u);

  uint64_t list[kCoreMaxFrequencies];
  std::string many;
  // 40 entries meet room for 32: the first 32 are kept, so the last slot holds 32 x 1000.
  for (int i = 1; i <= 40; ++i) many += std::to_string(i * 1000) + " ";
  EXPECT_EQ(ParseFrequencyList(many.c_str(), list, kCoreMaxFrequencies), 32u);
  EXPECT_EQ(list[31], 32000u);
  // Parsing ends at the negative number, so 300 is not taken either.
  EXPECT_EQ(ParseFrequencyList("100 -200 300", list, kCoreMaxFrequencies), 1u);
  EXPECT_EQ(ParseFrequencyList("", list, kCoreMaxFrequencies), 0u);
  // Names match as whole words: powersaveX sets no bit, while ondemand and performance give 2 + 1
  // = 0x3.
  EXPECT_EQ(ParseGovernorList("powersaveX ondemand\tperformance"), 0x3u);

  // The machine's own files are only read.
  ApplianceSetRoot(nullptr);
  RecordingSysfs files2;
  CpuCore real;
  real.cpu.store(0);
  real.Probe();
  EXPECT_TRUE(files2.Writes().empty());
}

TEST_F(CpuFrequencyTest, OnlineAndGovernorSwitches) {
  CoreFiles offline = Frequencies("300000 900000", "300000 900000");
  offline["online"] = "0\n";
  MakeCpu(1, offline);
  MakeCpu(2, Frequencies("300000 900000", "300000 900000"));
  // A folder cannot be opened for writing, not even by root, so enabling CPU 2 has to fail.
  mkdir(CpuFile(2, "online").c_str(), 0755);  // opens for no write
  UseCpus({1, 2});
  RecordingSysfs files;
  LogCapture log;
  CpuCore& one = cluster_.cores[0];
  one.SetOnline(1);
  EXPECT_TRUE(one.online);
  // An offline core is recorded with zeros, so this figure shows that going online reads the
  // frequencies anew.
  EXPECT_EQ(one.currentMax, 900000u);
  one.SetOnline(1);  // already online: nothing written
  EXPECT_EQ(one.SetGovernor(kGovernorPerformance), 0);
  // Three ways to fail: ondemand is not in the available list, 7 is no known governor, and
  // powersave is listed but its file refuses the write.
  EXPECT_EQ(one.SetGovernor(kGovernorOnDemand), -1);
  EXPECT_EQ(one.SetGovernor(7), -1);
  files.SetWritable(CpuFile(1, "cpufreq/scaling_governor"), false);
  EXPECT_EQ(one.SetGovernor(kGovernorPowerSave), -1);
  cluster_.cores[1].SetOnline(1);
  EXPECT_FALSE(cluster_.cores[1].online);
  EXPECT_EQ(cluster_.cores[1].SetGovernor(kGovernorPerformance), -1);  // offline
  EXPECT_EQ(files.DoneWrites(), (std::vector<std::string>{"sys/devices/system/cpu/cpu1/online=1",
                                                          "sys/devices/system/cpu/cpu1/cpufreq/scaling_governor=performance"}));
  EXPECT_EQ(log.Starting("5 CPUC"),
            (std::vector<std::string>{"5 CPUC: Error: CPU1 has no ondemand governor",
                                      "5 CPUC: Error: CPU1 has no unknown governor",
                                      "5 CPUC: Error: Unsuccessful setup powersave governor for CPU1",
                                      "5 CPUC: Error: Unsuccess to enable CPU2",
                                      "5 CPUC: Error: CPU2 has no performance governor"}));
}

TEST_F(CpuFrequencyTest, RefreshSummarisesOnlineCoresAndResetRestores) {
  // The files of the offline core hold the widest range, so counting them would change each
  // summary figure below.
  CoreFiles offline = Frequencies("100000 2000000", "100000 2000000");
  offline["online"] = "0\n";
  MakeCpu(1, Frequencies("300000 900000", "400000 600000"));
  MakeCpu(2, Frequencies("200000 800000", "300000 800000"));
  MakeCpu(3, offline);
  UseCpus({1, 2, 3});
  // Maxima take the highest and minima the lowest online core, so the two ends can come from
  // different CPUs: 900000 from CPU 1, 200000 from CPU 2.
  EXPECT_EQ(cluster_.summaryHardwareMax, 900000u);
  EXPECT_EQ(cluster_.summaryHardwareMin, 200000u);
  EXPECT_EQ(cluster_.summaryCurrentMax, 800000u);
  EXPECT_EQ(cluster_.summaryCurrentMin, 300000u);
  EXPECT_TRUE(cluster_.anyWritable.load());
  EXPECT_DOUBLE_EQ(cluster_.speed.load(), 800000.0 / 900000.0);
  // No online core: speed 0, not 0/0.
  UseCpus({3});
  EXPECT_EQ(cluster_.speed.load(), 0.0);
  EXPECT_FALSE(cluster_.anyWritable.load());
  cluster_.Reset();
  EXPECT_EQ(cluster_.count.load(), 0);
  EXPECT_EQ(cluster_.cores[0].cpu.load(), -1);
  EXPECT_EQ(cluster_.cores[0].platformCap, kNoFrequencyCap);
  EXPECT_EQ(cluster_.loadTarget.load(), 0.75);
  EXPECT_EQ(cluster_.heatLimit.load(), 1.0);
  EXPECT_EQ(cluster_.speedMax.load(), 1.0);
  EXPECT_EQ(cluster_.speed.load(), 0.0);
}

TEST_F(CpuFrequencyTest, SetClockRangeWritesWhatChangesInASafeOrder) {
  struct RangeCase {
    const char* name;
    const char* current;
    const char* list;  // null: none
    double heatLimit, target, floor;
    std::vector<std::string> writes;  // file name only
    const char* after;                // recorded "min max"
  };
  // Target and limits are fractions of the hardware maximum 900000. In the first row the heat
  // limits 800000 to 700000, and the next listed value below is 600000; without a list, 0.5 and
  // 0.4 give 450000 and 360000 directly. The minimum must not pass the maximum between two writes,
  // so a rising range starts with the maximum and a falling one with the minimum.
  const RangeCase cases[] = {
      {"listed below the heat cap", "300000 900000", "300000 600000 900000", 700000.0 / 900000.0,
       800000.0 / 900000.0, 0.0, {"max=600000"}, "300000 600000"},
      {"no list: computed values", "300000 900000", nullptr, 1.0, 0.5, 0.4, {"max=450000", "min=360000"},
       "360000 450000"},
      {"rising: maximum first", "300000 300000", "300000 600000 900000", 1.0, 1.0, 1.0,
       {"max=900000", "min=900000"}, "900000 900000"},
      {"falling: minimum first", "900000 900000", "300000 600000 900000", 1.0, 0.0, 0.0,
       {"min=300000", "max=300000"}, "300000 300000"},
      {"unchanged: nothing", "300000 600000", "300000 600000 900000", 1.0, 600000.0 / 900000.0, 0.0, {},
       "300000 600000"},
  };
  for (const RangeCase& test : cases) {
    const int cpu = 1 + int(&test - cases);
    MakeCpu(cpu, Frequencies("300000 900000", test.current, test.list));
    UseCpus({cpu});
    cluster_.heatLimit.store(test.heatLimit);
    RecordingSysfs files;
    files.SetKernelLimitRule(true);
    EXPECT_EQ(cluster_.SetClockRange(test.target, test.floor), 0);
    std::vector<std::string> writes;
    for (const std::string& line : files.DoneWrites()) {
      // Turns "scaling_max_freq=600000" at the end of the path into "max=600000": the cut starts
      // after the 8 characters of "scaling_", then the 5 of "_freq" go.
      writes.push_back(line.substr(line.find("scaling_") + 8).replace(3, 5, ""));
    }
    EXPECT_EQ(writes, test.writes) << test.name;
    // Writes counts refused attempts as well, so equal sizes mean that each write was accepted.
    EXPECT_EQ(files.Writes().size(), test.writes.size()) << test.name;  // none refused
    const CpuCore& core = cluster_.cores[0];
    EXPECT_EQ(std::to_string(core.currentMin) + " " + std::to_string(core.currentMax), test.after) << test.name;
    // stoull stops at the first character that is no digit, so a line end or zero byte after the
    // number does not matter.
    EXPECT_EQ(std::stoull(ReadWholeFile(CpuFile(cpu, "cpufreq/scaling_max_freq"))), core.currentMax) << test.name;
    EXPECT_EQ(std::stoull(ReadWholeFile(CpuFile(cpu, "cpufreq/scaling_min_freq"))), core.currentMin) << test.name;
    // The same range again writes nothing.
    files.ClearWrites();
    cluster_.SetClockRange(test.target, test.floor);
    EXPECT_TRUE(files.Writes().empty()) << test.name;
  }
}

TEST_F(CpuFrequencyTest, SetClockRangeStopsAFailingCoreAndLeavesOthersAlone) {
  const char* list = "300000 600000 900000";
  MakeCpu(1, Frequencies("300000 900000", "300000 300000", list));
  MakeCpu(2, Frequencies("300000 900000", "300000 300000", list));
  MakeCpu(3, Frequencies("300000 900000", "300000 300000", list));
  RecordingSysfs files;
  // Refused before UseCpus, so the probe marks CPU 3 as not writable and SetClockRange passes it
  // by.
  files.SetWritable(CpuFile(3, "cpufreq/scaling_max_freq"), false);  // never writable
  UseCpus({1, 2, 3});
  EXPECT_FALSE(cluster_.cores[2].writable);
  // Refused after the probe, so CPU 1 still counts as writable: its maximum goes through, its
  // minimum fails, and CPU 2 is handled all the same.
  files.SetWritable(CpuFile(1, "cpufreq/scaling_min_freq"), false);  // fails after the probe
  LogCapture log;
  cluster_.SetClockRange(1.0, 1.0);
  EXPECT_EQ(files.DoneWrites(), (std::vector<std::string>{"sys/devices/system/cpu/cpu1/cpufreq/scaling_max_freq=900000",
                                                          "sys/devices/system/cpu/cpu2/cpufreq/scaling_max_freq=900000",
                                                          "sys/devices/system/cpu/cpu2/cpufreq/scaling_min_freq=900000"}));
  EXPECT_EQ(files.Writes().size(), 4u);  // and the refused minimum of cpu1; nothing for cpu3
  EXPECT_EQ(log.Starting("5 CPUC"), std::vector<std::string>{
                                        "5 CPUC: Unsuccessful CPU1 clock switch from 300000..900000 to 900000..900000"});
  // The record follows the files and not the request: the minimum keeps the old 300000 beside the
  // new maximum.
  EXPECT_EQ(cluster_.cores[0].currentMin, 300000u);
  EXPECT_EQ(cluster_.cores[0].currentMax, 900000u);

  // A cluster without cores changes nothing.
  files.ClearWrites();
  CpuCluster empty;
  empty.Reset();
  // Differs from the requested 1.0, so storing that target would show.
  empty.speedTarget.store(0.25);
  EXPECT_EQ(empty.SetClockRange(1.0, 1.0), 0);
  EXPECT_EQ(empty.speedTarget.load(), 0.25);
  EXPECT_TRUE(files.Writes().empty());
}

}  // namespace
