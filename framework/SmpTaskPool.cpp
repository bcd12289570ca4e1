#include "framework/SmpTaskPool.h"

#include <algorithm>
#include <new>

#include "framework/Logger.h"
#include "framework/xml/Profile.h"
#include "framework/SmpPinning.h"
#include "framework/SmpWorker.h"
#include "framework/system/SystemLocks.h"
#include "framework/system/SystemMutexHold.h"
#include "framework/system/SystemThreads.h"

namespace {

constexpr const char* kTag = "SMPU";
constexpr int kNormalPriority = 10;
constexpr int kCriticalPriority = 15;
constexpr int kCpusWithoutTopology = 4;

// The program's manager, built before main and never destroyed: threads may still post tasks
// while the process exits.
CSmpTaskMng& g_SmpTaskMng = *new CSmpTaskMng;

// Which classes the pool serves at the moment of one call.
struct ServedClasses {
  bool served[3] = {};
  bool Has(int32_t taskClass) const { return served[taskClass]; }
};

void RunInArrayOrder(SmpTask* tasks, uint32_t n, bool postSemaphores) {
  for (uint32_t i = 0; i < n; ++i) SmpExecute(tasks[i], postSemaphores);
}

// Class 2, then 1, then 0, each in array order; classes the pool serves are left out.
void RunInClassOrder(SmpTask* tasks, uint32_t n, bool postSemaphores, const ServedClasses& leaveOut) {
  for (int32_t taskClass = SMP_CLASS_CRITICAL; taskClass >= SMP_CLASS_NORMAL; --taskClass) {
    if (leaveOut.Has(taskClass)) continue;
    for (uint32_t i = 0; i < n; ++i) {
      if (tasks[i].priorityClass == taskClass) SmpExecute(tasks[i], postSemaphores);
    }
  }
}

// Tasks of an unknown class would be served by nobody: they run as class 0.
void NormaliseClasses(SmpTask* tasks, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t taskClass = tasks[i].priorityClass;
    if (taskClass >= SMP_CLASS_NORMAL && taskClass <= SMP_CLASS_CRITICAL) continue;
    LogPrint(LOG_WARNING, LogTimer(), kTag, "Task class %d is not valid, run as class 0", taskClass);
    tasks[i].priorityClass = SMP_CLASS_NORMAL;
  }
}

void SetNormalClass(SmpTask* tasks, uint32_t n, sem_t* semaphore) {
  for (uint32_t i = 0; i < n; ++i) {
    tasks[i].priorityClass = SMP_CLASS_NORMAL;
    if (semaphore) tasks[i].semaphore = semaphore;
  }
}

// The local semaphore of a call ends with it: no task keeps pointing at it.
void ForgetSemaphore(SmpTask* tasks, uint32_t n, sem_t* semaphore) {
  for (uint32_t i = 0; i < n; ++i) {
    if (tasks[i].semaphore == semaphore) tasks[i].semaphore = nullptr;
  }
}

}  // namespace

CSmpTaskMng& SmpTaskManager() { return g_SmpTaskMng; }

CSmpTaskMng::CSmpTaskMng(Modules::ModuleRegistry* registry)
    : Modules::CModule(true, Modules::kRankSmpUtils, registry) {
  MutexInit(mutex_);
}

CSmpTaskMng::~CSmpTaskMng() {
  if (workersAlive_) {
    // The program ends without closing the pool: the workers still wait on the queues, so the
    // queues, the mutex and the workers are left for the process exit to reclaim.
    for (auto& worker : normalWorkers_) worker.release();
    for (auto& worker : criticalWorkers_) worker.release();
    normalQueue_.release();
    criticalQueue_.release();
    return;
  }
  FreeWorkersAndQueues();
  pthread_mutex_destroy(&mutex_);
}

int CSmpTaskMng::ModuleCreate(CProfSect* pSect, CArgList*) {
  SystemMutexHold held(&mutex_);
  if (!normalQueue_) normalQueue_.reset(new (std::nothrow) SmpQueue(&mutex_));
  if (!criticalQueue_) criticalQueue_.reset(new (std::nothrow) SmpQueue(&mutex_));
  useSlow_ = pSect && pSect->GetInt("SmpUseSlow", 0) != 0;
  return normalQueue_ && criticalQueue_ ? 0 : 1;
}

