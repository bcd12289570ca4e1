#include "framework/TaskStage.h"

#include <chrono>

#include "framework/system/SystemClock.h"
#include "framework/system/SystemSync.h"

namespace {

std::atomic<TskPriorityFunction> g_priorityFunction{nullptr};

BOOL SetStagePriority(HANDLE thread, int priority, int policyCode) {
  const TskPriorityFunction replaced = g_priorityFunction.load();
  return replaced ? replaced(thread, priority, policyCode) : SetThreadPriorityPolicy(thread, priority, policyCode);
}

}  // namespace

void TskSetPriorityFunction(TskPriorityFunction function) { g_priorityFunction.store(function); }

CTskStage::CTskStage() : wake_(CreateEvent(nullptr, 0, 0, nullptr)) {}

CTskStage::~CTskStage() {
  TskClose();
  CloseHandle(wake_);
}

int CTskStage::OnThreadStart() { return 0; }

int CTskStage::Step() {
  Sleep(1000);
  return 0;
}

int CTskStage::OnThreadEnd(int result) { return result; }

int CTskStage::TskCreate(const char* name, int repeat, int priority, int policyCode) {
  if (created_.load()) return 0;
  // A thread that ended by itself still has its handle: join and release it first.
  TskClose();
  ResetEvent(wake_);
  running_.store(0);
  paused_.store(0);
  pauseRequest_.store(0);
  result_.store(0);
  stopRequest_.store(1);
  repeat_.store(repeat);
  // Marked before the thread exists, so that the thread's own "ended" always comes later.
  created_.store(1);
  thread_ = CreateThreadD(nullptr, 0, TskThreadProc, this, 0, nullptr, name);
  if (!thread_) {
    created_.store(0);
    return 1;
  }
  if (priority != 0 && !SetStagePriority(thread_, priority, policyCode)) {
    // Nothing of a refused stage stays behind: its waiting thread is ended and joined.
    TskClose();
    return 1;
  }
  return 0;
}

void CTskStage::TskStart() {
  if (!created_.load() || running_.load()) return;
  stopRequest_.store(0);
  SetEvent(wake_);
}

int CTskStage::TskRun(const char* name, int priority, int policyCode) {
  if (!created_.load() && TskCreate(name, 1, priority, policyCode) != 0) return 1;
  TskStart();
  return 0;
}

void CTskStage::TskStop() {
  std::lock_guard<std::mutex> hold(runEndLock_);
  RequestStop();
  pauseRequest_.store(0);
  stopEndedRun_ = running_.load() != 0;
  SetEvent(wake_);
}

void CTskStage::TskClose() {
  if (!thread_) return;
  repeat_.store(0);
  RequestStop();
  pauseRequest_.store(0);
  SetEvent(wake_);
  if (WaitForSingleObject(thread_, INFINITE) == WAIT_OBJECT_0) created_.store(0);
  if (created_.load()) return;
  CloseHandle(thread_);
  thread_ = nullptr;
}

void CTskStage::TskWake() { SetEvent(wake_); }

DWORD CTskStage::TskThreadProc(LPVOID parameter) {
  auto* stage = static_cast<CTskStage*>(parameter);
  stage->result_.store(0);
  while (stage->AwaitStart()) {
    stage->Run();
    if (!stage->repeat_.load()) break;
  }
  const int result = stage->result_.load();
  stage->created_.store(0);
  return DWORD(result);
}

bool CTskStage::AwaitStart() {
  for (;;) {
    if (WaitForSingleObject(wake_, INFINITE) != WAIT_OBJECT_0) return false;
    std::lock_guard<std::mutex> hold(runEndLock_);
    if (!stopRequest_.load()) return true;
    // The late wake of a stop that ended the last run: the thread waits on for a start.
    if (!stopEndedRun_ || repeat_.load() == 0) return false;
    stopEndedRun_ = false;
  }
}

void CTskStage::Run() {
  running_.store(1);
  int result = OnThreadStart();
  result_.store(result);
  if (result == 0) result = StepLoop();
  result_.store(OnThreadEnd(result));
  // The event is cleared before the run is seen as ended: a start made after that is kept.
  std::lock_guard<std::mutex> hold(runEndLock_);
  ResetEvent(wake_);
  running_.store(0);
}

int CTskStage::StepLoop() {
  int result = 0;
  for (;;) {
    if (stopRequest_.load()) return result;
    if (pauseRequest_.load()) {
      paused_.store(1);
      WaitForSingleObject(wake_, INFINITE);
      paused_.store(0);
      if (stopRequest_.load()) return result;
    }
    result = Step();
    result_.store(result);
    if (result != 0) return result;
    const int sleepMs = stepSleep_.load();
    if (sleepMs != 0 && !pauseRequest_.load() && !stopRequest_.load()) {
      SleepBetweenSteps(sleepMs);
      if (stopRequest_.load()) return result;
    }
  }
}

void CTskStage::SleepBetweenSteps(int ms) {
  std::unique_lock<std::mutex> hold(sleepLock_);
  sleepEnd_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return stopRequest_.load() != 0; });
}

void CTskStage::RequestStop() {
  {
    std::lock_guard<std::mutex> hold(sleepLock_);
    stopRequest_.store(1);
  }
  sleepEnd_.notify_all();
}
