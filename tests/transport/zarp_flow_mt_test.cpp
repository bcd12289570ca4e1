// One Zarp flow on loopback inside the private network: a fake machine around it and a decoder
// socket of the test's own on 127.0.0.1 that reads what the flow sends and answers by hand.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Eventually.h"
#include "common/PrivateNetwork.h"
#include "framework/system/SystemClock.h"
#include "transport/NetApplication.h"
#include "transport/TransportTestSupport.h"
#include "transport/ZarpFlow.h"
#include "transport/ZarpTestSockets.h"
#include "transport/ZarpWire.h"

namespace {

class ZarpFlowFakeMachine : public ZarpFlowHost {
 public:
  std::mutex& MachineMutex() override { return mutex_; }
  uint16_t TakeSequence() override {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint16_t s = sequence_;
    sequence_ = ZarpNextSequence(sequence_);
    return s;
  }
  int CopyMetaPacket(uint8_t* buffer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (buffer) std::memcpy(buffer, meta_.data(), meta_.size());
    return static_cast<int>(meta_.size());
  }
  void FlowWaiting() override { waiting_.fetch_add(1); }
  void AckRemove(uint16_t sequence) override { removed_.push_back(sequence); }
  void SetLatency(int ms) override { latency_.store(ms); }
  int TotalWindow() override { return 200; }
  int OtherLiveWindows(const MPUDP_flow*) override { return 0; }
  bool LastSlotSlowStart() override { return false; }
  int NextLocalPort() override { return 0; }
  void ThreadStarted(int) override {}
  bool OnAir() override { return NetApp().SendingEnabled(); }

  void SetMeta(std::vector<uint8_t> meta) {
    std::lock_guard<std::mutex> lock(mutex_);
    meta_ = std::move(meta);
  }
  void SetSequence(uint16_t s) {
    std::lock_guard<std::mutex> lock(mutex_);
    sequence_ = s;
  }
  std::vector<uint16_t> Removed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return removed_;
  }
  std::atomic<int> waiting_{0};
  std::atomic<int> latency_{0};

 private:
  std::mutex mutex_;
  uint16_t sequence_ = 0;
  std::vector<uint8_t> meta_;
  std::vector<uint16_t> removed_;  // under the mutex
};

class ZarpFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    NET_SetApplication(&application_);
    decoder_ = ZarpTestDatagramSocket("127.0.0.1", timeval{5, 0}, &decoderAddress_);
    ASSERT_GE(decoder_, 0);
    flow_.Bind(inet_addr("127.0.0.2"), "lo", "lo");
    flow_.SetDestination(decoderAddress_.sin_addr.s_addr, decoderAddress_.sin_port);
    flow_.SetTimeouts(500, 300);
    flow_.SetEchoSize(100);
    flow_.SetWindowBounds(5, 75);
  }
  void TearDown() override {
    flow_.Stop();
    if (decoder_ >= 0) close(decoder_);
    NET_SetApplication(nullptr);
    NET_SetClock(nullptr);
  }
  // The next datagram the decoder gets, and where it came from.
  std::vector<uint8_t> Receive(sockaddr_in* from = nullptr) {
    uint8_t buffer[4096];
    sockaddr_in source{};
    socklen_t length = sizeof source;
    const ssize_t n = recvfrom(decoder_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&source), &length);
    if (from) *from = source;
    return n < 0 ? std::vector<uint8_t>{} : std::vector<uint8_t>(buffer, buffer + n);
  }
  void Answer(int fd, const sockaddr_in& to, std::vector<uint8_t> datagram) {
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  // Starts the flow, answers its first echo and waits until it is READY; the flow's address.
  sockaddr_in StartReady() {
    machine_.SetMeta({0xFD, 1, 2});
    flow_.Start();
    sockaddr_in flowAddress{};
    const std::vector<uint8_t> echo = Receive(&flowAddress);
    EXPECT_EQ(echo.size(), 100u);
    if (echo.size() < 2) return flowAddress;
    Answer(decoder_, flowAddress, {echo[0], echo[1], 0, 0, 0, 0});
    EXPECT_TRUE(Eventually([&] { return flow_.State() == kZarpReady; }));
    return flowAddress;
  }

  // Sends one data packet with the given Zarp number at the clock's time and waits until the flow
  // is READY again.
  void CarryAt(uint16_t sequence, uint32_t ms) {
    clock_.ms.store(ms);
    uint8_t packet[30] = {};
    ZarpWriteLongHeader(packet, sequence, {});
    ASSERT_EQ(flow_.QueuePacket(packet, sizeof packet), 30);
    ASSERT_EQ(Receive().size(), 30u);
    ASSERT_TRUE(Eventually([&] { return flow_.State() == kZarpReady; }));
  }
  int InFlight() {
    std::lock_guard<std::mutex> lock(flow_.Mutex());
    return flow_.InFlight();
  }

  FakeApplication application_;
  FakeClock clock_;  // only where a test installs it
  ZarpFlowFakeMachine machine_;
  MPUDP_flow flow_{machine_};
  int decoder_ = -1;
  sockaddr_in decoderAddress_{};
};

