/*
 * Checks the stack a new thread gets, the answers for handles that are not threads, and the calls
 * that end the program. Stack sizes are measured in a fresh process: the parameterized test
 * restarts this program with an environment variable, the initializer of g_stackMeasured sees it
 * before main, measures one thread, prints a line and exits, and the parent parses that line. In a
 * normal run the variable is unset and the initializer does nothing. The fatal calls are kept in a
 * table and handed one by one to ExpectEndsProgram.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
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

// Without the reservation flag the size is rounded up to 64 KiB and then raised to the next whole
// MiB above it: 0x1F0001 becomes 0x200000, exactly 2 MiB, and so gives 3 MiB. With the flag just
// the first step applies: 0x12345 becomes 0x20000.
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

// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const StackCase& c, std::ostream* out) { *out << c.name; }

struct StackSeen {
  size_t size = 0;
  size_t guard = 0;
};

// Runs on the thread being measured, as pthread_getattr_np reports the real attributes of a live
// thread, not those asked for. The attribute object it fills owns memory and must be destroyed. A
// result of 1 makes the measuring process exit with status 4.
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

constexpr const char* kMeasureStackVariable = "THREADS_TEST_MEASURE_STACK";

// The system hands an ended thread's cached stack to a new thread when it is up to four times
// as large, so a stack is measured in a process that never ran another thread: this program
// started again with the variable set ("asked flags") does only that, before the tests run.
bool MeasureStackIfAsked() {
  const char* asked = getenv(kMeasureStackVariable);
  if (!asked) return false;
  size_t size = 0;
  unsigned flags = 0;
  // Both numbers are needed; "32768 0" asks for 0x8000 bytes without flags. Each failure has its
  // own exit status, which the parent shows with the output.
  if (sscanf(asked, "%zu %u", &size, &flags) != 2) _exit(2);
  StackSeen seen;
  HANDLE thread = CreateThreadD(nullptr, size, MeasureOwnStack, &seen, flags, nullptr, "Stack");
  if (WaitForSingleObject(thread, INFINITE) != WAIT_OBJECT_0) _exit(3);
  int32_t exitCode = -1;
  if (GetExitCodeThread(thread, &exitCode) != 1 || exitCode != 0) _exit(4);
  printf("stack=%zu guard=%zu\n", seen.size, seen.guard);
  // _exit does not flush stdio buffers, so without this the line could be lost when stdout is a
  // pipe.
  fflush(stdout);
  // Leaves during static initialization, so main and the tests do not run in the measuring
  // process.
  _exit(0);
}

// Exists for its initializer, which runs before main; nothing reads the value.
[[maybe_unused]] const bool g_stackMeasured = MeasureStackIfAsked();

class StackSizeRule : public testing::TestWithParam<StackCase> {};

TEST_P(StackSizeRule, IsWhatTheThreadGets) {
  const StackCase& c = GetParam();
  // On Linux this link leads to the running executable, so the child starts the same test program
  // whatever its path.
  ProgramWords program({"/proc/self/exe"});
  program.SetEnvironment(kMeasureStackVariable, std::to_string(c.asked) + " " + std::to_string(c.flags));
  const ChildResult result = RunInChild([&] { program.Exec(); });
  ASSERT_TRUE(result.exited) << result.output;
  ASSERT_EQ(result.status, 0) << result.output;
  size_t size = 0;
  size_t guard = 0;
  // Searched for rather than expected at the start, since other output may come before it.
  const size_t line = result.output.find("stack=");
  ASSERT_NE(line, std::string::npos) << result.output;
  ASSERT_EQ(sscanf(result.output.c_str() + line, "stack=%zu guard=%zu", &size, &guard), 2) << result.output;
  EXPECT_EQ(size, c.expected);
  EXPECT_EQ(guard, size_t(sysconf(_SC_PAGESIZE)));  // 2048 bytes, rounded up to a page
}

INSTANTIATE_TEST_SUITE_P(Threads, StackSizeRule, testing::ValuesIn(StackCases()), CaseName());

TEST(Threads, HandlesThatAreNotThreadsAnswerNeutrally) {
  HANDLE event = CreateEvent(nullptr, 0, 0, nullptr);
  // A marker that the two failing queries below must leave unchanged.
  int32_t exitCode = 55;
  EXPECT_EQ(GetExitCodeThread(event, &exitCode), 0);
  EXPECT_EQ(GetExitCodeThread(nullptr, &exitCode), 0);
  EXPECT_EQ(exitCode, 55);
  EXPECT_EQ(GetThreadId(event), 0u);
  // The value with which Win32's GetThreadPriority reports an error; it lies outside the range of
  // real priorities.
  EXPECT_EQ(GetThreadPriority(event), 0x7FFFFFFF);
  EXPECT_EQ(GetThreadPriority(nullptr), 0x7FFFFFFF);
  CloseHandle(event);
  EXPECT_EQ(GetCurrentThreadId(), DWORD(CurrentKernelThreadId()));
}

// Needs a process in which no thread handle is open, since each one would add a line. The closing
// line says "Thread List" for this list too.
TEST(Threads, HandleListWithoutOpenHandles) {
  LogCapture log;
  LogHandleList();
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"3 FRWK: Handle List start", "3 FRWK: Thread List end"}));
}

// Code 2 means FIFO; codes 0 and 1 both mean round robin.
TEST(Threads, PolicyMaximaFollowTheCode) {
  EXPECT_EQ(GetThreadPriorityMax(2), sched_get_priority_max(SCHED_FIFO));
  EXPECT_EQ(GetThreadPriorityMax(0), sched_get_priority_max(SCHED_RR));
  EXPECT_EQ(GetThreadPriorityMax(1), sched_get_priority_max(SCHED_RR));
}

DWORD ReturnAtOnce(LPVOID) { return 0; }

// In the child: keep the process from starting any thread, then try to create one. The soft
// limit comes back at exit, before the leak check, which starts a task of its own.
void CreateThreadWithoutThreadsLeft() {
  // Linux does not apply the process limit to root, so the creation would succeed without this
  // step. Status 99 marks a failed preparation, apart from the expected end.
  if (geteuid() == 0 && !DropToUnprivilegedUser()) _exit(99);
  // Static because the exit handler is a lambda without captures and runs after this function's
  // locals may be gone.
  static rlimit original{};
  getrlimit(RLIMIT_NPROC, &original);
  atexit([] { setrlimit(RLIMIT_NPROC, &original); });
  rlimit none = original;
  // Lowers the soft limit alone: an unprivileged process may raise that again up to the hard
  // limit, which the exit handler depends on. Thread creation now fails with EAGAIN, the 11 in the
  // expected message.
  none.rlim_cur = 0;
  if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(99);
  CreateThreadD(nullptr, 0, ReturnAtOnce, nullptr, 0, nullptr, "Refused");
}

void WaitOnClosedThreadHandle() {
  HANDLE thread = CreateThreadD(nullptr, 0, ReturnAtOnce, nullptr, 0, nullptr, "Closed");
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  // Even a poll with timeout 0 has to notice that the handle is closed.
  WaitForSingleObject(thread, 0);
}

// With a hundred other threads' handles open, one of them would sit in the closed handle's slot
// if slots were reused at once; the wait must still find the handle closed.
void WaitOnClosedThreadHandleAmongOthers() {
  HANDLE stale = CreateThreadD(nullptr, 0, ReturnAtOnce, nullptr, 0, nullptr, "Closed");
  WaitForSingleObject(stale, INFINITE);
  CloseHandle(stale);
  // These handles are left open on purpose, so that their slots stay occupied during the wait.
  for (int i = 0; i < 100; ++i) CreateThreadD(nullptr, 0, ReturnAtOnce, nullptr, 0, nullptr, "Other");
  WaitForSingleObject(stale, INFINITE);
}

// Each entry holds a name, the call that must end the program and the texts expected from it.
const std::vector<FatalCase>& ThreadsFatalCases() {
  static const std::vector<FatalCase> cases = {
      {"PriorityOfNull",
       [] { SetThreadPriority(nullptr, 1); },
       {"SetThreadPriorityPolicy: Uninitialized thread handle!!!"}},
      {"PriorityPolicyOfAnEvent",
       [] {
         // A valid handle of another kind has to be refused with the same message as null.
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
      {"WaitOnClosedThreadHandleAmongOthers",
       WaitOnClosedThreadHandleAmongOthers,
       {"WaitForSingleObject: Uninitialized sync object section!!!", "Incorrect MagicNo= 0"}},
  };
  return cases;
}

class FatalThreadCalls : public testing::TestWithParam<FatalCase> {};

TEST_P(FatalThreadCalls, LogAndExitWith128) { ExpectEndsProgram(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Threads, FatalThreadCalls, testing::ValuesIn(ThreadsFatalCases()), CaseName());

}  // namespace
