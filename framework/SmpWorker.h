// A worker of the SMP task pool: a stage that takes tasks from one queue of the pool and runs
// them until it runs a stop task. It pins itself to its CPU cluster when its thread starts.
//
// Workers on the fast cluster (and every critical worker) take the head of their queue; a normal
// worker on the slow cluster takes the first class-0 task wherever it stands, so that class-1
// work stays on the fast CPUs.
#pragma once

#include "framework/SmpTask.h"
#include "framework/TaskStage.h"

struct SmpPinning;

class CpuTaskProcessor : public CTskStage {
 public:
  // cpu: the CPU the topology named for this worker's slot, -1 for none; fast: the CPU belongs
  // to the fast cluster (or none was named); pinning: the pool's policy, which pins the thread
  // and must outlive the worker.
  CpuTaskProcessor(int cpu, bool fast, bool critical, SmpQueue* queue, const SmpPinning& pinning);
  ~CpuTaskProcessor() override;

  int OnThreadStart() override;
  // Takes one task (waiting once for one when there is none) and runs it: -2 after a stop task,
  // which ends the worker's run, else 0.
  int Step() override;
  int OnThreadEnd(int result) override;

  int Cpu() const { return cpu_; }
  bool IsFast() const { return fast_; }
  bool IsCritical() const { return critical_; }

  // The worker whose thread calls this, or null on any other thread: lets a task see who runs it.
  static const CpuTaskProcessor* Current();

 private:
  // Whether this worker takes any task of its queue or only class 0.
  bool TakesEveryClass() const { return fast_ || critical_; }
  // A task for this worker, taken off the queue, or null; call with the queue's mutex held.
  SmpTask* TakeTask();

  const int cpu_;
  const bool fast_;
  const bool critical_;
  SmpQueue* const queue_;
  const SmpPinning& pinning_;
};
