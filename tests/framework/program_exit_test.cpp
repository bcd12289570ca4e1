// The program ends while other threads still run: nothing that they use may be destroyed first.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "appliance/CpuTopology.h"
#include "common/ChildProcess.h"
#include "common/Eventually.h"
#include "common/MemoryProfile.h"
#include "framework/Logger.h"
#include "framework/Modules.h"
#include "framework/SmpTaskPool.h"
#include "framework/system/SystemProcess.h"
#include "framework/system/SystemSync.h"
#include "framework/system/SystemThreads.h"

namespace {

constexpr int kWaiters = 4;

std::atomic<int> g_ticksSeen[kWaiters];

// What the send layer and capture drivers do: wait on the timer event as a 1 ms clock.
DWORD WaitOnTheTimerForEver(LPVOID parameter) {
  const auto index = reinterpret_cast<intptr_t>(parameter);
  HANDLE tick = SystemGetTimerEvent();
  for (;;) {
    if (WaitForSingleObject(tick, 10) == WAIT_OBJECT_0) g_ticksSeen[index].fetch_add(1);
  }
}

void RestartIsForbidden() { _exit(99); }

int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A reboot request with the reboot permission off, while four threads wait on the timer: the
// program's exit hooks and global destructors run as those threads go on waiting.
TEST(ProgramExit, RebootRequestWithThreadsOnTheTimerEndsWithItsOwnStatus) {
  const ChildResult result = RunInChild([] {
    static int enableReboot = 0;
    SystemEmergencyInit(&enableReboot);
    SystemSetMachineRestart(RestartIsForbidden);
    CpuTopologyClear();
    SmpTaskManager().SetRealTimeWorkers(false);
    static MemoryProfile profile;
    static CProfSect section(&profile, "KV_HD_ENCODER");
    ModulesInit(&section, nullptr);
    for (intptr_t i = 0; i < kWaiters; ++i) {
      CreateThreadD(nullptr, 0, WaitOnTheTimerForEver, reinterpret_cast<LPVOID>(i), 0, nullptr, "TickWaiter");
    }
    const bool ticking = Eventually([] {
      for (const auto& seen : g_ticksSeen) {
        if (seen.load() < 3) return false;
      }
      return true;
    });
    if (!ticking) _exit(98);
    SystemEmergencyReboot();
  });
  ASSERT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.status, kRebootRequestStatus & 0xFF) << result.output;
  EXPECT_EQ(Occurrences(result.output, "SystemEmergency"), 1) << result.output;
  EXPECT_EQ(Occurrences(result.output, "SystemEmergencyCode called with code 19088743"), 1) << result.output;
  EXPECT_EQ(Occurrences(result.output, "VIDEO HARDWARE ERROR, reboot is required!"), 1) << result.output;
}

}  // namespace
