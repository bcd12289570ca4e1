// The Zarp machine on loopback inside the private network: lo's aliases 127.0.0.2 and 127.0.0.3
// carry one flow each; a decoder thread of the test's own on 127.0.0.1 acknowledges what it gets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "common/PrivateNetwork.h"
#include "transport/NetApplication.h"
#include "transport/NetLinkStats.h"
#include "transport/NetworkSettings.h"
#include "transport/TransportTestSupport.h"
#include "transport/ZarpMachine.h"
#include "transport/ZarpTestDecoder.h"
#include "transport/ZarpWire.h"

namespace {

class ZarpMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    NET_SetApplication(&application_);
    machine_.SetTarget(inet_addr("127.0.0.1"), decoder_.Port());
    machine_.SetSendTimeout(500);
    machine_.SetAckTimeout(100);
    machine_.SetPayloadSize(200, 28);
    machine_.SetCwnd(200, 75, 5);
    machine_.IncludeInterfaces("lo");
  }
  void TearDown() override {
    machine_.Stop();
    NET_SetApplication(nullptr);
  }
  // A packet whose first 4 bytes name it (and whose type byte is not the metadata type).
  static std::vector<uint8_t> Numbered(uint32_t id) {
    std::vector<uint8_t> packet(64, 0x44);
    std::memcpy(packet.data(), &id, 4);
    packet[3] = 1;
    return packet;
  }
  // Sends the packets numbered first to first + count - 1, trying each again while queueing
  // refuses it at the total window, as the send thread does a tick later.
  void SendNumbered(uint32_t count, uint32_t first = 0) {
    for (uint32_t id = first; id < first + count; ++id) {
      const std::vector<uint8_t> packet = Numbered(id);
      int result;
      while ((result = machine_.Send(packet.data(), static_cast<int>(packet.size()))) == -3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_EQ(result, 64);
    }
  }
  // Sends the packets numbered first to first + count - 1 (count under the total window of 200)
  // with the decoder's acknowledgements held until secondPathCarried holds. The machine gives
  // each packet to the path of least measured delay that has room (the first on a tie), so a
  // sender slower than the acknowledgements (a loaded machine) can leave the second path idle
  // for ever; held, the first path's window (75 at most) fills and the next packets must take
  // the second.
  void SendWithAcknowledgementsHeld(uint32_t count, uint32_t first, const std::function<bool()>& secondPathCarried) {
    decoder_.acknowledging.store(false);
    SendNumbered(count, first);
    const bool carried = Eventually(secondPathCarried);
    decoder_.acknowledging.store(true);
    ASSERT_TRUE(carried) << "the second path carried none of " << count << " packets";
  }
  void SendMeta() {
    std::vector<uint8_t> meta(40, 0);
    meta[3] = 253;
    ASSERT_EQ(machine_.Send(meta.data(), static_cast<int>(meta.size())), 40);
  }
  // Starts the machine and waits until both paths are READY with the metadata packet delivered.
  void StartWithBothPathsReady() {
    machine_.Start();
    SendMeta();
    ASSERT_TRUE(Eventually([&] { return machine_.CountActiveFlows() == 2 && machine_.ZarpQueueEmpty() == 1; }));
  }

  FakeApplication application_;
  ZarpTestDecoder decoder_;
  MPUDP_MACHINE machine_;
};

TEST_F(ZarpMachineTest, BothPathsGoReadyAndEveryPacketArrives) {
  ASSERT_NO_FATAL_FAILURE(StartWithBothPathsReady());
  const uint32_t second = inet_addr("127.0.0.3");
  ASSERT_NO_FATAL_FAILURE(SendWithAcknowledgementsHeld(150, 0, [&] { return decoder_.Senders().count(second) == 1; }));
  // Then as fast as the acknowledgements let the sender go.
  ASSERT_NO_FATAL_FAILURE(SendNumbered(600, 150));
  ASSERT_TRUE(Eventually([&] { return machine_.ZarpQueueEmpty() == 1; }));
  EXPECT_EQ(decoder_.Received().size(), 750u);
  EXPECT_EQ(decoder_.Senders(), (std::set<uint32_t>{inet_addr("127.0.0.2"), second}));
}

