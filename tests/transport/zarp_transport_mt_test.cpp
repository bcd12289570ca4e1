// The Zarp transport's threads against the layer's close: a send thread blocked in the machine
// waiting for room, and the queries another thread makes while the layer closes.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "TransportTestSupport.h"
#include "common/Eventually.h"
#include "common/PrivateNetwork.h"
#include "framework/xml/Profile.h"
#include "transport/ZarpTestDecoder.h"
#include "transport/ZarpTransport.h"

namespace {

class ZarpTransportThreads : public SendLayerTest {
 protected:
  void SetUp() override {
    SendLayerTest::SetUp();
    g_ProfSect.SetInt("UseMPUDP", 1);
    application_.bufferSeconds.store(3.0);
    application_.targetKbps.store(1000000);
    NET_SetClock(nullptr);  // the pacing bucket drains by the wall clock
  }
};

// Nobody answers on port 9: no flow comes up, the machine holds what it gets until its queue is
// full (the total window), and the send thread then keeps trying against it.
TEST_F(ZarpTransportThreads, CloseReturnsWhileTheSendThreadPressesAFullMachine) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  TransportTarget target{};
  snprintf(target.decoder1, sizeof target.decoder1, "127.0.0.1");
  target.port1 = 9;
  ASSERT_TRUE(NET_LayerOpen(&target));
  const std::string payload(200, 'z');
  for (int i = 0; i < 600; ++i) {
    ASSERT_EQ(SendPack(reinterpret_cast<const uint8_t*>(payload.data()), int(payload.size()), 0x50, uint32_t(i)), 1);
  }
  // Held: the total window of 200 in the machine, the rest in the layer's queue.
  ASSERT_TRUE(Eventually([] { return ZarpPendingBytes() >= 200 * 200 && PacketsInSendBuffer() > 0; }))
      << ZarpPendingBytes() << " " << PacketsInSendBuffer();
  std::atomic<bool> closing{true};
  std::thread reader([&] {
    char status[256];
    while (closing.load()) {
      ZarpIsIdle();
      ZarpPendingBytes();
      GetTransportStatus(status, sizeof status);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  NET_LayerClose();
  const auto took = std::chrono::steady_clock::now() - start;
  closing.store(false);
  reader.join();
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_EQ(ZarpIsIdle(), 1);
  EXPECT_EQ(ZarpPendingBytes(), 0);
}

// The close waits for what the decoder has not acknowledged: packets whose first copy was lost
// come again before the machine stops, although the close comes well before the time-out.
TEST_F(ZarpTransportThreads, CloseDeliversWhatTheFirstSendsLost) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  ZarpTestDecoder decoder;
  g_ProfSect.SetInt("ManualZarp", 1);
  g_ProfSect.SetInt("MPUDP_ACK_TO", 1000);
  TransportTarget target{};
  snprintf(target.decoder1, sizeof target.decoder1, "127.0.0.1");
  target.port1 = ntohs(decoder.Port());
  ASSERT_TRUE(NET_LayerOpen(&target));
  const std::string payload(200, 'z');
  const auto send = [&](uint32_t stamp) {
    return SendPack(reinterpret_cast<const uint8_t*>(payload.data()), int(payload.size()), 0x50, stamp);
  };
  ASSERT_EQ(send(0), 1);
  ASSERT_TRUE(Eventually([&] { return decoder.Received().size() == 1 && ZarpIsIdle() == 1; }));
  decoder.loseFirstCopyOfEvery.store(5);
  for (uint32_t stamp = 1; stamp <= 100; ++stamp) ASSERT_EQ(send(stamp), 1);
  ASSERT_TRUE(Eventually([] { return PacketsInSendBuffer() == 0; }));
  NET_LayerClose();
  EXPECT_GT(decoder.firstCopiesLost.load(), 0);
  EXPECT_EQ(decoder.Received().size(), 101u);
}

}  // namespace
