// The SMP task pool: the early module "SmpUtils". At start-up it creates real-time worker stages
// on the fast CPUs, one normal and one critical worker per CPU (four of each when the topology
// names no CPU), plus one normal worker per slow CPU when the setting "SmpUseSlow" is set. The
// workers take tasks (SmpTask.h) from two queues, normal and critical, each kept in class order,
// highest first, and equal classes in arrival order.
//
// When the pool is off (not started, started without the permission for real-time priorities, or
// stopped) every call runs its tasks inline on the calling thread, so callers never need two code
// paths. A class that no worker serves (class 2 without critical workers, class 1 without normal
// workers on the fast cluster) runs inline as well, so that no caller waits for ever.
//
// Callers on any thread may post concurrently; one recursive mutex guards both queues. A task
// must not wait for tasks that only the same class of workers can run when all of them may be
// busy.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/Modules.h"
#include "framework/SmpTask.h"

class CpuTaskProcessor;
struct SmpPinning;

class CSmpTaskMng : public Modules::CModule {
 public:
  // Registers in the program's registry unless the tests name another.
  explicit CSmpTaskMng(Modules::ModuleRegistry* registry = nullptr);
  ~CSmpTaskMng() override;

  const char* GetName() override { return "SmpUtils"; }
  // Builds both queues and reads "SmpUseSlow" (default 0) from the section; 1 when a queue is
  // missing.
  int ModuleCreate(CProfSect* pSect, CArgList* pLine) override;
  // Creates and starts the workers, placed by the pinning policy in force (SmpPinning.h); the pool
  // is on when at least one normal worker was kept.
  int ModuleInit() override;
  // From now on every call runs inline; queued tasks are still served.
  void ModuleStopEvent() override;
  // Sends each worker its stop task, one at a time behind every task queued earlier, so that all
  // of them have run when it returns.
  void ModuleStopWait() override;
  // Joins and frees the workers and frees the queues.
  void ModuleDestroy() override;

  // The task calls of this manager (the Smp* functions below use the program's manager).
  // Class 0 for every task, one local semaphore; returns when all n have run. Inline: array order,
  // no semaphore touched.
  int RunAndWait(SmpTask* tasks, uint32_t n);
  // Class 0 for every task, the tasks' own semaphores; returns at once. Inline: array order, each
  // task's semaphore posted.
  int PostNoWait(SmpTask* tasks, uint32_t n);
  // Each task by its class, the tasks' own semaphores; returns at once. Inline: class 2, then 1,
  // then 0, each in array order, each task's semaphore posted.
  int Post(SmpTask* tasks, uint32_t n);
  // As Post with one local semaphore; returns when all n have run. Inline: class order, no
  // semaphore touched.
  int RunMixedAndWait(SmpTask* tasks, uint32_t n);
  // The number of normal workers while the pool is on, else 0.
  uint32_t WorkerCount();
  // The number of critical workers while the pool is on, else 0.
  uint32_t CriticalWorkerCount();

  // Test seam: false creates the workers at normal scheduling instead of real-time priorities, so
  // that the pool's paths run whatever the permissions of the test process.
  void SetRealTimeWorkers(bool realTime) { realTime_ = realTime; }

 private:
  void AddWorker(int cpu, bool critical);
  // Under the mutex: whether a worker serves the class while the pool is on.
  bool Serves(int32_t taskClass) const;
  // Under the mutex: queues each task whose class is served (with the semaphore when given);
  // returns how many were queued.
  uint32_t QueueServed(SmpTask* tasks, uint32_t n, sem_t* semaphore);
  void InsertByClass(SmpQueue* queue, SmpTask* task);
  // Under the mutex: appends the tasks to the normal queue in one step and wakes as many idle
  // normal workers as there are tasks.
  void AppendNormal(SmpTask* tasks, uint32_t n);
  // Wakes every idle normal worker: a task of class 1 in the normal queue is for fast workers
  // only, and a single wake-up may reach a slow one.
  void WakeAllNormalWorkers();
  void StopWorkers(std::vector<std::unique_ptr<CpuTaskProcessor>>& workers, SmpQueue* queue, int32_t stopClass);
  // Joins and frees the workers, which must have been stopped.
  void FreeWorkers();
  void FreeWorkersAndQueues();

  uint32_t normalCount_ = 0;
  uint32_t criticalCount_ = 0;
  uint32_t fastNormalCount_ = 0;  // normal workers on the fast cluster
  uint32_t cpuSlots_ = 0;
  bool running_ = false;          // under the mutex
  bool workersAlive_ = false;     // workers exist and have not been sent their stop tasks
  bool useSlow_ = false;
  bool realTime_ = true;
  const SmpPinning* pinning_ = nullptr;  // the policy the workers of the last ModuleInit were placed by
  std::unique_ptr<SmpQueue> normalQueue_;
  std::unique_ptr<SmpQueue> criticalQueue_;
  std::vector<std::unique_ptr<CpuTaskProcessor>> normalWorkers_;
  std::vector<std::unique_ptr<CpuTaskProcessor>> criticalWorkers_;
  pthread_mutex_t mutex_{};
};

// The program's task manager, built before main.
CSmpTaskMng& SmpTaskManager();

int SmpRunAndWait(SmpTask* tasks, uint32_t n);
int SmpPostNoWait(SmpTask* tasks, uint32_t n);
int SmpPost(SmpTask* tasks, uint32_t n);
int SmpRunMixedAndWait(SmpTask* tasks, uint32_t n);
uint32_t SmpWorkerCount();