TEST_F(ZarpFlowTest, ProbesOnlyWithAMetadataPacketAndGoesReadyOnTheFirstAnswer) {
  flow_.Bind(inet_addr("127.0.0.2"), "eth7_A", "lo");
  flow_.Start();
  Sleep(50);
  EXPECT_EQ(flow_.State(), kZarpEcho);
  EXPECT_EQ(flow_.PacketsSent(), 0);
  std::vector<uint8_t> meta(150, 0x5A);
  machine_.SetMeta(meta);
  sockaddr_in from{};
  std::vector<uint8_t> echo = Receive(&from);
  ASSERT_EQ(echo.size(), 13u + 150u);  // longer than the echo size: 13 + m
  EXPECT_EQ(from.sin_addr.s_addr, inet_addr("127.0.0.2"));
  EXPECT_EQ(echo[2], 1);
  EXPECT_EQ(echo[3], kZarpLongMarker);
  EXPECT_EQ(echo[4], 7);  // the flow id from the name
  EXPECT_EQ(std::vector<uint8_t>(echo.begin() + 5, echo.begin() + 13), std::vector<uint8_t>(8, 0));
  EXPECT_EQ(std::vector<uint8_t>(echo.begin() + 13, echo.end()), meta);
  // A shorter copy: the echo size wins, zero behind the copy.
  machine_.SetMeta(std::vector<uint8_t>(20, 0x33));
  Answer(decoder_, from, {echo[0], echo[1], 0, 0, 0, 0});
  ASSERT_TRUE(Eventually([&] { return flow_.State() == kZarpReady; }));
  EXPECT_EQ(machine_.Removed(), std::vector<uint16_t>{ZarpSequence(echo.data())});
}

TEST_F(ZarpFlowTest, CarriesADataPacketAndTakesItsAcknowledgementList) {
  const sockaddr_in flowAddress = StartReady();
  uint8_t packet[40] = {};
  ZarpWriteLongHeader(packet, 54999, {1, 2});
  packet[2] = 0;
  std::memset(packet + 13, 0xC3, 27);
  ASSERT_EQ(flow_.QueuePacket(packet, sizeof packet), 40);
  const std::vector<uint8_t> data = Receive();
  ASSERT_EQ(data.size(), 40u);
  EXPECT_EQ(data[2], 1);
  EXPECT_EQ(0, std::memcmp(data.data() + 3, packet + 3, 37));
  ASSERT_TRUE(Eventually([&] { return flow_.State() == kZarpReady; }));
  // The long form: 54999, then the list {54999, 17}; 17 was never in flight here.
  Answer(decoder_, flowAddress, {0xD7, 0xD6, 1, 0, 0, 0, 0, 0, 2, 0xD7, 0xD6, 17, 0});
  ASSERT_TRUE(Eventually([&] { return machine_.Removed().size() >= 4; }));
  EXPECT_EQ(machine_.Removed(), (std::vector<uint16_t>{machine_.Removed()[0], 54999, 17, 54999}));
  std::lock_guard<std::mutex> lock(flow_.Mutex());
  EXPECT_EQ(flow_.InFlight(), 0);
  EXPECT_EQ(flow_.PacketsSent(), 2);
  EXPECT_EQ(flow_.BytesSent(), 40u);
  EXPECT_GE(flow_.LastRtt(), 5u);
}

