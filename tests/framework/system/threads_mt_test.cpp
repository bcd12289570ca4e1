/*
 * Runs real threads through creation, waiting, closing, listing, priority and pinning calls, and
 * checks the results by return codes and captured log lines. Many of the tests start
 * WaitForRelease on a Probe: the body publishes its kernel id and then blocks on the probe's
 * event, so the test can examine a live thread and choose when it ends. The thread works on the
 * test's own stack objects through raw pointers. A test that gives up its handle early therefore
 * has to see the thread's exit line in the log before those objects go out of scope.
 */
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "framework/system/SystemSync.h"
#include "framework/system/SystemThreads.h"
#include "sync_test_support.h"

namespace {

// What a test thread reports, and the event it waits on before it returns.
struct Probe {
  // Manual reset and initially unset: a release given before the body reaches its wait is kept,
  // and setting it a second time does no harm.
  Probe() : release(CreateEvent(nullptr, 1, 0, nullptr)) {}
  ~Probe() { CloseHandle(release); }
  // The thread holds the probe's address and the destructor closes the event, so a copy would
  // close the same handle twice.
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  HANDLE release;
  // Plain field read by the body, so it is set before the thread is created.
  DWORD exitCode = 0;
  DWORD runningWord = 0;          // the creator's running word; the body clears it as it ends
  DWORD runningWordAtStart = 0;   // what the body found in it
  std::atomic<DWORD> kernelId{0};  // set once the body runs

