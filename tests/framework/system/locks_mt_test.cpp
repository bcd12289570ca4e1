#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/system/SystemLocks.h"
#include "sync_test_support.h"

namespace {

// Runs the body on another thread and waits for it.
template <class Body>
void OnAnotherThread(Body body) {
  std::thread thread(body);
  thread.join();
}

TEST(LocksThreads, RecursiveSectionIsLeftAsOftenAsEnteredBeforeAnotherThreadGetsIt) {
  TestLocks t;
  CRITICAL_SECTION& section = t.section;
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);
  OnAnotherThread([&] { EXPECT_EQ(TryEnterCriticalSection(&section), 0); });
  LeaveCriticalSection(&section);
  OnAnotherThread([&] { EXPECT_EQ(TryEnterCriticalSection(&section), 0); });
  LeaveCriticalSection(&section);
  OnAnotherThread([&] {
    EXPECT_EQ(TryEnterCriticalSection(&section), 1);
    LeaveCriticalSection(&section);
  });
}

TEST(LocksThreads, TheLastReaderGivesBackTheWriteLockTheFirstReaderTook) {
  TestLocks t;
  SRWLOCK& lock = t.lock;
  OnAnotherThread([&] { AcquireSRWLockShared(&lock); });  // the first reader takes the write lock
  AcquireSRWLockShared(&lock);
  EXPECT_EQ(TryAcquireSRWLockExclusive(&lock), 0);
  OnAnotherThread([&] { ReleaseSRWLockShared(&lock); });
  EXPECT_EQ(TryAcquireSRWLockExclusive(&lock), 0);
  ReleaseSRWLockShared(&lock);  // the last reader, not the first, gives it back
  OnAnotherThread([&] {
    EXPECT_EQ(TryAcquireSRWLockExclusive(&lock), 1);
    ReleaseSRWLockExclusive(&lock);
  });
}

TEST(LocksThreads, WriterAndReadersNeverOverlap) {
  TestLocks t;
  SRWLOCK& lock = t.lock;
  int value = 0;  // guarded by the lock
  std::atomic<int> readersInside{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        AcquireSRWLockExclusive(&lock);
        if (readersInside.load() != 0) overlap = true;
        value += 1;
        ReleaseSRWLockExclusive(&lock);
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        AcquireSRWLockShared(&lock);
        readersInside.fetch_add(1);
        const int seen = value;
        if (seen < 0) overlap = true;
        readersInside.fetch_sub(1);
        ReleaseSRWLockShared(&lock);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(overlap.load());
  EXPECT_EQ(value, 4000);
}

TEST(LocksThreads, TimedOutCriticalSectionSleepHoldsTheSectionAgain) {
  TestLocks t;
  CONDITION_VARIABLE& condition = t.condition;
  CRITICAL_SECTION& section = t.section;
  EnterCriticalSection(&section);
  EXPECT_EQ(SleepConditionVariableCS(&condition, &section, 0), 0);
  OnAnotherThread([&] { EXPECT_EQ(TryEnterCriticalSection(&section), 0); });
  EXPECT_EQ(SleepConditionVariableCS(&condition, &section, 20), 0);
  OnAnotherThread([&] { EXPECT_EQ(TryEnterCriticalSection(&section), 0); });
  LeaveCriticalSection(&section);
}

// A sleeper waiting for a flag that another thread sets under the same lock.
struct Handoff : TestLocks {
  bool ready = false;  // guarded by the section or the lock
  std::atomic<pid_t> sleeper{0};
};

TEST(LocksThreads, CriticalSectionSleepIsWokenAndHoldsTheSectionAgain) {
  Handoff handoff;
  int result = -1;
  std::thread sleeper([&] {
    EnterCriticalSection(&handoff.section);
    handoff.sleeper = CurrentKernelThreadId();
    while (!handoff.ready) result = SleepConditionVariableCS(&handoff.condition, &handoff.section, INFINITE);
    LeaveCriticalSection(&handoff.section);
  });
  ASSERT_TRUE(Eventually([&] { return handoff.sleeper.load() != 0; }));
  EnterCriticalSection(&handoff.section);  // possible only while the sleeper waits
  handoff.ready = true;
  WakeConditionVariable(&handoff.condition);
  LeaveCriticalSection(&handoff.section);
  sleeper.join();
  EXPECT_EQ(result, 1);
}

TEST(LocksThreads, ReaderWriterSleepGivesTheLockBackWhileItWaits) {
  Handoff handoff;
  int result = -1;
  std::atomic<bool> heldAfterWake{false};
  std::thread sleeper([&] {
    AcquireSRWLockExclusive(&handoff.lock);
    handoff.sleeper = CurrentKernelThreadId();
    while (!handoff.ready) result = SleepConditionVariableSRW(&handoff.condition, &handoff.lock, 60000, 0);
    std::thread probe([&] { heldAfterWake = TryAcquireSRWLockExclusive(&handoff.lock) == 0; });
    probe.join();
    ReleaseSRWLockExclusive(&handoff.lock);
  });
  ASSERT_TRUE(Eventually([&] { return handoff.sleeper.load() != 0; }));
  AcquireSRWLockExclusive(&handoff.lock);  // possible only while the sleeper waits
  handoff.ready = true;
  WakeConditionVariable(&handoff.condition);
  ReleaseSRWLockExclusive(&handoff.lock);
  sleeper.join();
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(heldAfterWake.load());
}

TEST(LocksThreads, WakeAllWakesEverySleeper) {
  Handoff handoff;
  constexpr int kSleepers = 4;
  std::atomic<int> timedOut{0};
  std::atomic<int> waiting{0};
  std::vector<std::thread> sleepers;
  for (int i = 0; i < kSleepers; ++i) {
    sleepers.emplace_back([&] {
      EnterCriticalSection(&handoff.section);
      waiting.fetch_add(1);
      // A sleeper that nobody wakes comes back after the time-out and counts it.
      while (!handoff.ready) {
        if (SleepConditionVariableCS(&handoff.condition, &handoff.section, 20000) == 0) timedOut.fetch_add(1);
      }
      LeaveCriticalSection(&handoff.section);
    });
  }
  ASSERT_TRUE(Eventually([&] { return waiting.load() == kSleepers; }));
  EnterCriticalSection(&handoff.section);  // every sleeper is inside its sleep now
  handoff.ready = true;
  WakeAllConditionVariable(&handoff.condition);
  LeaveCriticalSection(&handoff.section);
  for (std::thread& thread : sleepers) thread.join();
  EXPECT_EQ(timedOut.load(), 0);
}

}  // namespace