// What the flow sent a round trip or more before an acknowledged packet, and still has no answer
// for, was lost (or its answer was): it leaves the window at once instead of holding it for three
// acknowledgement time-outs. Newer ones, and ones within that round trip of it, stay in flight.
TEST_F(ZarpFlowTest, AnAcknowledgementForgetsWhatWasSentARoundTripBeforeIt) {
  NET_SetClock(&clock_);
  const sockaddr_in flowAddress = StartReady();
  CarryAt(10, 2000);
  CarryAt(11, 2080);
  CarryAt(12, 2100);
  CarryAt(13, 2110);
  ASSERT_EQ(InFlight(), 4);
  clock_.ms.store(2130);  // 12 answered after 30 ms: 10 went 100 ms before it, 11 only 20 ms
  Answer(decoder_, flowAddress, {12, 0, 1, 0, 0, 0});
  ASSERT_TRUE(Eventually([&] { return InFlight() == 2; })) << InFlight();
  {
    std::lock_guard<std::mutex> lock(flow_.Mutex());
    EXPECT_EQ(flow_.LastRtt(), 30u);
  }
  clock_.ms.store(2140);
  Answer(decoder_, flowAddress, {11, 0, 1, 0, 0, 0});
  Answer(decoder_, flowAddress, {10, 0, 1, 0, 0, 0});  // too late: no round-trip sample of 140 ms
  ASSERT_TRUE(Eventually([&] { return machine_.Removed().size() >= 4; }));
  EXPECT_EQ(InFlight(), 1);  // 13
  std::lock_guard<std::mutex> lock(flow_.Mutex());
  EXPECT_EQ(flow_.LastRtt(), 60u);  // 11's
  EXPECT_EQ(flow_.PeakRtt(), 60u);
}

// A packet taken for sending on the caller's thread goes out there, with no hand-off to "Zarp
// Rsnd": the flow is BUSY until it went, then READY, the number in flight. Such packets count as
// data for the send time-out; once they stop the flow probes again after it. A Stop waits for a
// taken packet to go first.
TEST_F(ZarpFlowTest, TakenPacketsGoOnTheCallersThreadAndCountAsData) {
  StartReady();
  flow_.SetTimeouts(300, 300);
  uint8_t packet[40] = {};
  for (uint16_t sequence = 100; sequence < 108; ++sequence) {
    ZarpWriteLongHeader(packet, sequence, {});
    ASSERT_EQ(flow_.TakePacket(packet, sizeof packet), 40);
    EXPECT_EQ(flow_.State(), kZarpBusy);
    EXPECT_EQ(flow_.TakePacket(packet, sizeof packet), 0);  // one at a time
    ASSERT_TRUE(flow_.SendTaken());
    EXPECT_EQ(flow_.State(), kZarpReady);
    const std::vector<uint8_t> data = Receive();
    ASSERT_EQ(data.size(), 40u);
    EXPECT_EQ(ZarpSequence(data.data()), sequence);
    EXPECT_EQ(data[2], 1);
    Sleep(100);  // 800 ms in all, with never 300 ms without data
  }
  {
    std::lock_guard<std::mutex> lock(flow_.Mutex());
    EXPECT_EQ(flow_.State(), kZarpReady);
    EXPECT_EQ(flow_.PacketsSent(), 9);  // the echo and eight
    EXPECT_EQ(flow_.BytesSent(), 8u * 40u);
    EXPECT_EQ(flow_.InFlight(), 5);  // the window of 5 forgets the oldest
  }
  ASSERT_TRUE(Eventually([&] { return flow_.State() == kZarpEcho; }));
  EXPECT_EQ(Receive().size(), 100u);  // an echo
  // Taken, then stopped: the Stop returns once the packet went (or failed).
  ZarpFlowFakeMachine other;
  MPUDP_flow flow(other);
  flow.Bind(inet_addr("127.0.0.3"), "lo", "lo");
  flow.SetDestination(decoderAddress_.sin_addr.s_addr, decoderAddress_.sin_port);
  flow.SetTimeouts(5000, 300);
  flow.SetEchoSize(100);
  other.SetMeta({0xFD});
  flow.Start();
  sockaddr_in from{};
  const std::vector<uint8_t> echo = Receive(&from);
  ASSERT_GE(echo.size(), 2u);
  Answer(decoder_, from, {echo[0], echo[1], 0, 0, 0, 0});
  ASSERT_TRUE(Eventually([&] { return flow.State() == kZarpReady; }));
  ZarpWriteLongHeader(packet, 200, {});
  ASSERT_EQ(flow.TakePacket(packet, sizeof packet), 40);
  std::atomic<bool> stopped{false};
  std::thread stopping([&] {
    flow.Stop();
    stopped.store(true);
  });
  Sleep(100);
  EXPECT_FALSE(stopped.load());
  flow.SendTaken();
  stopping.join();
  EXPECT_EQ(flow.TakePacket(packet, sizeof packet), 0);  // stopped: nothing more is taken
}