  // The id is stored after runningWordAtStart, so once this returns true that snapshot has been
  // taken as well.
  bool Started() { return Eventually([this] { return kernelId.load() != 0; }); }
};

// The order matters: the running word is sampled first, then the id is published, and the word is
// cleared after the release as the last write to the probe. A creator that set the word late would
// overwrite that clearing.
DWORD WaitForRelease(LPVOID parameter) {
  auto* probe = static_cast<Probe*>(parameter);
  probe->runningWordAtStart = probe->runningWord;
  probe->kernelId = GetCurrentThreadId();
  WaitForSingleObject(probe->release, INFINITE);
  probe->runningWord = 0;
  return probe->exitCode;
}

// The probe is both the body's parameter and the owner of the running word, so it must outlive the
// thread and not just the handle.
HANDLE Start(Probe* probe, const char* name) {
  return CreateThreadD(nullptr, 0, WaitForRelease, probe, 0, &probe->runningWord, name);
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Whether the line is the prefix, a decimal number and the suffix.
bool IsNumberBetween(const std::string& line, const std::string& prefix, const std::string& suffix) {
  // Demands at least one character between the two parts, since all_of below is true for an empty
  // string. It also keeps prefix and suffix from overlapping, so the unsigned length passed to
  // substr cannot wrap.
  if (line.size() <= prefix.size() + suffix.size()) return false;
  if (line.compare(0, prefix.size(), prefix) != 0) return false;
  if (line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  const std::string number = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
  return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A name of 40 characters is expected in the log as its first 31, and a thread made by plain
// CreateThread appears as "UnNamed".
TEST(ThreadsMt, NamesAreKeptTo31CharactersAndLogged) {
  LogCapture log;
  const std::string longName(40, 'n');
  const std::string kept(31, 'n');
  Probe named;
  Probe unnamed;
  named.exitCode = unnamed.exitCode = 0;
  HANDLE first = Start(&named, longName.c_str());
  HANDLE second = CreateThread(nullptr, 0, WaitForRelease, &unnamed, 0, nullptr);
  // The expected lines contain the kernel ids, which are 0 until the bodies run.
  ASSERT_TRUE(named.Started() && unnamed.Started());
  SetEvent(named.release);
  SetEvent(unnamed.release);
  ASSERT_EQ(WaitForSingleObject(first, INFINITE), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(second, INFINITE), WAIT_OBJECT_0);
  CloseHandle(first);
  CloseHandle(second);

  const std::string namedId = std::to_string(named.kernelId.load());
  EXPECT_EQ(log.Count("3 FRWK: Thread started NAME " + Quoted(kept) + " TID=" + namedId), 1);
  // The text after "stay=" varies from run to run, so just the beginning of the line is compared.
  EXPECT_EQ(log.Starting("3 FRWK: Thread exit NAME " + Quoted(kept) + " TID=" + namedId + " stay=").size(), 1u);
  const std::string unnamedId = std::to_string(unnamed.kernelId.load());
  EXPECT_EQ(log.Count("3 FRWK: Thread started NAME \"UnNamed\" TID=" + unnamedId), 1);
}

TEST(ThreadsMt, RunningWordIsSetBeforeTheBodyRunsAndLeftToIt) {
  // Repeated because the order under test is a race: if the creator wrote the word after starting
  // the thread, a quick body could clear it first and be left with a non-zero word.
  for (int i = 0; i < 20; ++i) {
    Probe probe;
    SetEvent(probe.release);  // the body ends at once
    HANDLE thread = Start(&probe, "Quick");
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_NE(probe.runningWordAtStart, 0u);
    EXPECT_EQ(probe.runningWord, 0u);  // the body's clearing was not overwritten
  }
}

TEST(ThreadsMt, RunningThreadAnswersAndTimesOut) {
  Probe probe;
  probe.exitCode = 9;
  HANDLE thread = Start(&probe, "Runner");
  ASSERT_TRUE(probe.Started());
  // A marker value: asking a running thread for its exit code returns 0 and must leave the
  // caller's variable alone.
  int32_t exitCode = 1234;
  EXPECT_EQ(GetExitCodeThread(thread, &exitCode), 0);
  EXPECT_EQ(exitCode, 1234);
  EXPECT_EQ(GetThreadId(thread), probe.kernelId.load());
  // A timeout of 0 is a mere poll, while 50 really waits; both must report the timeout and leave
  // the thread joinable for the later wait.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(thread, 50), WAIT_TIMEOUT);
  SetEvent(probe.release);
  EXPECT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
  EXPECT_EQ(GetExitCodeThread(thread, &exitCode), 1);
  EXPECT_EQ(exitCode, 9);
  // The id is reported as 0 once the thread has ended, so a caller that needs it must take it
  // while the thread runs.
  EXPECT_EQ(GetThreadId(thread), 0u);
  CloseHandle(thread);
}

TEST(ThreadsMt, PollOfAFinishedThreadDoesNotJoinIt) {
  Probe probe;
  probe.exitCode = 7;
  SetEvent(probe.release);
  HANDLE thread = Start(&probe, "Finisher");
  // The null pointer shows that the exit code need not be fetched; the return value alone tells
  // that the thread has finished.
  ASSERT_TRUE(Eventually([&] { return GetExitCodeThread(thread, nullptr) == 1; }));
  // Polled twice because a poll that joined would use up the one join, and the infinite wait below
  // would then fail.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);  // the first join
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_FAILED);    // a second join fails
  int32_t exitCode = 0;
  // The exit code stays readable after the join, until the handle is closed.
  EXPECT_EQ(GetExitCodeThread(thread, &exitCode), 1);
  EXPECT_EQ(exitCode, 7);
  EXPECT_EQ(CloseHandle(thread), 1);
}

TEST(ThreadsMt, ClosingARunningThreadsHandleLeavesTheRecordToTheThread) {
  LogCapture log;
  Probe probe;
  HANDLE thread = Start(&probe, "Closer");
  ASSERT_TRUE(probe.Started());
  EXPECT_EQ(CloseHandle(thread), 1);
  EXPECT_EQ(log.Starting("4 FRWK: WARN: CloseHandle on NOT finished thread Closer ").size(), 1u);
  LogThreadList();
  const std::vector<std::string> listed = log.Starting("3 FRWK: Thread TID=" + std::to_string(probe.kernelId.load()));
  ASSERT_EQ(listed.size(), 1u);
  // The thread is still listed, now with no handles: its record lives on until the thread itself
  // ends.
  EXPECT_NE(listed[0].find("NAME:\"Closer\" Handles=0"), std::string::npos) << listed[0];

  // A second close finds the handle gone and reads nothing of it.
  EXPECT_EQ(CloseHandle(thread), 1);
  // Both closes return 1, so the log line is what tells the second one apart.
  EXPECT_EQ(log.Count("5 FRWK: try to close thread handle twice!!!"), 1);

  SetEvent(probe.release);
  // With the handle closed there is nothing left to join, so the exit line stands in for the join
  // before probe and log are destroyed.
  ASSERT_TRUE(Eventually([&] { return !log.Starting("3 FRWK: Thread exit NAME \"Closer\"").empty(); }));
}

TEST(ThreadsMt, ListsShowRunningThreadsAndOpenHandles) {
  LogCapture log;
  Probe probe;
  HANDLE thread = Start(&probe, "Lister");
  ASSERT_TRUE(probe.Started());
  const std::string id = std::to_string(probe.kernelId.load());
  // Drops the thread's start line, so that the first captured line is the heading of the thread
  // list.
  log.Clear();
  LogThreadList();
  LogHandleList();
  // Copied before the release, so the thread's exit line cannot get in among the listings.
  const std::vector<std::string> lines = log.Lines();
  SetEvent(probe.release);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);

  EXPECT_EQ(lines.front(), "3 FRWK: Thread List start");
  // This line closes the handle list, which ends with the same words as the thread list.
  EXPECT_EQ(lines.back(), "3 FRWK: Thread List end");
  int threadLines = 0;
  int handleLines = 0;
  for (const std::string& line : lines) {
    // The process id differs between runs, so the line is matched around it; each match adds 1 to
    // the count.
    threadLines += IsNumberBetween(line, "3 FRWK: Thread TID=" + id + " PID=", " NORM  0 NAME:\"Lister\" Handles=1");
    handleLines += IsNumberBetween(line, "3 FRWK: Handle TID=" + id + " PID=", " NAME:\"Lister\"");
  }
  EXPECT_EQ(threadLines, 1);
  EXPECT_EQ(handleLines, 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("3 FRWK: Handle List start")), 1);
}

struct PriorityCase {
  int priority;
  // Code 2 selects FIFO and the other codes used here round robin, but priority 0 gives the normal
  // policy whatever the code, as the last case shows.
  int policyCode;
  const char* policyText;
  int expected;  // -1: the policy's maximum; -2: its minimum
};

TEST(ThreadsMt, PrioritiesAreClampedIntoThePolicysRange) {
  // On Linux these policies range from 1 to 99. So 200 with code 2 becomes 99 and is listed as
  // "FIFO 99", while -3 with code 1 becomes 1 and is listed as "RR  1", padded to two places.
  const std::vector<PriorityCase> cases = {
      {200, 2, "FIFO", -1},
      {5, 0, "  RR", 5},
      {-3, 1, "  RR", -2},
      {0, 2, "NORM", 0},
  };
  LogCapture log;
  Probe probe;
  HANDLE thread = Start(&probe, "Prio");
  ASSERT_TRUE(probe.Started());
  for (const PriorityCase& c : cases) {
    const int policy = c.policyCode == 2 ? SCHED_FIFO : SCHED_RR;
    const int expected = c.expected == -1   ? sched_get_priority_max(policy)
                         : c.expected == -2 ? sched_get_priority_min(policy)
                                            : c.expected;
    log.Clear();
    // The first case already needs real-time rights. Before skipping, the thread is released and
    // joined, because the skip returns from the test and destroys the probe it uses.
    if (SetThreadPriorityPolicy(thread, c.priority, c.policyCode) != 1) {
      SetEvent(probe.release);
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
      GTEST_SKIP() << "real-time scheduling is not permitted here";
    }
    EXPECT_EQ(GetThreadPriority(thread), expected) << c.priority << "/" << c.policyCode;
    LogThreadList();
    char policyAndPriority[32];
    snprintf(policyAndPriority, sizeof(policyAndPriority), " %s %2i NAME:\"Prio\"", c.policyText, expected);
    const std::vector<std::string> listed = log.Starting("3 FRWK: Thread TID=" + std::to_string(probe.kernelId.load()));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_NE(listed[0].find(policyAndPriority), std::string::npos) << listed[0];
    EXPECT_EQ(log.Starting("3 FRWK: #ThreadPriority# for Prio pID=0x").size(), 1u);
  }
  // Priority 0 puts the thread back to normal scheduling while it still runs; the same call after
  // the join must answer 0.
  EXPECT_EQ(SetThreadPriority(thread, 0), 1);
  SetEvent(probe.release);
  WaitForSingleObject(thread, INFINITE);
  EXPECT_EQ(SetThreadPriority(thread, 3), 0);  // the thread is gone
  CloseHandle(thread);
}

// The hooks are plain functions, so they hand the argument they were given to the test through
// this global.
std::atomic<int> g_pinArgument{0};
int RefusePinning(int fastIndex) {
  g_pinArgument = fastIndex;
  return -1;
}
int AcceptPinning(int fastIndex) {
  g_pinArgument = fastIndex;
  return 0;
}

TEST(ThreadsMt, NewThreadsArePinnedThroughTheHookAndRunOnWhenItFails) {
  LogCapture log;
  for (SystemThreadPinFunction pin : {RefusePinning, AcceptPinning}) {
    SystemSetThreadPinning(pin);
    // Reset to a value other than the expected -1, so that the second round cannot pass on what
    // the first one left.
    g_pinArgument = 0;
    Probe probe;
    SetEvent(probe.release);
    HANDLE thread = Start(&probe, "Pinned");
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_EQ(g_pinArgument.load(), -1);
  }
  // The hook is shared by the whole process and would otherwise act on the threads of later tests.
  SystemSetThreadPinning(nullptr);
  // One line after two rounds: the refusal is logged, the acceptance is not, and both threads ran
  // to their end.
  EXPECT_EQ(log.Count("5 FRWK: Task Pinned Error in the syscall setaffinity: err=-1=0xffffffff Unknown error -1"), 1);
}

// A third thread closes the handle while a wait is inside its join or its timed wait, and the
// thread ends afterwards: the record must stay until the wait is done with it.
TEST(ThreadsMt, CloseDuringAWaitLeavesTheRecordToTheWait) {
  struct Case {
    const char* name;
    DWORD ms;
    bool endBeforeTheWaitIsOver;
    DWORD result;
  };
  const Case cases[] = {
      {"join", INFINITE, true, WAIT_OBJECT_0},
      {"timed wait that sees the end", 60000, true, WAIT_OBJECT_0},
      {"timed wait that times out", 1000, false, WAIT_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Probe probe;
    HANDLE thread = Start(&probe, "Awaited");
    ASSERT_TRUE(probe.Started());
    std::atomic<pid_t> waiterId{0};
    // Starts at a value that none of the cases expects, so a wait that stored nothing would show.
    std::atomic<DWORD> result{1234};
    std::thread waiter([&] {
      waiterId = CurrentKernelThreadId();
      result = WaitForSingleObject(thread, c.ms);
    });
    ASSERT_TRUE(Eventually([&] { return waiterId.load() != 0; }));
    // The id is published just before the wait call, so it does not prove that the wait has begun.
    // The waiter must be asleep inside it before the handle is closed.
    ASSERT_TRUE(WaitUntilAsleep({waiterId.load()}));
    EXPECT_EQ(CloseHandle(thread), 1);
    EXPECT_EQ(log.Starting("4 FRWK: WARN: CloseHandle on NOT finished thread Awaited ").size(), 1u);
    if (c.endBeforeTheWaitIsOver) SetEvent(probe.release);
    waiter.join();
    EXPECT_EQ(result.load(), c.result);
    // Lets the thread go in the timeout case, where it is still blocked; in the other cases the
    // event is already set.
    SetEvent(probe.release);
    // The thread ends on its own; the capture and the probe must outlive it.
    EXPECT_TRUE(Eventually([&] { return !log.Starting("3 FRWK: Thread exit NAME \"Awaited\"").empty(); }));
  }
}

DWORD ReturnZero(LPVOID) { return 0; }

// Slots of closed handles are not handed out again soon: a stale close never closes the handle
// of a thread created after it.
TEST(ThreadsMt, StaleCloseAfterManyCreationsLogsTheDoubleClose) {
  LogCapture log;
  HANDLE stale = CreateThreadD(nullptr, 0, ReturnZero, nullptr, 0, nullptr, "Stale");
  ASSERT_EQ(WaitForSingleObject(stale, INFINITE), WAIT_OBJECT_0);
  CloseHandle(stale);
  for (int cycle = 0; cycle < 100; ++cycle) {
    HANDLE other = CreateThreadD(nullptr, 0, ReturnZero, nullptr, 0, nullptr, "Other");
    // Done while the new thread's handle is open: if that handle had taken the stale one's slot,
    // this close would hit it and the wait below would fail.
    EXPECT_EQ(CloseHandle(stale), 1);
    // The first, proper close logs nothing, so cycle 0 expects one line and cycle 99 expects a
    // hundred.
    ASSERT_EQ(log.Count("5 FRWK: try to close thread handle twice!!!"), cycle + 1) << "cycle " << cycle;
    ASSERT_EQ(WaitForSingleObject(other, INFINITE), WAIT_OBJECT_0) << "cycle " << cycle;
    CloseHandle(other);
  }
}

DWORD CountUp(LPVOID parameter) {
  static_cast<std::atomic<int>*>(parameter)->fetch_add(1);
  return 0;
}

TEST(ThreadsMt, ConcurrentCreationClosingAndListing) {
  LogCapture log;  // keeps the listings off the console
  std::atomic<int> ran{0};
  std::atomic<bool> listing{true};
  std::thread lister([&] {
    while (listing) {
      LogThreadList();
      LogHandleList();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<std::thread> creators;
  for (int c = 0; c < 4; ++c) {
    // The creator's number is captured by value because the loop variable changes while the
    // threads run.
    creators.emplace_back([&, c] {
      for (int i = 0; i < 25; ++i) {
        HANDLE thread = CreateThreadD(nullptr, 0, CountUp, &ran, 0, nullptr, "Worker");
        // Half are joined before closing, half are closed while they may still run.
        if ((i + c) % 2 == 0) WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
      }
    });
  }
  for (std::thread& creator : creators) creator.join();
  listing = false;
  lister.join();
  // Threads whose handle was closed early end on their own; the capture must outlive their logs.
  EXPECT_TRUE(Eventually([&] { return log.Starting("3 FRWK: Thread exit NAME \"Worker\"").size() == 100; }));
  // Each body counts before it returns, so after 100 exit lines the total is final: 4 creators
  // times 25 threads. The wait above also keeps the counter alive for threads that nobody joined.
  EXPECT_EQ(ran.load(), 100);
}

}  // namespace
