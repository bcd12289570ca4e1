#include <future>
#include <string>
#include <thread>

#include "ChainFake.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "control/AppState.h"
#include "control/RestartProtocol.h"
#include "control/StreamControl.h"
#include "framework/xml/Profile.h"

namespace {

class RestartProtocolConcurrencyTest : public ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    g_ProfSect.SetString("DecoderIP", "127.0.0.1");
  }
};

// The second caller arrives while the first rebuild waits for the send thread, outside MainLock,
// and is turned away at once.
TEST_F(RestartProtocolConcurrencyTest, ACallFromAnotherThreadDuringARebuildIsRefused) {
  std::promise<void> inside;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  chain_.onCall = [&inside, released](const std::string& call) {
    if (call == "NetLayerClose [-]") {
      inside.set_value();
      released.wait();
    }
  };
  LogCapture log;
  std::future<int> first = std::async(std::launch::async, [] { return IntRestartVideoEncoder(2); });
  inside.get_future().wait();
  int second = -1;
  std::thread other([&second] { second = IntRestartVideoEncoder(2); });
  other.join();
  release.set_value();
  EXPECT_EQ(first.get(), 1);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(log.Count("4 MAIN: ------------------ Already restarting! ------------------ Net=2"), 1);
  EXPECT_EQ(chain_.CallsStarting("ReopenSettings").size(), 1u);
  EXPECT_EQ(Restarting.load(), 0);
}

// A request raised by another thread while the chain is being built is acted on afterwards:
// exactly one more rebuild.
TEST_F(RestartProtocolConcurrencyTest, ARequestFromAnotherThreadDuringTheStartPhaseIsKept) {
  chain_.onCall = [](const std::string& call) {
    if (call == "CaptureOpen [L]") std::thread([] { RaiseRestartEvent("from elsewhere", 1); }).join();
  };
  EXPECT_EQ(IntRestartVideoEncoder(2), 1);
  EXPECT_EQ(Need_Restart_Fast.load(), 1);
  chain_.onCall = nullptr;
  EXPECT_EQ(IntRestartVideoEncoder(2), 1);
  EXPECT_EQ(Need_Restart_Fast.load(), 0);
}

// A record command from another thread waits for the start phase, so the rebuild never hands the
// send layer a file that is being closed.
TEST_F(RestartProtocolConcurrencyTest, ARecordStopFromAnotherThreadWaitsForTheStartPhase) {
  TempDir dir;
  chain_.recordFolder = dir.File("records");
  ASSERT_EQ(StartRecordToFile("one.zeml", 1), 1);
  std::thread stopper;
  chain_.onCall = [&stopper](const std::string& call) {
    if (call == "CaptureOpen [L]") stopper = std::thread([] { StopRecordToFile(); });
  };
  EXPECT_EQ(IntRestartVideoEncoder(2), 1);
  stopper.join();
  chain_.onCall = nullptr;
  // The rebuild handed the file over before the stop could take MainLock; the stop took it back.
  const auto handovers = chain_.CallsStarting("SetRecordFile");
  ASSERT_EQ(handovers.size(), 2u);
  EXPECT_EQ(handovers[0], "SetRecordFile file [L]");
  EXPECT_EQ(handovers[1], "SetRecordFile none [L]");
  EXPECT_EQ(chain_.recordFile, nullptr);
  EXPECT_EQ(CurrentRecordFile(), nullptr);
}

}  // namespace
