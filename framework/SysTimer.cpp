#include "framework/SysTimer.h"

#include <time.h>

#include "framework/Logger.h"
#include "framework/Modules.h"
#include "framework/system/SystemSync.h"
#include "framework/system/SystemThreads.h"

namespace {

constexpr long kTickNanoseconds = 1000000;

// The program's timer, built before main and never destroyed: threads that wait on its event may
// still run while the process exits.
[[maybe_unused]] CSysTimer& g_SysTimer = *new CSysTimer;

void SleepOneTick() {
  timespec tick{0, kTickNanoseconds};
  nanosleep(&tick, nullptr);
}

}  // namespace

CSysTimer::CSysTimer(Modules::ModuleRegistry* registry) : Modules::CModule(true, Modules::kRankSystemTimer, registry) {}

CSysTimer::~CSysTimer() {
  // The thread reads this object, so it goes first. The event stays alive and registered:
  // other threads may still wait on it, and the object that owns it is gone.
  ModuleStopEvent();
  ModuleStopWait();
  ModuleClose();
}

int CSysTimer::ModuleCreate(CProfSect*, CArgList*) {
  if (!event_) event_ = CreateEvent(nullptr, 0, 0, nullptr);
  SystemSetTimerEvent(event_);
  stop_.store(0);
  return 0;
}

int CSysTimer::ModuleStart() {
  if (!event_) {
    LogPrint(LOG_ERROR, LogTimer(), "STMR", "Timer not created: no timer event");
    return 1;
  }
  if (thread_) return 0;
  thread_ = CreateThreadD(nullptr, 0, TimerThread, this, 0, nullptr, "Timer");
  SetThreadPriorityPolicy(thread_, GetThreadPriorityMax(THREAD_POLICY_FIFO), THREAD_POLICY_FIFO);
  return 0;
}

void CSysTimer::ModuleStopEvent() { stop_.store(1); }

void CSysTimer::ModuleStopWait() {
  if (thread_) WaitForSingleObject(thread_, INFINITE);
}

void CSysTimer::ModuleClose() {
  if (!thread_) return;
  CloseHandle(thread_);
  thread_ = nullptr;
}

void CSysTimer::ModuleDestroy() {
  if (!event_) return;
  CloseHandle(event_);
  event_ = nullptr;
}

DWORD CSysTimer::TimerThread(LPVOID parameter) {
  auto* timer = static_cast<CSysTimer*>(parameter);
  LogPrint(LOG_INFO, LogTimer(), "STMR", "Timer Handler starts TID=%u", GetCurrentThreadId());
  while (timer->stop_.load() == 0) {
    PulseEvent(timer->event_);
    SleepOneTick();
  }
  return 0;
}
