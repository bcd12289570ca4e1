/*
 * Drives the Dolby metadata servers and the probe sender over real loopback sockets. A test fills
 * the in-memory settings and the answer file, starts the servers through CCMUSender::Start or
 * DolbySetup, waits for their log line that the port is open, and only then connects, because a
 * connection made earlier would be refused. Results are judged by the bytes a client receives
 * before the connection closes and by the captured log. The last two tests receive the UDP probe
 * on a socket of their own. Ports 81 and 1205, the working directory, the mode and the metadata
 * record are shared by the whole process, so the fixture resets them around each test.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "capture/CaptureFront.h"
#include "capture/metadata/ColourManagement.h"
#include "capture/metadata/DolbyInfo.h"
#include "capture/metadata/DolbyTunnel.h"
#include "common/DolbyPackets.h"
#include "common/LogCapture.h"
#include "common/MemoryProfile.h"
#include "common/PrivateNetwork.h"
#include "common/TempDir.h"
#include "control/ControlServices.h"
#include "framework/xml/Profile.h"

// Declared outside the unnamed namespace because the definition lies in another translation unit;
// inside it the name would get internal linkage and not link.
ControlServices& ProgramControlServices();

namespace {

using DolbyClock = std::chrono::steady_clock;

// The text has to match the log line to the character, including the repeated "on port" and its
// double space: port 81 gives "... opened on port  on port 81".
std::string CmuOpenedLine(int port) {
  return "3 DLBY: CCMUSender - communication socket opened on port  on port " + std::to_string(port);
}

// Returns a connected descriptor that the caller must close, or -1. The mode and shut-down tests
// use the -1 as proof that nobody listens on the port any more.
int CmuConnect(int port) {
  const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(descriptor);
    return -1;
  }
  return descriptor;
}

// Everything the server sends until it closes (at most 5 s).
std::string CmuReadToClose(int descriptor) {
  std::string received;
  char buffer[4096];
  const auto end = DolbyClock::now() + std::chrono::seconds(5);
  while (DolbyClock::now() < end) {
    // Polling in 100 ms slices lets the loop look at the deadline even when the server sends
    // nothing and keeps the connection open.
    pollfd ready{descriptor, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    const ssize_t n = recv(descriptor, buffer, sizeof(buffer), 0);
    // A reset (negative result) ends the read just like an orderly close, and the bytes received
    // so far still count.
    if (n <= 0) return received;
    received.append(buffer, size_t(n));
  }
  // The marker keeps a server that never closes apart from one that closes without an answer, so
  // an expected empty answer also proves the close.
  return received + "<not closed>";
}

std::string CmuExchange(int port, const std::string& message) {
  const int descriptor = CmuConnect(port);
  if (descriptor < 0) return "<no connection>";
  // Without MSG_NOSIGNAL, a server that has already closed the connection could end the whole test
  // program with SIGPIPE.
  send(descriptor, message.data(), message.size(), MSG_NOSIGNAL);
  const std::string answer = CmuReadToClose(descriptor);
  close(descriptor);
  return answer;
}

// The servers' settings in memory, the answer file in a folder of the test's own (the working
// directory while a server loads it), and the record cleared.
class DolbyServers : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ProfSect.Attach(&store_, "KV_HD_ENCODER", nullptr);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    cwd_ = cwd;
    ASSERT_EQ(chdir(folder_.Path().c_str()), 0);
    DolbyInfoReset();
    // DolbyInfoReset leaves the host texts alone, so they need a call of their own or they would
    // carry over from the previous test.
    DolbyInfoSetHost("", "");
    DolbySetPrint(false);
  }
  void TearDown() override {
    CaptureFront().dolbyMode.store(0);
    // The servers stop before the working directory changes back and the settings are detached.
    // g_ProfSect was given a pointer to store_, which is destroyed with the fixture right after
    // this method.
    DolbyServersStop();
    EXPECT_EQ(chdir(cwd_.c_str()), 0);
    g_ProfSect.Attach(nullptr, nullptr, nullptr);
  }
  // The name must stay the one the server loads from the working directory. A failed ASSERT here
  // leaves only this helper: the test is marked failed but runs on.
  void WriteAnswer(const std::string& bytes) { ASSERT_TRUE(WriteWholeFile(folder_.File("GetProfileInfo"), bytes)); }

  MemoryProfile store_;
  TempDir folder_;
  std::string cwd_;
};

TEST_F(DolbyServers, ProfileRequestGetsTheFileUpToItsFirstZeroAndOthersOnlyALogLine) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  // The explicit length and the separately built zero put a real zero byte at offset 22; the
  // client must get just the 22 bytes before it.
  WriteAnswer(std::string("{\"profile\":\"P3 D65\"}\r\n", 22) + std::string(1, '\0') + "after the zero");
  // Declared before the servers, so it is destroyed after them and can record them from start to
  // end.
  LogCapture log;
  auto profile = CCMUSender::Start(kCmuProfilePort);
  auto messages = CCMUSender::Start(kCmuMessagePort);
  ASSERT_TRUE(profile && messages);
  ASSERT_TRUE(log.WaitFor(CmuOpenedLine(kCmuProfilePort)));
  ASSERT_TRUE(log.WaitFor(CmuOpenedLine(kCmuMessagePort)));

  EXPECT_EQ(CmuExchange(kCmuProfilePort, "GET /api/GetProfileInfo HTTP/1.1\r\n\r\n"), "{\"profile\":\"P3 D65\"}\r\n");
  // The size counts raw bytes, 36 here, while the text shows each control byte as a four-character
  // escape such as \x0D.
  EXPECT_TRUE(log.Contains("Dolby message(p:81 sz:36) GET /api/GetProfileInfo HTTP/1.1\\x0D\\x0A\\x0D\\x0A"));
  EXPECT_TRUE(log.Contains("answer: {\"profile\":\"P3 D65\"}\\x0D\\x0A"));
  // Port 1205 has no answer, even for the profile request; other requests get none on 81.
  EXPECT_EQ(CmuExchange(kCmuMessagePort, "GET /api/GetProfileInfo"), "");
  EXPECT_EQ(CmuExchange(kCmuProfilePort, "GET /api/Other"), "");
  EXPECT_EQ(CmuExchange(kCmuMessagePort, std::string("colour\x01\xff", 8)), "");
  EXPECT_TRUE(log.Contains("Dolby message(p:1205 sz:8) colour\\x01\\xFF"));
  // A message that ends in its own zero is logged without it.
  EXPECT_EQ(CmuExchange(kCmuMessagePort, std::string("zero\0", 5)), "");
  EXPECT_TRUE(log.Contains("Dolby message(p:1205 sz:4) zero"));
  // 2048 bytes are no message: no answer, no log line.
  const std::string tooLong = "GET /api/GetProfileInfo" + std::string(2048 - 23, 'x');
  log.Clear();
  EXPECT_EQ(CmuExchange(kCmuProfilePort, tooLong), "");
  EXPECT_EQ(CmuExchange(kCmuProfilePort, tooLong.substr(0, 2047)), "{\"profile\":\"P3 D65\"}\r\n");
  EXPECT_EQ(log.Starting("3 DLBY: Dolby message(p:81 sz:2047)").size(), 2u);
  EXPECT_TRUE(log.Starting("3 DLBY: Dolby message(p:81 sz:2048)").empty());
}

TEST_F(DolbyServers, WithoutTheFileThePortStaysSilent) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  LogCapture log;
  auto profile = CCMUSender::Start(kCmuProfilePort);
  ASSERT_TRUE(log.WaitFor(CmuOpenedLine(kCmuProfilePort)));
  EXPECT_EQ(CmuExchange(kCmuProfilePort, "GET /api/GetProfileInfo"), "");
}

TEST_F(DolbyServers, AHeldPortIsRetriedUntilItIsFree) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kCmuMessagePort);
  const int on = 1;  // connections of earlier tests may wait in TIME_WAIT on the port
  setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // On Linux, sockets that all set SO_REUSEADDR may share a port as long as none listens, so it is
  // listening that makes the port held.
  ASSERT_EQ(listen(holder, 1), 0);
  LogCapture log;
  auto server = CCMUSender::Start(kCmuMessagePort);
  const std::string refused = "5 DLBY: CCMUSender - Cannot open socket  on port 1205";
  ASSERT_TRUE(log.WaitFor(refused));
  // Timing starts once the refusal is logged and before the port is freed, so the bounds below
  // measure the pause before the next attempt, and the lower one rules out a busy loop.
  const auto first = DolbyClock::now();
  close(holder);
  ASSERT_TRUE(log.WaitFor(CmuOpenedLine(kCmuMessagePort)));
  const auto waited = DolbyClock::now() - first;
  EXPECT_GE(waited, std::chrono::milliseconds(1500));
  EXPECT_LE(waited, std::chrono::milliseconds(4000));
  EXPECT_EQ(log.Count(refused), 1);
  EXPECT_EQ(CmuExchange(kCmuMessagePort, "after the retry"), "");
}

// The chain's set-up starts both servers in mode 2 only, and removes them at once in another
// mode, also while one client never sends and another never reads a long answer.
TEST_F(DolbyServers, AModeChangeRemovesBothServersPromptlyWhateverTheClientsDo) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  WriteAnswer(std::string(63999, 'a') + "past the limit");
  store_.SetString("KV_HD_ENCODER", "DolbyPrint", "1");
  LogCapture log;
  DolbyInfo seen;
  // Non-zero values go in first so that the zeros read after DolbySetup show a reset took place.
  seen.version = 4;
  seen.pqHigh = 9;
  DolbyInfoSetDecoded(seen);
  DolbyInfoSetHost("10.0.0.1", "5000");
  CaptureFront().dolbyMode.store(2);
  ASSERT_EQ(DolbySetup(1), 0);
  EXPECT_TRUE(DolbyPrintEnabled());
  EXPECT_TRUE(log.Contains("DolbyInfoReset"));
  const DolbyInfo cleared = DolbyInfoNow();
  EXPECT_EQ(cleared.version, 0);
  EXPECT_EQ(cleared.pqHigh, 0);
  EXPECT_STREQ(cleared.hostAddress, "10.0.0.1");  // the host texts stay
  ASSERT_TRUE(log.WaitFor(CmuOpenedLine(kCmuProfilePort)));
  ASSERT_TRUE(log.WaitFor(CmuOpenedLine(kCmuMessagePort)));
  ASSERT_EQ(DolbySetup(1), 0);  // a second set-up in mode 2 keeps the running servers
  EXPECT_EQ(log.Starting("3 DLBY: CCMUSender::ThreadFunc() started").size(), 2u);

  // The whole answer, cut at 63999 bytes.
  EXPECT_EQ(CmuExchange(kCmuProfilePort, "GET /api/GetProfileInfo"), std::string(63999, 'a'));

  const int silent = CmuConnect(kCmuMessagePort);
  const int deaf = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 1024;
  // Set before connecting so that the small window holds from the handshake on; most of the 63999
  // bytes then stay waiting on the server's side.
  setsockopt(deaf, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kCmuProfilePort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(deaf, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_GE(silent, 0);
  const std::string request = "GET /api/GetProfileInfo";
  // The exchange above logged the same request line, so without clearing, the wait below would
  // succeed before the server had taken this client's request.
  log.Clear();
  send(deaf, request.data(), request.size(), MSG_NOSIGNAL);
  ASSERT_TRUE(log.WaitFor("3 DLBY: Dolby message(p:81 sz:23) GET /api/GetProfileInfo"));

  CaptureFront().dolbyMode.store(0);
  const auto asked = DolbyClock::now();
  ASSERT_EQ(DolbySetup(1), 0);
  EXPECT_LT(DolbyClock::now() - asked, std::chrono::milliseconds(1200));
  // Counted without waiting: both threads must have logged their end by the time DolbySetup
  // returns.
  EXPECT_EQ(log.Count("3 DLBY: CCMUSender::ThreadFunc END"), 2);
  EXPECT_EQ(CmuConnect(kCmuProfilePort), -1);
  EXPECT_EQ(CmuConnect(kCmuMessagePort), -1);
  close(silent);
  close(deaf);
}

// At program exit the capture shut-down removes the servers: both threads end before it returns.
TEST_F(DolbyServers, TheShutDownEndsBothServers) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  LogCapture log;
  CaptureFront().dolbyMode.store(2);
  ASSERT_EQ(DolbySetup(1), 0);
  ASSERT_TRUE(log.WaitFor(CmuOpenedLine(kCmuProfilePort)));
  ASSERT_TRUE(log.WaitFor(CmuOpenedLine(kCmuMessagePort)));
  const int client = CmuConnect(kCmuMessagePort);
  DolbyServersStop();
  EXPECT_EQ(log.Count("3 DLBY: CCMUSender::ThreadFunc END"), 2);
  EXPECT_EQ(CmuConnect(kCmuMessagePort), -1);
  close(client);
  DolbyServersStop();  // nothing left to stop
}

// Binding to port 0 lets the system choose a free port, which getsockname then reads back. Since
// the socket is bound before a probe is sent, the datagram queues until ReceiveProbe fetches it.
// The caller closes the descriptor.
int ProbeReceiverSocket(int* port) {
  const int descriptor = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return descriptor;
}

// The next datagram within a second ("" when none came).
std::string ReceiveProbe(int descriptor, int waitMs = 1000) {
  pollfd ready{descriptor, POLLIN, 0};
  if (poll(&ready, 1, waitMs) <= 0) return "";
  char buffer[1024];
  const ssize_t n = recv(descriptor, buffer, sizeof(buffer), 0);
  return n > 0 ? std::string(buffer, size_t(n)) : "";
}

// Reads four bytes with the lowest first: 51 00 B5 04 becomes 0x04B50051, which is 1205 << 16 |
// 81. The uint8_t cast stops a byte such as 0xD0 from being sign-extended over the higher bits.
// The probe must hold at least at + 4 bytes.
uint32_t ProbeWord(const std::string& probe, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | uint8_t(probe[at + size_t(i)]);
  return value;
}

TEST_F(DolbyServers, TheProbeCarriesTheUnitAndItsNameCutTo255Characters) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  int port = 0;
  const int receiver = ProbeReceiverSocket(&port);
  store_.SetString("KV_HD_ENCODER", "KelvarinDolbyID", "77");
  store_.SetString("KV_HD_ENCODER", "KelvarinDolbyName", std::string(300, 'n').c_str());
  ASSERT_EQ(DolbySendProbe("127.0.0.1", std::to_string(port).c_str()), 0);
  const std::string probe = ReceiveProbe(receiver);
  ASSERT_EQ(probe.size(), kDolbyProbeBytes);
  EXPECT_EQ(ProbeWord(probe, 0), 0xD01B4C01u);
  EXPECT_EQ(ProbeWord(probe, 4), 200000u);
  EXPECT_EQ(ProbeWord(probe, 8), 77u);
  EXPECT_EQ(ProbeWord(probe, 12), 1205u << 16 | 81u);
  // The name field is 256 bytes: 300 characters are cut to 255 plus a closing zero, and the 7 of
  // "Suite B" below are followed by 249 zeros.
  EXPECT_EQ(probe.substr(16), std::string(255, 'n') + std::string(1, '\0'));

  store_.SetString("KV_HD_ENCODER", "KelvarinDolbyName", "Suite B");
  ASSERT_EQ(DolbySendProbe("127.0.0.1", std::to_string(port).c_str()), 0);
  EXPECT_EQ(ReceiveProbe(receiver).substr(16), "Suite B" + std::string(249, '\0'));

  // 0 and 65536 lie just outside the valid ports 1 to 65535, "12a" has a trailing letter, and 256
  // does not fit an address byte.
  for (const auto& [host, text] : std::vector<std::pair<const char*, std::string>>{
           {"127.0.0.1", "0"}, {"127.0.0.1", "65536"}, {"127.0.0.1", "12a"}, {"127.0.0.256", "5000"}, {"", "5000"}}) {
    EXPECT_EQ(DolbySendProbe(host, text.c_str()), -1) << host << ":" << text;
  }
  close(receiver);
}

// A tunnelled version-4 packet naming a host sends the probe there, and the control socket reports
// its values; one naming port 0 is decoded without a probe.
TEST_F(DolbyServers, DecodedPacketsProbeTheirHostAndReachTheControlSocket) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  int port = 0;
  const int receiver = ProbeReceiverSocket(&port);
  DolbyTunnelSpec spec;
  spec.trimTargets = {1, 48};
  spec.port = uint16_t(port);
  spec.crush = 0.01f;
  spec.mid = 0.1f;
  spec.clip = 0.9f;
  const std::vector<uint8_t> packet = BuildDolbyTunnelPacket(spec);
  DolbyProcessMetadata(packet.data(), uint32_t(packet.size()));
  EXPECT_EQ(ReceiveProbe(receiver).size(), kDolbyProbeBytes);
  const DolbyProbeView view = ProgramControlServices().DolbyProbe();
  EXPECT_EQ(view.present, 4);
  EXPECT_EQ(view.size, 188);
  EXPECT_EQ(view.trims, 2);
  // The three levels equal the packet's fractions times 4095 with the remainder dropped: 0.01
  // gives 40.95 and so 40, 0.9 gives 3685.5 and so 3685, 0.1 gives 409.5 and so 409.
  EXPECT_EQ(view.pqMin, 40);
  EXPECT_EQ(view.pqMax, 3685);
  EXPECT_EQ(view.pqAverage, 409);
  EXPECT_STREQ(view.sourceAddress, "127.0.0.1");
  EXPECT_EQ(view.sourcePort, std::to_string(port));

  // One pass keeps the address and clears the port, the other keeps the port and clears the
  // address; either gap alone must hold the probe back.
  for (const bool noPort : {true, false}) {
    DolbyTunnelSpec unnamed = spec;
    if (noPort) {
      unnamed.port = 0;
    } else {
      memset(unnamed.address, 0, sizeof(unnamed.address));
    }
    const std::vector<uint8_t> other = BuildDolbyTunnelPacket(unnamed);
    DolbyProcessMetadata(other.data(), uint32_t(other.size()));
    // Silence is the expected result, so each pass waits out the full time; 200 ms keeps that
    // short.
    EXPECT_EQ(ReceiveProbe(receiver, 200), "");
    EXPECT_EQ(DolbyInfoNow().version, 4);
  }
  close(receiver);
}

}  // namespace
