/*
 * Gives the lock and thread tests their two ways of observing what a thread cannot report itself.
 * Whether threads are blocked is read from their kernel state in procfs, polled until all of them
 * sleep or the time runs out. Whether a call ends the program is judged from the exit status and
 * output of a child process.
 */
#include "sync_test_support.h"

#include <unistd.h>

#include <atomic>
#include <fstream>

#include <gtest/gtest.h>

#include "common/ChildProcess.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(10);

// The state letter of /proc/self/task/<id>/stat, '?' when unreadable.
char ThreadState(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The thread name stands in parentheses and may itself hold spaces or ')', so the last ')' is
  // the one to use. In "12 (a b) S 1" it is at 7 and the state letter at 9.
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

// A thread that has ended reads as '?' and counts as not asleep. An empty list is asleep at once.
bool AllAsleep(const std::vector<pid_t>& threads) {
  for (pid_t thread : threads) {
    if (ThreadState(thread) != 'S') return false;
  }
  return true;
}

}  // namespace

TestLocks::TestLocks() {
  InitializeCriticalSection(&section);
  InitializeSRWLock(&lock);
  InitializeConditionVariable(&condition);
}

TestLocks::~TestLocks() {
  DeleteCriticalSection(&section);
  DeleteSRWLock(&lock);
  DeleteConditionVariable(&condition);
}

pid_t CurrentKernelThreadId() { return gettid(); }

bool WaitUntilAsleep(const std::vector<pid_t>& threads) {
  const auto giveUp = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < giveUp) {
    if (AllAsleep(threads)) {
      // One look may catch a thread in a brief sleep on its way to the real wait, so the state
      // must hold for a second look.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (AllAsleep(threads)) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void ExpectEndsProgram(const FatalCase& fatal) {
  const ChildResult result = RunInChild([&] {
    fatal.call();
    _exit(7);  // not reached when the check works
  });
  ASSERT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.status, 128) << result.output;
  size_t position = 0;
  for (const std::string& line : fatal.lines) {
    // After a missing line position is npos, so the lines after it are reported as missing too.
    position = result.output.find(line, position);
    EXPECT_NE(position, std::string::npos) << "missing or out of order: " << line << "\n" << result.output;
  }
  EXPECT_NE(result.output.find("SystemEmergencyExit called"), std::string::npos) << result.output;
}
