// A decoder named by a host name longer than the 15 characters its address slot holds: the
// encoder refuses it, in its log and its status text, and sends nothing, neither to the host of
// that name nor to the host that the name cut to 15 characters resolves to. The names resolve
// through a hosts file bound over /etc/hosts in the encoder's private mount namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "EncoderProcess.h"
#include "common/ControlClient.h"
#include "common/Eventually.h"
#include "common/TempDir.h"

namespace {

// A UDP socket on the address's port 1770, the decoder port; -1 when it cannot bind.
int DecoderNameListener(const char* address) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(1770);
  inet_pton(AF_INET, address, &local.sin_addr);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// Datagrams waiting on the socket, taken.
int DecoderNameDatagrams(int fd) {
  int count = 0;
  char buffer[2048];
  while (recv(fd, buffer, sizeof(buffer), 0) >= 0) ++count;
  return count;
}

TEST(EncoderDecoderName, ANameLongerThanItsSlotIsRefusedAndNothingGoesToTheCutName) {
  const int port = FreeTcpPort();
  EncoderProcess encoder(std::string(kFileSourceSettings) + " PHPENCODER=\"" + std::to_string(port) + "\"");
  encoder.ShareTestNetwork();
  ASSERT_TRUE(WriteFileSourceClip(encoder));
  const std::string name = "decoder-long-name.test";  // 22 characters
  const std::string cut = name.substr(0, 15);
  const std::string hosts = encoder.Dir().File("hosts");
  ASSERT_TRUE(WriteWholeFile(hosts, "127.0.0.1 localhost\n127.0.0.7 " + name + "\n127.0.0.8 " + cut + "\n"));
  encoder.AddPrivateBind(hosts, "/etc/hosts");
  const int named = DecoderNameListener("127.0.0.7");
  const int cutNamed = DecoderNameListener("127.0.0.8");
  ASSERT_GE(named, 0);
  ASSERT_GE(cutNamed, 0);
  int toNamed = 0, toCut = 0;
  // Zarp resolves the decoder's name; the stream would go to the host it names.
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "0", "-zarp", "-dip", name});
  ASSERT_TRUE(encoder.WaitForOutput("socket prepared on port " + std::to_string(port), 20))
      << encoder.Output() << " status " << encoder.ExitStatus() << encoder.Log();
  const std::string refusal = "MAIN: DecoderIP \"" + name +
                              "\" has 22 characters, more than the 15 a decoder address may have: refused, not cut; "
                              "nothing is sent to it";
  // The first chain is refused, and the rebuild that retries it two seconds later too.
  const bool refusedTwice = encoder.WaitUntil(
      [&] {
        toNamed += DecoderNameDatagrams(named);
        toCut += DecoderNameDatagrams(cutNamed);
        return toNamed + toCut > 0 || Occurrences(encoder.Log(), refusal) >= 2;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(20));
  EXPECT_TRUE(refusedTwice) << encoder.Log();
  const std::string status = ControlResult(port, "get::encoder_status");
  EXPECT_NE(status.find("<BR>DecoderIP REFUSED: 22 characters, at most 15"), std::string::npos) << status;
  encoder.Signal(SIGINT);
  ASSERT_TRUE(encoder.WaitForExit());
  toNamed += DecoderNameDatagrams(named);
  toCut += DecoderNameDatagrams(cutNamed);
  EXPECT_EQ(toCut, 0) << "the stream went to the host of the cut name " << cut;
  EXPECT_EQ(toNamed, 0);
  EXPECT_TRUE(AppearInOrder(encoder.Log(), {refusal, "MAIN: 001, Cannot initialize TCP/IP socket",
                                            "RESTART-EVENT: Reason=\"Starting of Network fail\""}))
      << encoder.Log();
  close(named);
  close(cutNamed);
}

}  // namespace
