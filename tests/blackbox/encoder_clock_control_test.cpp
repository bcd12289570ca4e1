#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EncoderProcess.h"

namespace {

// With the clocks left to the kernel ("DynamicClock" 0 by default) the CPU-control threads still
// run and end with the program.
TEST(EncoderClockControl, ThreadsRunAndEndWithDynamicClockOff) {
  EncoderProcess encoder;
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "1"});
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  const std::string log = encoder.Log();
  EXPECT_TRUE(AppearInOrder(log, {"CPUC: Check Platform", "CPUC: CPU DynamicClock OFF", "CPUC: HeatProtection OFF"}))
      << log;
  EXPECT_NE(log.find("CPUC: CpuLoad Thread started"), std::string::npos) << log;
  EXPECT_NE(log.find("CPUC: CpuControl Thread started"), std::string::npos) << log;
  EXPECT_TRUE(AppearInOrder(log, {"CPUC: CpuControl Thread started", "CPUC: CpuControl Quiet Down"})) << log;
  EXPECT_EQ(log.find("Switch to LowPower"), std::string::npos) << log;
}

// The frequencies every CPU of the fake machine lists, in kHz.
const std::vector<long> kClockBoxListed = {800000, 1200000, 1600000, 2000000, 2400000};
constexpr int kClockBoxCpus = 4;

void ClockBoxWrite(const std::string& path, const std::string& text) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0755);
  }
  ASSERT_TRUE(WriteWholeFile(path, text)) << path;
}

// A machine of the test's own, bound over the kernel's files in the encoder's private mount
// namespace: the CPU folder of cpufreq (four CPUs, 800 MHz to 2.4 GHz in 400 MHz steps, the
// "ondemand" governor, full range), the thermal zones, the hwmon folder (left empty, so that the
// machine's sensors are never seen) and /proc/cpuinfo. The encoder writes only here.
class ClockBoxMachine {
 public:
  explicit ClockBoxMachine(const std::string& hardware) {
    ClockBoxWrite(Path("cpuinfo"), "processor\t: 0\nHardware\t: " + hardware + "\n");
    mkdir(Path("thermal").c_str(), 0755);
    mkdir(Path("hwmon").c_str(), 0755);
    mkdir(Path("cpu").c_str(), 0755);
  }

  void AddCpufreqCpus() {
    std::string listed;
    for (long khz : kClockBoxListed) listed += std::to_string(khz) + " ";
    for (int cpu = 0; cpu < kClockBoxCpus; ++cpu) {
      const std::string folder = "cpu/cpu" + std::to_string(cpu) + "/";
      ClockBoxWrite(Path(folder + "cpufreq/cpuinfo_min_freq"), "800000\n");
      ClockBoxWrite(Path(folder + "cpufreq/cpuinfo_max_freq"), "2400000\n");
      ClockBoxWrite(Path(folder + "cpufreq/scaling_min_freq"), "800000\n");
      ClockBoxWrite(Path(folder + "cpufreq/scaling_max_freq"), "2400000\n");
      ClockBoxWrite(Path(folder + "cpufreq/scaling_governor"), "ondemand\n");
      ClockBoxWrite(Path(folder + "cpufreq/scaling_available_governors"), "performance ondemand powersave\n");
      ClockBoxWrite(Path(folder + "cpufreq/scaling_available_frequencies"), listed + "\n");
      if (cpu != 0) ClockBoxWrite(Path(folder + "online"), "1\n");
    }
    ClockBoxWrite(Path("cpu/online"), "0-3\n");
    ClockBoxWrite(Path("cpu/possible"), "0-3\n");
  }

  // Bare CPU folders cpu0 .. cpu<count - 1>, without cpufreq.
  void AddBareCpus(int count) {
    for (int cpu = 0; cpu < count; ++cpu) mkdir(Path("cpu/cpu" + std::to_string(cpu)).c_str(), 0755);
  }