int CSmpTaskMng::ModuleInit() {
  if (workersAlive_) return 0;
  // Workers of an earlier start that were stopped but not destroyed.
  FreeWorkers();
  if (!normalQueue_ || !criticalQueue_) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Init without task queues: every task runs inline");
    return 0;
  }
  pinning_ = &SmpPinningPolicy();
  int fastCount = pinning_->fastCount();
  const int slowCount = pinning_->slowCount();
  if (fastCount == 0 && slowCount == 0) fastCount = kCpusWithoutTopology;
  const int slowSlots = useSlow_ ? slowCount : 0;
  cpuSlots_ = uint32_t(fastCount + slowSlots);
  LogPrint(LOG_INFO, LogTimer(), kTag, "Init for %u CPUs", cpuSlots_);
  normalWorkers_.reserve(cpuSlots_);
  criticalWorkers_.reserve(cpuSlots_);
  for (int i = 0; i < fastCount; ++i) {
    AddWorker(pinning_->fastCpu(i), false);
    AddWorker(pinning_->fastCpu(i), true);
  }
  for (int j = 0; j < slowSlots; ++j) AddWorker(pinning_->slowCpu(j), false);
  SystemMutexHold held(&mutex_);
  workersAlive_ = normalCount_ + criticalCount_ > 0;
  running_ = normalCount_ > 0;
  return 0;
}

void CSmpTaskMng::AddWorker(int cpu, bool critical) {
  const bool fast = cpu == -1 || pinning_->isAllowed(uint32_t(cpu)) != 0;
  SmpQueue* queue = critical ? criticalQueue_.get() : normalQueue_.get();
  std::unique_ptr<CpuTaskProcessor> worker(new (std::nothrow)
                                               CpuTaskProcessor(cpu, fast, critical, queue, *pinning_));
  const int priority = realTime_ ? (critical ? kCriticalPriority : kNormalPriority) : 0;
  if (!worker || worker->TskCreate(critical ? "SmpCritical" : "SmpNormal", 0, priority, THREAD_POLICY_FIFO) != 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Create TSK ERR");
    return;
  }
  worker->TskStart();
  if (critical) {
    criticalWorkers_.push_back(std::move(worker));
    criticalCount_ += 1;
  } else {
    normalWorkers_.push_back(std::move(worker));
    normalCount_ += 1;
    if (fast) fastNormalCount_ += 1;
  }
}

void CSmpTaskMng::ModuleStopEvent() {
  SystemMutexHold held(&mutex_);
  running_ = false;
}

void CSmpTaskMng::ModuleStopWait() {
  // Without the stop event first, tasks posted now would queue behind the stop tasks.
  ModuleStopEvent();
  if (!workersAlive_) return;
  StopWorkers(criticalWorkers_, criticalQueue_.get(), SMP_CLASS_CRITICAL);
  StopWorkers(normalWorkers_, normalQueue_.get(), SMP_CLASS_NORMAL);
  workersAlive_ = false;
}

void CSmpTaskMng::StopWorkers(std::vector<std::unique_ptr<CpuTaskProcessor>>& workers, SmpQueue* queue,
                              int32_t stopClass) {
  // One at a time: a worker that ran its stop task takes no more, so each gets exactly one.
  for (size_t i = 0; i < workers.size(); ++i) {
    SmpLocalSemaphore done;
    SmpTask stop;
    stop.priorityClass = stopClass;
    stop.callback = SmpStopTask;
    stop.semaphore = done.Get();
    {
      SystemMutexHold held(&mutex_);
      if (stopClass == SMP_CLASS_NORMAL) {
        queue->AppendArray(&stop, 1);
      } else {
        InsertByClass(queue, &stop);
      }
    }
    SmpAwaitPosts(done.Get(), 1);
  }
}

void CSmpTaskMng::ModuleDestroy() {
  if (workersAlive_) ModuleStopWait();
  FreeWorkersAndQueues();
}

void CSmpTaskMng::FreeWorkers() {
  {
    SystemMutexHold held(&mutex_);
    running_ = false;
  }
  normalWorkers_.clear();
  criticalWorkers_.clear();
  normalCount_ = criticalCount_ = fastNormalCount_ = cpuSlots_ = 0;
}

void CSmpTaskMng::FreeWorkersAndQueues() {
  FreeWorkers();
  SystemMutexHold held(&mutex_);
  normalQueue_.reset();
  criticalQueue_.reset();
}

bool CSmpTaskMng::Serves(int32_t taskClass) const {
  if (!running_) return false;
  if (taskClass == SMP_CLASS_CRITICAL) return criticalCount_ > 0;
  if (taskClass == SMP_CLASS_FAST) return fastNormalCount_ > 0;
  return normalCount_ > 0;
}

void CSmpTaskMng::InsertByClass(SmpQueue* queue, SmpTask* task) {
  const int32_t taskClass = task->priorityClass;
  SmpTask* predecessor = queue->Tail();
  if (predecessor && predecessor->priorityClass < taskClass) {
    predecessor = nullptr;
    for (SmpTask* queued = queue->Head(); queued && queued->priorityClass >= taskClass;
         queued = SmpQueue::Next(queued)) {
      predecessor = queued;
    }
  }
  queue->InsertAfter(predecessor, task);
}

