/*
 * Drives events, semaphores and their handle calls from a single thread, so waits are zero-timeout
 * polls or short timed waits. Most of the behaviour is a table: a case creates a fresh object,
 * runs its steps in order and compares each answer, which means that an expectation depends on the
 * steps before it. Calls that must end the program form a second table and go through
 * ExpectEndsProgram, which makes the call in a child process so that the test run survives it. The
 * timer-event tests share one handle, registered before each test and unregistered after it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/system/SystemMemory.h"
#include "framework/system/SystemSync.h"
#include "sync_test_support.h"

namespace {

// One step on a handle and what it must answer.
enum class Op { kSet, kReset, kPulse, kPoll, kRelease };

// RunStep turns both kinds of answer into a DWORD, so expected holds a WAIT_ code for kPoll and
// the call's 1 or 0 for the other operations. argument and previous count only for kRelease and
// are 0 elsewhere.
struct Step {
  Op op;
  LONG argument;   // release count
  DWORD expected;  // wait result, or the call's result
  LONG previous;   // previous count reported by a release
};

// The semaphore flag decides which fields are read: an event ignores maximum and a semaphore
// ignores manualReset. The table sets the ignored field to 0.
struct ObjectCase {
  const char* name;
  bool semaphore;
  int manualReset;  // events
  LONG initial;     // state or count
  LONG maximum;     // semaphores
  std::vector<Step> steps;
};

constexpr DWORD kTaken = WAIT_OBJECT_0;
constexpr DWORD kTimeout = WAIT_TIMEOUT;

// Set, Reset and Pulse expect 1 whatever state the event is in, so their effect shows only in the
// Poll that follows.
Step Set() { return {Op::kSet, 0, 1, 0}; }
Step Reset() { return {Op::kReset, 0, 1, 0}; }
Step Pulse() { return {Op::kPulse, 0, 1, 0}; }
Step Poll(DWORD expected) { return {Op::kPoll, 0, expected, 0}; }
// A refused release must report the previous count too: Release(3, 0, 1) asks for 3, expects the
// result 0 and still expects to be told that the count was 1.
Step Release(LONG count, DWORD expected, LONG previous) { return {Op::kRelease, count, expected, previous}; }

const std::vector<ObjectCase>& ObjectCases() {
  // SemaphoreAdmitsItsCount, traced: the count starts at 2, two polls bring it to 0 and the third
  // times out. Release(1) makes it 1 and reports 0. Release(3) would make it 4, above the maximum
  // of 2, so it is refused as a whole and the count stays 1, which the next poll takes and the
  // last one misses.
  static const std::vector<ObjectCase> cases = {
      {"AutoResetSetTwiceReleasesOneWait", false, 0, 0, 0, {Set(), Set(), Poll(kTaken), Poll(kTimeout)}},
      {"AutoResetCreatedSignalled", false, 0, 1, 0, {Poll(kTaken), Poll(kTimeout)}},
      {"ManualResetStaysSignalledUntilReset",
       false,
       1,
       0,
       0,
       {Set(), Poll(kTaken), Poll(kTaken), Poll(kTaken), Reset(), Poll(kTimeout)}},
      {"PulseWithoutWaiterLeavesAutoEventClear", false, 0, 0, 0, {Pulse(), Poll(kTimeout)}},
      {"PulseWithoutWaiterLeavesManualEventClear", false, 1, 0, 0, {Pulse(), Poll(kTimeout)}},
      {"PulseLeavesASetEventSet", false, 0, 0, 0, {Set(), Pulse(), Poll(kTaken), Poll(kTimeout)}},
      {"ResetClearsAutoEvent", false, 0, 1, 0, {Reset(), Poll(kTimeout)}},
      {"SemaphoreAdmitsItsCount",
       true,
       0,
       2,
       2,
       {Poll(kTaken), Poll(kTaken), Poll(kTimeout), Release(1, 1, 0), Release(3, 0, 1), Poll(kTaken), Poll(kTimeout)}},
      {"SemaphoreReleaseBeyondMaximumKeepsCount", true, 0, 1, 3, {Release(3, 0, 1), Poll(kTaken), Poll(kTimeout)}},
      {"SemaphoreReleaseOfZeroOnEmptyIsRefused", true, 0, 0, 2, {Release(0, 0, 0), Poll(kTimeout)}},
      {"SemaphoreReleaseOfZeroOnNonEmptyKeepsCount", true, 0, 1, 2, {Release(0, 1, 1), Poll(kTaken), Poll(kTimeout)}},
      {"SemaphoreNegativeReleaseActsAsZero", true, 0, 1, 2, {Release(-5, 1, 1), Poll(kTaken), Poll(kTimeout)}},
      {"SemaphoreReleaseBy2", true, 0, 0, 4, {Release(2, 1, 0), Release(2, 1, 2), Release(1, 0, 4)}},
  };
  return cases;
}

// GoogleTest finds this by argument-dependent lookup and shows the case's name in messages instead
// of the object's bytes.
void PrintTo(const ObjectCase& c, std::ostream* out) { *out << c.name; }

DWORD RunStep(HANDLE handle, const Step& step, LONG* previous) {
  switch (step.op) {
    case Op::kSet:
      return DWORD(SetEvent(handle));
    case Op::kReset:
      return DWORD(ResetEvent(handle));
    case Op::kPulse:
      return DWORD(PulseEvent(handle));
    case Op::kPoll:
      // A successful poll is not a mere look: it clears an auto-reset event and takes one from a
      // semaphore's count. Only a manual-reset event answers the same way again.
      return WaitForSingleObject(handle, 0);
    case Op::kRelease:
      return DWORD(ReleaseSemaphore(handle, step.argument, previous));
  }
  // Reached only with a value outside Op. No step expects WAIT_FAILED, so a new operation without
  // a case above fails its test.
  return WAIT_FAILED;
}

class EventAndSemaphoreTable : public testing::TestWithParam<ObjectCase> {};

TEST_P(EventAndSemaphoreTable, AnswersEveryStep) {
  const ObjectCase& c = GetParam();
  HANDLE handle = c.semaphore ? CreateSemaphore(nullptr, c.initial, c.maximum, nullptr)
                              : CreateEvent(nullptr, c.manualReset, c.initial, nullptr);
  // Going on with null would end the whole test program, as the fatal cases below expect of most
  // calls on a null handle.
  ASSERT_NE(handle, nullptr);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    // No case expects this value, so a release that leaves the previous count unwritten fails the
    // comparison.
    LONG previous = -12345;
    EXPECT_EQ(RunStep(handle, c.steps[i], &previous), c.steps[i].expected) << "step " << i;
    if (c.steps[i].op == Op::kRelease) {
      EXPECT_EQ(previous, c.steps[i].previous) << "step " << i;
    }
  }
  EXPECT_EQ(CloseHandle(handle), 1);
}

// The case names become parts of the test names, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Sync, EventAndSemaphoreTable, testing::ValuesIn(ObjectCases()), CaseName());

TEST(Sync, TwoEventsAreIndependent) {
  // Both events get the same name, yet two separate objects are expected: in Win32 the second call
  // would open the first event.
  HANDLE first = CreateEvent(nullptr, 1, 0, "same");
  HANDLE second = CreateEvent(nullptr, 1, 0, "same");
  ASSERT_NE(first, second);
  SetEvent(first);
  EXPECT_EQ(WaitForSingleObject(second, 0), kTimeout);
  EXPECT_EQ(WaitForSingleObject(first, 0), kTaken);
  CloseHandle(first);
  CloseEvent(second);
}

TEST(Sync, FiniteWaitOnAClearEventTimesOut) {
  HANDLE event = CreateEvent(nullptr, 0, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 30), kTimeout);
  SetEvent(event);
  EXPECT_EQ(WaitForSingleObject(event, 30), kTaken);
  CloseHandle(event);
}

TEST(Sync, ReleaseWithoutPreviousCountPointer) {
  HANDLE semaphore = CreateSemaphore(nullptr, 0, 1, nullptr);
  // The first release fills the count to its maximum of 1 and the second would exceed it. Both
  // must cope with having nowhere to store the previous count.
  EXPECT_EQ(ReleaseSemaphore(semaphore, 1, nullptr), 1);
  EXPECT_EQ(ReleaseSemaphore(semaphore, 1, nullptr), 0);
  CloseHandle(semaphore);
}

class TimerEvent : public testing::Test {
 protected:
  void SetUp() override {
    timer_ = CreateEvent(nullptr, 0, 0, nullptr);
    SystemSetTimerEvent(timer_);
  }
  // A test that closes the handle itself must set timer_ to null, or it would be closed twice
  // here.
  void TearDown() override {
    if (timer_) CloseHandle(timer_);
    SystemSetTimerEvent(nullptr);
  }
  HANDLE timer_ = nullptr;
};

// An ordinary auto-reset event remembers a set until the next wait. The registered timer event
// must report success but leave nothing for a later wait.
TEST_F(TimerEvent, SetStoresNothing) {
  EXPECT_EQ(SetEvent(timer_), 1);
  EXPECT_EQ(WaitForSingleObject(timer_, 0), kTimeout);
}

TEST_F(TimerEvent, ClosingItUnregistersIt) {
  EXPECT_EQ(SystemGetTimerEvent(), timer_);
  EXPECT_EQ(CloseHandle(timer_), 1);
  timer_ = nullptr;
  // A registration that outlived the handle would turn a later event at the same address into the
  // timer event, whose sets are not stored.
  EXPECT_EQ(SystemGetTimerEvent(), nullptr);
  // A later event is an ordinary one, even if it reuses the address.
  HANDLE event = CreateEvent(nullptr, 0, 0, nullptr);
  SetEvent(event);
  EXPECT_EQ(WaitForSingleObject(event, 0), kTaken);
  CloseHandle(event);
}

// Closing null is tolerated and answers 1, unlike the set, pulse, release and wait calls on null
// in the fatal table. The comparison covers all captured lines, so an additional one would fail
// too.
TEST(Sync, CloseHandleOfNullOnlyLogs) {
  LogCapture log;
  EXPECT_EQ(CloseHandle(nullptr), 1);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"5 FRWK: ALARM: NULL pointed handle at CloseHandle"});
}

// A handle object whose mark is not a sync object's.
HANDLE ForeignHandle() {
  // Static, so the pointer stays valid after the return. The first word is the mark, and the
  // wait's message prints it in decimal: 0x12345678 is 305419896.
  static uint32_t foreign[4] = {0x12345678u, 0, 0, 0};
  return foreign;
}

// The calls are plain function pointers, so the lambdas may capture nothing. Where a case lists
// two lines, they must appear in that order.
const std::vector<FatalCase>& SyncFatalCases() {
  static const std::vector<FatalCase> cases = {
      {"WaitOnNull",
       [] { WaitForSingleObject(nullptr, 0); },
       {"WaitForSingleObject: Uninitialized sync object section!!!", "hEvent hanle ==NULL"}},
      {"WaitOnForeignMark",
       [] { WaitForSingleObject(ForeignHandle(), INFINITE); },
       {"WaitForSingleObject: Uninitialized sync object section!!!", "Incorrect MagicNo= 305419896"}},
      {"SetNull", [] { SetEvent(nullptr); }, {"SetEvent: Uninitialized sync object section!!!"}},
      {"ResetForeign", [] { ResetEvent(ForeignHandle()); }, {"ResetEvent: Uninitialized sync object section!!!"}},
      {"PulseNull", [] { PulseEvent(nullptr); }, {"PulseEvent: Uninitialized sync object section!!!"}},
      {"ReleaseNull",
       [] { ReleaseSemaphore(nullptr, 1, nullptr); },
       {"ReleaseSemaphore: Uninitialized sync object section!!!"}},
      {"CloseEventForeign", [] { CloseEvent(ForeignHandle()); }, {"SetEvent: Uninitialized sync object section!!!"}},
      {"CloseHandleOfMemoryBlock",
       [] {
         // A genuine handle, but of a memory block, so CloseHandle must tell the kinds of handle
         // apart and not merely test for null.
         static HANDLE block = GlobalAlloc(0, 16);
         CloseHandle(block);
       },
       {"CloseHandle: Uninitialized HANDLE object!!!"}},
  };
  return cases;
}

class FatalSyncCalls : public testing::TestWithParam<FatalCase> {};

TEST_P(FatalSyncCalls, LogAndExitWith128) { ExpectEndsProgram(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Sync, FatalSyncCalls, testing::ValuesIn(SyncFatalCases()), CaseName());

}  // namespace
