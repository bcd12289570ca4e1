// The program-wide CPU-control state: the FAST and SLOW clusters with their cores, the CPU count
// learnt at start-up, and the fields through which any thread asks the clock regulator for speed
// or another clock policy.
//
// The topology (counts, masks, CPU numbers) is written by the first create step of the module
// "CpuControl" (ClockControl.h) before the other CPU-control threads exist, or by a test through
// CpuTopologySet; everyone else only reads it. The figures (speeds, loads, heat limit)
// are written by the load sampler, the regulator and heat protection and read
// without a lock: a reader may see values of two different steps. Every field is an atomic so
// that such reads are defined.
//
// Processor masks are 32 bits wide: CPUs numbered 32 and above are never part of a cluster.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>

constexpr int kClusterMaxCores = 32;

constexpr int kCoreMaxFrequencies = 32;
constexpr uint64_t kNoFrequencyCap = ~uint64_t(0);
constexpr uint64_t kSummaryLowStart = uint64_t(INT64_MAX);

enum CpuGovernor : int32_t {
  kGovernorPerformance = 0,
  kGovernorOnDemand = 1,
  kGovernorPowerSave = 2,
};

// One CPU of a cluster. Frequencies are kHz as the cpufreq files give them; the frequency fields
// are written and read only by the create step and the regulator thread (CpuFrequency.h).
struct CpuCore {
  std::atomic<int32_t> cpu{-1};      // CPU number, -1 in an entry that holds none
  bool online = false;
  bool writable = false;              // scaling limits writable and frequencies sane
  uint64_t hardwareMax = 0;           // cpuinfo_max_freq, after the platform cap
  uint64_t hardwareMin = 0;           // cpuinfo_min_freq, after the platform floor
  uint64_t currentMax = 0;            // scaling_max_freq as last read or written
  uint64_t currentMin = 0;            // scaling_min_freq as last read or written
  uint64_t frequencies[kCoreMaxFrequencies] = {};  // scaling_available_frequencies, in file order
  uint32_t frequencyCount = 0;
  uint32_t governors = 0;             // bit n set for CpuGovernor n
  uint64_t platformCap = kNoFrequencyCap;
  uint64_t platformFloor = 0;
  std::atomic<double> speed{1.0};    // fraction of full clock the CPU runs at
  std::atomic<double> rawLoad{0.0};  // busy fraction over the last load sample
  std::atomic<double> load{0.0};     // rawLoad x speed: the load at full clock

  // Reads the CPU's state from its cpufreq and hot-plug files; 0.
  int Probe();
  // Switches a CPU other than 0 on or off when its "online" file allows it, then probes.
  void SetOnline(int on);
  // Sets the governor when the CPU is online and offers it, then probes: 0, else -1 (logged).
  int SetGovernor(int index);
};

// CPUs clocked together; the first count cores are in use, in ascending CPU-number order.
struct CpuCluster {
  CpuCore cores[kClusterMaxCores];
  std::atomic<int32_t> count{0};
  std::atomic<uint32_t> mask{0};         // bit n set for CPU n
  double saturation = 0.95;              // a raw load above it counts as saturated
  std::atomic<double> loadTarget{0.75};  // the wanted peak load
  std::atomic<double> speedTarget{0.0};  // the clock last asked for, fraction of hardware maximum
  std::atomic<double> heatLimit{1.0};    // clock limit of heat protection, 0 to 1
  std::atomic<double> speedMax{1.0};
  std::atomic<double> speedMin{0.0};
  std::atomic<bool> dynamic{false};      // the current policy lets the regulator follow the load
  bool newSample = false;                // set during a regulation step that saw a new sample
  int32_t sampleStamp = 0;               // the sampler's sample time the cluster last took
  uint32_t lastStepTime = 0;
  uint32_t recentStart = 0;
  double recentAccumulator = 0.0;        // sum of current maximum x elapsed ms since recentStart
  uint32_t minuteStart = 0;
  double minuteAccumulator = 0.0;
  std::atomic<double> speed{0.0};        // highest current clock / highest hardware clock
  std::atomic<double> recentSpeed{0.0};  // mean speed over the last load-sample period
  std::atomic<double> minuteSpeed{0.0};  // mean speed over the last period of at least 60 s
  std::atomic<double> peakLoad{0.0};
  std::atomic<double> lowestLoad{0.0};
  std::atomic<double> averageLoad{0.0};
  std::atomic<double> peakRawLoad{0.0};
  std::atomic<double> lowestRawLoad{0.0};
  std::atomic<double> averageRawLoad{0.0};
  std::atomic<bool> anyWritable{false};  // OR of the online cores' writable flags
  // Over the online cores: highest hardware maximum, lowest hardware minimum, highest current
  // maximum, lowest current minimum.
  uint64_t summaryHardwareMax = 0;
  uint64_t summaryHardwareMin = kSummaryLowStart;
  uint64_t summaryCurrentMax = 0;
  uint64_t summaryCurrentMin = kSummaryLowStart;

  // Back to the values before discovery: no cores, no mask, no speed, no load.
  void Reset();
  // Recomputes the summary, the any-writable flag and the speed from the online cores (speed 0
  // when none is online); nothing changes for a cluster without cores.
  void Refresh();
  // Sets the speed target and floor (fractions of full speed, within the speed minimum and
  // maximum, capped by the heat limit) as per-core frequency limits and writes what changes; 0.
  int SetClockRange(double target, double floor);
};

enum CpuClockPolicy : int32_t {
  kClockMaximum = 0,
  kClockOnDemand = 1,
  kClockRelax = 2,
};

// What the requests of ClockRequests.h leave for the regulator thread.
struct ClockRequestState {
  sem_t wake;                               // posted once per boost and per changed policy
  std::atomic<int32_t> pendingBoost{0};     // requests add; the regulator subtracts what it took
  std::atomic<int32_t> dynamicClockSetting{0};
  std::atomic<int32_t> dynamicClockApplied{0};  // 2: "ONDEMAND" requests become "MAXIMUM"
  std::atomic<double> lastSpeed{0.0};       // FAST speed at the end of the last regulation step
  std::atomic<int32_t> appliedPolicy{-1};
  std::atomic<int32_t> requestedPolicy{kClockMaximum};
};

struct CpuControlState {
  CpuCluster fast;
  CpuCluster slow;  // discovery leaves it empty; tests may fill it
  std::atomic<int32_t> cpuCount{0};    // CPU directories found; non-zero once the topology is learnt
  std::atomic<int32_t> logSwitch{0};   // "CpuControlLog"
  ClockRequestState clock;
};

// The one instance: built on first use (before main by this unit's initialiser) and never
// destroyed, since threads still running at exit may read it or post its semaphore.
CpuControlState& CpuControl();
