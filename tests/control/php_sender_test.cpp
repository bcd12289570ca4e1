/*
 * Drives a PHP sender module through its life cycle: a test writes settings into g_ProfSect,
 * Create parses a command line and calls ModuleCreate, and the port, the peer mode and the log
 * show what was taken from both. Settings count only when written before Create. A port of 0 marks
 * a module that must not start a thread, which ModuleStart then proves. The second fixture feeds
 * ReceiveRequest raw bytes through a socket pair to pin down its length and termination rules.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ControlSocketTestSupport.h"
#include "common/LogCapture.h"
#include "control/PhpSender.h"
#include "framework/Modules.h"
#include "framework/xml/Profile.h"

namespace {

class PhpSenderModule : public ControlSocketTest {
 protected:
  // Creates the module with the words as its command line.
  void Create(std::vector<std::string> words) {
    EXPECT_EQ(sender_.ModuleCreate(&g_ProfSect, &commandLine_.Parse(std::move(words))), 0);
  }

  Modules::ModuleRegistry registry_;
  // Takes the address of registry_, so it stays declared after it: members are destroyed in
  // reverse order and the registry outlives the sender.
  CPHPSender sender_{&registry_, &services_};
  TestCommandLine commandLine_;
};

TEST_F(PhpSenderModule, ReadsItsSettingsAtCreate) {
  LogCapture log;
  Create({});
  EXPECT_EQ(sender_.Port(), 1802);
  EXPECT_EQ(sender_.PeerMode(), 1);  // although a get of "RemoteModePHP" answers 2 while it is absent
  EXPECT_TRUE(log.Contains("PHP subsystem Initialized, port # 1802 Enable Debug=0"));
  g_ProfSect.SetInt("PHPENCODER", 65535);
  g_ProfSect.SetInt("RemoteModePHP", 3);
  g_ProfSect.SetInt("EnableDebugPHP", 1);
  Create({});
  EXPECT_EQ(sender_.Port(), 65535);
  EXPECT_EQ(sender_.PeerMode(), 3);
  EXPECT_TRUE(log.Contains("PHP subsystem Initialized, port # 65535 Enable Debug=1"));
}

TEST_F(PhpSenderModule, APortOutsideTheRangeIsLoggedAndStartsNothing) {
  // "0x10000" is 65536, so hexadecimal text is read as a number and refused too; "port" is no
  // number and leaves the default 1802.
  for (const char* port : {"0", "-1", "65536", "70000", "0x10000", "port"}) {
    g_ProfSect.SetString("PHPENCODER", port);
    LogCapture log;
    Create({});
    EXPECT_EQ(sender_.Port(), std::string(port) == "port" ? 1802 : 0) << port;
    if (sender_.Port() != 0) continue;
    EXPECT_EQ(log.Starting("5 PHPP: PHPENCODER ").size(), 1u) << port;
    // Starting a disabled module still reports 0, as success.
    EXPECT_EQ(sender_.ModuleStart(), 0);
    EXPECT_FALSE(sender_.ThreadStarted()) << port;
  }
}

TEST_F(PhpSenderModule, CommandLineOptionsDisableTheModule) {
  for (const char* option : {"-nophp", "-recv", "-test", "/nophp"}) {
    LogCapture log;
    Create({"-ttl", "3", option});
    EXPECT_EQ(sender_.Port(), 0) << option;
    EXPECT_EQ(log.Count("4 PHPP: PHP Module disabled"), 1) << option;
    EXPECT_FALSE(log.Contains("PHP subsystem Initialized")) << option;
    sender_.ModuleStart();
    EXPECT_FALSE(sender_.ThreadStarted()) << option;
  }
}

TEST_F(PhpSenderModule, ASetOfThePeerModeFiltersTheNextConnection) {
  Create({});
  // 21 is the length of the text without its terminator.
  EXPECT_EQ(sender_.HandleRequest("set::RemoteModePHP::2", 21, -1, 0), 1);
  EXPECT_EQ(sender_.PeerMode(), 2);
  // The refusal also returns 1, so only PeerMode tells whether the set took effect.
  EXPECT_EQ(sender_.HandleRequest("set::RemoteModePHP::3", 21, -1, 1), 1);  // read-only: refused
  EXPECT_EQ(sender_.PeerMode(), 2);
}

// One block of at most 2046 bytes, terminated; anything else is nothing to serve.
class ReceiveRequest : public PhpSenderModule {
 protected:
  void SetUp() override {
    PhpSenderModule::SetUp();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0);
  }
  void TearDown() override {
    close(ends_[0]);
    // A test that closes this end itself sets it to -1, so it is not closed twice.
    if (ends_[1] >= 0) close(ends_[1]);
    PhpSenderModule::TearDown();
  }
  int Receive(const std::string& bytes) {
    if (!bytes.empty()) {
      EXPECT_EQ(write(ends_[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    return sender_.ReceiveRequest(buffer_, sizeof(buffer_), ends_[0]);
  }

  int ends_[2] = {-1, -1};
  char buffer_[2048];
};

TEST_F(ReceiveRequest, CountsTheTerminatorAndDropsWhatIsTooLong) {
  EXPECT_EQ(Receive("get::port"), 10);
  EXPECT_STREQ(buffer_, "get::port");
  // The explicit length keeps the zero byte in the string; a terminator that was sent is not
  // counted again.
  EXPECT_EQ(Receive(std::string("get::port\0", 10)), 10);
  EXPECT_STREQ(buffer_, "get::port");
  EXPECT_EQ(Receive(std::string(2046, 'a')), 2047);
  EXPECT_EQ(buffer_[2046], '\0');
  EXPECT_EQ(Receive(std::string(2045, 'a') + '\0'), 2046);
  EXPECT_EQ(Receive(std::string(2047, 'a')), 0);
  // The limit covers a sent terminator: 2046 letters and a zero make 2047 bytes.
  EXPECT_EQ(Receive(std::string(2046, 'a') + '\0'), 0);
  // Only one read: the rest of a longer block stays unread.
  EXPECT_EQ(Receive(std::string(3000, 'b')), 0);
  EXPECT_EQ(Receive(""), 953);  // the 952 bytes left over, terminated
  // A request in two pieces is read from its first piece alone.
  EXPECT_EQ(Receive("get::po"), 8);
  EXPECT_STREQ(buffer_, "get::po");
  EXPECT_EQ(Receive("rt"), 3);
  close(ends_[1]);
  ends_[1] = -1;
  EXPECT_EQ(Receive(""), 0);  // closed without a request
}

}  // namespace
