// The tests' own child-process helper: a child that hangs fails its test instead of stalling the
// run, and a prepared program starts with the environment it was given.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "common/ChildProcess.h"
#include "common/Eventually.h"

namespace {

using std::chrono::milliseconds;

// Gone, or ended and waiting to be reaped (by whichever process adopted it).
bool ProcessEnded(pid_t process) {
  if (kill(process, 0) != 0) return errno == ESRCH;
  FILE* stat = fopen(("/proc/" + std::to_string(process) + "/stat").c_str(), "r");
  if (!stat) return true;
  char state = 0;
  const bool read = fscanf(stat, "%*d (%*[^)]) %c", &state) == 1;
  fclose(stat);
  return read && state == 'Z';
}

TEST(ChildProcessHelper, AChildPastItsTimeLimitIsKilledAndItsWaitsAreReported) {
  const ChildResult result = RunInChildMeanwhile([] {
    for (;;) pause();
  }, nullptr, milliseconds(300));
  EXPECT_TRUE(result.timedOut);
  EXPECT_FALSE(result.exited);
  EXPECT_EQ(result.signal, SIGKILL);
  EXPECT_NE(result.output.find("still running after 300 ms"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("waits in"), std::string::npos) << result.output;
}

TEST(ChildProcessHelper, AKilledChildTakesItsOwnChildrenAlong) {
  const ChildResult result = RunInChildMeanwhile([] {
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      for (;;) pause();
    }
    printf("grandchild %d\n", int(grandchild));
    fflush(stdout);
    for (;;) pause();
  }, nullptr, milliseconds(300));
  ASSERT_TRUE(result.timedOut);
  int grandchild = 0;
  const size_t at = result.output.find("grandchild ");
  ASSERT_NE(at, std::string::npos) << result.output;
  ASSERT_EQ(sscanf(result.output.c_str() + at, "grandchild %d", &grandchild), 1);
  EXPECT_TRUE(Eventually([&] { return ProcessEnded(grandchild); })) << "grandchild " << grandchild << " outlived its parent";
  if (!ProcessEnded(grandchild)) kill(grandchild, SIGKILL);
}

TEST(ChildProcessHelper, AChildThatEndsInTimeIsNotTouched) {
  const ChildResult result = RunInChild([] {
    puts("done");
    exit(3);
  });
  EXPECT_FALSE(result.timedOut);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.output, "done\n");
}

TEST(ChildProcessHelper, APreparedProgramGetsItsEnvironment) {
  setenv("CHILD_HELPER_KEPT", "kept", 1);
  setenv("CHILD_HELPER_DROPPED", "dropped", 1);
  ProgramWords changed({"/usr/bin/env"});
  changed.SetEnvironment("CHILD_HELPER_ADDED", "added=1").UnsetEnvironment("CHILD_HELPER_DROPPED");
  const ProgramWords unchanged({"/usr/bin/env"});
  setenv("CHILD_HELPER_LATE", "late", 1);  // after both were prepared

  const std::string changedOutput = RunProgram("/", changed).output;
  EXPECT_NE(changedOutput.find("CHILD_HELPER_KEPT=kept\n"), std::string::npos) << changedOutput;
  EXPECT_NE(changedOutput.find("CHILD_HELPER_ADDED=added=1\n"), std::string::npos) << changedOutput;
  EXPECT_EQ(changedOutput.find("CHILD_HELPER_DROPPED"), std::string::npos) << changedOutput;
  EXPECT_EQ(changedOutput.find("CHILD_HELPER_LATE"), std::string::npos) << "changes start from the environment then";

  const std::string unchangedOutput = RunProgram("/", unchanged).output;
  EXPECT_NE(unchangedOutput.find("CHILD_HELPER_DROPPED=dropped\n"), std::string::npos) << unchangedOutput;
  EXPECT_NE(unchangedOutput.find("CHILD_HELPER_LATE=late\n"), std::string::npos) << "no changes: the environment at the start";
  for (const char* name : {"CHILD_HELPER_KEPT", "CHILD_HELPER_DROPPED", "CHILD_HELPER_LATE"}) unsetenv(name);
}

TEST(ChildProcessHelper, AProgramThatCannotRunExits127) {
  const ChildResult result = RunProgram("/", ProgramWords({"/nonexistent/program", "word"}));
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 127);
}

}  // namespace
