#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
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

// A client that connects and says nothing; closes its socket when it goes.
class SilentClient {
 public:
  explicit SilentClient(int port) {
    descriptor_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    connected_ = descriptor_ >= 0 &&
                 connect(descriptor_, reinterpret_cast<const sockaddr*>(&server), sizeof(server)) == 0;
  }
  ~SilentClient() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  SilentClient(const SilentClient&) = delete;
  SilentClient& operator=(const SilentClient&) = delete;

  bool Connected() const { return connected_; }
  // True when the server closed the connection within the wait.
  bool ClosedWithin(milliseconds wait) const {
    pollfd readable{descriptor_, POLLIN, 0};
    if (poll(&readable, 1, int(wait.count())) <= 0) return false;
    char byte;
    return recv(descriptor_, &byte, 1, MSG_DONTWAIT) <= 0;
  }

 private:
  int descriptor_ = -1;
  bool connected_ = false;
};

// The module started, with silent clients connected to it in this order.
class PhpSenderWithSilentClients : public PhpSenderThread {
 protected:
  void StartWithSilentClients(int count) {
    Start();
    ASSERT_TRUE(log_.WaitFor("3 PHPP: socket prepared on port " + std::to_string(port_)));
    for (int i = 0; i < count; ++i) {
      silent_.push_back(std::make_unique<SilentClient>(port_));
      ASSERT_TRUE(silent_.back()->Connected());
    }
    std::this_thread::sleep_for(milliseconds(100));  // the server takes them in meanwhile
  }

  LogCapture log_;
  std::vector<std::unique_ptr<SilentClient>> silent_;
};

TEST_F(PhpSenderWithSilentClients, SilentClientsHoldNobodyElse) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  StartWithSilentClients(10);
  for (int round = 0; round < 3; ++round) {
    const auto asked = Clock::now();
    const ControlReply reply = AskControl(port_, "get::port", "127.0.0.1", std::chrono::seconds(10));
    EXPECT_EQ(reply.answer, "result=1770");
    EXPECT_LT(Clock::now() - asked, milliseconds(1000)) << "round " << round;
  }
  // Every silent one is still waiting: none was closed to make room.
  for (const auto& client : silent_) EXPECT_FALSE(client->ClosedWithin(milliseconds(0)));
  EXPECT_FALSE(log_.Contains("control connections wait for a request"));
  // Each is closed at the end of its own time-out, unanswered.
  for (const auto& client : silent_) EXPECT_TRUE(client->ClosedWithin(milliseconds(5000)));
}

TEST_F(PhpSenderWithSilentClients, PastSixteenWaitingConnectionsTheOldestIsClosed) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  StartWithSilentClients(16);
  EXPECT_FALSE(silent_.front()->ClosedWithin(milliseconds(0)));
  // The 17th: the first silent one makes room for it.
  EXPECT_EQ(AskControl(port_, "get::port", "127.0.0.1", std::chrono::seconds(2)).answer, "result=1770");
  EXPECT_TRUE(silent_[0]->ClosedWithin(milliseconds(500)));
  for (size_t i = 1; i < silent_.size(); ++i) EXPECT_FALSE(silent_[i]->ClosedWithin(milliseconds(0))) << i;
  EXPECT_EQ(log_.Count("4 PHPP: 16 control connections wait for a request: the oldest is closed"), 1);
}

TEST_F(PhpSenderWithSilentClients, AStopWithWaitingConnectionsClosesThemAndEndsAtOnce) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  StartWithSilentClients(10);
  EXPECT_LT(Stop(), milliseconds(1000));
  EXPECT_EQ(log_.Count("3 PHPP: CPHPSender::ThreadFunc END"), 1);
  for (const auto& client : silent_) EXPECT_TRUE(client->ClosedWithin(milliseconds(0)));
  sender_.reset();
}

}  // namespace
