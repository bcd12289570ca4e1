// The program-wide CPU-control state: the FAST and SLOW clusters with their cores, the CPU count
// learnt at start-up, and the fields through which any thread asks the clock regulator for speed
// or another clock policy.
//
// The topology (counts, masks, CPU numbers) is written by the first create step of the module
// "CpuControl" (ClockControl.h) before the other CPU-control threads exist, or by a test through
// CpuTopologySet; everyone else only reads it. The figures (speeds, loads, heat limit,
// temperature) are written by the load sampler, the regulator and heat protection and read
// without a lock: a reader may see values of two different steps. Every field is an atomic so
// that such reads are defined.
//
// Processor masks are 32 bits wide: CPUs numbered 32 and above are never part of a cluster.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>

constexpr int kClusterMaxCores = 32;

// One CPU of a cluster.
struct CpuCore {
  std::atomic<int32_t> cpu{-1};      // CPU number, -1 in an entry that holds none
  std::atomic<double> speed{1.0};    // fraction of full clock the CPU runs at
  std::atomic<double> rawLoad{0.0};  // busy fraction over the last load sample
  std::atomic<double> load{0.0};     // rawLoad x speed: the load at full clock
};

// CPUs clocked together; the first count cores are in use, in ascending CPU-number order.
struct CpuCluster {
  CpuCore cores[kClusterMaxCores];
  std::atomic<int32_t> count{0};
  std::atomic<uint32_t> mask{0};         // bit n set for CPU n
  std::atomic<double> heatLimit{1.0};    // clock limit of heat protection, 0 to 1
  std::atomic<double> speed{1.0};        // highest current clock / highest hardware clock
  std::atomic<double> recentSpeed{1.0};  // mean speed over the last load-sample period
  std::atomic<double> minuteSpeed{1.0};  // mean speed over the last period of at least 60 s
  std::atomic<double> peakLoad{0.0};
  std::atomic<double> averageLoad{0.0};

  // Back to the values before discovery: no cores, no mask, full speed, no load.
  void Reset();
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
  std::atomic<int32_t> temperature{0}; // highest reading of the last heat check, degrees Celsius
  std::atomic<int32_t> loadActive{0};  // 1 while the load sampler's thread is in its loop
  ClockRequestState clock;
};

// The one instance: built on first use (before main by this unit's initialiser) and never
// destroyed, since threads still running at exit may read it or post its semaphore.
CpuControlState& CpuControl();