  void AddZone(int zone, const std::string& text) {
    ClockBoxWrite(Path("thermal/thermal_zone" + std::to_string(zone) + "/temp"), text);
  }

  // Changes the zone's reading in place, the encoder holding the file open: the new text has
  // the length of the old one, so that no reading ever sees a shortened file.
  bool SetZone(int zone, const std::string& text) const {
    const int fd = open(Path("thermal/thermal_zone" + std::to_string(zone) + "/temp").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool done = pwrite(fd, text.data(), text.size(), 0) == ssize_t(text.size());
    close(fd);
    return done;
  }

  void BindInto(EncoderProcess* encoder) const {
    encoder->AddPrivateBind(Path("cpu"), "/sys/devices/system/cpu");
    encoder->AddPrivateBind(Path("thermal"), "/sys/class/thermal");
    struct stat info;
    if (stat("/sys/class/hwmon", &info) == 0) encoder->AddPrivateBind(Path("hwmon"), "/sys/class/hwmon");
    encoder->AddPrivateBind(Path("cpuinfo"), "/proc/cpuinfo");
  }

  std::string Path(const std::string& name) const { return dir_.File(name); }

  // The number at the start of a CPU's cpufreq file (the encoder writes its numbers with a
  // terminating zero over what was there).
  long Khz(int cpu, const std::string& file) const {
    return strtol(ReadWholeFile(Path("cpu/cpu" + std::to_string(cpu) + "/cpufreq/" + file)).c_str(), nullptr, 10);
  }
  std::string Governor(int cpu) const {
    const std::string text = ReadWholeFile(Path("cpu/cpu" + std::to_string(cpu) + "/cpufreq/scaling_governor"));
    return text.substr(0, text.find_first_of(std::string("\n\0", 2)));
  }

  // Every file of the tree with its contents.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    Collect(dir_.Path(), &files);
    return files;
  }

 private:
  static void Collect(const std::string& folder, std::map<std::string, std::string>* files) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = folder + "/" + name;
      struct stat info;
      if (stat(path.c_str(), &info) != 0) continue;
      if (S_ISDIR(info.st_mode)) {
        Collect(path, files);
      } else {
        (*files)[path] = ReadWholeFile(path);
      }
    }
    closedir(dir);
  }

  TempDir dir_;
};

// The program's tasks running first-in-first-out at the priority.
int ClockBoxFifoTasks(pid_t pid, int priority) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return 0;
  int found = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string stat = ReadWholeFile(tasks + "/" + entry->d_name + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After the name: fields 3 (state) onwards; rt_priority is field 40, policy field 41.
    std::istringstream fields(stat.substr(close + 1));
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    if (words.size() > 38 && words[38] == std::to_string(SCHED_FIFO) && words[37] == std::to_string(priority)) ++found;
  }
  closedir(dir);
  return found;
}

// Whether this process may run a thread first-in-first-out at 30 (tried on a thread of its own
// that ends at once).
bool ClockBoxFifoAllowed() {
  int result = -1;
  std::thread probe([&result] {
    sched_param parameters{};
    parameters.sched_priority = 30;
    result = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters);
  });
  probe.join();
  return result == 0;
}

bool ClockBoxWaitInLog(EncoderProcess& encoder, const std::string& text, int count = 1, int seconds = 30) {
  return encoder.WaitUntil([&] { return Occurrences(encoder.Log(), text) >= count; }, std::chrono::seconds(seconds));
}

// Whether a "Regulate Load:" line holds the text and a limit below 100 %.
bool ClockBoxLimitedReport(const std::string& log, const std::string& text) {
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Regulate Load:") != std::string::npos && line.find(text) != std::string::npos &&
        line.find("Lim[100%]") == std::string::npos) {
      return true;
    }
  }
  return false;
}

bool ClockBoxIsListed(long khz) {
  for (long listed : kClockBoxListed) {
    if (listed == khz) return true;
  }
  return false;
}

