// The program's pool with its workers. The workers are created at normal scheduling (the pool's
// test seam), so that these tests run whatever the permissions of the test process; the worker
// that ran a task is recorded, never the CPU, so that they pass on a machine with two cores.
#include <gtest/gtest.h>

#include <semaphore.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "appliance/CpuTopology.h"
#include "common/LogCapture.h"
#include "common/MemoryProfile.h"
#include "framework/xml/Profile.h"
#include "framework/SmpTaskPool.h"
#include "framework/system/SystemSync.h"
#include "framework/TaskStage.h"
#include "smp_test_support.h"

namespace {

const int kFast[] = {0, 1, 2, 3};
const int kSlow[] = {4, 5, 6, 7};

BOOL RefusePriority(HANDLE, int, int) { return 0; }

class SmpPool : public ::testing::Test {
 protected:
  void TearDown() override {
    pool.ModuleStopEvent();
    pool.ModuleStopWait();
    pool.ModuleClose();
    pool.ModuleDestroy();
    pool.SetRealTimeWorkers(true);
    TskSetPriorityFunction(nullptr);
    CpuTopologyClear();
  }

  void Start(bool useSlow, bool realTime = false) {
    profile.SetString("KV_HD_ENCODER", "SmpUseSlow", useSlow ? "1" : "0");
    CProfSect section(&profile, "KV_HD_ENCODER");
    pool.SetRealTimeWorkers(realTime);
    ASSERT_EQ(pool.ModuleCreate(&section, nullptr), 0);
    ASSERT_EQ(pool.ModuleInit(), 0);
  }

  void StartWithFastAndSlowCpus(bool useSlow) {
    CpuTopologySet(kFast, 4, kSlow, 4);
    Start(useSlow);
  }

