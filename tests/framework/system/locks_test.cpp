#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/system/SystemLocks.h"
#include "sync_test_support.h"

namespace {

TEST(Locks, CriticalSectionIsRecursive) {
  CRITICAL_SECTION section{};
  InitializeCriticalSection(&section);
  EXPECT_EQ(EnterCriticalSection(&section), 0);
  EXPECT_EQ(TryEnterCriticalSection(&section), 1);
  LeaveCriticalSection(&section);
  LeaveCriticalSection(&section);
  DeleteCriticalSection(&section);
  EXPECT_EQ(section.mutex, nullptr);
}

TEST(Locks, DeletingTwiceIsHarmlessAndLeavingADeletedSectionOnlyLogs) {
  LogCapture log;
  CRITICAL_SECTION section{};
  InitializeCriticalSection(&section);
  DeleteCriticalSection(&section);
  DeleteCriticalSection(&section);
  LeaveCriticalSection(&section);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"5 FRWK: LeaveCriticalSection: Uninitialized sync object section!!!"});
}

TEST(Locks, DeletedReaderWriterLocksAndConditionsAreUninitialised) {
  LogCapture log;
  SRWLOCK lock{};
  CONDITION_VARIABLE condition{};
  InitializeSRWLock(&lock);
  InitializeConditionVariable(&condition);
  for (int i = 0; i < 2; ++i) {  // the second delete finds null words
    DeleteSRWLock(&lock);
    DeleteConditionVariable(&condition);
  }
  EXPECT_EQ(lock.lock, nullptr);
  EXPECT_EQ(condition.event, nullptr);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(Locks, ReleasingAnUninitialisedReaderWriterLockOnlyLogs) {
  LogCapture log;
  SRWLOCK lock{};
  ReleaseSRWLockExclusive(&lock);
  ReleaseSRWLockShared(nullptr);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "5 FRWK: ReleaseSRWLockExclusive: Uninitialized sync object section!!!",
                             "5 FRWK: ReleaseSRWLockShared: Uninitialized sync object section!!!",
                         }));
}

TEST(Locks, ReadersShareAndExcludeTheWriter) {
  TestLocks t;
  AcquireSRWLockShared(&t.lock);
  EXPECT_EQ(TryAcquireSRWLockShared(&t.lock), 1);
  EXPECT_EQ(TryAcquireSRWLockExclusive(&t.lock), 0);
  ReleaseSRWLockShared(&t.lock);
  EXPECT_EQ(TryAcquireSRWLockExclusive(&t.lock), 0);
  ReleaseSRWLockShared(&t.lock);
  EXPECT_EQ(TryAcquireSRWLockExclusive(&t.lock), 1);
  EXPECT_EQ(TryAcquireSRWLockExclusive(&t.lock), 0);
  ReleaseSRWLockExclusive(&t.lock);
}

TEST(Locks, FailedSharedTryLeavesNoReaderBehind) {
  TestLocks t;
  AcquireSRWLockExclusive(&t.lock);
  EXPECT_EQ(TryAcquireSRWLockShared(&t.lock), 0);
  ReleaseSRWLockExclusive(&t.lock);
  // A reader count left at 1 would let this reader in without the write lock.
  AcquireSRWLockShared(&t.lock);
  EXPECT_EQ(TryAcquireSRWLockExclusive(&t.lock), 0);
  ReleaseSRWLockShared(&t.lock);
  EXPECT_EQ(TryAcquireSRWLockExclusive(&t.lock), 1);
  ReleaseSRWLockExclusive(&t.lock);
}

TEST(Locks, SleepsWithTimeOutZeroReturnAtOnce) {
  TestLocks t;
  EnterCriticalSection(&t.section);
  EXPECT_EQ(SleepConditionVariableCS(&t.condition, &t.section, 0), 0);
  LeaveCriticalSection(&t.section);

  AcquireSRWLockExclusive(&t.lock);
  EXPECT_EQ(SleepConditionVariableSRW(&t.condition, &t.lock, 0, 0), 0);
  EXPECT_EQ(TryAcquireSRWLockExclusive(&t.lock), 0);
  ReleaseSRWLockExclusive(&t.lock);
}

TEST(Locks, TimedSleepWithoutWakeReturns0AndHoldsTheLockAgain) {
  TestLocks t;
  AcquireSRWLockExclusive(&t.lock);
  EXPECT_EQ(SleepConditionVariableSRW(&t.condition, &t.lock, 20, 0), 0);
  EXPECT_EQ(TryAcquireSRWLockExclusive(&t.lock), 0);
  ReleaseSRWLockExclusive(&t.lock);

  EnterCriticalSection(&t.section);
  EXPECT_EQ(SleepConditionVariableCS(&t.condition, &t.section, 20), 0);
  LeaveCriticalSection(&t.section);
}