// The fake machine's CPUs that the encoder controls: those of the CPUs it is started on (the
// test's own affinity, as taskset or a cpuset left it), or all when it is started on none of them.
std::vector<int> ClockBoxControlledCpus() {
  cpu_set_t own;
  std::vector<int> cpus;
  if (pthread_getaffinity_np(pthread_self(), sizeof(own), &own) == 0) {
    for (int cpu = 0; cpu < kClockBoxCpus; ++cpu) {
      if (CPU_ISSET(cpu, &own)) cpus.push_back(cpu);
    }
  }
  if (cpus.empty()) {
    for (int cpu = 0; cpu < kClockBoxCpus; ++cpu) cpus.push_back(cpu);
  }
  return cpus;
}

// Whether each controlled CPU is pinned (minimum equal to maximum) to a listed frequency under the
// "performance" governor, and every other keeps its "ondemand" full range; what is not, in why.
bool ClockBoxPinned(const ClockBoxMachine& machine, std::string* why) {
  why->clear();
  const std::vector<int> controlled = ClockBoxControlledCpus();
  for (int cpu = 0; cpu < kClockBoxCpus; ++cpu) {
    const long low = machine.Khz(cpu, "scaling_min_freq");
    const long high = machine.Khz(cpu, "scaling_max_freq");
    const bool pinned = std::find(controlled.begin(), controlled.end(), cpu) != controlled.end();
    const bool right = pinned ? machine.Governor(cpu) == "performance" && low == high && ClockBoxIsListed(high)
                              : machine.Governor(cpu) == "ondemand" && low == 800000 && high == 2400000;
    if (!right) {
      *why += "cpu" + std::to_string(cpu) + (pinned ? "" : " (not controlled)") + ": " + machine.Governor(cpu) + " " +
              std::to_string(low) + ".." + std::to_string(high) + "\n";
    }
  }
  return why->empty();
}

// Pinned at some moment: the encoder moves a range in two writes, so that a reading between
// them sees it half moved. An encoder that has ended moves nothing more: one last reading.
void ClockBoxExpectPinned(const EncoderProcess& encoder, const ClockBoxMachine& machine) {
  std::string why;
  EXPECT_TRUE(encoder.WaitUntil([&] { return ClockBoxPinned(machine, &why); })) << why << encoder.EndReport();
}

// With the clocks left to the kernel nothing of the CPU tree changes, though the zone is read.
TEST(EncoderClockControl, DynamicClockOffWritesNothingUnderTheCpuTree) {
  ClockBoxMachine machine("Test board");
  machine.AddCpufreqCpus();
  machine.AddZone(0, "45000\n");
  const auto before = machine.Snapshot();
  EncoderProcess encoder("HeatProtection=\"1\"");
  machine.BindInto(&encoder);
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "1"});
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  const std::string log = encoder.Log();
  EXPECT_TRUE(AppearInOrder(log, {"CPUC: Found 4 Cores, platform 0",
                                  "CPUC: #1 thermal points found - tOverheat 80'C, tCritical 85'C, tEmergency 90'C",
                                  "CPUC: CPU DynamicClock OFF", "CPUC: HeatProtection ON"}))
      << log;
  EXPECT_NE(log.find("CPUC: CpuLoad Thread started"), std::string::npos) << log;
  EXPECT_NE(log.find("CPUC: CpuControl Thread started"), std::string::npos) << log;
  EXPECT_EQ(log.find("Switch to LowPower"), std::string::npos) << log;
  EXPECT_EQ(machine.Snapshot(), before);
}

