// The relay as a program: its sockets hold a second of the stream while it is kept from running
// (stopped by a signal, as a loaded machine may starve it), and what its socket lost all the same
// is counted in its RELAY line apart from the drops it chose.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LossyRelay.h"
#include "common/ChildProcess.h"
#include "common/Eventually.h"
#include "common/PrivateNetwork.h"
#include "common/ProgramPaths.h"

namespace {

constexpr int kRelayProgramListenPort = 5100;
constexpr int kRelayProgramTargetPort = 5101;
constexpr size_t kRelayProgramDatagram = 1392;  // the encoder's IP payload

struct RelayProgramLine {
  unsigned long long received = 0, forwarded = 0, dropped = 0, overflow = 0;
  bool read = false;
};

// The forward RELAY line of the program's output.
RelayProgramLine RelayProgramForwardLine(const std::string& output) {
  RelayProgramLine line;
  const size_t at = output.find("RELAY path=127.0.0.4:");
  if (at == std::string::npos) return line;
  const size_t fields = output.find(" dir=fwd received=", at);
  if (fields == std::string::npos) return line;
  unsigned long long duplicated = 0, lost = 0, outage = 0, rate = 0;
  line.read = sscanf(output.c_str() + fields,
                     " dir=fwd received=%llu forwarded=%llu duplicated=%llu dropped=%llu lost=%llu outage=%llu "
                     "rate=%llu overflow=%llu",
                     &line.received, &line.forwarded, &duplicated, &line.dropped, &lost, &outage, &rate,
                     &line.overflow) == 8;
  return line;
}

int RelayProgramSocket(const char* address, int port, int receiveBytes) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (receiveBytes > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBytes, sizeof(receiveBytes));
  timeval wait{0, 50000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(uint16_t(port));
  inet_pton(AF_INET, address, &local.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct RelayProgramRun {
  RelayProgramLine line;
  std::set<uint32_t> arrived;  // the numbers of the datagrams that reached the target
  std::string output;
};

// Starts the relay with the extra words, stops it, sends count datagrams of the encoder's size
// through it, lets it run again until it has read everything its socket queued, then sends one
// more (which brings the socket's drop count: sent into a queue still full, it would be lost
// itself, and the count with it), takes what reaches the target and ends the relay.
RelayProgramRun RelayProgramBurst(const std::vector<std::string>& extra, uint32_t count) {
  RelayProgramRun run;
  std::vector<std::string> words = {LossyrelayProgram(), "--listen", "127.0.0.4:" + std::to_string(kRelayProgramListenPort),
                                    "--target", "127.0.0.1:" + std::to_string(kRelayProgramTargetPort)};
  words.insert(words.end(), extra.begin(), extra.end());
  const ProgramWords program(words);
  const int target = RelayProgramSocket("127.0.0.1", kRelayProgramTargetPort, 64 << 20);
  const int sender = RelayProgramSocket("127.0.0.2", 0, 0);
  if (target < 0 || sender < 0) {
    run.output = "no sockets";
    return run;
  }
  sockaddr_in relay{};
  relay.sin_family = AF_INET;
  relay.sin_port = htons(kRelayProgramListenPort);
  inet_pton(AF_INET, "127.0.0.4", &relay.sin_addr);
  const ChildResult result = RunInChildMeanwhile([&] { program.Exec(); }, [&](pid_t child) {
    if (!Eventually([] { return UdpPortBound(kRelayProgramListenPort); })) return;
    kill(child, SIGSTOP);
    std::vector<uint8_t> datagram(kRelayProgramDatagram, 0x5A);
    const auto send = [&](uint32_t number) {
      memcpy(datagram.data(), &number, sizeof(number));
      sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&relay), sizeof(relay));
    };
    for (uint32_t i = 0; i < count; ++i) send(i);
    kill(child, SIGCONT);
    Eventually([] { return UdpPortDrained(kRelayProgramListenPort); });
    send(count);
    for (int quiet = 0; quiet < 10;) {
      uint32_t number = 0;
      if (recv(target, &number, sizeof(number), 0) == sizeof(number)) {
        run.arrived.insert(number);
        quiet = 0;
      } else {
        ++quiet;
      }
    }
    kill(child, SIGINT);
  });
  close(target);
  close(sender);
  run.output = result.output;
  run.line = RelayProgramForwardLine(result.output);
  return run;
}

TEST(LossyRelayProgram, ItsSocketsHoldASecondOfTheStreamAndWhatTheyLoseIsCountedApart) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  // A second of a 20 Mbit/s stream in the encoder's datagrams arrives while the relay is stopped.
  const uint32_t second = 20000 * 1000 / 8 / kRelayProgramDatagram;
  const RelayProgramRun held = RelayProgramBurst({}, second);
  ASSERT_TRUE(held.line.read) << held.output;
  EXPECT_EQ(held.line.received, second + 1) << held.output;
  EXPECT_EQ(held.line.forwarded, second + 1) << held.output;
  EXPECT_EQ(held.line.overflow, 0u) << held.output;
  EXPECT_EQ(held.arrived.size(), second + 1);

  // Sized for a 1 Mbit/s stream, the same burst overflows: every datagram sent is either read or
  // counted as lost by the socket, and none of those losses is a chosen drop.
  const RelayProgramRun small = RelayProgramBurst({"--stream-kbps", "1000"}, second);
  ASSERT_TRUE(small.line.read) << small.output;
  EXPECT_GT(small.line.overflow, 0u) << small.output;
  EXPECT_LT(small.line.received, second / 2) << small.output;
  EXPECT_EQ(small.line.received + small.line.overflow, second + 1) << small.output;
  EXPECT_EQ(small.line.dropped, 0u) << small.output;
  EXPECT_EQ(small.line.forwarded, small.line.received) << small.output;
  EXPECT_EQ(small.arrived.size(), small.line.received);
}

}  // namespace