  CSmpTaskMng& pool = SmpTaskManager();
  MemoryProfile profile;
};

TEST_F(SmpPool, AThousandTasksEachRunOnceOnTheWorkers) {
  Start(false);
  ASSERT_EQ(SmpWorkerCount(), 4u);
  TaskSet set(1000);
  ASSERT_EQ(SmpRunAndWait(set.Tasks(), set.Size()), 0);
  EXPECT_TRUE(set.EachRanOnce());
  for (size_t i = 0; i < set.Size(); ++i) {
    const CpuTaskProcessor* worker = set.Record(i).worker.load();
    ASSERT_NE(worker, nullptr) << "task " << i << " ran inline";
    EXPECT_FALSE(worker->IsCritical());
  }
}

TEST_F(SmpPool, WithoutATopologyFourNormalAndFourCriticalWorkersStartAndStop) {
  LogCapture log;
  Start(true);
  EXPECT_EQ(SmpWorkerCount(), 4u);
  EXPECT_EQ(pool.CriticalWorkerCount(), 4u);
  EXPECT_EQ(log.Count("3 SMPU: Init for 4 CPUs"), 1);
  pool.ModuleStopEvent();
  EXPECT_EQ(SmpWorkerCount(), 0u);
  pool.ModuleStopWait();
  pool.ModuleDestroy();  // joins the workers, whose threads log their end
  // Unknown CPUs cannot be pinned; the workers run unpinned.
  EXPECT_EQ(log.Count("5 SMPU: CPU fix failed"), 8);
  EXPECT_EQ(log.Starting("3 SMPU: Normal task of Fast CPU#-1 exit, runned on CPU ").size(), 4u);
  EXPECT_EQ(log.Starting("3 SMPU: Critical task of Fast CPU#-1 exit, runned on CPU ").size(), 4u);
  EXPECT_EQ(log.Starting("3 FRWK: Thread started NAME \"SmpNormal\" TID=").size(), 4u);
  EXPECT_EQ(log.Starting("3 FRWK: Thread started NAME \"SmpCritical\" TID=").size(), 4u);
}

TEST_F(SmpPool, SlowCpusGetNormalWorkersOnlyWhenAsked) {
  const struct {
    bool useSlow;
    uint32_t normal;
  } cases[] = {{false, 4}, {true, 8}};
  for (const auto& topologyCase : cases) {
    SCOPED_TRACE(topologyCase.useSlow ? "SmpUseSlow 1" : "SmpUseSlow 0");
    LogCapture log;
    StartWithFastAndSlowCpus(topologyCase.useSlow);
    EXPECT_EQ(SmpWorkerCount(), topologyCase.normal);
    EXPECT_EQ(pool.CriticalWorkerCount(), 4u);
    EXPECT_EQ(log.Count("3 SMPU: Init for " + std::to_string(topologyCase.normal) + " CPUs"), 1);
    TearDown();
  }
}

TEST_F(SmpPool, EachClassRunsOnlyOnTheWorkersThatServeIt) {
  StartWithFastAndSlowCpus(true);
  std::vector<int32_t> classes;
  for (int i = 0; i < 4; ++i) {
    for (int32_t taskClass : {SMP_CLASS_NORMAL, SMP_CLASS_FAST, SMP_CLASS_CRITICAL}) classes.push_back(taskClass);
  }
  for (int round = 0; round < 200; ++round) {
    TaskSet set(classes);
    ASSERT_EQ(SmpRunMixedAndWait(set.Tasks(), set.Size()), 0);
    ASSERT_TRUE(set.EachRanOnce());
    for (size_t i = 0; i < set.Size(); ++i) {
      const CpuTaskProcessor* worker = set.Record(i).worker.load();
      ASSERT_NE(worker, nullptr);
      const int32_t taskClass = set.Task(i).priorityClass;
      EXPECT_EQ(worker->IsCritical(), taskClass == SMP_CLASS_CRITICAL) << "class " << taskClass;
      if (taskClass == SMP_CLASS_FAST) {
        EXPECT_TRUE(worker->IsFast());
      }
    }
  }
}

TEST_F(SmpPool, AWakeUpThatReachesASlowWorkerFirstStillGetsAFastTaskRun) {
  StartWithFastAndSlowCpus(true);
  // One class-1 task with every worker idle: its single wake-up may reach a slow worker, which
  // cannot take it.
  for (int round = 0; round < 500; ++round) {
    TaskSet set(std::vector<int32_t>{SMP_CLASS_FAST});
    ASSERT_EQ(SmpRunMixedAndWait(set.Tasks(), set.Size()), 0);
    ASSERT_TRUE(set.EachRanOnce());
    ASSERT_TRUE(set.Record(0).worker.load()->IsFast());
  }
}

TEST_F(SmpPool, ClassesThatNoWorkerServesRunInlineOnTheCaller) {
  CpuTopologySet(nullptr, 0, kSlow, 4);
  Start(true);
  ASSERT_EQ(SmpWorkerCount(), 4u);
  ASSERT_EQ(pool.CriticalWorkerCount(), 0u);
  for (auto call : {SmpRunMixedAndWait, SmpPost}) {
    TaskSet set(std::vector<int32_t>{SMP_CLASS_NORMAL, SMP_CLASS_FAST, SMP_CLASS_CRITICAL, SMP_CLASS_NORMAL});
    set.GiveOwnSemaphores();
    ASSERT_EQ(call(set.Tasks(), set.Size()), 0);
    if (call == SmpPost) SmpWaitAll(set.Tasks(), set.Size());
    ASSERT_TRUE(set.EachRanOnce());
    for (size_t i : {1, 2}) {
      EXPECT_EQ(set.Record(i).worker.load(), nullptr);
      EXPECT_EQ(set.Record(i).thread.load(), GetCurrentThreadId());
    }
    // The critical task ran before the class-1 one.
    EXPECT_LT(set.Record(2).place.load(), set.Record(1).place.load());
    for (size_t i : {0, 3}) {
      ASSERT_NE(set.Record(i).worker.load(), nullptr);
      EXPECT_FALSE(set.Record(i).worker.load()->IsFast());
    }
  }
}

// Blocks until the gate opens, then counts itself.
int GatedTask(intptr_t gate, intptr_t counter, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  WaitForSingleObject(reinterpret_cast<HANDLE>(gate), INFINITE);
  reinterpret_cast<std::atomic<int>*>(counter)->fetch_add(1);
  return 0;
}

TEST_F(SmpPool, StoppingRunsEveryQueuedTaskFirstAndNewCallsInline) {
  Start(false);
  HANDLE gate = CreateEvent(nullptr, 1, 0, nullptr);
  std::atomic<int> done{0};
  constexpr uint32_t kQueued = 64;
  sem_t finished;
  sem_init(&finished, 0, 0);
  std::vector<SmpTask> queued(kQueued);
  for (SmpTask& task : queued) {
    task.callback = GatedTask;
    task.args[0] = reinterpret_cast<intptr_t>(gate);
    task.args[1] = reinterpret_cast<intptr_t>(&done);
  }
  SmpSetSemaphore(queued.data(), kQueued, &finished);
  ASSERT_EQ(SmpPostNoWait(queued.data(), kQueued), 0);

  pool.ModuleStopEvent();
  TaskSet late(3);
  SmpRunAndWait(late.Tasks(), late.Size());
  ASSERT_TRUE(late.EachRanOnce());
  EXPECT_EQ(late.Record(0).thread.load(), GetCurrentThreadId());

  std::thread opener([gate] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetEvent(gate);
  });
  pool.ModuleStopWait();
  EXPECT_EQ(done.load(), int(kQueued));
  EXPECT_EQ(SmpWaitAll(queued.data(), kQueued), kQueued);
  opener.join();
  sem_destroy(&finished);
  CloseHandle(gate);
}