// The clocks under the program's control: every CPU it was started on under "performance",
// pinned to a listed frequency at each load sample (about two a second, each reported), the
// maximum lowered when the zone reaches the emergency threshold (the regulator then runs
// first-in-first-out at 30) and given back when it cools down; a CPU it was not started on keeps
// its clocks.
TEST(EncoderClockControl, RegulatesTheClocksAndFollowsTheZone) {
  ClockBoxMachine machine("Test board");
  machine.AddCpufreqCpus();
  machine.AddZone(0, "45000\n");
  EncoderProcess encoder("DynamicClock=\"1\" HeatProtection=\"1\" CpuControlLog=\"1\"");
  machine.BindInto(&encoder);
  START_ENCODER_OR_SKIP(encoder, {});
  ASSERT_TRUE(ClockBoxWaitInLog(encoder, "CPUC: Regulate Load:", 5)) << encoder.Log() << encoder.Output();
  {
    const std::string log = encoder.Log();
    EXPECT_TRUE(AppearInOrder(log, {"CPUC: Found 4 Cores, platform 0",
                                    "CPUC: #1 thermal points found - tOverheat 80'C, tCritical 85'C, tEmergency 90'C",
                                    "CPUC: CPU DynamicClock: MinSpeed=0.50 MaxSpeed=1.00 TargetLoad=0.75",
                                    "CPUC: HeatProtection ON", "CPUC: CpuControlLog ON", "CPUC: Set MAXIMUM policy with"}))
        << log;
    EXPECT_EQ(log.find("HEAT PROTECTION"), std::string::npos) << log;
    EXPECT_NE(log.find("Lim[100%] T=45'C"), std::string::npos) << log;
  }
  ClockBoxExpectPinned(encoder, machine);
  const int watched = ClockBoxControlledCpus().front();
  const long coolMaximum = machine.Khz(watched, "scaling_max_freq");
  // At least the speed minimum (0.5 of 2.4 GHz), so that there is room below.
  EXPECT_GE(coolMaximum, 1200000);

  ASSERT_TRUE(machine.SetZone(0, "95000\n"));
  ASSERT_TRUE(ClockBoxWaitInLog(encoder, "CPUC: HEAT PROTECTION: Dangerous overheat t=95'C after 0.1sec of protection"))
      << encoder.Log();
  ASSERT_TRUE(ClockBoxWaitInLog(encoder, "CPUC: >>>>>>>>>> CHANGE PRIORITY -> HI")) << encoder.Log();
  // A load sample reported while hot, with the lowered limit.
  ASSERT_TRUE(
      encoder.WaitUntil([&] { return ClockBoxLimitedReport(encoder.Log(), "T=95'C"); }, std::chrono::seconds(30)))
      << encoder.Log();
  // The maximum falls to the limit's listed frequency at the next steps.
  EXPECT_TRUE(encoder.WaitUntil([&] { return machine.Khz(watched, "scaling_max_freq") < coolMaximum; }))
      << encoder.Log();
  ClockBoxExpectPinned(encoder, machine);
  // The regulator's own thread runs first-in-first-out at 30 while hot. Where the system refuses
  // real-time scheduling the switch is retried at every step, and its line repeats.
  const bool fifoGranted = ClockBoxFifoAllowed();
  if (fifoGranted) {
    EXPECT_TRUE(encoder.WaitUntil([&] { return ClockBoxFifoTasks(encoder.Pid(), 30) == 1; })) << encoder.Log();
    EXPECT_EQ(Occurrences(encoder.Log(), ">>>>>>>>>> CHANGE PRIORITY -> HI"), 1) << encoder.Log();
  } else {
    EXPECT_TRUE(ClockBoxWaitInLog(encoder, ">>>>>>>>>> CHANGE PRIORITY -> HI", 2)) << encoder.Log();
  }

  ASSERT_TRUE(machine.SetZone(0, "45000\n"));
  ASSERT_TRUE(ClockBoxWaitInLog(encoder, "CPUC: HEAT PROTECTION FINISHED at 45'C, clock limit 100%")) << encoder.Log();
  {
    const std::string log = encoder.Log();
    EXPECT_TRUE(AppearInOrder(log, {"HEAT PROTECTION: Dangerous overheat", ">>>>>>>>>> CHANGE PRIORITY -> HI",
                                    "CPUC: HEAT PROTECTION: The temperature lowered below overheat threshold",
                                    ">>>>>>>>>> CHANGE PRIORITY -> LOW", "HEAT PROTECTION FINISHED at 45'C"}))
        << log;
  }
  if (fifoGranted) {
    EXPECT_EQ(ClockBoxFifoTasks(encoder.Pid(), 30), 0);
  }
  ClockBoxExpectPinned(encoder, machine);

  encoder.Signal(SIGTERM);
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  const std::string log = encoder.Log();
  // The closing policy is applied by the step the request wakes or as the thread ends.
  EXPECT_TRUE(AppearInOrder(log, {"CPUC: Switch to LowPower and stop CPU service", "CPUC: Set RELAX policy with"}))
      << log;
  EXPECT_TRUE(AppearInOrder(log, {"CPUC: Switch to LowPower and stop CPU service", "CPUC: CpuControl Quiet Down"}))
      << log;
  ClockBoxExpectPinned(encoder, machine);
  // A report per load sample, and a sample every 500 ms.
  const std::string output = encoder.Output();
  const std::vector<long> stamps = OutputStampsMs(output, "CPUC: Regulate Load:");
  ASSERT_GE(stamps.size(), 6u) << output;
  const double gap = double(stamps.back() - stamps[1]) / double(stamps.size() - 2);
  EXPECT_GT(gap, 350.0) << output;
  EXPECT_LT(gap, 800.0) << output;
}

