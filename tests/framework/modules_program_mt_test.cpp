// The program's registry with the framework's own modules: the task pool and the system timer,
// which register themselves before main.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appliance/CpuTopology.h"
#include "common/LogCapture.h"
#include "common/MemoryProfile.h"
#include "framework/Modules.h"
#include "framework/xml/Profile.h"
#include "framework/SmpTaskPool.h"
#include "framework/SysTimer.h"
#include "framework/system/SystemSync.h"
#include "module_test_support.h"
#include "smp_test_support.h"

namespace {

// Other units' modules may be linked into this program too: only the framework's are looked at.
std::vector<std::string> FrameworkModulesOnly(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    const bool other = line.find(" for ") != std::string::npos && line.find(" for SmpUtils") == std::string::npos &&
                       line.find(" for SystemTimer") == std::string::npos;
    if (!other) kept.push_back(line);
  }
  return kept;
}

TEST(ProgramModules, TheFrameworkModulesAreEarlyInTheirFixedOrder) {
  const std::vector<std::string> early = ModuleNames(Modules::ProgramModules().Early());
  std::vector<std::string> framework;
  for (const std::string& name : early) {
    if (name == "SmpUtils" || name == "SystemTimer") framework.push_back(name);
  }
  EXPECT_EQ(framework, (std::vector<std::string>{"SmpUtils", "SystemTimer"}));
  EXPECT_EQ(early.front(), "SmpUtils");
}

TEST(ProgramModules, TheEarlyModulesRunFromModulesInitUntilModulesClose) {
  CpuTopologyClear();
  SmpTaskManager().SetRealTimeWorkers(false);
  MemoryProfile profile;
  CProfSect section(&profile, "KV_HD_ENCODER");
  LogCapture log;

  Modules::ModuleRegistry& program = Modules::ProgramModules();
  const int calls = int(3 * program.Early().Count() + 2 * program.Late().Count());
  const int succeeded = ModulesInit(&section, nullptr);
  EXPECT_LE(succeeded, calls);
  EXPECT_GE(succeeded, 6);  // the three calls of each framework module
  EXPECT_EQ(SmpWorkerCount(), 4u);
  ASSERT_NE(SystemGetTimerEvent(), nullptr);
  EXPECT_LE(ModulesStart(), int(program.Late().Count()));
  ModulesRestart();
  ModulesStop();
  // Stopping the late modules leaves the early ones running.
  EXPECT_EQ(WaitForSingleObject(SystemGetTimerEvent(), 5000), WAIT_OBJECT_0);
  TaskSet set(8);
  SmpRunAndWait(set.Tasks(), set.Size());
  EXPECT_TRUE(set.EachRanOnce());
  EXPECT_NE(set.Record(0).worker.load(), nullptr);

  ModulesClose();
  EXPECT_EQ(SmpWorkerCount(), 0u);
  EXPECT_EQ(SystemGetTimerEvent(), nullptr);
  SmpTaskManager().SetRealTimeWorkers(true);

  const std::vector<std::string> expected = {
      "3 MODL: Exec ModuleCreate(pSect, pLine) for SmpUtils", "3 MODL: Exec ModuleCreate(pSect, pLine) for SystemTimer",
      "3 MODL: Exec ModuleInit() for SmpUtils",               "3 MODL: Exec ModuleInit() for SystemTimer",
      "3 MODL: Exec ModuleStart() for SmpUtils",              "3 MODL: Exec ModuleStart() for SystemTimer",
      "6 MODL: Close Modules",                                "3 MODL: Exec ModuleStopEvent() for SmpUtils",
      "3 MODL: Exec ModuleStopEvent() for SystemTimer",       "3 MODL: Exec ModuleStopWait() for SmpUtils",
      "3 MODL: Exec ModuleStopWait() for SystemTimer",        "3 MODL: Exec ModuleClose() for SmpUtils",
      "3 MODL: Exec ModuleClose() for SystemTimer",           "3 MODL: Exec ModuleDestroy() for SmpUtils",
      "3 MODL: Exec ModuleDestroy() for SystemTimer",         "6 MODL: Modules Closed",
  };
  EXPECT_EQ(FrameworkModulesOnly(RegistryLogLines(log)), expected);
}

}  // namespace