TEST_F(SmpPool, RefusedRealTimePriorityLeavesThePoolOffAndEverythingInline) {
  LogCapture log;
  TskSetPriorityFunction(RefusePriority);
  Start(false, true);
  EXPECT_EQ(SmpWorkerCount(), 0u);
  EXPECT_EQ(log.Count("5 SMPU: Create TSK ERR"), 8);
  TaskSet set(std::vector<int32_t>{SMP_CLASS_NORMAL, SMP_CLASS_CRITICAL, SMP_CLASS_FAST});
  SmpRunMixedAndWait(set.Tasks(), set.Size());
  EXPECT_EQ(set.RunOrder(), (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(set.Record(0).thread.load(), GetCurrentThreadId());
}

TEST_F(SmpPool, PostedTasksCompleteThroughTheirOwnSemaphores) {
  StartWithFastAndSlowCpus(true);
  TaskSet set(std::vector<int32_t>{SMP_CLASS_NORMAL, SMP_CLASS_FAST, SMP_CLASS_CRITICAL, SMP_CLASS_NORMAL});
  set.GiveOwnSemaphores();
  SmpTask empty;
  empty.result = 42;
  sem_t emptyDone;
  sem_init(&emptyDone, 0, 0);
  empty.semaphore = &emptyDone;
  ASSERT_EQ(SmpPost(set.Tasks(), set.Size()), 0);
  ASSERT_EQ(SmpPostNoWait(&empty, 1), 0);
  EXPECT_EQ(SmpWaitAll(set.Tasks(), set.Size()), set.Size());
  EXPECT_EQ(SmpWaitAll(&empty, 1), 1u);
  EXPECT_TRUE(set.EachRanOnce());
  EXPECT_EQ(empty.result, 42);
  sem_destroy(&emptyDone);
}

// A task that holds its worker until the test opens the gate.
struct Gate {
  Gate() {
    sem_init(&entered, 0, 0);
    sem_init(&opened, 0, 0);
  }
  ~Gate() {
    sem_destroy(&entered);
    sem_destroy(&opened);
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  static int Hold(intptr_t gate, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    auto* self = reinterpret_cast<Gate*>(gate);
    sem_post(&self->entered);
    return WaitPosted(&self->opened) ? 0 : 1;
  }

  // Posts the holding task with the class and waits until a worker runs it.
  bool Close(int32_t taskClass) {
    task.priorityClass = taskClass;
    task.callback = Hold;
    task.args[0] = reinterpret_cast<intptr_t>(this);
    task.semaphore = &done;
    sem_init(&done, 0, 0);
    SmpPost(&task, 1);
    return WaitPosted(&entered);
  }
  bool Open() {
    sem_post(&opened);
    const bool finished = WaitPosted(&done);
    sem_destroy(&done);
    return finished && task.result == 0;
  }

  // A bounded wait: a task that never runs fails the test in seconds, not by the test time-out.
  static bool WaitPosted(sem_t* semaphore) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 10;
    while (sem_timedwait(semaphore, &deadline) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }

  sem_t entered;
  sem_t opened;
  sem_t done;
  SmpTask task;
};

// One fast CPU: one normal and one critical worker. With the worker held, the queue alone decides
// the order: higher classes first, equal classes in arrival order.
TEST_F(SmpPool, AHeldWorkerTakesQueuedTasksByClassThenArrival) {
  const int oneCpu[] = {0};
  CpuTopologySet(oneCpu, 1, nullptr, 0);
  Start(false);
  ASSERT_EQ(SmpWorkerCount(), 1u);
  ASSERT_EQ(pool.CriticalWorkerCount(), 1u);
  struct Case {
    int32_t gateClass;
    std::vector<int32_t> classes;
    std::vector<int> order;
  };
  const Case cases[] = {
      {SMP_CLASS_NORMAL, {SMP_CLASS_NORMAL, SMP_CLASS_FAST, SMP_CLASS_NORMAL, SMP_CLASS_FAST}, {1, 3, 0, 2}},
      {SMP_CLASS_CRITICAL, {SMP_CLASS_CRITICAL, SMP_CLASS_CRITICAL, SMP_CLASS_CRITICAL}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gateClass);
    Gate gate;
    ASSERT_TRUE(gate.Close(c.gateClass));
    TaskSet set(c.classes);
    set.GiveOwnSemaphores();
    ASSERT_EQ(SmpPost(set.Tasks(), set.Size()), 0);
    ASSERT_TRUE(gate.Open());
    for (size_t i = 0; i < set.Size(); ++i) ASSERT_TRUE(Gate::WaitPosted(set.Task(i).semaphore)) << "task " << i;
    EXPECT_EQ(set.RunOrder(), c.order);
    EXPECT_TRUE(set.EachRanOnce());
  }
}

// Four tasks of one call that can only finish together: each worker that takes a task must pass
// the wake-up on, or the others sleep and the meeting fails when its deadline passes.
TEST_F(SmpPool, FourTasksOfOneCallRunAtTheSameTimeOnFourWorkers) {
  Start(false);
  ASSERT_EQ(SmpWorkerCount(), 4u);
  struct Meeting {
    std::mutex mutex;
    std::condition_variable everyoneHere;
    int arrived = 0;
    std::chrono::steady_clock::time_point deadline;

    static int Arrive(intptr_t meeting, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
      auto* self = reinterpret_cast<Meeting*>(meeting);
      std::unique_lock<std::mutex> lock(self->mutex);
      if (++self->arrived == 4) self->everyoneHere.notify_all();
      return self->everyoneHere.wait_until(lock, self->deadline, [self] { return self->arrived == 4; }) ? 1 : 0;
    }
  };
  for (int round = 0; round < 20; ++round) {
    Meeting meeting;
    meeting.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    SmpTask tasks[4];
    for (SmpTask& task : tasks) {
      task.callback = Meeting::Arrive;
      task.args[0] = reinterpret_cast<intptr_t>(&meeting);
    }
    ASSERT_EQ(SmpRunAndWait(tasks, 4), 0);
    for (const SmpTask& task : tasks) ASSERT_EQ(task.result, 1) << "round " << round << ": a task met nobody";
  }
}

TEST_F(SmpPool, ConcurrentCallersShareThePool) {
  StartWithFastAndSlowCpus(true);
  std::atomic<int> failures{0};
  std::vector<std::thread> callers;
  for (int caller = 0; caller < 4; ++caller) {
    callers.emplace_back([&failures, caller] {
      for (int round = 0; round < 50; ++round) {
        TaskSet plain(8);
        TaskSet mixed(std::vector<int32_t>{SMP_CLASS_CRITICAL, SMP_CLASS_FAST, SMP_CLASS_NORMAL, SMP_CLASS_FAST});
        if (caller % 2 == 0) {
          SmpRunAndWait(plain.Tasks(), plain.Size());
          SmpRunMixedAndWait(mixed.Tasks(), mixed.Size());
        } else {
          SmpRunMixedAndWait(mixed.Tasks(), mixed.Size());
          SmpRunAndWait(plain.Tasks(), plain.Size());
        }
        if (!plain.EachRanOnce() || !mixed.EachRanOnce()) failures.fetch_add(1);
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
