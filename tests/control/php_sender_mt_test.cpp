#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ControlSocketTestSupport.h"
#include "common/ControlClient.h"
#include "common/LogCapture.h"
#include "common/PrivateNetwork.h"
#include "control/PhpSender.h"
#include "framework/Modules.h"
#include "framework/xml/Profile.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class PhpSenderThread : public ControlSocketTest {
 protected:
  void SetUp() override {
    ControlSocketTest::SetUp();
    port_ = FreeTcpPort();
    g_ProfSect.SetInt("PHPENCODER", port_);
    g_ProfSect.SetInt("RemoteModePHP", 0);
  }
  void Start() {
    ASSERT_EQ(sender_->ModuleCreate(&g_ProfSect, nullptr), 0);
    ASSERT_EQ(sender_->ModuleStart(), 0);
    ASSERT_TRUE(sender_->ThreadStarted());
  }
  // Stop event and stop wait, as the module walk makes them; how long they took.
  milliseconds Stop() {
    const auto asked = Clock::now();
    sender_->ModuleStopEvent();
    sender_->ModuleStopWait();
    return std::chrono::duration_cast<milliseconds>(Clock::now() - asked);
  }

  int port_ = 0;
  Modules::ModuleRegistry registry_;
  std::unique_ptr<CPHPSender> sender_ = std::make_unique<CPHPSender>(&registry_, &services_);
};

TEST_F(PhpSenderThread, ServesOneClientAfterAnotherAndStopsWhileTheyKeepComing) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  LogCapture log;
  Start();
  ASSERT_TRUE(log.WaitFor("3 PHPP: socket prepared on port " + std::to_string(port_)));
  std::atomic<bool> stopClients{false};
  std::atomic<int> answered{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (const char* from : {"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.2"}) {
    clients.emplace_back([&, from] {
      const bool refused = std::string(from) != "127.0.0.1";
      while (!stopClients.load()) {
        const ControlReply reply = AskControl(port_, "get::port", from, std::chrono::seconds(5));
        if (reply.answer == "result=1770" && !refused) {
          answered.fetch_add(1);
        } else if (!reply.answer.empty()) {
          wrong.fetch_add(1);
        }
      }
    });
  }
  while (answered.load() < 20) std::this_thread::sleep_for(milliseconds(1));
  const milliseconds stopTime = Stop();
  stopClients.store(true);
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LT(stopTime, milliseconds(1000));
  EXPECT_EQ(log.Count("3 PHPP: CPHPSender::ThreadFunc END"), 1);
  EXPECT_FALSE(AskControl(port_, "get::port").connected);
  sender_.reset();  // destroying a stopped module touches no thread
}

TEST_F(PhpSenderThread, AnIdleThreadEndsAtTheStopWithoutWaitingForTheAcceptTimeOut) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  LogCapture log;
  Start();
  ASSERT_TRUE(log.WaitFor("3 PHPP: socket prepared on port " + std::to_string(port_)));
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_LT(Stop(), milliseconds(250));
  EXPECT_FALSE(sender_->ThreadStarted());
}

TEST_F(PhpSenderThread, ABusyPortIsRetriedUntilTheStopWhichEndsTheRetryPause) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  const int holder = HoldTcpPort(port_);
  ASSERT_GE(holder, 0);
  LogCapture log;
  Start();
  const std::string busy =
      "5 PHPP: bind to port " + std::to_string(port_) + " failed (Address already in use), retry...";
  ASSERT_TRUE(log.WaitFor(busy));
  EXPECT_LT(Stop(), milliseconds(250));  // the pause between two tries is 1000 ms
  EXPECT_FALSE(log.Contains("socket prepared"));
  close(holder);
}

TEST_F(PhpSenderThread, DestroyingARunningModuleStopsItsThreadFirst) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  LogCapture log;
  Start();
  ASSERT_TRUE(log.WaitFor("3 PHPP: socket prepared on port " + std::to_string(port_)));
  EXPECT_EQ(ControlResult(port_, "get::port"), "1770");
  sender_.reset();
  EXPECT_EQ(log.Count("3 PHPP: CPHPSender::ThreadFunc END"), 1);
}

}  // namespace
