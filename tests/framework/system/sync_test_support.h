// Helpers of the synchronisation, lock and thread tests: test locks, fatal-case tables and a way
// to see that threads are blocked.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "framework/system/SystemLocks.h"

// A critical section, a reader-writer lock and a condition variable, initialised, for one test.
struct TestLocks {
  TestLocks();
  ~TestLocks();
  TestLocks(const TestLocks&) = delete;
  TestLocks& operator=(const TestLocks&) = delete;

  CRITICAL_SECTION section{};
  SRWLOCK lock{};
  CONDITION_VARIABLE condition{};
};

// A call that must end the program, and the lines it must log first, in order.
struct FatalCase {
  const char* name;
  void (*call)();
  std::vector<std::string> lines;
};

inline void PrintTo(const FatalCase& fatal, std::ostream* out) { *out << fatal.name; }

// Runs the case's call in a child process and checks its exit code 128, its lines and the
// emergency exit's own line.
void ExpectEndsProgram(const FatalCase& fatal);

// Test names of a table whose cases carry a name.
struct CaseName {
  template <class Info>
  std::string operator()(const Info& info) const {
    return info.param.name;
  }
};

// The kernel id of the calling thread.
pid_t CurrentKernelThreadId();

// Waits (up to 10 s) until every listed thread sleeps in the kernel in two looks 50 ms apart:
// for threads that announced they are about to wait, this means they are blocked in that wait.
bool WaitUntilAsleep(const std::vector<pid_t>& threads);
