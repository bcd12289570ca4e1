// The clock regulator's step and the two procedures through which the program takes the CPUs'
// clocks over (DynamicClock) and through which a clock policy takes effect.
//
// One step waits for a reason to act, folds the time since the last step into the clusters'
// speed figures, takes in a new load sample, runs the heat check when it is due and then, while
// the program controls the clocks, applies a pending policy and moves the FAST cluster's clock
// towards the load target, honouring speed requests and the heat limit.
//
// Everything here runs on the regulator's thread (or on the create step's thread before that
// thread exists) and works on the CPU-control state (CpuControlState.h), the load sampler and
// heat protection. The clock, the wait, the load sampler, the board's clock hook and the
// scheduling change come through RegulatorSeams, so a test runs steps in simulated time.
#pragma once

#include <cstdint>

// The load samples as the regulator sees them.
class RegulatorLoads {
 public:
  virtual ~RegulatorLoads() = default;
  virtual int LineCount() = 0;
  virtual double Load(int cpu) = 0;
  virtual int32_t SampleTime() = 0;
  // True while the sampler's thread is inside its stage loop.
  virtual bool Running() = 0;
};

struct RegulatorSeams {
  // Milliseconds on the monotonic clock (timeGetTime).
  uint32_t (*now)() = nullptr;
  // Waits on the wake semaphore for at most ms (a post ends the wait).
  void (*wait)(uint32_t ms) = nullptr;
  // The board's clock hook (1: the program takes the clocks over): 0 on success; null for none.
  int (*clockHook)(int on) = nullptr;
  // Real-time first-in-first-out priority 30 when hot, normal scheduling otherwise: 0 done.
  int (*setHot)(bool hot) = nullptr;
  // The load samples; null: the program's sampler.
  RegulatorLoads* loads = nullptr;
};

// The program's seams: timeGetTime, the wake semaphore, the recognised board's clock hook, the calling thread's
// scheduling and CpuLoadSampler.
RegulatorSeams ProgramRegulatorSeams();

// Hands the CPUs over to the program's clock control: with a non-zero setting every core is
// switched online and, when online and writable, set to "performance"; the applied value becomes
// the setting (0 for 0, which does nothing else).
void ApplyDynamicClock(int setting);
// Applies the requested clock policy when it differs from the applied one.
void ApplyClockPolicy();

class ClockRegulator {
 public:
  explicit ClockRegulator(const RegulatorSeams& seams) : seams_(seams) {}
  // One regulation step; 0.
  int Step();
  bool HighPriority() const { return highPriority_; }

 private:
  void AccountSpeed(struct CpuCluster* cluster, uint32_t now, RegulatorLoads& loads);
  void Regulate(struct CpuCluster* cluster);

  RegulatorSeams seams_;
  bool highPriority_ = false;
};
