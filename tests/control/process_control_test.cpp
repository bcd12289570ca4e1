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

TEST(DelayedReboot, WaitsTenSecondsThenRequestsTheReboot) {
  const DWORD start = timeGetTime();
  const ChildResult result = RunInChild([] {
    SystemSetMachineRestart([] { printf("machine restart requested\n"); });
    EnableReboot = 0;  // the program's flag: here it forbids the restart
    SystemEmergencyInit(&EnableReboot);
    DelayedReboot();
  });
  EXPECT_GE(timeGetTime() - start, 10000u);
  EXPECT_EQ(result.status, 0x67);
  EXPECT_NE(result.output.find("VIDEO HARDWARE ERROR, reboot is required!"), std::string::npos);
  EXPECT_EQ(result.output.find("machine restart requested"), std::string::npos);
}

TEST(CpuSpeed, LogsTheMeasuredTime) {
  LogCapture log;
  const uint32_t elapsed = MeasureCpuSpeed();
  EXPECT_EQ(log.Count("3 MAIN: PERF: " + std::to_string(elapsed) + "ms"), 1);
}

}  // namespace
