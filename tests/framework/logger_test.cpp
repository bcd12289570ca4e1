#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "common/ChildProcess.h"
#include "common/QuietOutput.h"
#include "common/TempDir.h"
#include "framework/Logger.h"

namespace {

// True when the text has the shape, where each '#' of the shape stands for one digit.
bool MatchesShape(const std::string& text, const std::string& shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (shape[i] == '#' ? !isdigit((unsigned char)text[i]) : text[i] != shape[i]) return false;
  }
  return true;
}

uint32_t g_fakeNow = 0;
uint32_t LoggerFakeClock() { return g_fakeNow; }

// Each test starts with a fresh time base at 1000 ms of the fake clock and no log file.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fakeNow = 1000;
    LogSetClock(LoggerFakeClock);
    EXPECT_EQ(LogTimer(), 0u);
  }
  void TearDown() override {
    LogCloseFile();
    LogSetClock(nullptr);
  }

  std::string StandardOutputOf(int level, uint32_t ms, const char* tag, const std::string& text) {
    return RunInChild([&] { LogPrint(level, ms, tag, "%s", text.c_str()); }).output;
  }

  // Everything one LogPrint wrote to a fresh log file.
  std::string FileLineOf(int level, uint32_t ms, const char* tag, const std::string& text) {
    const std::string path = dir_.File("log.txt");
    EXPECT_GE(LogOpenFile(path.c_str(), 0), 0);
    RunInChild([&] { LogPrint(level, ms, tag, "%s", text.c_str()); });
    LogCloseFile();
    return ReadWholeFile(path);
  }

  TempDir dir_;
};

TEST_F(LoggerTest, StandardOutputLayoutAndMarks) {
  struct Case {
    int level;
    uint32_t ms;
    const char* tag;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {3, 5, "FRWK", "hello", " 000.005: FRWK: hello\n"},
      {4, 62345, "MAIN", "warn", "!062.345: MAIN: warn\n"},
      {5, 1234567, "NETW", "err", "*1234.567: NETW: err\n"},
      {6, 0, "MODL", "notice", ">000.000: MODL: notice\n"},
      {7, 1, "XMLM", "other", " 000.001: XMLM: other\n"},
      {3, 1, nullptr, "no tag", " 000.001: LOG-: no tag\n"},
      {3, 1, "FRWK", "one feed\n", " 000.001: FRWK: one feed\n"},
      {3, 1, "FRWK", "two feeds\n\n", " 000.001: FRWK: two feeds\n\n"},
      {2, 1, "FRWK", "dropped", ""},
      {0, 1, "FRWK", "dropped", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StandardOutputOf(c.level, c.ms, c.tag, c.text), c.expected) << c.text;
  }
}

TEST_F(LoggerTest, LongTextIsCutAt4095Characters) {
  const std::string output = StandardOutputOf(3, 7, "FRWK", std::string(5000, 'x'));
  EXPECT_EQ(output, " 000.007: FRWK: " + std::string(4095, 'x') + "\n");
}

TEST_F(LoggerTest, DatedFileLineTakesMillisecondsFromTheArgument) {
  const std::string line = FileLineOf(5, 62345, "MAIN", "text\n");
  EXPECT_TRUE(MatchesShape(line, "*[####.##.## ##:##:##.345] MAIN: text\r\n")) << line;
}

TEST_F(LoggerTest, DatedLineIsCutAt4095Characters) {
  const std::string line = FileLineOf(3, 1, "FRWK", std::string(5000, 'y'));
  EXPECT_EQ(line.size(), 4095u);
  EXPECT_EQ(line.substr(0, 2), " [");
  EXPECT_EQ(line.back(), 'y');
}

TEST_F(LoggerTest, DroppedLevelsReachNoFile) {
  EXPECT_EQ(FileLineOf(2, 1, "FRWK", "quiet"), "");
}

TEST_F(LoggerTest, OpenTruncatesOrAppends) {
  const std::string path = dir_.File("log.txt");
  ASSERT_TRUE(WriteWholeFile(path, "old\n"));
  ASSERT_GE(LogOpenFile(path.c_str(), 1), 0);
  LogCloseFile();
  EXPECT_EQ(ReadWholeFile(path), "old\n");
  ASSERT_GE(LogOpenFile(path.c_str(), 0), 0);
  LogCloseFile();
  EXPECT_EQ(ReadWholeFile(path), "");
  EXPECT_EQ(LogOpenFile(dir_.File("missing/log.txt").c_str(), 0), -1);
}

// The ring is fetched over a connected socket pair, as the control socket does.
class LogRingTest : public LoggerTest {
 protected:
  void SetUp() override {
    LoggerTest::SetUp();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets_), 0);
  }
  void TearDown() override {
    close(sockets_[0]);
    close(sockets_[1]);
    LoggerTest::TearDown();
  }

  std::string Received(int length) {
    std::string text(size_t(length), '\0');
    EXPECT_EQ(read(sockets_[1], text.data(), text.size()), length);
    return text;
  }

  // Logs in this process (the ring is this process's) with standard output sent to /dev/null.
  void LogQuietly(const char* text) {
    QuietOutput quiet;
    LogPrint(3, LogTimer(), "TEST", "%s", text);
  }

  int sockets_[2];
};

TEST_F(LogRingTest, FirstFetchArmsAndLaterFetchesReturnNewLines) {
  LogQuietly("before arming");
  EXPECT_EQ(LogSendRing(sockets_[0]), 0);
  g_fakeNow += 1234;
  LogQuietly("first line");
  const int sent = LogSendRing(sockets_[0]);
  ASSERT_GT(sent, 0);
  const std::string text = Received(sent);
  EXPECT_TRUE(MatchesShape(text, " [####.##.## ##:##:##.234] TEST: first line\r\n")) << text;
  EXPECT_EQ(LogRing.Count(), 0u);
  EXPECT_EQ(LogSendRing(sockets_[0]), 0);
}

TEST_F(LogRingTest, ExpiresAfter5000MsWithoutAFetch) {
  EXPECT_EQ(LogSendRing(sockets_[0]), 0);
  LogQuietly("kept");
  g_fakeNow += 5000;
  LogQuietly("still armed at exactly 5000 ms");
  EXPECT_GT(LogRing.Count(), 0u);
  g_fakeNow += 1;
  LogQuietly("after expiry");
  EXPECT_EQ(LogRing.Count(), 0u);
  // The next fetch finds nothing and arms the ring again.
  EXPECT_EQ(LogSendRing(sockets_[0]), 0);
  LogQuietly("armed again");
  EXPECT_GT(LogRing.Count(), 0u);
}

TEST_F(LogRingTest, LineThatDoesNotFitIsLeftOutOfTheRingButReachesTheFile) {
  EXPECT_EQ(LogSendRing(sockets_[0]), 0);
  const std::string filler(16380, 'f');
  ASSERT_EQ(LogRing.Put(filler.data(), filler.size()), 1);
  const std::string path = dir_.File("log.txt");
  ASSERT_GE(LogOpenFile(path.c_str(), 0), 0);
  LogQuietly("twenty bytes or more");
  LogCloseFile();
  EXPECT_EQ(LogRing.Count(), 16380u);
  EXPECT_NE(ReadWholeFile(path).find("twenty bytes or more\r\n"), std::string::npos);
}

}  // namespace
