#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/ChildProcess.h"
#include "framework/system/SystemSync.h"
#include "framework/system/SystemThreads.h"
#include "sync_test_support.h"

namespace {

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * 1024;

struct StackCase {
  const char* name;
  size_t asked;
  DWORD flags;
  size_t expected;
};

const std::vector<StackCase>& StackCases() {
  static const std::vector<StackCase> cases = {
      {"DefaultIsOneMiB", 0, 0, 1 * kMiB},
      {"SmallIsOneMiB", 0x8000, 0, 1 * kMiB},
      {"SmallReservationIs64KiB", 0x8000, STACK_SIZE_PARAM_IS_A_RESERVATION, 64 * kKiB},
      {"OneMiBGivesTwo", 1 * kMiB, 0, 2 * kMiB},
      {"FourMiBGivesFive", 4 * kMiB, 0, 5 * kMiB},
      {"OddSizeRoundsTo64KiBThenNextMiB", 0x1F0001, 0, 3 * kMiB},
      {"ReservationIsExact", 0x20000, STACK_SIZE_PARAM_IS_A_RESERVATION, 128 * kKiB},
      {"ReservationRoundsTo64KiB", 0x12345, STACK_SIZE_PARAM_IS_A_RESERVATION, 0x20000},
  };
  return cases;
}

void PrintTo(const StackCase& c, std::ostream* out) { *out << c.name; }

struct StackSeen {
  size_t size = 0;
  size_t guard = 0;
};

DWORD MeasureOwnStack(LPVOID parameter) {
  auto* seen = static_cast<StackSeen*>(parameter);
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 1;
  void* address = nullptr;
  pthread_attr_getstack(&attributes, &address, &seen->size);
  pthread_attr_getguardsize(&attributes, &seen->guard);
  pthread_attr_destroy(&attributes);
  return 0;
}

class StackSizeRule : public testing::TestWithParam<StackCase> {};

TEST_P(StackSizeRule, IsWhatTheThreadGets) {
  const StackCase& c = GetParam();
  StackSeen seen;
  HANDLE thread = CreateThreadD(nullptr, c.asked, MeasureOwnStack, &seen, c.flags, nullptr, "Stack");
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  int32_t exitCode = -1;
  EXPECT_EQ(GetExitCodeThread(thread, &exitCode), 1);
  EXPECT_EQ(exitCode, 0);
  CloseHandle(thread);
  // A fresh stack has the size of the rule. The system may instead reuse the cached stack of an
  // ended thread when that is at most four times as large, so only that much more is accepted.
  EXPECT_GE(seen.size, c.expected);
  EXPECT_LE(seen.size, 4 * c.expected + 64 * kKiB);
  EXPECT_GE(seen.guard, 2048u);  // the system rounds the guard up to whole pages
}

INSTANTIATE_TEST_SUITE_P(Threads, StackSizeRule, testing::ValuesIn(StackCases()), CaseName());

TEST(Threads, HandlesThatAreNotThreadsAnswerNeutrally) {
  HANDLE event = CreateEvent(nullptr, 0, 0, nullptr);
  int32_t exitCode = 55;
  EXPECT_EQ(GetExitCodeThread(event, &exitCode), 0);
  EXPECT_EQ(GetExitCodeThread(nullptr, &exitCode), 0);
  EXPECT_EQ(exitCode, 55);
  EXPECT_EQ(GetThreadId(event), 0u);
  EXPECT_EQ(GetThreadPriority(event), 0x7FFFFFFF);
  EXPECT_EQ(GetThreadPriority(nullptr), 0x7FFFFFFF);
  CloseHandle(event);
  EXPECT_EQ(GetCurrentThreadId(), DWORD(CurrentKernelThreadId()));
}

TEST(Threads, HandleListWithoutOpenHandles) {
  LogCapture log;
  LogHandleList();
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"3 FRWK: Handle List start", "3 FRWK: Thread List end"}));
}

TEST(Threads, PolicyMaximaFollowTheCode) {
  EXPECT_EQ(GetThreadPriorityMax(2), sched_get_priority_max(SCHED_FIFO));
  EXPECT_EQ(GetThreadPriorityMax(0), sched_get_priority_max(SCHED_RR));
  EXPECT_EQ(GetThreadPriorityMax(1), sched_get_priority_max(SCHED_RR));
}

DWORD ReturnAtOnce(LPVOID) { return 0; }

// In the child: keep the process from starting any thread, then try to create one. The soft
// limit comes back at exit, before the leak check, which starts a task of its own.
void CreateThreadWithoutThreadsLeft() {
  if (geteuid() == 0 && !DropToUnprivilegedUser()) _exit(99);
  static rlimit original{};
  getrlimit(RLIMIT_NPROC, &original);
  atexit([] { setrlimit(RLIMIT_NPROC, &original); });
  rlimit none = original;
  none.rlim_cur = 0;
  if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(99);
  CreateThreadD(nullptr, 0, ReturnAtOnce, nullptr, 0, nullptr, "Refused");
}

void WaitOnClosedThreadHandle() {
  HANDLE thread = CreateThreadD(nullptr, 0, ReturnAtOnce, nullptr, 0, nullptr, "Closed");
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  WaitForSingleObject(thread, 0);
}

const std::vector<FatalCase>& FatalCases() {
  static const std::vector<FatalCase> cases = {
      {"PriorityOfNull",
       [] { SetThreadPriority(nullptr, 1); },
       {"SetThreadPriorityPolicy: Uninitialized thread handle!!!"}},
      {"PriorityPolicyOfAnEvent",
       [] {
         static HANDLE event = CreateEvent(nullptr, 0, 0, nullptr);
         SetThreadPriorityPolicy(event, 1, 2);
       },
       {"SetThreadPriorityPolicy: Uninitialized thread handle!!!"}},
      {"CreationFailure",
       CreateThreadWithoutThreadsLeft,
       {"CreateThreadD failed retval=11 (Resource temporarily unavailable)"}},
      {"WaitOnClosedThreadHandle",
       WaitOnClosedThreadHandle,
       {"WaitForSingleObject: Uninitialized sync object section!!!", "Incorrect MagicNo= 0"}},
  };
  return cases;
}

class FatalThreadCalls : public testing::TestWithParam<FatalCase> {};

TEST_P(FatalThreadCalls, LogAndExitWith128) { ExpectEndsProgram(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Threads, FatalThreadCalls, testing::ValuesIn(FatalCases()), CaseName());

}  // namespace