// A machine without temperature sensors and without cpufreq, whose only CPU the settings allow is
// one this machine does not have: heat protection finds no point and never limits, the encoder
// says that the list names none of the CPUs it was started on and keeps to those (its regulator
// is bound to them), and nothing is written though the clocks were handed over. The board named
// in /proc/cpuinfo gives its thresholds.
TEST(EncoderClockControl, MissingSensorsAndCpuAreReportedAndNothingIsWritten) {
  constexpr int kFolders = 32;
  if (sysconf(_SC_NPROCESSORS_CONF) >= kFolders) GTEST_SKIP() << "the machine has CPU " << kFolders - 1;
  ClockBoxMachine machine("ODROID-XU4");
  machine.AddBareCpus(kFolders);
  const auto before = machine.Snapshot();
  EncoderProcess encoder("CpuControlUse=\"31\" DynamicClock=\"1\" HeatProtection=\"1\" CpuControlLog=\"1\"");
  machine.BindInto(&encoder);
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "1"});
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  const std::string log = encoder.Log();
  EXPECT_TRUE(AppearInOrder(log, {"CPUC: Found 32 Cores, platform 3", "CPUC: Final physical Mask 80000000",
                                  "CPUC: CPU list names none of the CPUs started on (mask ",
                                  "CPUC: #0 thermal points found - tOverheat 95'C, tCritical 100'C, tEmergency 105'C",
                                  "CPUC: Thermal points not found", "CPUC: HeatProtection ON",
                                  "CPUC: CpuControl Thread started", "CPUC: CpuControl Quiet Down"}))
      << log;
  EXPECT_EQ(log.find("CPU fix failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("HEAT PROTECTION"), std::string::npos) << log;
  EXPECT_EQ(log.find("Heat limit"), std::string::npos) << log;
  EXPECT_EQ(machine.Snapshot(), before);
}

// The CPUs of a kernel list such as "0-3,6" (Cpus_allowed_list).
std::vector<int> AffinityListCpus(const std::string& list) {
  std::vector<int> cpus;
  std::stringstream pieces(list);
  std::string piece;
  while (std::getline(pieces, piece, ',')) {
    const size_t dash = piece.find('-');
    const int first = std::atoi(piece.c_str());
    const int last = dash == std::string::npos ? first : std::atoi(piece.c_str() + dash + 1);
    for (int cpu = first; cpu <= last; ++cpu) cpus.push_back(cpu);
  }
  return cpus;
}

// Each thread of the process: its name and the CPUs it may run on.
std::map<std::string, std::vector<int>> AffinityOfThreads(pid_t pid) {
  std::map<std::string, std::vector<int>> threads;
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = opendir(folder.c_str());
  if (!tasks) return threads;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string status = ReadWholeFile(folder + "/" + entry->d_name + "/status");
    const std::string key = "Cpus_allowed_list:";
    const size_t at = status.find(key);
    if (at == std::string::npos) continue;
    std::stringstream rest(status.substr(at + key.size()));
    std::string list;
    rest >> list;
    std::string name = ReadWholeFile(folder + "/" + entry->d_name + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    threads[name + "#" + entry->d_name] = AffinityListCpus(list);
  }
  closedir(tasks);
  return threads;
}

std::string AffinityText(const std::vector<int>& cpus) {
  std::string text;
  for (int cpu : cpus) text += (text.empty() ? "" : ",") + std::to_string(cpu);
  return text;
}

// An encoder started under taskset (here: the test's thread narrowed around the start, which
// the started program inherits) keeps every thread on the CPUs it was started on, whether the
// settings name no CPUs or only others: the slice threads, the task pool's workers and every other
// thread it pins narrow that set, never leave it.
TEST(EncoderClockControl, AnEncoderStartedOnTwoCpusKeepsEveryThreadOnThem) {
  cpu_set_t own;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof(own), &own), 0);
  std::vector<int> ownCpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &own)) ownCpus.push_back(cpu);
  }
  if (ownCpus.size() < 3) GTEST_SKIP() << "the test runs on " << ownCpus.size() << " CPUs: two leave none out";
  const std::vector<int> started(ownCpus.end() - 2, ownCpus.end());
  const std::string others = AffinityText(std::vector<int>(ownCpus.begin(), ownCpus.end() - 2));
  struct Case {
    std::string use;  // "CpuControlUse"; empty: the key is absent
    std::string line;  // what the log says of the list
  };
  const Case cases[] = {{"", "CPUC: Use CPU(s) # *"},
                        {others, "CPUC: CPU list names none of the CPUs started on (mask "}};
  for (const Case& test : cases) {
    SCOPED_TRACE("CpuControlUse \"" + test.use + "\", started on " + AffinityText(started));
    EncoderProcess encoder(std::string(kFileSourceSettings) +
                           (test.use.empty() ? "" : " CpuControlUse=\"" + test.use + "\""));
    ASSERT_TRUE(WriteFileSourceClip(encoder));
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    for (int cpu : started) CPU_SET(size_t(cpu), &narrow);
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(narrow), &narrow), 0);
    const bool ran = encoder.Start({"-ttl", "600"});
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(own), &own), 0);
    if (!ran) GTEST_SKIP() << "no private network namespace: " << encoder.Refusal();
    // Once capture has started the chain's threads run: the slices (pinned as they start), the
    // encoder's, capture's.
    ASSERT_TRUE(encoder.WaitForOutput(kCaptureStartedLine)) << encoder.Output();
    ASSERT_TRUE(encoder.WaitForOutput("AFFINITY SET--slice 0 ")) << encoder.Output();
    const std::map<std::string, std::vector<int>> threads = AffinityOfThreads(encoder.Pid());
    EXPECT_GT(threads.size(), 8u);
    for (const auto& [name, cpus] : threads) {
      EXPECT_TRUE(std::all_of(cpus.begin(), cpus.end(), [&](int cpu) { return cpu == started[0] || cpu == started[1]; }))
          << name << " may run on " << AffinityText(cpus);
    }
    encoder.Signal(SIGINT);
    ASSERT_TRUE(encoder.WaitForExit());
    EXPECT_NE(encoder.Log().find(test.line), std::string::npos) << encoder.Log();
  }
}

}  // namespace