uint32_t CSmpTaskMng::QueueServed(SmpTask* tasks, uint32_t n, sem_t* semaphore) {
  uint32_t queued = 0;
  bool fastOnlyQueued = false;
  for (uint32_t i = 0; i < n; ++i) {
    SmpTask* task = &tasks[i];
    if (!Serves(task->priorityClass)) continue;
    if (semaphore) task->semaphore = semaphore;
    const bool critical = task->priorityClass == SMP_CLASS_CRITICAL;
    InsertByClass(critical ? criticalQueue_.get() : normalQueue_.get(), task);
    fastOnlyQueued = fastOnlyQueued || task->priorityClass == SMP_CLASS_FAST;
    queued += 1;
  }
  if (fastOnlyQueued) WakeAllNormalWorkers();
  return queued;
}

void CSmpTaskMng::WakeAllNormalWorkers() {
  for (uint32_t i = 0; i < normalCount_; ++i) normalQueue_->SignalAppend();
}

void CSmpTaskMng::AppendNormal(SmpTask* tasks, uint32_t n) {
  normalQueue_->AppendArray(tasks, n);
  // The append signalled once. Waking the other workers now, rather than each woken worker waking
  // the next, lets them start together instead of one wake-up latency after another.
  const uint32_t wakeUps = std::min(n, normalCount_);
  for (uint32_t i = 1; i < wakeUps; ++i) normalQueue_->SignalAppend();
}

int CSmpTaskMng::RunAndWait(SmpTask* tasks, uint32_t n) {
  if (n == 0) return 0;
  SmpLocalSemaphore done;
  {
    SystemMutexHold held(&mutex_);
    if (running_) {
      SetNormalClass(tasks, n, done.Get());
      AppendNormal(tasks, n);
      held.Release();
      SmpAwaitPosts(done.Get(), n);
      ForgetSemaphore(tasks, n, done.Get());
      return 0;
    }
  }
  RunInArrayOrder(tasks, n, false);
  return 0;
}

int CSmpTaskMng::PostNoWait(SmpTask* tasks, uint32_t n) {
  if (n == 0) return 0;
  {
    SystemMutexHold held(&mutex_);
    if (running_) {
      SetNormalClass(tasks, n, nullptr);
      AppendNormal(tasks, n);
      return 0;
    }
  }
  RunInArrayOrder(tasks, n, true);
  return 0;
}

int CSmpTaskMng::Post(SmpTask* tasks, uint32_t n) {
  NormaliseClasses(tasks, n);
  ServedClasses served;
  {
    SystemMutexHold held(&mutex_);
    for (int32_t taskClass = SMP_CLASS_NORMAL; taskClass <= SMP_CLASS_CRITICAL; ++taskClass) {
      served.served[taskClass] = Serves(taskClass);
    }
    QueueServed(tasks, n, nullptr);
  }
  RunInClassOrder(tasks, n, true, served);
  return 0;
}

int CSmpTaskMng::RunMixedAndWait(SmpTask* tasks, uint32_t n) {
  NormaliseClasses(tasks, n);
  SmpLocalSemaphore done;
  ServedClasses served;
  uint32_t queued = 0;
  {
    SystemMutexHold held(&mutex_);
    for (int32_t taskClass = SMP_CLASS_NORMAL; taskClass <= SMP_CLASS_CRITICAL; ++taskClass) {
      served.served[taskClass] = Serves(taskClass);
    }
    queued = QueueServed(tasks, n, done.Get());
  }
  RunInClassOrder(tasks, n, false, served);
  SmpAwaitPosts(done.Get(), queued);
  ForgetSemaphore(tasks, n, done.Get());
  return 0;
}

uint32_t CSmpTaskMng::WorkerCount() {
  SystemMutexHold held(&mutex_);
  return running_ ? normalCount_ : 0;
}

uint32_t CSmpTaskMng::CriticalWorkerCount() {
  SystemMutexHold held(&mutex_);
  return running_ ? criticalCount_ : 0;
}

int SmpRunAndWait(SmpTask* tasks, uint32_t n) { return g_SmpTaskMng.RunAndWait(tasks, n); }
int SmpPostNoWait(SmpTask* tasks, uint32_t n) { return g_SmpTaskMng.PostNoWait(tasks, n); }
int SmpPost(SmpTask* tasks, uint32_t n) { return g_SmpTaskMng.Post(tasks, n); }
int SmpRunMixedAndWait(SmpTask* tasks, uint32_t n) { return g_SmpTaskMng.RunMixedAndWait(tasks, n); }
uint32_t SmpWorkerCount() { return g_SmpTaskMng.WorkerCount(); }
