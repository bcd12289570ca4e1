// Panel commands flip the stuffing, Zarp, metadata, sync-loss and codec switches while a producer
// queues coded packets and reads the codec settings as the encoder does, and the send thread
// paces and stuffs: every switch is a word the readers may read at any moment.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "TransportTestSupport.h"
#include "capture/CaptureChainSettings.h"
#include "capture/CaptureFront.h"
#include "control/AppState.h"
#include "control/CommandDispatcher.h"
#include "framework/xml/Profile.h"
#include "transport/NetworkSettings.h"
#include "transport/SendLayer.h"

namespace {

// Commands without a pause: switches only, some with a network-menu schedule or a restart request.
constexpr int kSwitchCommands[] = {40049, 40078, 6205, 6206, 40048, 40005, 40006, 40059, 40066};
constexpr int kCommandRounds = 60;  // even: every switch toggled back ends where it began

class CommandSwitchesMt : public SendLayerTest {
 protected:
  void SetUp() override {
    SendLayerTest::SetUp();
    NET_SetClock(nullptr);
    g_EnableSmartStuffing.store(0);
    g_TransmitMetadata.store(1);
    CaptureFront().restartOnSyncLoss.store(0);
  }
  void TearDown() override {
    g_EnableStuffing.store(0);
    Need_Restart_Fast.store(0);
    ScheduledNetworkMenu.store(0);
    CaptureFront().restartOnSyncLoss.store(1);
    SendLayerTest::TearDown();
  }
};

TEST_F(CommandSwitchesMt, SwitchesFlipWhileTheEncoderQueuesAndTheSendThreadPaces) {
  Open();
  std::atomic<bool> done{false};
  std::atomic<uint32_t> queued{0};
  std::thread encoder([&] {
    const std::vector<uint8_t> payload(200, 0x5A);
    uint32_t stamp = 0;
    int seen = 0;
    while (!done.load()) {
      const CodecSettings& codec = ChainCodecSettings();
      seen += codec.enableMinMaxF + codec.enableSoftF + codec.recycleIntraBlock;
      seen += CaptureFront().restartOnSyncLoss.load() + g_TransmitMetadata.load();
      if (SendPack(payload.data(), int(payload.size()), 0x50, ++stamp) == 1) ++queued;
      std::this_thread::yield();
    }
    EXPECT_GE(seen, 0);
  });
  std::thread panel([] {
    for (int round = 0; round < kCommandRounds; ++round) {
      for (int command : kSwitchCommands) PerformCommand(command);
    }
  });
  panel.join();
  ASSERT_TRUE(transport_.WaitForCount(20));
  done = true;
  encoder.join();

  EXPECT_GT(queued.load(), 0u);
  EXPECT_EQ(g_EnableStuffing.load(), 0);
  EXPECT_EQ(g_ProfSect.GetInt("EnableStuffing", -1), 0);
  EXPECT_EQ(g_TransmitMetadata.load(), 1);
  EXPECT_EQ(g_ProfSect.GetInt("TransmitMetadata", -1), 1);
  // 60 presses of the three-step cycle from 0 end at 0.
  EXPECT_EQ(CaptureFront().restartOnSyncLoss.load(), 0);
}

}  // namespace
