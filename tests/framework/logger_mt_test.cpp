#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "common/QuietOutput.h"
#include "framework/Logger.h"
#include "system/sync_test_support.h"

namespace {

std::atomic<uint32_t> g_concurrentFakeNow{0};
uint32_t FakeClock() { return g_concurrentFakeNow.load(); }

class LoggerMt : public ::testing::Test {
 protected:
  void TearDown() override { LogSetClock(nullptr); }
};

// Every first call after a new time base races for the start; each must count from the start
// that won, never from a start not yet written.
TEST_F(LoggerMt, EveryFirstCallerCountsFromThePublishedStart) {
  constexpr int kCallers = 4;
  constexpr uint32_t kRounds = 500;
  std::barrier rounds(kCallers + 1);
  std::vector<std::atomic<uint32_t>> seen(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      for (uint32_t round = 0; round < kRounds; ++round) {
        rounds.arrive_and_wait();  // a new time base is set
        seen[size_t(i)] = LogTimer();
        rounds.arrive_and_wait();
      }
    });
  }
  int wrong = 0;
  for (uint32_t round = 0; round < kRounds; ++round) {
    g_concurrentFakeNow = 1000 + 7 * round;
    LogSetClock(FakeClock);
    rounds.arrive_and_wait();
    rounds.arrive_and_wait();
    for (int i = 0; i < kCallers; ++i) wrong += seen[size_t(i)].load() != 0;
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(wrong, 0) << "first calls that did not count from the published start";
}

std::string LineOf(char letter) { return std::string(100, letter); }

// A fetch whose send blocks (the front end reads slowly) while the ring expires and new lines
// arrive: the fetch sends the lines it took, none of the new ones, and removes nothing.
TEST_F(LoggerMt, ASendBlockedPastTheExpirySendsOnlyTheLinesItTook) {
  g_concurrentFakeNow = 1000;
  LogSetClock(FakeClock);
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  const int smallBuffer = 4096;
  ASSERT_EQ(setsockopt(sockets[0], SOL_SOCKET, SO_SNDBUF, &smallBuffer, sizeof(smallBuffer)), 0);
  ASSERT_EQ(LogSendRing(sockets[0]), 0);  // arms the ring
  QuietOutput quiet;
  while (LogRing.Count() + 200 < kLogRingSize) LogPrint(3, LogTimer(), "TEST", "%s", LineOf('a').c_str());
  const uint64_t taken = LogRing.Count();

  std::atomic<pid_t> senderId{0};
  std::atomic<int> sent{-1};
  std::thread sender([&] {
    senderId = CurrentKernelThreadId();
    sent = LogSendRing(sockets[0]);
  });
  ASSERT_TRUE(Eventually([&] { return senderId.load() != 0; }));
  ASSERT_TRUE(WaitUntilAsleep({senderId.load()}));  // blocked in the send with most bytes still to go

  // The expiry empties and disarms the ring; another fetch arms it again and new lines fill it.
  g_concurrentFakeNow += 5001;
  int otherFetch[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, otherFetch), 0);
  EXPECT_EQ(LogSendRing(otherFetch[0]), 0);
  close(otherFetch[0]);
  close(otherFetch[1]);
  ASSERT_EQ(LogRing.Count(), 0u);
  while (LogRing.Count() + 200 < kLogRingSize) LogPrint(3, LogTimer(), "TEST", "%s", LineOf('b').c_str());
  const uint64_t newLines = LogRing.Count();

  std::string received;
  fcntl(sockets[1], F_SETFL, O_NONBLOCK);
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(sockets[1], chunk, sizeof(chunk));
    if (got > 0) {
      received.append(chunk, size_t(got));
    } else if (sent.load() != -1) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  sender.join();
  close(sockets[0]);
  close(sockets[1]);

  EXPECT_EQ(received.size(), taken);
  EXPECT_EQ(received.find(LineOf('b')), std::string::npos) << "a line logged after the fetch was sent";
  EXPECT_EQ(sent.load(), 0);
  EXPECT_EQ(LogRing.Count(), newLines) << "the new lines were removed as if sent";
}

}  // namespace
