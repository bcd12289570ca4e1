// The worker-thread stage: an object that owns one thread which, once started, runs a start hook,
// then a step hook in a loop, then an end hook, and can be paused, stopped for a while, started
// again and closed for good. The SMP workers, the CPU load and clock regulators, the file-source
// and shared-memory capture devices and the file overlay are stages.
//
// The thread waits on the stage's wake event (auto-reset) for each run. A non-zero result of
// OnThreadStart or Step ends a run; a stage with the repeat flag then waits for its next start,
// any other stage ends its thread. A stage whose pause request is set runs one Step each time its
// event is set.
//
// A derived stage whose hooks use its own members closes the stage (TskClose) in its own
// destructor: by the time the base destructor runs, those members are gone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "framework/system/SystemThreads.h"
#include "framework/system/SystemTypes.h"

// Sets a real-time priority on a stage's thread: 1 done, 0 refused (SetThreadPriorityPolicy's
// form). Tests replace it to see how owners cope with a refusal; null restores the real call.
typedef BOOL (*TskPriorityFunction)(HANDLE thread, int priority, int policyCode);
void TskSetPriorityFunction(TskPriorityFunction function);

class CTskStage {
 public:
  CTskStage();
  virtual ~CTskStage();
  CTskStage(const CTskStage&) = delete;
  CTskStage& operator=(const CTskStage&) = delete;

  // The hooks, run on the stage's thread.
  virtual int OnThreadStart();
  // Base: sleeps 1000 ms and returns 0.
  virtual int Step();
  // Receives the run's last result; what it returns becomes the stage's result.
  virtual int OnThreadEnd(int result);

  // Only when no thread exists: arms the stage (stop requested, so the thread waits for
  // TskStart) and creates the named thread; a non-zero priority makes it real-time with that
  // priority and policy (THREAD_POLICY_FIFO or THREAD_POLICY_RR). 0 done; 1 when the thread could
  // not be created or its priority was refused, in which case no thread remains; 0 without doing
  // anything when a thread exists already.
  int TskCreate(const char* name, int repeat, int priority = 0, int policyCode = THREAD_POLICY_FIFO);
  // When a thread exists and is not inside a run: starts a run.
  void TskStart();
  // Starts a run of a repeatable stage, creating its thread first when none exists: 0 done, 1 when
  // the thread could not be created (see TskCreate).
  int TskRun(const char* name, int priority = 0, int policyCode = THREAD_POLICY_FIFO);
  // Stopping for a while: ends the current run at its next check; a repeatable stage's thread
  // then waits for the next start.
  void TskStop();
  // Ending for good: stops the thread, joins it and releases its handle. The stage can be created
  // again afterwards.
  void TskClose();

  // Sets the wake event: starts a run that TskStart armed, or lets a paused stage run one Step.
  void TskWake();

  // The pause request: while it is set, every Step waits for the wake event first.
  void TskSetPause(bool pause) { pauseRequest_.store(pause ? 1 : 0); }
  // Milliseconds slept between steps (0 none); may change while the thread runs. A stop or close
  // ends the sleep at once, so that closing a stage never waits out its period.
  void TskSetStepSleep(int ms) { stepSleep_.store(ms); }
  int TskStepSleep() const { return stepSleep_.load(); }

  // A thread exists (created and not yet ended).
  bool TskIsCreated() const { return created_.load() != 0; }
  // 1 from the start hook to the end hook.
  bool TskIsRunning() const { return running_.load() != 0; }
  // The thread waits in a pause.
  bool TskIsPaused() const { return paused_.load() != 0; }
  bool TskIsStopRequested() const { return stopRequest_.load() != 0; }
  bool TskIsPauseRequested() const { return pauseRequest_.load() != 0; }
  // The last hook result; the thread's exit code once it ended.
  int TskResult() const { return result_.load(); }
  HANDLE TskThread() const { return thread_; }

 private:
  static DWORD TskThreadProc(LPVOID parameter);
  // Waits for a start; false when the thread is to end instead.
  bool AwaitStart();
  void Run();
  // The step loop of a run; returns the last result.
  int StepLoop();
  // Sleeps between steps until the time passes or a stop is requested.
  void SleepBetweenSteps(int ms);
  // Sets the stop request and ends a sleep between steps.
  void RequestStop();

  HANDLE thread_ = nullptr;  // only the owner's thread touches it
  HANDLE wake_;
  std::atomic<int> created_{0};
  std::atomic<int> running_{0};
  std::atomic<int> paused_{0};
  std::atomic<int> repeat_{0};
  std::atomic<int> pauseRequest_{0};
  std::atomic<int> stopRequest_{0};
  std::atomic<int> result_{0};
  std::atomic<int> stepSleep_{0};
  // A stop's wake and the end of a run are ordered by this lock, so that the wake of a stop that
  // ended a run is never taken for a stop of the idle thread (which ends the thread).
  std::mutex runEndLock_;
  bool stopEndedRun_ = false;  // under runEndLock_
  // The sleep between steps waits here; a stop request is set under the lock, so that a sleep
  // that has not yet begun to wait still sees it.
  std::mutex sleepLock_;
  std::condition_variable sleepEnd_;
};
