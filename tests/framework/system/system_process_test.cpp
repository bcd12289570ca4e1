/*
 * Checks the calls that act on the whole process or its surroundings: emergency exits, reboot
 * requests, file access bits and the expansion of environment variables. Whatever ends the process
 * or changes its user runs in a child, and the parent judges the exit status and the captured
 * output. The machine restart goes through a replaceable function, and the fixture installs a
 * harmless recorder before each of its tests, so no test can restart the machine it runs on.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "common/ChildProcess.h"
#include "common/TempDir.h"
#include "framework/system/SystemApi.h"

namespace {

std::atomic<int> g_restartCalls{0};
// The printed line is what tells the parent about the call, since a counter raised in the child
// stays in the child's memory. The flush puts the line out at once, so it does not depend on how
// the process ends.
void RecordRestart() {
  ++g_restartCalls;
  printf("machine restart requested\n");
  fflush(stdout);
}

class MachineRestartSeam : public ::testing::Test {
 protected:
  void SetUp() override { SystemSetMachineRestart(RecordRestart); }
  void TearDown() override { SystemSetMachineRestart(RecordRestart); }  // never the real one in tests
};

TEST_F(MachineRestartSeam, EmergencyExitEndsWith128AndLogsTheReason) {
  ChildResult result = RunInChild([] { SystemEmergencyExit("disk gone"); });
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 128);
  EXPECT_NE(result.output.find("SystemEmergencyExit called, reason \"disk gone\""), std::string::npos);
  // A null reason must not disturb the exit, so only the part of the line that does not depend on
  // the reason is searched.
  result = RunInChild([] { SystemEmergencyExit(nullptr); });
  EXPECT_EQ(result.status, 128);
  EXPECT_NE(result.output.find("SystemEmergencyExit called"), std::string::npos);
}

TEST_F(MachineRestartSeam, EmergencyExitRunsAtExitFunctions) {
  const ChildResult result = RunInChild([] {
    SystemEmergencyCallRegister([] { printf("at-exit ran\n"); });
    SystemEmergencyExit("x");
  });
  EXPECT_EQ(result.status, 128);
  EXPECT_NE(result.output.find("at-exit ran"), std::string::npos);
}

// Another thread may still use a static object while the emergency exit runs (the control socket's
// thread asks for it while the main loop draws): the exit destroys none.
TEST_F(MachineRestartSeam, EmergencyExitLeavesStaticObjectsStanding) {
  const ChildResult result = RunInChild([] {
    struct LoudStatic {
      ~LoudStatic() { printf("static destroyed\n"); }
    };
    // Control has to pass this line before the exit: a local static is constructed here, and only
    // then is there a destructor that a normal exit would run.
    static LoudStatic loud;
    SystemEmergencyCallRegister([] { printf("at-exit ran\n"); });
    SystemEmergencyExit("x");
  });
  EXPECT_EQ(result.status, 128);
  // This line proves that the exit ran its registered functions and that their output arrives.
  // Without it, the absence of the destructor's text would prove nothing.
  EXPECT_NE(result.output.find("at-exit ran"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("static destroyed"), std::string::npos) << result.output;
}

TEST_F(MachineRestartSeam, RebootRequestWithTheFlagClearedLeavesTheMachineRunning) {
  const ChildResult result = RunInChild([] {
    // The flag is handed over by address. Being static, it stays valid however late in the exit it
    // is read.
    static int rebootFlag = 0;
    SystemEmergencyInit(&rebootFlag);
    SystemEmergencyReboot();
  });
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0x67);  // the low byte of the reboot request
  // 19088743 is 0x1234567. A parent sees only the low 8 bits of an exit status, hence 0x67, or
  // 103, above.
  EXPECT_NE(result.output.find("SystemEmergencyCode called with code 19088743"), std::string::npos);
  const size_t banner = result.output.find("VIDEO HARDWARE ERROR, reboot is required!");
  ASSERT_NE(banner, std::string::npos);
  EXPECT_NE(result.output.find("========================================="), std::string::npos);
  EXPECT_EQ(result.output.find("machine restart requested"), std::string::npos);
}

TEST_F(MachineRestartSeam, RebootRequestWithTheFlagSetRestartsThroughTheSeam) {
  const ChildResult result = RunInChild([] {
    static int rebootFlag = 1;
    SystemEmergencyInit(&rebootFlag);
    // Passes the reboot status directly instead of calling SystemEmergencyReboot. The status is
    // the same as with the flag cleared, so only the recorder's line shows the difference.
    SystemEmergencyCode(kRebootRequestStatus);
  });
  EXPECT_EQ(result.status, 0x67);
  EXPECT_NE(result.output.find("machine restart requested"), std::string::npos);
}

TEST_F(MachineRestartSeam, OtherExitStatusesAreNotRebootRequests) {
  const ChildResult result = RunInChild([] {
    // A null flag pointer must be accepted. Status 3 then passes through unchanged, with neither
    // banner nor restart.
    SystemEmergencyInit(nullptr);
    SystemEmergencyCode(3);
  });
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.output.find("VIDEO HARDWARE ERROR"), std::string::npos);
  EXPECT_EQ(result.output.find("machine restart requested"), std::string::npos);
}

TEST(GetAccessTo, ExistenceReadAndWriteBits) {
  TempDir dir;
  const std::string file = dir.File("f");
  ASSERT_TRUE(WriteWholeFile(file, "x"));
  EXPECT_EQ(GetAccessTo(nullptr), 0);
  EXPECT_EQ(GetAccessTo(dir.File("missing").c_str()), 0);
  // 7 is all three bits. The read-only case below gives 3, so the write bit is 4, and a null or
  // missing path has no bit at all.
  EXPECT_EQ(GetAccessTo(file.c_str()), 7);
  // Root may write anything: the read-only case is seen by an unprivileged user.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  // The directory was opened to 0755 first, because the other user must be able to pass through it
  // to reach the file.
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  const ChildResult result = RunInChild([&] {
    // 99 lies outside the access results 0 to 7, so a failed change of user cannot pass for an
    // answer.
    if (!DropToUnprivilegedUser()) exit(99);
    exit(GetAccessTo(file.c_str()));
  });
  EXPECT_EQ(result.status, 3);
}

TEST(ExpandEnvironmentStrings, ReplacesVariablesAndKeepsTheRest) {
  setenv("ENCODER_TEST_DIR", "/tmp/velmor", 1);
  unsetenv("ENCODER_TEST_UNSET");
  struct Case {
    const char* text;
    const char* expected;
  };
  // An unset variable becomes nothing, and '-' ends its name. Braces are needed where the next
  // character could belong to the name, as the x in x.xml. A '$' before a space, a digit or the
  // end is plain text, and so are '~', '*' and the shell's separators.
  const Case cases[] = {
      {"plain/settings.xml", "plain/settings.xml"},
      {"$ENCODER_TEST_DIR/settings.xml", "/tmp/velmor/settings.xml"},
      {"${ENCODER_TEST_DIR}x.xml", "/tmp/velmorx.xml"},
      {"a$ENCODER_TEST_UNSET-b", "a-b"},
      {"~/*.xml $ 100$ $1", "~/*.xml $ 100$ $1"},
      {"two words; & |", "two words; & |"},
  };
  for (const Case& c : cases) {
    char output[320];
    EXPECT_EQ(ExpandEnvironmentStringsA(c.text, output, sizeof(output)), strlen(c.expected)) << c.text;
    EXPECT_STREQ(output, c.expected);
  }
}

TEST(ExpandEnvironmentStrings, RefusesWhatAShellWouldRunAndOverlongTexts) {
  // One above the limit: 301 characters are refused here, while 300 are accepted at the end of the
  // test.
  const std::string tooLong(301, 'a');
  for (const std::string& text : {std::string("`id`"), std::string("$(id)"), std::string("a\"b"),
                                  std::string("${BAD"), std::string("${}"), tooLong}) {
    // The old content shows that a refusal empties the buffer instead of leaving it as it was.
    char output[320] = "stale";
    EXPECT_EQ(ExpandEnvironmentStringsA(text.c_str(), output, sizeof(output)), 0u) << text;
    EXPECT_STREQ(output, "");
  }
  // The text itself is short here. Its expansion to 400 characters is what gets refused.
  setenv("ENCODER_TEST_LONG", std::string(400, 'v').c_str(), 1);
  char output[320];
  EXPECT_EQ(ExpandEnvironmentStringsA("$ENCODER_TEST_LONG", output, sizeof(output)), 0u);
  char small[5];
  // A small buffer is no refusal: the full length of 300 comes back and the text is cut to four
  // characters and the terminator. A caller sees the cut by comparing the result with the size.
  EXPECT_EQ(ExpandEnvironmentStringsA(std::string(300, 'b').c_str(), small, sizeof(small)), 300u);
  EXPECT_STREQ(small, "bbbb");
}

}  // namespace
