/*
 * Checks the plug-in's log file end to end: each test points the logger at a path in its own
 * temporary folder, writes lines through it and compares return values and file contents byte for
 * byte. The logger decides at the first kept line whether it has a usable file and holds to that,
 * so a test must reset it to a path before logging. Other tests send the portability layer's
 * messages into the same file through a sink, and check that the mutex helpers let one thread lock
 * twice.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/TempDir.h"
#include "framework/system/SystemLocks.h"
#include "framework/system/SystemLogHook.h"
#include "plugin/PluginLog.h"

namespace {

// The logger on a file of the test's folder; the real path is back at the end.
class PluginLogTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ended the test early, so the logger's process-wide state does not
  // carry a test's path into the next one.
  void TearDown() override { quorplug::LogResetForTest(nullptr); }
  std::string Use(const std::string& name) {
    path_ = dir_.File(name);
    // The reset also clears the earlier decision about the file, which would otherwise hold across
    // tests.
    quorplug::LogResetForTest(path_.c_str());
    return path_;
  }
  TempDir dir_;
  std::string path_;
};

TEST_F(PluginLogTest, WithoutTheFileNothingIsWrittenAndEveryCallReturns0) {
  const std::string path = Use("quorlog.txt");
  EXPECT_EQ(quorplug::LogPrint(3, 1234, "LNKC", "first %d", 1), 0);
  EXPECT_EQ(quorplug::LogPrint(5, 1234, "LNKC", "second"), 0);
  // Created later: the decision holds for the life of the process.
  ASSERT_TRUE(WriteWholeFile(path, ""));
  EXPECT_EQ(quorplug::LogPrint(5, 1234, "LNKC", "third"), 0);
  EXPECT_EQ(ReadWholeFile(path), "");
}

TEST_F(PluginLogTest, APresentFileIsTruncatedAtTheFirstLineAndLinesHaveTheirLayoutAndMarks) {
  const std::string path = Use("quorlog.txt");
  ASSERT_TRUE(WriteWholeFile(path, "left from the last load\n"));
  // Level 2 is dropped and does not decide: the file keeps its text until the first kept line.
  EXPECT_EQ(quorplug::LogPrint(2, 5, "OFXP", "dropped"), 0);
  EXPECT_EQ(ReadWholeFile(path), "left from the last load\n");
  // The time is in milliseconds, shown as seconds and a three-digit rest: 12345 gives 012.345. The
  // message brings its own line end, and no second one is added.
  const std::string first = " 012.345: OFXP: Pluging LOAD v.1.2.3\n";
  EXPECT_EQ(quorplug::LogPrint(3, 12345, "OFXP", "Pluging LOAD v.%i.%i.%i\n", 1, 2, 3), int(first.size()));
  quorplug::LogPrint(4, 7, "LNKC", "warn");
  quorplug::LogPrint(5, 1000, "CUDA", "error");
  quorplug::LogPrint(6, 999999, nullptr, "notice");
  EXPECT_EQ(quorplug::LogPrint(2, 1, "LNKC", "never"), 0);
  EXPECT_EQ(ReadWholeFile(path),
            first + "!000.007: LNKC: warn\n*001.000: CUDA: error\n>999.999: LOG-: notice\n");
}

TEST_F(PluginLogTest, AMessageOf5000CharactersIsCutToTheLineSizeAndKeepsItsLineEnd) {
  const std::string path = Use("quorlog.txt");
  ASSERT_TRUE(WriteWholeFile(path, ""));
  const std::string text(5000, 'x');
  const int written = quorplug::LogPrint(3, 0, "OFXP", "%s", text.c_str());
  // The prefix takes 16 characters and the line end one, so 4078 of the 5000 remain.
  EXPECT_EQ(written, 4095);
  quorplug::LogPrint(3, 0, "OFXP", "next");
  const std::string contents = ReadWholeFile(path);
  ASSERT_EQ(contents.size(), 4095u + 21u);
  EXPECT_EQ(contents.substr(0, 17), " 000.000: OFXP: x");
  EXPECT_EQ(contents[4094], '\n');
  EXPECT_EQ(contents.substr(4095), " 000.000: OFXP: next\n");
}

TEST_F(PluginLogTest, ASymbolicLinkOrAFileOfAnotherUserGivesNoLog) {
  const std::string target = dir_.File("victim.txt");
  ASSERT_TRUE(WriteWholeFile(target, "precious"));
  const std::string link = dir_.File("quorlog.txt");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  quorplug::LogResetForTest(link.c_str());
  EXPECT_EQ(quorplug::LogPrint(5, 0, "LNKC", "aimed at the link"), 0);
  EXPECT_EQ(ReadWholeFile(target), "precious");

  const std::string foreign = dir_.File("foreign.txt");
  ASSERT_TRUE(WriteWholeFile(foreign, "theirs"));
  // Open to every user, so permission bits cannot be what keeps the logger out; only the ownership
  // differs.
  ASSERT_EQ(chmod(foreign.c_str(), 0666), 0);
  if (chown(foreign.c_str(), 65534, 65534) == 0) {  // only a privileged run can give a file away
    quorplug::LogResetForTest(foreign.c_str());
    EXPECT_EQ(quorplug::LogPrint(5, 0, "LNKC", "into a foreign file"), 0);
    EXPECT_EQ(ReadWholeFile(foreign), "theirs");
  }

  const std::string folder = dir_.File("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  quorplug::LogResetForTest(folder.c_str());
  EXPECT_EQ(quorplug::LogPrint(5, 0, "LNKC", "into a folder"), 0);
}

TEST_F(PluginLogTest, ThePortabilityLayerLogsIntoThePluginsFile) {
  const std::string path = Use("quorlog.txt");
  ASSERT_TRUE(WriteWholeFile(path, ""));
  const SystemLogSink previous = SystemGetLogSink();
  quorplug::InstallPluginLogSink();
  SystemLog(4, "FRWK", "thread %s", "gone");
  // Restored before the assertions, since a failing ASSERT returns at once and would leave the
  // sink installed.
  SystemSetLogSink(previous);
  const std::string contents = ReadWholeFile(path);
  ASSERT_GE(contents.size(), 10u);
  EXPECT_EQ(contents[0], '!');
  EXPECT_NE(contents.find(": FRWK: thread gone\n"), std::string::npos) << contents;
}

TEST(PluginMutex, MutexObjIsRecursive) {
  quorplug::MutexObj mutex;
  mutex.Lock();
  mutex.Lock();
  mutex.Unlock();
  mutex.Unlock();
  pthread_mutex_t plain;
  // The second lock below returns 0 only if this sets the mutex up as recursive; a default one
  // could block the thread on itself.
  MutexInit(plain);
  EXPECT_EQ(quorplug::MutexLock(plain), 0);
  EXPECT_EQ(quorplug::MutexLock(plain), 0);
  EXPECT_EQ(quorplug::MutexUnlock(plain), 0);
  EXPECT_EQ(quorplug::MutexUnlock(plain), 0);
  EXPECT_EQ(quorplug::MutexDestroy(plain), 0);
}

}  // namespace