// Acknowledgements from another address and datagrams under 2 bytes change nothing; 4 bytes with
// byte 2 = 1 from the decoder send a READY flow back to probing.
TEST_F(ZarpFlowTest, OnlyTheDecoderAddressCountsAndAShortKindOneRequestsProbing) {
  const sockaddr_in flowAddress = StartReady();
  uint8_t packet[20] = {};
  ZarpWriteLongHeader(packet, 300, {});
  ASSERT_EQ(flow_.QueuePacket(packet, sizeof packet), 20);
  ASSERT_EQ(Receive().size(), 20u);
  const size_t before = machine_.Removed().size();
  sockaddr_in strangerAddress{};
  const int stranger = ZarpTestDatagramSocket("127.0.0.5", timeval{5, 0}, &strangerAddress);
  ASSERT_GE(stranger, 0);
  Answer(stranger, flowAddress, {0x2C, 0x01, 0, 0, 0, 0});
  Answer(stranger, flowAddress, {0x2C, 0x01, 1, 0});
  Answer(decoder_, flowAddress, {});
  Answer(decoder_, flowAddress, {0x2C});
  Answer(decoder_, flowAddress, {0x2C, 0x01});  // acknowledges 300: no kind byte, no re-probe
  close(stranger);
  Sleep(100);
  {
    std::lock_guard<std::mutex> lock(flow_.Mutex());
    EXPECT_EQ(flow_.State(), kZarpReady);
  }
  // The 2-byte datagram acknowledges 300 (byte 2 absent: no re-probe); the stranger's did not.
  EXPECT_EQ(machine_.Removed().size(), before + 1);
  Answer(decoder_, flowAddress, {0, 0, 1, 0});
  ASSERT_TRUE(Eventually([&] { return flow_.State() == kZarpEcho; }));
  const std::vector<uint8_t> echo = Receive();
  EXPECT_EQ(echo.size(), 100u);  // probing again
}

TEST_F(ZarpFlowTest, WithoutDataAReadyFlowProbesAgainAfterTheSendTimeout) {
  StartReady();
  flow_.SetTimeouts(50, 300);
  ASSERT_TRUE(Eventually([&] { return flow_.State() == kZarpEcho; }));
  EXPECT_EQ(Receive().size(), 100u);
}

TEST_F(ZarpFlowTest, NothingReachesTheWireWhileSendingIsOffButEchoesCount) {
  application_.sending.store(false);
  machine_.SetMeta({1, 2, 3});
  flow_.SetTimeouts(500, 20);
  flow_.Start();
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> lock(flow_.Mutex());
    return flow_.PacketsSent() >= 2;
  }));
  const timeval brief{0, 100000};
  setsockopt(decoder_, SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
  EXPECT_TRUE(Receive().empty());
  EXPECT_EQ(flow_.State(), kZarpEcho);
}

TEST_F(ZarpFlowTest, StopEndsBothThreadsPromptlyInAnyStateAndTwice) {
  machine_.SetMeta({1});
  for (int round = 0; round < 5; ++round) {
    flow_.Start();
    if (round % 2) Receive();
    const auto begin = std::chrono::steady_clock::now();
    flow_.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
  }
  flow_.Stop();
}

TEST_F(ZarpFlowTest, AnAddressNotOnThisMachineGivesADeadFlowWithoutThreads) {
  flow_.Bind(inet_addr("192.0.2.1"), "x0", "lo");
  flow_.Start();
  EXPECT_EQ(flow_.State(), kZarpDead);
  flow_.Stop();
}

// The socket is tied to the real device by name even when the flow's name carries a suffix.
TEST_F(ZarpFlowTest, TheSocketIsBoundToTheDeviceNotTheFlowName) {
  flow_.Bind(inet_addr("127.0.0.2"), "lo_C", "lo");
  machine_.SetMeta({1});
  flow_.Start();
  ASSERT_EQ(flow_.State(), kZarpEcho);
  const std::vector<ZarpBoundSocket> sockets = ZarpSocketsBoundTo(inet_addr("127.0.0.2"));
  ASSERT_EQ(sockets.size(), 1u);
  EXPECT_EQ(sockets[0].device, "lo");
}

TEST_F(ZarpFlowTest, StopAndRetargetSendsTheNextStartElsewhere) {
  StartReady();
  sockaddr_in otherAddress{};
  const int other = ZarpTestDatagramSocket("127.0.0.1", timeval{5, 0}, &otherAddress);
  ASSERT_GE(other, 0);
  flow_.StopAndRetarget(otherAddress.sin_addr.s_addr, otherAddress.sin_port);
  flow_.Start();
  uint8_t echo[256];
  EXPECT_EQ(recv(other, echo, sizeof echo, 0), 100);
  flow_.Destroy();
  flow_.Destroy();  // twice: nothing more
  close(other);
}

}  // namespace
