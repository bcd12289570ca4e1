#include "framework/SmpWorker.h"

#include "framework/Logger.h"
#include "framework/SmpPinning.h"
#include "framework/system/SystemMutexHold.h"

namespace {

constexpr const char* kTag = "SMPU";
constexpr int kStopResult = -2;

thread_local const CpuTaskProcessor* t_currentWorker = nullptr;

}  // namespace

CpuTaskProcessor::CpuTaskProcessor(int cpu, bool fast, bool critical, SmpQueue* queue, const SmpPinning& pinning)
    : cpu_(cpu), fast_(fast), critical_(critical), queue_(queue), pinning_(pinning) {}

CpuTaskProcessor::~CpuTaskProcessor() { TskClose(); }

const CpuTaskProcessor* CpuTaskProcessor::Current() { return t_currentWorker; }

int CpuTaskProcessor::OnThreadStart() {
  t_currentWorker = this;
  const int error = fast_ ? pinning_.bindToFast(-1) : pinning_.bindToSlow(-1);
  if (error != 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "CPU fix failed");
  } else {
    LogPrint(LOG_INFO, LogTimer(), kTag, "%s thread of %s CPU#%i started", critical_ ? "CRIT" : "NORM",
             fast_ ? "FAST" : "SLOW", cpu_);
  }
  return 0;
}

int CpuTaskProcessor::Step() {
  SmpTask* task = nullptr;
  {
    SystemMutexHold held(queue_->Mutex());
    task = TakeTask();
    if (!task) {
      queue_->WaitForAppend(INFINITE);
      task = TakeTask();
    }
  }
  if (!task) return 0;
  // Read before the run: once its semaphore is posted the task may be gone.
  const bool stop = task->callback == SmpStopTask;
  SmpExecute(*task, true);
  return stop ? kStopResult : 0;
}

SmpTask* CpuTaskProcessor::TakeTask() {
  SmpTask* task = TakesEveryClass()
                      ? queue_->Head()
                      : queue_->FindIf([](SmpTask* queued) { return queued->priorityClass == SMP_CLASS_NORMAL; });
  if (!task) return nullptr;
  queue_->Remove(task);
  // One wake-up per posting call reaches as many idle workers as there are tasks.
  if (queue_->Count() > 0) queue_->SignalAppend();
  return task;
}

int CpuTaskProcessor::OnThreadEnd(int result) {
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s task of %s CPU#%i exit, runned on CPU %i", critical_ ? "Critical" : "Normal",
           fast_ ? "Fast" : "Slow", cpu_, pinning_.current());
  t_currentWorker = nullptr;
  return result;
}
