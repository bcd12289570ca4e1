// The bandwidth client in real time on the private network's loopback: a measurement against the
// far-end server, and a measurement that another thread stops.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "BwServer.h"
#include "common/Eventually.h"
#include "common/MemoryProfile.h"
#include "common/PrivateNetwork.h"
#include "transport/BandwidthClient.h"
#include "transport/BandwidthWatcher.h"

namespace {

class BandwidthMeasureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ProfSect.Attach(&store_, "KV_HD_ENCODER", nullptr);
    g_ProfSect.SetInt("ABN_TIME", 60);
    BwctClearTimeUp();
  }
  void TearDown() override { g_ProfSect.Attach(nullptr, nullptr, nullptr); }
  MemoryProfile store_;
};

TEST_F(BandwidthMeasureTest, MeasuresTheCappedRateAgainstTheServer) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  BwServer server(BwServerOptions{});
  ASSERT_TRUE(server.Start());
  BwctClient client;
  BwctEventCreate(&client);
  const int kbps = BwctMeasure("127.0.0.1", 2000, 2, 1024, 1000, 1.0, 0, &client);
  // The probes go out at the cap; on an idle machine the server rates them within a few per cent
  // of it. A loaded one delays the sender's thread, and the rounds measure what it managed
  // (three quarters of the cap and less were seen), so only the bounds that a unit error or a
  // missing cap would cross are checked.
  EXPECT_GE(kbps, 1000);
  EXPECT_LE(kbps, 2200);
  EXPECT_GE(server.Requests(), 2u);
  EXPECT_EQ(BwctState().estimate.load(), kbps);
  // The measuring thread lets go of the shared state once it is done.
  EXPECT_TRUE(Eventually([&] { return client.state.use_count() == 1; }));
}

TEST_F(BandwidthMeasureTest, StopEndsTheWaitAndTheMeasuringThread) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  BwServerOptions silent;
  silent.silent = true;
  BwServer server(silent);
  ASSERT_TRUE(server.Start());
  BwctClient client;
  BwctEventCreate(&client);
  auto measured = std::async(std::launch::async, [&] { return BwctMeasure("127.0.0.1", 2000, 1024, 500, 0, &client); });
  ASSERT_TRUE(Eventually([&] { return server.Requests() >= 1; }));  // into the silent query
  BwctStop(&client);
  ASSERT_EQ(measured.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(measured.get(), -1);
  EXPECT_TRUE(Eventually([&] { return client.state.use_count() == 1; }));
  EXPECT_EQ(client.state->cancel.load(), 1);
}

TEST_F(BandwidthMeasureTest, TheWatcherSeesTheServerAndStopsWhenDestroyed) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  BwServerOptions fixed;
  fixed.fixedKbps = 10;
  BwServer server(fixed);
  ASSERT_TRUE(server.Start());
  auto watcher = std::make_unique<BwctWatcher>(BwctResolveHost("127.0.0.1"));
  ASSERT_TRUE(watcher->Start());
  EXPECT_FALSE(watcher->Reachable());
  watcher->Enable();
  EXPECT_TRUE(Eventually([&] { return watcher->Reachable(); }));
  // The first answer may come before the server has read the other requests.
  EXPECT_TRUE(Eventually([&] { return server.Requests() >= static_cast<uint32_t>(BwctWatcher::kRequests); }));
  watcher.reset();  // joins the thread in the middle of its 5 s pass
}

}  // namespace