// Unacknowledged packets are re-sent until acknowledged; at 200 held the machine refuses.
TEST_F(ZarpMachineTest, WithoutAcknowledgementsItRefusesAt200AndResendsUntilAcknowledged) {
  machine_.Start();
  SendMeta();
  ASSERT_TRUE(Eventually([&] { return machine_.CountActiveFlows() == 2; }));
  // The metadata packet acknowledged first: held, it would take one of the 200 places.
  ASSERT_TRUE(Eventually([&] { return machine_.ZarpQueueEmpty() == 1; }));
  decoder_.acknowledging.store(false);
  int accepted = 0;
  for (uint32_t id = 0; id < 450; ++id) {
    const std::vector<uint8_t> packet = Numbered(id);
    const int result = machine_.Send(packet.data(), static_cast<int>(packet.size()));
    if (result == 64) ++accepted;
    if (result == -3) break;
  }
  EXPECT_GE(accepted, 200);
  EXPECT_LE(accepted, 400);
  EXPECT_EQ(machine_.ZarpQueueEmpty(), 0);
  decoder_.acknowledging.store(true);
  ASSERT_TRUE(Eventually([&] { return machine_.ZarpQueueEmpty() == 1; }));
  EXPECT_EQ(decoder_.Received().size(), static_cast<size_t>(accepted));
}

