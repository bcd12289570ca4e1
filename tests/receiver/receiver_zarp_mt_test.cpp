// The receiver program with --zarp: Zarp datagrams from a sender on lo's alias 127.0.0.2 are
// acknowledged to that sender at once, in the long form with the numbers acknowledged before.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/ChildProcess.h"
#include "common/PrivateNetwork.h"
#include "common/ProgramPaths.h"
#include "common/ReceivedLine.h"
#include "transport/ZarpWire.h"

namespace {

constexpr int kZarpReceiverPort = 1791;

std::vector<uint8_t> ZarpReceiverDatagram(uint16_t zarpNumber, bool shortForm) {
  std::vector<uint8_t> datagram(kZarpLongHeader + 8 + 16, 0);
  ZarpWriteLongHeader(datagram.data(), zarpNumber, {1, 2});
  datagram[kZarpLongHeader + 2] = 1;  // stream id
  datagram[kZarpLongHeader + 3] = 2;  // a packet type the stream passes over
  if (shortForm) datagram.resize(ZarpSwitchForm(datagram.data(), static_cast<int>(datagram.size()), 64, {}));
  return datagram;
}

TEST(ReceiverZarp, AcknowledgesEachDatagramToItsSender) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  std::vector<ZarpAck> acks;
  const ProgramWords receiver({ReceiverProgram(), "--zarp", "--port", std::to_string(kZarpReceiverPort)});
  const ChildResult result = RunInChildMeanwhile(
      [&] { receiver.Exec(); },
      [&](pid_t child) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = inet_addr("127.0.0.2");
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        const timeval wait{0, 100000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = inet_addr("127.0.0.1");
        to.sin_port = htons(kZarpReceiverPort);
        const auto send = [&](const std::vector<uint8_t>& datagram) {
          sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        };
        const auto receiveAck = [&] {
          uint8_t answer[256];
          const ssize_t n = recv(fd, answer, sizeof answer, 0);
          if (n > 0) acks.push_back(ReadZarpAck(answer, static_cast<size_t>(n)));
          return n > 0;
        };
        // Until the receiver listens, the first datagram goes unanswered; a slow receiver may
        // still answer a repeated 5 after 6 is sent, so answers are read until 6's comes.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
          send(ZarpReceiverDatagram(5, false));
        } while (!receiveAck() && std::chrono::steady_clock::now() < giveUp);
        send(ZarpReceiverDatagram(6, true));
        while (std::chrono::steady_clock::now() < giveUp) {
          if (receiveAck() && acks.back().first == 6) break;
        }
        close(fd);
        kill(child, SIGINT);
      });
  ReceivedLine line;
  EXPECT_TRUE(ParseReceivedLine(result.output, &line)) << result.output;
  ASSERT_GE(acks.size(), 2u);
  const ZarpAck& last = acks.back();
  EXPECT_EQ(last.first, 6);
  EXPECT_FALSE(last.reprobe);
  ASSERT_GE(last.furtherCount, 1);
  EXPECT_EQ(last.further[0], 5);
  EXPECT_EQ(acks[acks.size() - 2].first, 5);
}

}  // namespace