TEST(Locks, SharedModeSleepIsRefused) {
  LogCapture log;
  TestLocks t;
  AcquireSRWLockShared(&t.lock);
  EXPECT_EQ(SleepConditionVariableSRW(&t.condition, &t.lock, INFINITE, CONDITION_VARIABLE_LOCKMODE_SHARED), 0);
  ReleaseSRWLockShared(&t.lock);
  EXPECT_EQ(log.Starting("5 FRWK: SleepConditionVariableSRW:").size(), 1u);
}

TEST(Locks, CriticalSectionSleepSurvivesAnUninitialisedSection) {
  LogCapture log;
  TestLocks t;
  CRITICAL_SECTION uninitialised{};
  EXPECT_EQ(SleepConditionVariableCS(&t.condition, &uninitialised, INFINITE), 0);
  EXPECT_EQ(log.Lines(),
            std::vector<std::string>{"5 FRWK: SleepConditionVariableCS: Uninitialized sync object section!!!"});
}

CRITICAL_SECTION g_deleted{};
SRWLOCK g_uninitialisedLock{};
CONDITION_VARIABLE g_uninitialisedCondition{};

CONDITION_VARIABLE* ReadyCondition() {
  static CONDITION_VARIABLE condition{};
  InitializeConditionVariable(&condition);
  return &condition;
}

SRWLOCK* ReadyLock() {
  static SRWLOCK lock{};
  InitializeSRWLock(&lock);
  return &lock;
}

CRITICAL_SECTION* DeletedSection() {
  InitializeCriticalSection(&g_deleted);
  DeleteCriticalSection(&g_deleted);
  return &g_deleted;
}

const std::vector<FatalCase>& FatalCases() {
  static const std::string uninitialised = ": Uninitialized sync object section!!!";
  static const std::vector<FatalCase> cases = {
      {"EnterDeletedSection",
       [] { EnterCriticalSection(DeletedSection()); },
       {"EnterCriticalSection" + uninitialised}},
      {"TryEnterNullSection", [] { TryEnterCriticalSection(nullptr); }, {"TryEnterCriticalSection" + uninitialised}},
      {"InitializeNullSection",
       [] { InitializeCriticalSection(nullptr); },
       {"InitializeCriticalSection: NULL pointed sync object!!!"}},
      {"DeleteNullSection",
       [] { DeleteCriticalSection(nullptr); },
       {"DeleteCriticalSection: NULL pointed sync object!!!"}},
      {"InitializeNullLock",
       [] { InitializeSRWLock(nullptr); },
       {"InitializeSRWLock: NULL pointed sync object section!!!"}},
      {"AcquireExclusiveUninitialised",
       [] { AcquireSRWLockExclusive(&g_uninitialisedLock); },
       {"AcquireSRWLockExclusive" + uninitialised}},
      {"TryExclusiveNull", [] { TryAcquireSRWLockExclusive(nullptr); }, {"TryAcquireSRWLockExclusive" + uninitialised}},
      {"AcquireSharedUninitialised",
       [] { AcquireSRWLockShared(&g_uninitialisedLock); },
       {"AcquireSRWLockShared" + uninitialised}},
      {"TrySharedUninitialised",
       [] { TryAcquireSRWLockShared(&g_uninitialisedLock); },
       {"TryAcquireSRWLockShared" + uninitialised}},
      {"InitializeNullCondition",
       [] { InitializeConditionVariable(nullptr); },
       {"InitializeConditionVariable: NULL poiinted sync object!!!"}},
      {"SleepSrwOnUninitialisedLock",
       [] { SleepConditionVariableSRW(ReadyCondition(), &g_uninitialisedLock, 10, 0); },
       {"SleepConditionVariableSRW" + uninitialised}},
      {"SleepSrwOnUninitialisedCondition",
       [] { SleepConditionVariableSRW(&g_uninitialisedCondition, ReadyLock(), 10, 0); },
       {"SleepConditionVariable" + uninitialised}},
      {"SleepCsOnNullCondition",
       [] {
         static CRITICAL_SECTION section{};
         InitializeCriticalSection(&section);
         SleepConditionVariableCS(nullptr, &section, 10);
       },
       {"SleepConditionVariable" + uninitialised}},
      {"WakeUninitialised",
       [] { WakeConditionVariable(&g_uninitialisedCondition); },
       {"WakeConditionVariable" + uninitialised}},
      {"WakeAllNull", [] { WakeAllConditionVariable(nullptr); }, {"WakeAllConditionVariable" + uninitialised}},
  };
  return cases;
}

class FatalLockCalls : public testing::TestWithParam<FatalCase> {};

TEST_P(FatalLockCalls, LogAndExitWith128) { ExpectEndsProgram(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Locks, FatalLockCalls, testing::ValuesIn(FatalCases()), CaseName());

}  // namespace