// On air the scan copies each flow into a link record, the rest cleared; off air it logs and
// copies nothing.
TEST_F(ZarpMachineTest, FlowTableGoesIntoTheLinkRecordsOnlyWhileOnAir) {
  LogCapture log;
  ClearLinkStats();
  application_.sending.store(false);
  machine_.Start();
  SendMeta();
  ASSERT_TRUE(Eventually([&] { return machine_.FirstScanDone() == 1; }));
  Eventually([&] { return log.Contains("----inited 127.0.0.2:lo"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // a second pass
  EXPECT_FALSE(log.Contains("flow #"));
  EXPECT_EQ(ActiveLinkCount(), 0);
  LinkStats(5).state.store(kLinkDead);
  application_.sending.store(true);
  // Records 0 and 1 on line, and the one set before cleared by the same pass.
  ASSERT_TRUE(Eventually([&] {
    return LinkStats(0).state.load() == kLinkOnline && LinkStats(1).state.load() == kLinkOnline &&
           LinkStats(5).state.load() == kLinkDisabled;
  }));
  EXPECT_EQ(ActiveLinkCount(), 2);
  EXPECT_EQ(LinkStats(0).cwndMin.load(), 5);
  EXPECT_EQ(LinkStats(0).cwndMax.load(), 75);
  EXPECT_GE(LinkStats(0).cwndCurrent.load(), 5);
  EXPECT_GE(LinkStats(0).packetsSent.load(), 1u);
  EXPECT_TRUE(log.Contains("Total CWN for ALL ="));
  machine_.Stop();  // the texts are read once the scan has ended
  EXPECT_EQ(std::string(LinkStats(0).address) + " " + LinkStats(1).address, "127.0.0.2 127.0.0.3");
  g_UseZarp.store(1);
  char text[256];
  FlowStatsText(LinkStats(0), text, sizeof text);
  g_UseZarp.store(0);
  EXPECT_NE(std::string(text).find("state=ONLINE;name=lo;addr=127.0.0.2;"), std::string::npos) << text;
  EXPECT_NE(std::string(text).find(";lost=0;rtt_curr="), std::string::npos) << text;
  ClearLinkStats();
}

// While one path loses everything, its packets go again on the other after the time-out.
TEST_F(ZarpMachineTest, PacketsOfAPathThatGoesDeafArriveByTheOther) {
  ASSERT_NO_FATAL_FAILURE(StartWithBothPathsReady());
  decoder_.deafTo.store(inet_addr("127.0.0.3"));
  ASSERT_NO_FATAL_FAILURE(SendWithAcknowledgementsHeld(150, 0, [&] { return decoder_.dataLost.load() > 0; }));
  ASSERT_NO_FATAL_FAILURE(SendNumbered(150, 150));
  ASSERT_TRUE(Eventually([&] { return machine_.ZarpQueueEmpty() == 1; }));
  EXPECT_EQ(decoder_.Received().size(), 300u);
  EXPECT_EQ(decoder_.Senders(), std::set<uint32_t>{inet_addr("127.0.0.2")});
  decoder_.deafTo.store(0);
  ASSERT_TRUE(Eventually([&] { return machine_.CountActiveFlows() == 2; }));
}

// A drain before the stop waits for what the decoder has not acknowledged: packets whose first
// copy was lost arrive by their re-send, where a stop at once would have freed them.
TEST_F(ZarpMachineTest, ADrainDeliversWhatTheFirstSendsLostBeforeTheStop) {
  ASSERT_NO_FATAL_FAILURE(StartWithBothPathsReady());
  decoder_.loseFirstCopyOfEvery.store(5);
  ASSERT_NO_FATAL_FAILURE(SendNumbered(100));
  // The limit only bounds a failure: the drain ends once the last re-send is acknowledged.
  EXPECT_EQ(machine_.Drain(60000), 0);
  machine_.Stop();
  EXPECT_EQ(decoder_.firstCopiesLost.load(), 20);
  EXPECT_EQ(decoder_.Received().size(), 100u);
}

// Without answers the drain ends at its limit and says what it leaves; off air (nothing reaches
// the wire) it does not wait at all.
TEST_F(ZarpMachineTest, ADrainEndsAtItsLimitWithoutAnswersAndAtOnceOffAir) {
  LogCapture log;
  ASSERT_NO_FATAL_FAILURE(StartWithBothPathsReady());
  decoder_.acknowledging.store(false);
  ASSERT_NO_FATAL_FAILURE(SendNumbered(10));
  EXPECT_EQ(machine_.Drain(300), 10);
  EXPECT_TRUE(log.Contains("ZARP: MPUDP_MACHINE::Drain: 10 packets not acknowledged after "));
  application_.sending.store(false);
  log.Clear();
  EXPECT_EQ(machine_.Drain(60000), 10);
  const std::vector<std::string> ended = log.Starting("4 ZARP: MPUDP_MACHINE::Drain: 10 packets not acknowledged after ");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_LT(std::stoi(ended[0].substr(ended[0].rfind("after ") + 6)), 30000) << ended[0];
}

// The send layer turns sending off before it closes, then hands over its last packets: once let
// out, the machine puts them on the wire all the same, and its drain, which states its bound,
// waits for their acknowledgements, re-sends included.
TEST_F(ZarpMachineTest, LetOutItDeliversWhatItIsGivenWithSendingOff) {
  LogCapture log;
  ASSERT_NO_FATAL_FAILURE(StartWithBothPathsReady());
  application_.sending.store(false);
  machine_.LetOut();
  decoder_.loseFirstCopyOfEvery.store(5);
  ASSERT_NO_FATAL_FAILURE(SendNumbered(100));
  EXPECT_EQ(machine_.Drain(60000), 0);
  machine_.Stop();
  EXPECT_EQ(decoder_.Received().size(), 100u);
  EXPECT_EQ(decoder_.firstCopiesLost.load(), 20);
  EXPECT_TRUE(log.Contains("packets held, waiting up to 60000 ms for their acknowledgements"));
}

TEST_F(ZarpMachineTest, StopsPromptlyInTrafficAndStartsAgain) {
  for (int round = 0; round < 3; ++round) {
    machine_.Start();
    SendMeta();
    for (uint32_t id = 0; id < 50; ++id) {
      const std::vector<uint8_t> packet = Numbered(id);
      machine_.EnqueuePacket(packet.data(), static_cast<int>(packet.size()), 499);
    }
    if (round > 0) Eventually([&] { return machine_.CountActiveFlows() > 0; });
    const auto begin = std::chrono::steady_clock::now();
    machine_.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
    EXPECT_EQ(machine_.ZarpQueueEmpty(), 1);
  }
}

// Fifty rounds of Start and Stop while another thread keeps sending (a metadata packet among
// every twenty): every Stop returns promptly, and no round leaves anything queued.
TEST_F(ZarpMachineTest, FiftyStartsAndStopsInTraffic) {
  std::atomic<bool> producing{true};
  std::thread producer([&] {
    for (uint32_t id = 0; producing.load(); ++id) {
      std::vector<uint8_t> packet = Numbered(id);
      if (id % 20 == 0) packet[3] = 253;
      if (machine_.Send(packet.data(), static_cast<int>(packet.size())) < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  for (int round = 0; round < 50; ++round) {
    machine_.Start();
    EXPECT_TRUE(Eventually([&] { return machine_.CountActiveFlows() > 0; })) << round;
    const auto begin = std::chrono::steady_clock::now();
    machine_.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2)) << round;
    EXPECT_EQ(machine_.ZarpQueueEmpty(), 1);
  }
  producing.store(false);
  producer.join();
  EXPECT_GT(decoder_.Received().size(), 50u);
}

}  // namespace
