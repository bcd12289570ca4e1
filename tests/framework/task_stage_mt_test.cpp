/*
 * Drives a CTskStage through its life with a scripted subclass whose hooks count their calls on
 * the stage's thread while the test polls the counters. TskCreate makes an idle thread and
 * TskStart begins a run, which goes through the start hook, the steps and the end hook. With 0 as
 * its second argument the thread ends after one run; with 1 it waits for the next start. TskRun
 * covers creation and start in one call, and TskClose ends any run, joins the thread and drops the
 * handle.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>

#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "framework/system/SystemSync.h"
#include "framework/TaskStage.h"

namespace {

// A stage whose hooks count their calls. The step returns stepResult on its stepLimit-th call and
// 0 before; the end hook returns its argument plus 100, so that its effect shows in the result.
class ScriptedStage : public CTskStage {
 public:
  // The thread calls this class's hooks and counters, so it must be joined here; by the time the
  // base destructor runs, they are gone.
  ~ScriptedStage() override { TskClose(); }

  int OnThreadStart() override {
    starts += 1;
    return startResult;
  }
  // With stepLimit 3 and stepResult 7 the calls return 0, 0 and 7. The default limit makes the run
  // endless for practical purposes, until it is stopped.
  int Step() override { return ++steps >= stepLimit ? stepResult : 0; }
  int OnThreadEnd(int result) override {
    // Stored before ends is raised, so a test that has seen the new count can read the matching
    // argument.
    endArgument = result;
    ends += 1;
    return result + 100;
  }

  // Set before the thread is created.
  int startResult = 0;
  int stepLimit = INT_MAX;
  int stepResult = 0;

  // Atomic because the stage's thread writes them while the test reads.
  std::atomic<int> starts{0};
  std::atomic<int> steps{0};
  std::atomic<int> ends{0};
  // INT_MIN shows that the end hook has not run, as 0 is a real argument after a stop.
  std::atomic<int> endArgument{INT_MIN};
};

// A result of 0 means that the priority was not set.
BOOL TaskStageRefusePriority(HANDLE, int, int) { return 0; }

// Returns INT_MIN when the query fails, for instance while the thread still runs.
int ExitCode(HANDLE thread) {
  int32_t code = INT_MIN;
  GetExitCodeThread(thread, &code);
  return code;
}

TEST(TaskStage, ANonZeroStepEndsTheRunAndTheThreadWithTheEndHooksResult) {
  LogCapture log;
  ScriptedStage stage;
  stage.stepLimit = 3;
  stage.stepResult = 7;
  ASSERT_EQ(stage.TskCreate("StageRun", 0), 0);
  EXPECT_TRUE(stage.TskIsCreated());
  // An idle stage counts as asked to stop until TskStart is called.
  EXPECT_TRUE(stage.TskIsStopRequested());
  EXPECT_TRUE(Eventually([&] { return log.Contains("3 FRWK: Thread started NAME \"StageRun\" TID="); }));
  stage.TskStart();
  ASSERT_TRUE(Eventually([&] { return !stage.TskIsCreated(); }));
  EXPECT_EQ(stage.starts, 1);
  EXPECT_EQ(stage.steps, 3);
  EXPECT_EQ(stage.endArgument, 7);
  // The third step's 7 ends the run, and the end hook turns it into 107, which is both the stage's
  // result and the thread's exit code.
  EXPECT_EQ(stage.TskResult(), 107);
  EXPECT_FALSE(stage.TskIsRunning());
  // The handle outlives the thread, so that it can still be waited on and asked for its exit code;
  // TskClose gives it up.
  ASSERT_NE(stage.TskThread(), nullptr);
  ASSERT_EQ(WaitForSingleObject(stage.TskThread(), INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCode(stage.TskThread()), 107);
  stage.TskClose();
  EXPECT_EQ(stage.TskThread(), nullptr);
}

TEST(TaskStage, AFailingStartHookSkipsTheStepsAndEndsWithItsValue) {
  ScriptedStage stage;
  stage.startResult = 5;
  ASSERT_EQ(stage.TskCreate("StageFail", 0), 0);
  stage.TskStart();
  ASSERT_TRUE(Eventually([&] { return !stage.TskIsCreated(); }));
  EXPECT_EQ(stage.steps, 0);
  // The end hook runs even though the start hook failed, and gets that hook's value: 5 becomes
  // 105.
  EXPECT_EQ(stage.endArgument, 5);
  EXPECT_EQ(stage.TskResult(), 105);
}

TEST(TaskStage, ARepeatableStageWaitsForTheNextStartAfterARun) {
  ScriptedStage stage;
  stage.stepLimit = 1;
  stage.stepResult = 1;
  ASSERT_EQ(stage.TskCreate("StageRepeat", 1), 0);
  HANDLE thread = stage.TskThread();
  stage.TskStart();
  // The count rises inside the end hook, before the run is over, so both conditions are needed; a
  // start given too early would meet the old run.
  ASSERT_TRUE(Eventually([&] { return stage.ends == 1 && !stage.TskIsRunning(); }));
  EXPECT_TRUE(stage.TskIsCreated());
  stage.TskStart();
  ASSERT_TRUE(Eventually([&] { return stage.ends == 2 && !stage.TskIsRunning(); }));
  EXPECT_EQ(stage.starts, 2);
  EXPECT_EQ(stage.TskThread(), thread);
  stage.TskClose();
  EXPECT_FALSE(stage.TskIsCreated());
  EXPECT_EQ(stage.TskThread(), nullptr);
}

TEST(TaskStage, StoppingForAWhileEndsTheRunAndRunStartsTheNextOneOnTheSameThread) {
  ScriptedStage stage;
  // The default script never ends by itself, so a short sleep keeps its steps from spinning.
  stage.TskSetStepSleep(1);
  ASSERT_EQ(stage.TskRun("StageAgain"), 0);
  HANDLE thread = stage.TskThread();
  ASSERT_TRUE(Eventually([&] { return stage.steps > 0; }));
  stage.TskStop();
  ASSERT_TRUE(Eventually([&] { return stage.ends == 1 && !stage.TskIsRunning(); }));
  EXPECT_TRUE(stage.TskIsCreated());
  // A stop adds no value of its own: the end hook gets the 0 of the steps so far.
  EXPECT_EQ(stage.endArgument, 0);

  ASSERT_EQ(stage.TskRun("StageAgain"), 0);
  ASSERT_TRUE(Eventually([&] { return stage.starts == 2; }));
  // A stop during a run ends just that run, and TskRun reuses the waiting thread.
  EXPECT_EQ(stage.TskThread(), thread);
  stage.TskClose();
  EXPECT_EQ(stage.ends, 2);
}

TEST(TaskStage, AStopWhileIdleEndsTheThreadAndRunCreatesANewOne) {
  ScriptedStage stage;
  ASSERT_EQ(stage.TskCreate("StageIdle", 1), 0);
  // With no run to end, the stop ends the thread itself, even on a repeatable stage; the next
  // TskRun has to create a new one.
  stage.TskStop();
  ASSERT_TRUE(Eventually([&] { return !stage.TskIsCreated(); }));
  EXPECT_EQ(stage.starts, 0);
  stage.TskSetStepSleep(1);
  ASSERT_EQ(stage.TskRun("StageIdle"), 0);
  ASSERT_TRUE(Eventually([&] { return stage.steps > 0; }));
  stage.TskClose();
  EXPECT_EQ(stage.starts, 1);
  EXPECT_EQ(stage.ends, 1);
}

TEST(TaskStage, APausedStageRunsOneStepPerWake) {
  ScriptedStage stage;
  ASSERT_EQ(stage.TskCreate("StagePause", 0), 0);
  // Set before the start, so that even the first step waits for a wake.
  stage.TskSetPause(true);
  stage.TskStart();
  ASSERT_TRUE(Eventually([&] { return stage.TskIsPaused(); }));
  EXPECT_EQ(stage.steps, 0);
  for (int wake = 1; wake <= 3; ++wake) {
    stage.TskWake();
    // Waits for the stage to be paused again before the next wake, so that each wake meets a
    // waiting stage and its step can be counted.
    ASSERT_TRUE(Eventually([&] { return stage.steps == wake && stage.TskIsPaused(); }));
  }
  stage.TskClose();
  // Closing a paused stage runs the end hook but no further step.
  EXPECT_EQ(stage.steps, 3);
  EXPECT_EQ(stage.ends, 1);
}

TEST(TaskStage, ClosingAStageThatNeverStartedRunsNoHook) {
  ScriptedStage stage;
  // Closing before anything was created is allowed and leaves the stage usable.
  stage.TskClose();
  ASSERT_EQ(stage.TskCreate("StageQuiet", 1), 0);
  stage.TskClose();
  EXPECT_FALSE(stage.TskIsCreated());
  EXPECT_EQ(stage.TskThread(), nullptr);
  EXPECT_EQ(stage.starts + stage.ends, 0);
}

TEST(TaskStage, ClosingARunningStageEndsItsRunAndJoinsTheThread) {
  ScriptedStage stage;
  stage.TskSetStepSleep(1);
  ASSERT_EQ(stage.TskCreate("StageBusy", 1), 0);
  stage.TskStart();
  ASSERT_TRUE(Eventually([&] { return stage.steps > 2; }));
  stage.TskClose();
  // The thread is joined by now, so the count is final.
  const int steps = stage.steps;
  EXPECT_EQ(stage.ends, 1);
  EXPECT_FALSE(stage.TskIsRunning());
  EXPECT_EQ(stage.steps, steps);
}

// A stop or a close ends the sleep between steps: an encoder that exits does not wait out the
// period of each sampler. The sleep here is longer than the wait for the run's end.
TEST(TaskStage, AStopOrACloseEndsTheSleepBetweenStepsAtOnce) {
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "stop");
    ScriptedStage stage;
    stage.TskSetStepSleep(20000);
    ASSERT_EQ(stage.TskRun("StageSleepy"), 0);
    // After the first step the stage goes into its long sleep, which the stop or close has to cut
    // short.
    ASSERT_TRUE(Eventually([&] { return stage.steps == 1; }));
    std::atomic<bool> returned{false};
    // Ends the stage from a thread of its own, because TskClose joins: if the sleep were not cut
    // short, the check below would fail instead of the test blocking in the call.
    std::thread ender([&] {
      if (close) {
        stage.TskClose();
      } else {
        stage.TskStop();
      }
      returned = true;
    });
    EXPECT_TRUE(Eventually([&] { return returned && stage.ends == 1 && !stage.TskIsRunning(); }));
    ender.join();
    EXPECT_EQ(stage.steps, 1);
    // A stop leaves the stage created and waiting for another run; a close does not.
    EXPECT_EQ(stage.TskIsCreated(), !close);
  }
}

TEST(TaskStage, AClosedStageCanBeCreatedAndRunAgain) {
  ScriptedStage stage;
  stage.stepLimit = 1;
  stage.stepResult = 1;
  for (int round = 1; round <= 2; ++round) {
    ASSERT_EQ(stage.TskCreate("StageReopen", 0), 0);
    stage.TskStart();
    // The counters run on across rounds, so round 2 waits for the second call of the end hook.
    ASSERT_TRUE(Eventually([&] { return stage.ends == round; }));
    stage.TskClose();
  }
  EXPECT_EQ(stage.starts, 2);
}

TEST(TaskStage, ARefusedPriorityFailsTheCreationAndLeavesNoThread) {
  // Replaces the priority call for the whole process, so it is put back to null before the test
  // ends.
  TskSetPriorityFunction(TaskStageRefusePriority);
  ScriptedStage stage;
  // A priority of 10 goes through the refusing function, so creation returns 1 and must clear away
  // what it had begun.
  EXPECT_EQ(stage.TskCreate("StageRefused", 0, 10), 1);
  EXPECT_FALSE(stage.TskIsCreated());
  EXPECT_EQ(stage.TskThread(), nullptr);
  EXPECT_EQ(stage.TskRun("StageRefused", 10), 1);
  EXPECT_EQ(stage.TskThread(), nullptr);
  // Without a real-time priority nothing is asked of the hook.
  EXPECT_EQ(stage.TskRun("StageNormal"), 0);
  ASSERT_TRUE(Eventually([&] { return stage.starts == 1; }));
  TskSetPriorityFunction(nullptr);
  stage.TskClose();
}

}  // namespace
