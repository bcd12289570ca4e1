/*
 * Runs code that ends or marks the whole process, the signal handler and the delayed reboot, in
 * child processes and judges it by exit status and printed output. The reboot wait takes its clock
 * and sleep as functions, so fakes let ten seconds pass at once. The CPU measurement runs in the
 * test process itself.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include "common/ChildProcess.h"
#include "common/LogCapture.h"
#include "framework/system/SystemApi.h"
#include "control/AppState.h"
#include "control/ProcessControl.h"

namespace {

TEST(SignalHandler, FirstSignalRequestsExitAndTheSecondEndsWith128) {
  const ChildResult result = RunInChild([] {
    signal_handler(SIGINT);
    // Status 1 means the first signal did not set both flags, 2 that the second one returned;
    // neither can be mistaken for the expected 128.
    if (ExitRequested.load() != 1 || SignalCaught.load() != 1) _exit(1);
    signal_handler(SIGINT);
    _exit(2);  // not reached
  });
  EXPECT_EQ(result.status, 128);
  EXPECT_NE(result.output.find("probably a ctrl+c (first time)\n"), std::string::npos);
  EXPECT_NE(result.output.find("probably a ctrl+c (repeated)\n"), std::string::npos);
}

TEST(SignalHandler, MessagesBySignal) {
  struct Case {
    int number;
    const char* message;
  };
  const Case cases[] = {{SIGTERM, "Caught SIGTERM: a termination request was sent to the program\n"},
                        {SIGILL, "Caught SIGILL: illegal instruction\n"},
                        {SIGABRT, "Caught SIGABRT: usually caused by an abort() or assert()\n"},
                        {SIGFPE, "Caught SIGFPE: arithmetic exception, such as divide by zero\n"},
                        {SIGSEGV, "Caught SIGSEGV: segfault\n"}};
  for (const Case& c : cases) {
    // A child per signal, because the flags set by a first signal would make the next one count as
    // a repeat.
    const ChildResult result = RunInChild([&] { signal_handler(c.number); });
    EXPECT_EQ(result.output, c.message);
  }
}

TEST(SignalHandler, ReportPrintsTheLineOnce) {
  const ChildResult result = RunInChild([] {
    signal_handler(SIGTERM);
    ReportCaughtSignal();
    ReportCaughtSignal();
  });
  const std::string line = "signal: signal_handler caught. executing sync";
  const size_t first = result.output.find(line);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(result.output.find(line, first + 1), std::string::npos);
}

uint32_t g_fakeNow = 0;
int g_sleeps = 0;
uint32_t FakeNow() { return g_fakeNow; }
// Sleeping is what moves the fake clock, so the wait ends only if DelayedReboot really sleeps.
void FakeSleep(DWORD ms) {
  ++g_sleeps;
  g_fakeNow += ms;
}

// The clock may wrap during the wait: the 10 s are counted by difference.
TEST(DelayedReboot, SleepsInStepsOfTenMillisecondsForTenSecondsThenRequestsTheReboot) {
  // 0xFFFFF000 lies 4096 ms before the wrap, so the wait ends at 5904. A plain comparison with
  // that end time would be satisfied at once.
  for (const uint32_t start : {5000u, 0xFFFFF000u}) {
    const ChildResult result = RunInChild([start] {
      SystemSetMachineRestart([] { printf("machine restart requested\n"); });
      EnableReboot = 0;  // the program's flag: here it forbids the restart
      SystemEmergencyInit(&EnableReboot);
      g_fakeNow = start;
      // DelayedReboot does not return, so the count is printed by a callback that runs while the
      // process ends.
      SystemEmergencyCallRegister([] { printf("slept %d times\n", g_sleeps); });
      DelayedReboot(FakeNow, FakeSleep);
    });
    EXPECT_EQ(result.status, 0x67) << start;
    EXPECT_NE(result.output.find("slept 1000 times"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("VIDEO HARDWARE ERROR, reboot is required!"), std::string::npos);
    EXPECT_EQ(result.output.find("machine restart requested"), std::string::npos);
  }
}

TEST(CpuSpeed, LogsTheMeasuredTime) {
  LogCapture log;
  const uint32_t elapsed = MeasureCpuSpeed();
  EXPECT_EQ(log.Count("3 MAIN: PERF: " + std::to_string(elapsed) + "ms"), 1);
}

}  // namespace
