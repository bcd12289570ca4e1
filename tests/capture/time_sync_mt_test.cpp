/*
 * Drives CTimeSync over real UDP multicast on the loopback interface and checks it as master,
 * slave and switched off. The fixture writes mode and interface into a memory profile, and
 * Configure makes the module act on them. SyncPeer sockets then play foreign masters or listen to
 * the module. The tests follow the module's progress by its log lines, then compare Shift(),
 * Status() and the profile. A slave test has to wait for the listening line before it sends,
 * because a datagram sent to a group nobody has joined yet is lost.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "capture/chain/TimeSync.h"
#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "common/MemoryProfile.h"
#include "common/PrivateNetwork.h"
#include "control/AppState.h"
#include "framework/Modules.h"
#include "framework/system/SystemClock.h"

namespace {

// Port and group are not handed to CTimeSync, so they have to match what it uses itself; otherwise
// no datagram passes between it and the peers.
constexpr int kSyncPort = 4321;
constexpr const char* kSyncGroup = "226.1.1.1";

// The slave's wall clock: the real one, moved on by the tests that need a long silence.
// A frozen clock (not 0) stands still, so that differences come out exact.
std::atomic<double> g_syncClockAhead{0.0};
std::atomic<double> g_syncClockFrozen{0.0};
// A frozen time wins over the ahead offset: with both set, the offset has no effect. The values
// are atomic because a test changes them while the module's thread may be running.
double SyncTestClock() {
  const double frozen = g_syncClockFrozen.load();
  return frozen != 0.0 ? frozen : GetExactTimeSeconds() + g_syncClockAhead.load();
}

// A UDP socket of the test bound to a loopback address: a master that sends to the group through
// that address, or a listener that joined the group on 127.0.0.1.
class SyncPeer {
 public:
  // The constructor does not fail the test itself: a failed bind or multicast option leaves ok_
  // false, which tests assert through Ok() before sending.
  explicit SyncPeer(const char* address, bool listen = false) : descriptor_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (listen) {
      const int one = 1;
      // Has to precede bind: it lets the listener share the port with another socket that sets the
      // option too, such as one of a slave in the same process.
      setsockopt(descriptor_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      local.sin_port = htons(kSyncPort);
      local.sin_addr.s_addr = htonl(INADDR_ANY);
      ip_mreq membership{};
      inet_pton(AF_INET, kSyncGroup, &membership.imr_multiaddr);
      inet_pton(AF_INET, address, &membership.imr_interface);
      ok_ = bind(descriptor_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
            setsockopt(descriptor_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
    } else {
      inet_pton(AF_INET, address, &local.sin_addr);
      ok_ = bind(descriptor_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
            setsockopt(descriptor_, IPPROTO_IP, IP_MULTICAST_IF, &local.sin_addr, sizeof local.sin_addr) == 0;
    }
  }
  ~SyncPeer() { close(descriptor_); }
  bool Ok() const { return ok_; }

  // True means the kernel took the whole datagram, not that anyone received it; tests wait for a
  // log line to learn that.
  bool Send(const uint8_t* bytes, size_t size) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kSyncPort);
    inet_pton(AF_INET, kSyncGroup, &to.sin_addr);
    return sendto(descriptor_, bytes, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == ssize_t(size);
  }
  // A time packet of the slave's clock plus ahead seconds.
  bool SendAhead(double ahead) {
    // With the clock frozen, the slave measures exactly this offset, apart from the packet's
    // microsecond rounding. With a running clock the transit time makes the difference slightly
    // smaller.
    uint8_t packet[kTimeSyncPacketBytes];
    WriteTimeSyncPacket(SyncTestClock() + ahead, packet);
    return Send(packet, sizeof packet);
  }
  // One datagram within the time, its length (-1 none).
  int Receive(uint8_t* buffer, size_t size, int ms) {
    // A time-out and a poll error both end as -1. A datagram longer than the buffer is cut to the
    // buffer's size, so callers pass more than the 16 bytes they expect.
    pollfd wait{descriptor_, POLLIN, 0};
    if (poll(&wait, 1, ms) != 1) return -1;
    return int(recv(descriptor_, buffer, size, 0));
  }

 private:
  int descriptor_;
  bool ok_ = false;
};

// Starts offline, where an accepted packet sets the shift at once; a test that wants the gradual
// steps clears Offline itself.
class TimeSyncTest : public testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    // The clock values are globals and outlive a test, so a frozen or advanced clock would
    // otherwise leak into the next one.
    g_syncClockAhead.store(0.0);
    g_syncClockFrozen.store(0.0);
    Offline.store(1);
    profile_.SetString("KV_HD_ENCODER", "TimeSyncInterface", "lo");
    // Set before any Configure call, so the module's thread does not start on another clock.
    sync_.SetClock(SyncTestClock);
  }
  void TearDown() override {
    sync_.Configure(1);
    // GoogleTest calls TearDown even if SetUp skipped the test, so the global flag is put back in
    // that case as well.
    Offline.store(0);
  }

  // The mode goes into the profile first, because Configure reads it from there.
  void Configure(int mode) {
    profile_.SetString("KV_HD_ENCODER", "TimeSyncMode", std::to_string(mode).c_str());
    sync_.Configure(0);
  }
  std::string Status() {
    char text[256];
    sync_.Status(text, sizeof text);
    return text;
  }
  // Waits until the slave has taken n packets in all.
  bool WaitAccepted(size_t n) {
    // An accepted packet writes one such line, a dropped or ignored one none. The count runs from
    // the start of the test, so n grows with each packet a test expects to be taken.
    return Eventually([&] { return log_.Starting("3 TSYN: TimeSync: TimeDiff").size() >= n; });
  }
  bool WaitListening() { return log_.WaitFor("3 TSYN: TimeSync: Mode SLAVE"); }

  // The order matters: section_ points to profile_, and sync_ to registry_ and section_. Members
  // are destroyed in reverse, so sync_ goes before the objects it uses.
  LogCapture log_;
  MemoryProfile profile_;
  CProfSect section_{&profile_};
  Modules::ModuleRegistry registry_;
  CTimeSync sync_{&registry_, &section_};
};

TEST_F(TimeSyncTest, MasterSendsItsWallClockOnceASecond) {
  SyncPeer listener("127.0.0.1", true);
  ASSERT_TRUE(listener.Ok());
  uint8_t datagram[64];
  double times[2] = {};
  double waitStart = GetExactTimeSeconds();
  Configure(2);
  for (double& sent : times) {
    const int size = listener.Receive(datagram, sizeof datagram, 5000);
    const double now = GetExactTimeSeconds();
    ASSERT_EQ(size, 16);
    uint32_t words[4];
    memcpy(words, datagram, sizeof words);
    EXPECT_EQ(words[0], kTimeSyncMagic);
    EXPECT_EQ(words[1], 0u);
    EXPECT_LT(words[3], 1000000u);
    ASSERT_TRUE(ReadTimeSyncPacket(datagram, 16, &sent));
    // The master's wall clock as it sent: between the start of the wait and the arrival.
    EXPECT_GE(sent, waitStart - 0.001);
    EXPECT_LE(sent, now + 0.001);
    // The second packet has to be stamped after the first arrived, which keeps a repeated old time
    // from passing.
    waitStart = now;
  }
  EXPECT_NEAR(times[1] - times[0], 1.0, 0.3);
  EXPECT_EQ(sync_.Mode(), 2);
  EXPECT_EQ(sync_.Shift(), 0.0);
  EXPECT_EQ(Status().rfind("TimeShiftMode: MASTER, State: SENT, Epoch: ", 0), 0u) << Status();
}

TEST_F(TimeSyncTest, SlaveJumpsWhileOfflineThenStepsAndFollowsTheLowestMaster) {
  SyncPeer five("127.0.0.5"), three("127.0.0.3"), nine("127.0.0.9");
  ASSERT_TRUE(five.Ok() && three.Ok() && nine.Ok());
  g_syncClockFrozen.store(1800000000.0);
  Configure(1);
  ASSERT_TRUE(WaitListening());
  EXPECT_EQ(Status().find("TimeShiftMode: SLAVE, State: TIMEOUT NO MASTER FOUND, Epoch: "), 0u) << Status();

  ASSERT_TRUE(five.SendAhead(2.0));
  ASSERT_TRUE(WaitAccepted(1));
  EXPECT_NEAR(sync_.Shift(), 2.0, 1e-6);  // offline: the shift jumps
  EXPECT_TRUE(log_.Contains("TSYN: New TimeSync Master found 127.0.0.5"));
  EXPECT_NE(Status().find("State: ACTIVE MASTER IP:127.0.0.5, Epoch"), std::string::npos) << Status();

  Offline.store(0);
  double before = sync_.Shift();
  ASSERT_TRUE(five.SendAhead(2.5));
  ASSERT_TRUE(WaitAccepted(2));
  // 7 % of the remaining 0.5 s would be 35 ms, so the 5 ms limit applies.
  EXPECT_NEAR(sync_.Shift() - before, 0.005, 1e-6);  // streaming: one 5 ms step
  before = sync_.Shift();
  ASSERT_TRUE(five.SendAhead(before + 0.003));
  ASSERT_TRUE(WaitAccepted(3));
  EXPECT_NEAR(sync_.Shift() - before, 0.00021, 1e-6);  // close: 7 % of the difference

  // A 15-byte datagram is no time packet.
  uint8_t packet[kTimeSyncPacketBytes];
  // Nine seconds off, so that taking this packet would show in the shift and as an extra TimeDiff
  // line.
  WriteTimeSyncPacket(SyncTestClock() + 9.0, packet);
  ASSERT_TRUE(five.Send(packet, 15));

  ASSERT_TRUE(three.SendAhead(before));
  ASSERT_TRUE(WaitAccepted(4));
  EXPECT_TRUE(log_.Contains("TSYN: Multimaster detected! Switch to new TimeSync Master 127.0.0.3"));
  EXPECT_NE(Status().find("MASTER IP:127.0.0.3 SECOND IP:127.0.0.5"), std::string::npos) << Status();
  // The higher address is refused as master but still recorded as the second one, replacing .5 in
  // the status.
  ASSERT_TRUE(nine.SendAhead(before));
  ASSERT_TRUE(log_.WaitFor("5 TSYN: Multimaster detected! Stay with old TimeSync Master 127.0.0.3"));
  EXPECT_NE(Status().find("MASTER IP:127.0.0.3 SECOND IP:127.0.0.9"), std::string::npos) << Status();
  EXPECT_EQ(log_.Starting("3 TSYN: TimeSync: TimeDiff").size(), 4u);  // neither the short nor the dropped one

  char stored[32];
  profile_.GetString("KV_HD_ENCODER", "TimeSyncShift", "", stored, sizeof stored);
  char shift[32];
  snprintf(shift, sizeof shift, "%.3f", sync_.Shift());
  EXPECT_STREQ(stored, shift);
}

TEST_F(TimeSyncTest, SilenceTimesOutKeepingShiftAndMasterUntilThirtySecondsHavePassed) {
  SyncPeer five("127.0.0.5"), nine("127.0.0.9");
  ASSERT_TRUE(five.Ok() && nine.Ok());
  // A short receive time-out lets the silence show quickly; it is set before the thread starts.
  sync_.SetReceiveTimeout(300);
  Configure(1);
  ASSERT_TRUE(WaitListening());
  ASSERT_TRUE(five.SendAhead(2.0));
  ASSERT_TRUE(WaitAccepted(1));
  // Compared exactly later on: a time-out must leave the shift untouched, not recompute it.
  const double shift = sync_.Shift();
  ASSERT_TRUE(Eventually([&] { return Status().find("State: TIMEOUT MASTER IP:127.0.0.5") != std::string::npos; }));
  // The state changes just before the line is logged.
  EXPECT_TRUE(Eventually([&] {
    return !log_.Starting("5 TSYN: TimeSync: Receive error 11 (Resource temporarily unavailable), holds TimeShift = ")
                .empty();
  }));
  EXPECT_EQ(sync_.Shift(), shift);
  // Reopened after the time-out, the slave hears packets again: .9 is dropped while .5 is known.
  ASSERT_TRUE(Eventually([&] { return log_.Count("5 TSYN: TimeSync: Reopen socket") >= 2; }));
  ASSERT_TRUE(log_.WaitFor("3 TSYN: TimeSync: Mode SLAVE"));
  // Moves the slave's clock more than 30 s past the last accepted packet without waiting; both the
  // slave and SendAhead read this clock.
  g_syncClockAhead.store(31.0);
  // The slave may be between closing its socket after a time-out and joining the group again (the
  // line awaited above may be an earlier opening's): .9 repeats its packet until one is taken.
  auto nextSend = std::chrono::steady_clock::now();
  ASSERT_TRUE(Eventually([&] {
    if (std::chrono::steady_clock::now() >= nextSend) {
      EXPECT_TRUE(nine.SendAhead(2.0));
      nextSend += std::chrono::milliseconds(100);
    }
    // The first line came from .5, so the second proves that .9 was taken. Further repeats do no
    // harm, as the count is a minimum.
    return log_.Starting("3 TSYN: TimeSync: TimeDiff").size() >= 2;
  }));
  EXPECT_TRUE(log_.Contains("TSYN: Old Master timed out"));
  EXPECT_TRUE(log_.Contains("TSYN: New TimeSync Master found 127.0.0.9"));
}

TEST_F(TimeSyncTest, StoresAnUnchangedShiftTextOnlyOnce) {
  SyncPeer five("127.0.0.5");
  ASSERT_TRUE(five.Ok());
  g_syncClockFrozen.store(1800000000.0);
  Configure(1);
  ASSERT_TRUE(WaitListening());
  // Read once the slave listens, so that writes made while configuring are not counted.
  const int writes = profile_.Writes();
  ASSERT_TRUE(five.SendAhead(1.5));
  ASSERT_TRUE(WaitAccepted(1));
  ASSERT_TRUE(five.SendAhead(1.5));
  ASSERT_TRUE(WaitAccepted(2));
  EXPECT_EQ(profile_.Writes(), writes + 1);
  EXPECT_EQ(profile_.Values()["KV_HD_ENCODER\\TimeSyncShift"], "1.500");
}

// setting is the raw profile value, mode what it is clamped to: -1 becomes 0 and 7 becomes 2.
struct SyncModeCase {
  int setting;
  int mode;
  const char* status;
  bool thread;
};

TEST_F(TimeSyncTest, ModesAreClampedAndNameTheirStatus) {
  // An off case stands between master and slave, so the running thread has to end and a new one
  // start within the loop.
  const SyncModeCase cases[] = {
      {-1, 0, "TimeShiftMode: OFF", false},
      {7, 2, "TimeShiftMode: MASTER, State: ", true},
      {0, 0, "TimeShiftMode: OFF", false},
      {1, 1, "TimeShiftMode: SLAVE, State: ", true},
  };
  for (const SyncModeCase& test : cases) {
    Configure(test.setting);
    EXPECT_EQ(sync_.Mode(), test.mode) << test.setting;
    EXPECT_EQ(Status().rfind(test.status, 0), 0u) << Status();
    EXPECT_EQ(sync_.ThreadRunning(), test.thread) << test.setting;
  }
}

TEST_F(TimeSyncTest, SlaveBecomesMasterOnTheSameThreadAndStopsWithinASecond) {
  SyncPeer listener("127.0.0.1", true);
  ASSERT_TRUE(listener.Ok());
  // A slave resumes from the stored shift before any packet arrives; as master it goes back to 0.
  profile_.SetString("KV_HD_ENCODER", "TimeSyncShift", "0.750");
  Configure(1);
  ASSERT_TRUE(WaitListening());
  EXPECT_EQ(sync_.Shift(), 0.75);
  Configure(2);
  EXPECT_EQ(sync_.Shift(), 0.0);
  uint8_t datagram[64];
  EXPECT_EQ(listener.Receive(datagram, sizeof datagram, 5000), 16);
  // One start and one restart line show that the mode change kept the thread.
  EXPECT_EQ(log_.Count("3 TSYN: Start TimeSync"), 1);
  EXPECT_EQ(log_.Count("3 TSYN: Restart TimeSync"), 1);
  const auto started = std::chrono::steady_clock::now();
  // Returns only once the thread has ended, so the time around the call is the time to stop.
  Configure(0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_FALSE(sync_.ThreadRunning());
  EXPECT_EQ(log_.Count("3 TSYN: Stop TimeSync"), 1);
  EXPECT_EQ(Status(), "TimeShiftMode: OFF");
}

TEST_F(TimeSyncTest, AnInterfaceWithoutAddressIsRetriedAndTheModuleStopsAtExit) {
  profile_.SetString("KV_HD_ENCODER", "TimeSyncInterface", "nosuch*");
  Configure(1);
  // Two lines prove a retry, and the stop below then has to end a slave that never opened its
  // socket.
  ASSERT_TRUE(Eventually([&] { return log_.Count("5 TSYN: TimeSync: Can't obtain Local IP Address") >= 2; }));
  sync_.ModuleStopWait();
  EXPECT_FALSE(sync_.ThreadRunning());
  EXPECT_EQ(sync_.Mode(), 0);
}

}  // namespace
