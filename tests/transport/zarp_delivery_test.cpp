// The Zarp machine end to end inside the private network: lo's aliases 127.0.0.2 and 127.0.0.3
// are two paths; a lossy relay on 127.0.0.4 tells them apart by sender and forwards to the
// receiver's Zarp decoder on 127.0.0.1, whose answers go back the same way. A 5 Mbit/s stream
// through MPUDP_MACHINE::Send must arrive whole, each transport packet once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LossyRelay.h"
#include "ZarpDecoder.h"
#include "common/ChildProcess.h"
#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "common/PrivateNetwork.h"
#include "common/ProgramPaths.h"
#include "common/ReceivedLine.h"
#include "transport/NetApplication.h"
#include "transport/NetLinkStats.h"
#include "transport/TransportPacket.h"
#include "transport/TransportTestSupport.h"
#include "transport/ZarpMachine.h"
#include "transport/ZarpTestSockets.h"
#include "transport/ZarpWire.h"

namespace {

constexpr uint16_t kDeliveryRelayPort = 4771;
constexpr int kDeliveryIpPacket = 1400;
constexpr int kDeliveryPacketBytes = 600;
constexpr double kDeliveryBytesPerSecond = 5e6 / 8;
constexpr uint16_t kDeliveryMetaNumber = 0xFFFF;  // the metadata packet's transport number

sockaddr_in DeliveryAddress(const char* text, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = inet_addr(text);
  address.sin_port = htons(port);
  return address;
}

// The receiver's Zarp decoder behind a socket of its own: answers every datagram to its sender
// and notes what a test checks: how often each transport packet was handed on, the queued time
// of each Zarp number in the long form, which numbers came in the short form, and echo lengths.
class DeliveryReceiver {
 public:
  DeliveryReceiver() {
    sockaddr_in local{};
    fd_ = ZarpTestDatagramSocket("127.0.0.1", timeval{0, 50000}, &local);
    port_ = ntohs(local.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~DeliveryReceiver() { Stop(); }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  uint16_t Port() const { return port_; }
  // Transport packets handed on, the metadata packet's number left out.
  int DataHandedOn() {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(handedOn.size() - handedOn.count(kDeliveryMetaNumber));
  }
  int LateLongForms() {
    std::lock_guard<std::mutex> lock(mutex);
    return lateLongForms;
  }

  std::atomic<bool> answering{true};
  // Answers only once this many packets came in the short form: one acknowledgement covers every
  // packet the decoder holds, so an answer to the first re-send would spare the others theirs.
  std::atomic<size_t> answerFromShortForms{0};
  std::mutex mutex;
  std::map<uint16_t, int> handedOn;               // transport sequence -> times handed on
  std::map<uint16_t, std::vector<uint8_t>> longTimes;  // Zarp number -> bytes 5..12 of data
  std::set<uint16_t> shortForms;                  // Zarp numbers seen in the short form
  // Long-form data queued 550 ms or more before it came: only a second re-send (after two
  // acknowledgement time-outs of 300 ms) is that late, and it carries the time of the first send.
  int lateLongForms = 0;
  int timeMismatches = 0;                         // a long form whose time differs from the first
  std::set<size_t> echoLengths;

 private:
  size_t ShortFormsSeen() {
    std::lock_guard<std::mutex> lock(mutex);
    return shortForms.size();
  }
  void Run() {
    uint8_t datagram[4096];
    while (!stop_.load()) {
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      const ssize_t n = recvfrom(fd_, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n <= 0) continue;
      const ZarpDecoder::Result result = decoder_.OnDatagram(datagram, static_cast<size_t>(n));
      // Noted before it is answered: once the sender's queue is empty, every packet is counted.
      Note(datagram, static_cast<size_t>(n), result);
      if (result.ackLength > 0 && answering.load() && ShortFormsSeen() >= answerFromShortForms.load()) {
        sendto(fd_, result.ack, result.ackLength, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
      }
    }
  }
  void Note(const uint8_t* datagram, size_t n, const ZarpDecoder::Result& result) {
    if (n < static_cast<size_t>(kZarpLongHeader)) return;
    const uint16_t number = ZarpSequence(datagram);
    std::lock_guard<std::mutex> lock(mutex);
    if (result.packet) ++handedOn[static_cast<uint16_t>(result.packet[0] | (result.packet[1] << 8))];
    if (datagram[3] == kZarpShortMarker) {
      shortForms.insert(number);
      return;
    }
    const std::vector<uint8_t> time(datagram + 5, datagram + 13);
    if (time == std::vector<uint8_t>(8, 0)) {  // echoes carry no time
      echoLengths.insert(n);
      return;
    }
    const auto known = longTimes.find(number);
    if (known == longTimes.end()) {
      longTimes.emplace(number, time);
    } else if (known->second != time) {
      ++timeMismatches;
    }
    uint32_t seconds = 0, microseconds = 0;
    std::memcpy(&seconds, datagram + 5, 4);
    std::memcpy(&microseconds, datagram + 9, 4);
    timeval now{};
    gettimeofday(&now, nullptr);
    const double age = (static_cast<uint32_t>(now.tv_sec) - seconds) + (now.tv_usec - double(microseconds)) / 1e6;
    if (age >= 0.55) ++lateLongForms;
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  ZarpDecoder decoder_;
  std::thread thread_;
};

// A derived machine whose pre-send hook can take packets as sent, and whose queued hook counts.
class HookedZarpMachine : public MPUDP_MACHINE {
 public:
  int ZarpMachineSlot3(const uint8_t*, int) override { return takeAsSent.load() ? 1 : 0; }
  int ZarpMachineSlot4(const uint8_t*, int) override { return queuedHooks.fetch_add(1); }
  std::atomic<bool> takeAsSent{false};
  std::atomic<int> queuedHooks{0};
};

class ZarpDeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    NET_SetApplication(&application_);
    machine_.SetTarget(inet_addr("127.0.0.4"), htons(kDeliveryRelayPort));
    machine_.SetSendTimeout(500);
    machine_.SetAckTimeout(300);
    machine_.SetPayloadSize(kDeliveryIpPacket, 28);
    machine_.IncludeInterfaces("lo");
  }
  void TearDown() override {
    machine_.Stop();
    relay_.Stop();
    receiver_.Stop();
    NET_SetApplication(nullptr);
  }
  RelayConfig Bench() const {
    RelayConfig config;
    config.listens.push_back(DeliveryAddress("127.0.0.4", kDeliveryRelayPort));
    config.target = DeliveryAddress("127.0.0.1", receiver_.Port());
    config.seed = 53;
    return config;
  }
  void StartBench(const RelayConfig& config) {
    std::string error;
    relayStart_ = std::chrono::steady_clock::now();
    ASSERT_TRUE(relay_.Start(config, &error)) << error;
    machine_.Start();
    std::vector<uint8_t> meta(metaBytes_, 0);
    meta[0] = meta[1] = 0xFF;
    meta[3] = 253;
    ASSERT_EQ(machine_.Send(meta.data(), metaBytes_), metaBytes_);
    ASSERT_TRUE(Eventually([&] { return machine_.CountActiveFlows() >= 2; }));
  }
  // Sends numbered transport packets through Send at 5 Mbit/s until the relay's clock reaches
  // untilMs; a refusal (all 200 held) is tried again a tick later, as the send thread does.
  void Stream(uint32_t untilMs) {
    if (sent_ == 0) streamBegin_ = std::chrono::steady_clock::now();
    const auto until = relayStart_ + std::chrono::milliseconds(untilMs);
    std::vector<uint8_t> packet(kDeliveryPacketBytes, 0x5A);
    while (std::chrono::steady_clock::now() < until) {
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - streamBegin_).count();
      while (sent_ < static_cast<int>(seconds * kDeliveryBytesPerSecond / kDeliveryPacketBytes)) {
        packet[0] = static_cast<uint8_t>(sent_);
        packet[1] = static_cast<uint8_t>(sent_ >> 8);
        packet[2] = 1;
        packet[3] = 2;
        const int result = machine_.Send(packet.data(), kDeliveryPacketBytes);
        if (result == -3) break;
        ASSERT_EQ(result, kDeliveryPacketBytes);
        ++sent_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Every packet sent was handed on exactly once.
  void ExpectWhole() {
    ASSERT_TRUE(Eventually([&] { return machine_.ZarpQueueEmpty() == 1; }, std::chrono::seconds(30)));
    machine_.Stop();
    std::lock_guard<std::mutex> lock(receiver_.mutex);
    int missing = 0, repeated = 0;
    for (int i = 0; i < sent_; ++i) {
      const auto found = receiver_.handedOn.find(static_cast<uint16_t>(i));
      if (found == receiver_.handedOn.end()) {
        ++missing;
      } else if (found->second != 1) {
        ++repeated;
      }
    }
    EXPECT_EQ(missing, 0) << "of " << sent_;
    EXPECT_EQ(repeated, 0);
  }
  uint32_t RelayMs() const {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - relayStart_).count());
  }
  RelayCounters PathCounters(const std::string& sender, const char* direction) {
    for (const RelayCounters& counters : relay_.Counters()) {
      if (counters.path.find(" " + sender + ":") != std::string::npos && std::string(counters.direction) == direction) {
        return counters;
      }
    }
    return {};
  }

  FakeApplication application_;
  DeliveryReceiver receiver_;
  LossyRelay relay_;
  HookedZarpMachine machine_;
  std::chrono::steady_clock::time_point relayStart_;
  std::chrono::steady_clock::time_point streamBegin_;
  int sent_ = 0;
  int metaBytes_ = 40;
};

// The wall clock moves only when a test moves it; reads of it are counted.
class PacingTestClock : public FakeClock {
 public:
  double WallSeconds() override {
    wallReads.fetch_add(1);
    return FakeClock::WallSeconds();
  }
  bool WaitForWallReads(uint64_t more) {
    const uint64_t until = wallReads.load() + more;
    return Eventually([&] { return wallReads.load() >= until; });
  }
  std::atomic<uint64_t> wallReads{0};
};

class ZarpSendThreadTest : public ZarpDeliveryTest {
 protected:
  void SetUp() override {
    ZarpDeliveryTest::SetUp();
    if (IsSkipped()) return;
    NET_SetClock(&clock_);
    machine_.SetCwnd(200, 75, 5);
  }
  void TearDown() override {
    machine_.Stop();
    NET_SetClock(nullptr);
    ZarpDeliveryTest::TearDown();
  }
  // Straight to the receiver, without the relay.
  void StartDirect() {
    machine_.SetTarget(inet_addr("127.0.0.1"), htons(receiver_.Port()));
    StartBench(Bench());
  }
  // Numbered packets whose send-layer time stamp is 1000 + their number.
  void Queue(int count, int bytes) {
    std::vector<uint8_t> packet(static_cast<size_t>(bytes), 0x33);
    for (int i = 0; i < count; ++i, ++sent_) {
      packet[0] = static_cast<uint8_t>(sent_);
      packet[1] = static_cast<uint8_t>(sent_ >> 8);
      packet[3] = 2;
      PutLe32(packet.data() + 4, 1000u + static_cast<uint32_t>(sent_));
      ASSERT_EQ(machine_.EnqueuePacket(packet.data(), bytes, 499), bytes);
    }
  }
  PacingTestClock clock_;
};

// With a maximum bitrate B the first 32000 bytes (datagrams with their 28 header bytes) go at
// once; then the level drains B × 128 bytes per second of the wall clock.
TEST_F(ZarpSendThreadTest, AMaximumBitratePacesAfterTheAllowance) {
  constexpr int kTransportBytes = 1000 - 28 - kZarpLongHeader;  // 1000 bytes a datagram
  metaBytes_ = kTransportBytes;
  machine_.SetTarget(inet_addr("127.0.0.1"), htons(receiver_.Port()));
  machine_.SetMaxBitrate(1000);  // 128000 bytes/s
  StartBench(Bench());
  Queue(99, kTransportBytes);
  // The metadata packet and 31 more fill the allowance; the 32nd goes and the thread waits.
  const auto expectWaitingAt = [&](int count) {
    ASSERT_TRUE(Eventually([&] { return receiver_.DataHandedOn() >= count; }));
    ASSERT_TRUE(clock_.WaitForWallReads(200));  // pacing, with the clock standing still
    EXPECT_EQ(receiver_.DataHandedOn(), count);
  };
  expectWaitingAt(32);
  clock_.wall.store(clock_.wall.load() + 0.25);  // 32000 bytes drained
  expectWaitingAt(64);
  clock_.wall.store(clock_.wall.load() + 0.125);  // 16000
  expectWaitingAt(80);
  clock_.wall.store(clock_.wall.load() + 1);  // room for the rest
  ASSERT_TRUE(Eventually([&] { return receiver_.DataHandedOn() == 99; }));
}

// While every READY flow's window is full the send thread waits for an acknowledgement instead
// of trying again at once: the clock (read once per attempt) is read at a modest pace.
TEST_F(ZarpSendThreadTest, FullWindowsAreWaitedOutWithoutSpinning) {
  StartDirect();
  ASSERT_TRUE(Eventually([&] { return machine_.ZarpQueueEmpty() == 1; }));  // the metadata packet answered
  receiver_.answering.store(false);
  Queue(100, 100);  // more than the two windows of 5 hold
  ASSERT_TRUE(Eventually([&] { return receiver_.DataHandedOn() == 10; }));
  const uint64_t before = clock_.reads.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // About 20 attempts, 200 passes of the re-sender and the flows' own reads; a spin makes
  // hundreds of thousands.
  EXPECT_LT(clock_.reads.load() - before, 3000u);
  EXPECT_EQ(receiver_.DataHandedOn(), 10);
  receiver_.answering.store(true);
  clock_.ms.store(clock_.ms.load() + 1000);  // the unanswered ten go again and are answered
  ASSERT_TRUE(Eventually([&] { return machine_.ZarpQueueEmpty() == 1; }));
  EXPECT_EQ(receiver_.DataHandedOn(), 100);
}

// Nothing is due before a sent packet's acknowledgement time-out: the re-sender sleeps until
// then (at most a time-out at a time) instead of looking every millisecond, and re-sends once the
// packets are due. The clock stands still: the machine's threads hardly read it meanwhile.
TEST_F(ZarpSendThreadTest, TheResenderSleepsUntilAPacketIsDue) {
  machine_.SetSendTimeout(60000);  // no probing meanwhile: its answers would acknowledge the three
  StartDirect();
  ASSERT_TRUE(Eventually([&] { return machine_.ZarpQueueEmpty() == 1; }));  // the metadata packet answered
  receiver_.answering.store(false);
  Queue(3, 100);
  ASSERT_TRUE(Eventually([&] { return receiver_.DataHandedOn() == 3; }));
  const uint64_t before = clock_.reads.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(clock_.reads.load() - before, 30u);  // a look every millisecond makes about 300
  {
    std::lock_guard<std::mutex> lock(receiver_.mutex);
    EXPECT_TRUE(receiver_.shortForms.empty());
  }
  receiver_.answerFromShortForms.store(3);  // every due packet is re-sent, not only the first
  receiver_.answering.store(true);
  clock_.ms.store(clock_.ms.load() + 300);
  ASSERT_TRUE(Eventually([&] { return machine_.ZarpQueueEmpty() == 1; }));
  std::lock_guard<std::mutex> lock(receiver_.mutex);
  EXPECT_EQ(receiver_.shortForms.size(), 3u);
}

// 5 % loss both ways on both paths, ±10 ms jitter and 1 % duplication.
TEST_F(ZarpDeliveryTest, LossJitterAndDuplicatesStillDeliverEveryPacketOnce) {
  machine_.SetCwnd(200, 75, 5);
  RelayConfig config = Bench();
  for (RelayPathSettings* direction : {&config.forward, &config.back}) {
    direction->model = LossModel::kBernoulli;
    direction->lossPercent = 5;
    direction->delayMs = 0;
    direction->jitterMs = 20;
    direction->duplicatePercent = 1;
  }
  StartBench(config);
  Stream(RelayMs() + 3000);
  // A packet sent a third time, the late long form checked below, comes about seven times in
  // three seconds at this loss; a run without one streams on a little, so that it is checked.
  for (int more = 0; more < 3 && receiver_.LateLongForms() == 0; ++more) Stream(RelayMs() + 2000);
  ExpectWhole();
  EXPECT_GT(sent_, 2500);  // about 5 Mbit/s for 3 s
  for (const char* path : {"127.0.0.2", "127.0.0.3"}) {
    const RelayCounters forward = PathCounters(path, "fwd");
    EXPECT_GT(forward.forwarded, 500u) << path;
    EXPECT_GT(forward.lost, 0u) << path;
    EXPECT_GT(forward.duplicated, 0u) << path;
    EXPECT_GT(PathCounters(path, "back").lost, 0u) << path;
  }
  std::lock_guard<std::mutex> lock(receiver_.mutex);
  // Re-sends alternate the forms, and the long form keeps the time the packet was queued.
  EXPECT_GT(receiver_.shortForms.size(), 20u);
  EXPECT_GT(receiver_.lateLongForms, 0) << receiver_.shortForms.size() << " short, sent " << sent_;
  EXPECT_EQ(receiver_.timeMismatches, 0);
  // Echoes are the datagram payload size long (the metadata copy is shorter).
  EXPECT_EQ(receiver_.echoLengths, std::set<size_t>{kDeliveryIpPacket - 28});
}

// The receiver program itself as the decoder behind the lossy relay: it acknowledges through
// the relay, and its stream misses no transport sequence number.
TEST_F(ZarpDeliveryTest, TheReceiverProgramMissesNoPacketUnderLoss) {
  constexpr uint16_t kReceiverPort = 4772;
  machine_.SetCwnd(200, 75, 5);
  RelayConfig config = Bench();
  config.target = DeliveryAddress("127.0.0.1", kReceiverPort);
  for (RelayPathSettings* direction : {&config.forward, &config.back}) {
    direction->model = LossModel::kBernoulli;
    direction->lossPercent = 5;
    direction->jitterMs = 20;
    direction->duplicatePercent = 1;
  }
  const ProgramWords receiver({ReceiverProgram(), "--zarp", "--port", std::to_string(kReceiverPort), "--hold-ms", "3000"});
  const ChildResult result = RunInChildMeanwhile(
      [&] { receiver.Exec(); },
      [&](pid_t child) {
        StartBench(config);  // the flows come up once the receiver answers their echoes
        if (!HasFatalFailure()) {
          Stream(RelayMs() + 1500);
          EXPECT_TRUE(Eventually([&] { return machine_.ZarpQueueEmpty() == 1; }, std::chrono::seconds(30)));
        }
        machine_.Stop();
        kill(child, SIGINT);
      });
  ReceivedLine line;
  ASSERT_TRUE(ParseReceivedLine(result.output, &line)) << result.output;
  EXPECT_EQ(line.lostPackets, 0u) << result.output;
  EXPECT_GT(sent_, 1000);
  EXPECT_GT(PathCounters("127.0.0.2", "fwd").lost + PathCounters("127.0.0.3", "fwd").lost, 20u);
}

// One path is cut for 2 s in both directions: its packets go again on the other, none is lost,
// and the path is READY and carrying again soon after it returns.
TEST_F(ZarpDeliveryTest, AnOutageOfOnePathLosesNothingAndThePathComesBack) {
  machine_.SetCwnd(60, 30, 5);  // one path alone cannot carry the stream
  constexpr uint32_t kOutageFromMs = 1000, kOutageMs = 2000;
  RelayConfig config = Bench();
  config.forward.delayMs = config.back.delayMs = 20;
  RelayPathRule cut;
  cut.bySender = true;
  cut.address = DeliveryAddress("127.0.0.3", 0);
  cut.forward = config.forward;
  cut.forward.outages.push_back({kOutageFromMs, kOutageMs});
  cut.back = cut.forward;
  config.rules.push_back(cut);
  StartBench(config);
  ASSERT_LT(RelayMs(), kOutageFromMs) << "the paths came up too late to stream into the outage";
  Stream(kOutageFromMs + kOutageMs);
  const uint64_t carriedBefore = PathCounters("127.0.0.3", "fwd").forwarded;
  const auto back = std::chrono::steady_clock::now();
  std::thread waiting([&] {
    // READY again within about a second, and carrying data again.
    EXPECT_TRUE(Eventually([&] { return machine_.CountActiveFlows() == 2; }, std::chrono::seconds(2)));
    EXPECT_LT(std::chrono::steady_clock::now() - back, std::chrono::milliseconds(1500));
  });
  Stream(kOutageFromMs + kOutageMs + 1500);
  waiting.join();
  EXPECT_GT(PathCounters("127.0.0.3", "fwd").outage, 0u);
  EXPECT_GT(PathCounters("127.0.0.3", "fwd").forwarded, carriedBefore + 100);
  ExpectWhole();
}

// The template, the metadata copy, the pre-send hook and the counters, with flow selection off
// so that what is queued stays queued; turned on again, everything goes.
TEST_F(ZarpSendThreadTest, TemplateHookAndCountersWhileFlowSelectionIsOff) {
  EXPECT_EQ(machine_.PeakRtt(), 300);  // no flows: the acknowledgement time-out
  StartDirect();
  ASSERT_TRUE(Eventually([&] { return machine_.ZarpQueueEmpty() == 1; }));  // the metadata packet went
  EXPECT_EQ(machine_.CountProbedFlows(), 2);
  EXPECT_GE(machine_.PeakRtt(), 5);
  EXPECT_LT(machine_.PeakRtt(), 300);
  EXPECT_GE(machine_.FlowWindow(0), 5);
  EXPECT_EQ(machine_.FlowWindow(31), 0);
  EXPECT_EQ(machine_.FlowSlowStart(0), 1);
  EXPECT_EQ(machine_.FlowSlowStart(31), 0);
  EXPECT_EQ(machine_.CountReserveFlows(), 0);
  machine_.DisableFlowSelection();

  std::vector<uint8_t> meta(60, 0x77);
  meta[0] = meta[1] = 0xFF;
  meta[3] = 253;
  PutLe32(meta.data() + 4, 990);
  std::vector<uint8_t> tooLong(MPUDP_MACHINE::kMetaCapacity - kZarpLongHeader + 1, 0);
  EXPECT_FALSE(machine_.SetTemplatePacket(tooLong.data(), static_cast<int>(tooLong.size())));
  ASSERT_TRUE(machine_.SetTemplatePacket(meta.data(), 60));
  const int hooksBefore = machine_.queuedHooks.load();
  EXPECT_EQ(machine_.EnqueueTemplatePacket(), 60);
  EXPECT_EQ(machine_.EnqueueTemplatePacket(), -3);  // only into empty queues
  EXPECT_EQ(machine_.queuedHooks.load(), hooksBefore + 1);
  std::vector<uint8_t> copy(MPUDP_MACHINE::kMetaCapacity, 0);
  ASSERT_EQ(machine_.GetMetaCopy(copy.data()), 60);
  EXPECT_EQ(std::vector<uint8_t>(copy.begin(), copy.begin() + 60), meta);
  EXPECT_EQ(machine_.GetMetaCopy(nullptr), 60);

  // The pre-send hook takes a packet as sent: its length back, nothing queued.
  std::vector<uint8_t> packet(50, 0);
  machine_.takeAsSent.store(true);
  EXPECT_EQ(machine_.SendThunk(packet.data(), 50), 50);
  EXPECT_EQ(machine_.NewQueuePayloadBytes(), 60);
  machine_.takeAsSent.store(false);
  Queue(3, 50);
  EXPECT_EQ(machine_.NewQueuePayloadBytes(), 60 + 150);
  EXPECT_EQ(machine_.ZarpQueuedBytes(), 60 + 150 + 4 * kZarpLongHeader);
  uint32_t oldest = 0, newest = 0;
  ASSERT_TRUE(machine_.QueuedTimeRange(&oldest, &newest));
  EXPECT_EQ(oldest, 990u);  // the metadata packet's stamp
  EXPECT_EQ(newest, 1002u);

  ASSERT_TRUE(clock_.WaitForPasses(100));
  EXPECT_EQ(receiver_.DataHandedOn(), 0);
  EXPECT_EQ(machine_.NewQueuePayloadBytes(), 60 + 150);
  machine_.EnableFlowSelection();
  ASSERT_TRUE(Eventually([&] { return machine_.ZarpQueueEmpty() == 1; }));
  EXPECT_EQ(receiver_.DataHandedOn(), 3);
  EXPECT_EQ(machine_.SentQueuePayloadBytes(), 0);
}

// Passes of the flow scan while on air, by the flow table's closing line.
int AntiJammingPasses(LogCapture& log) { return static_cast<int>(log.Starting("3 ZARP: Total CWN for ALL =").size()); }

// AntiJamming: eight flows per interface, each from the next port of the rotation and tied to
// the real device; once the oldest is older than 30 s (simulated) it is replaced on the next port,
// and the following pass, with no time gone by, kills nothing.
TEST_F(ZarpSendThreadTest, AntiJammingOpensEightFlowsPerInterfaceAndReplacesTheOldest) {
  LogCapture log;
  ClearLinkStats();
  machine_.SetAntiJamming(1);
  StartDirect();
  ASSERT_TRUE(Eventually([&] { return machine_.CountActiveFlows() == 16; }));
  std::vector<int> ports;
  for (const char* address : {"127.0.0.2", "127.0.0.3"}) {
    const std::vector<ZarpBoundSocket> sockets = ZarpSocketsBoundTo(inet_addr(address));
    ASSERT_EQ(sockets.size(), 8u) << address;
    for (const ZarpBoundSocket& socket : sockets) {
      EXPECT_EQ(socket.device, "lo");
      ports.push_back(socket.port);
    }
  }
  std::sort(ports.begin(), ports.end());
  ASSERT_EQ(std::adjacent_find(ports.begin(), ports.end()), ports.end());  // each its own port
  EXPECT_LE(ports.back() - ports.front(), 15) << "one run of the rotation";

  clock_.ms.store(clock_.ms.load() + 30001);
  ASSERT_TRUE(Eventually([&] { return log.Contains("KILLING FLOW ID-----------"); }));
  // The pass that killed reported all 16 first: the suffixed names, the address with its age tag.
  EXPECT_EQ(ActiveLinkCount(), 16);
  std::set<std::string> names;
  for (int index = 0; index < 16; ++index) names.insert(LinkStats(index).name);
  EXPECT_TRUE(names.count("lo_A") && names.count("lo_H"));
  EXPECT_EQ(names.size(), 8u);
  EXPECT_EQ(std::string(LinkStats(0).address).rfind("127.0.0.", 0), 0u);
  EXPECT_EQ(std::string(LinkStats(0).address).size(), std::string("127.0.0.2:  1").size()) << LinkStats(0).address;
  const int afterKill = AntiJammingPasses(log);
  ASSERT_TRUE(Eventually([&] { return AntiJammingPasses(log) >= afterKill + 2; }));
  EXPECT_EQ(static_cast<int>(log.Starting("4 ZARP: KILLING FLOW ID").size()), 1) << "at most one kill every 3 s";
  ASSERT_TRUE(Eventually([&] { return machine_.CountActiveFlows() == 16; }));
  std::vector<int> now;
  for (const char* address : {"127.0.0.2", "127.0.0.3"}) {
    for (const ZarpBoundSocket& socket : ZarpSocketsBoundTo(inet_addr(address))) now.push_back(socket.port);
  }
  std::sort(now.begin(), now.end());
  EXPECT_EQ(now.back(), ports.back() + 1) << "the replacement takes the next port";
  EXPECT_EQ(now.size(), 16u);
  machine_.Stop();
  ClearLinkStats();
}

}  // namespace
