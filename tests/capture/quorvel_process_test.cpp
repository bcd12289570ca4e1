#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "QuorvelTestSupport.h"
#include "TestClipPattern.h"
#include "common/ChildProcess.h"
#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "common/ProgramPaths.h"

namespace {

// The writer tool in a process of its own on the test's prefix; its output is dropped.
class QuorWriterProcess {
 public:
  QuorWriterProcess(const std::string& prefix, std::vector<std::string> options) {
    std::vector<std::string> words = {QuorwriterProgram(), "--prefix", prefix};
    words.insert(words.end(), options.begin(), options.end());
    const ProgramWords program(words);
    pid_ = fork();
    if (pid_ == 0) {
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, STDOUT_FILENO);
      program.Exec();
    }
  }
  ~QuorWriterProcess() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
    }
  }
  // True once the process ended; its wait status is then in Status.
  bool Ended() {
    if (!ended_ && pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return ended_;
  }
  int Status() const { return status_; }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

// Steps the device with the test clock (2 ms a step) until the condition holds or 20000 steps
// passed.
template <class Condition>
bool QuorStepUntil(CQuorDriver* device, Condition condition) {
  for (int i = 0; i < 20000; ++i) {
    if (condition()) return true;
    QuorTestAdvance(0.002);
    device->Step();
    usleep(200);
  }
  return condition();
}

uint32_t QuorClipNumber(const QuorDelivery& delivery) {
  std::vector<uint8_t> luma(size_t(delivery.width) * delivery.height);
  for (size_t i = 0; i < luma.size(); ++i) luma[i] = delivery.picture[2 * i + 1];
  return ReadClipFrameNumber(luma.data(), delivery.width, delivery.height, 8);
}

// The encoder's task thread against the writer tool: the clip's frames arrive in order, whole,
// with their sound.
TEST(QuorvelProcess, TheClipOfAWriterProcessArrivesInOrderWithItsSound) {
  QuorLinkFixture link;
  link.device->SetClock(nullptr);
  ASSERT_TRUE(link.device->OpenDevice(0));
  QuorWriterProcess writer(link.prefix, {"--size", "320", "240", "--fps", "25", "--frames", "40", "--hold"});
  ASSERT_TRUE(Eventually([&] { return link.device->GetFormat(nullptr, nullptr, nullptr) == kCapSignalPresent; }));
  ASSERT_EQ(link.Start(), kCapStarted);
  ASSERT_TRUE(Eventually([&] { return writer.Ended(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(WIFEXITED(writer.Status()) && WEXITSTATUS(writer.Status()) == 0);
  link.device->CloseDevice();
  const auto deliveries = link.callback->Deliveries();
  ASSERT_GE(deliveries.size(), 20u);
  uint32_t previous = 0;
  int pictures = 0;
  for (const QuorDelivery& delivery : deliveries) {
    if (delivery.state != 2) continue;
    ASSERT_EQ(delivery.width, 320u);
    ASSERT_EQ(delivery.picture.size(), 320u * 2 * 240);
    const uint32_t number = QuorClipNumber(delivery);
    EXPECT_LT(number, 40u);
    if (pictures++ > 0) {
      EXPECT_GE(number, previous);
    }
    previous = number;
  }
  EXPECT_GE(pictures, 20);
  EXPECT_EQ(previous, 39u);
  const auto samples = link.callback->Samples();
  ASSERT_GE(samples.size(), 2u * 1920 * 10);
  // Samples arrive whole: every 1920-frame block of the clip's sound is silent or a click.
  for (int16_t sample : samples) EXPECT_TRUE(sample == 0 || sample == 16384 || sample == -16384);
}

class QuorvelHostile : public ::testing::TestWithParam<const char*> {};

// A post the rules forbid is dropped; the device runs on, frees every slot and takes the good
// posts before and after.
TEST_P(QuorvelHostile, TheDeviceRunsOnAndStreamsTheGoodPosts) {
  QuorLinkFixture link;
  LogCapture log;
  ASSERT_TRUE(link.Open());
  QuorWriterProcess writer(link.prefix, {"--size", "64", "16", "--fps", "100", "--frames", "6", "--hostile", GetParam(),
                                         "--id", "0x4321"});
  ASSERT_TRUE(QuorStepUntil(link.device, [&] { return link.device->IsActive(); }));
  ASSERT_EQ(link.Start(), kCapStarted);
  ASSERT_TRUE(QuorStepUntil(link.device, [&] { return writer.Ended(); }));
  for (int i = 0; i < 20; ++i) link.device->Step();
  EXPECT_TRUE(WIFEXITED(writer.Status()) && WEXITSTATUS(writer.Status()) == 0);
  EXPECT_TRUE(link.device->IsOpen());
  const auto deliveries = link.callback->Deliveries();
  EXPECT_GE(deliveries.size(), 3u);
  for (const QuorDelivery& delivery : deliveries) {
    if (delivery.state != 2) continue;
    EXPECT_EQ(delivery.width, 64u);
    EXPECT_EQ(delivery.height, 16u);
  }
  for (int i = 0; i < link.device->SlotCount(); ++i) EXPECT_EQ(quor::LoadWord(link.device->SlotRegion(i), 0), 0u);
  // A sound post that names a block outside the link leaves the block it filled to the writer,
  // which clears it when it attaches again.
  if (std::string(GetParam()) != "block5") {
    EXPECT_EQ(quor::LoadWord(link.device->BlockRegion(0), 0), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Posts, QuorvelHostile,
                         ::testing::Values("slot99", "width60000", "height0", "rate0", "rate1", "channels0", "block5",
                                           "count-max", "log-past", "foreign-id", "unknown-pack", "planar-pack"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

// A writer killed between filling a slot and setting ready leaves silence: "No SYNC file",
// empty frames, signal loss after 2.0 s; a new writer is then accepted.
TEST(QuorvelProcess, AWriterKilledInTheMiddleOfAPostIsReplacedByTheNextOne) {
  QuorLinkFixture link;
  LogCapture log;
  ASSERT_TRUE(link.Open());
  {
    QuorWriterProcess writer(link.prefix, {"--size", "64", "16", "--fps", "100", "--frames", "10", "--hostile",
                                           "half-post", "--id", "0x1001"});
    ASSERT_TRUE(QuorStepUntil(link.device, [&] { return link.device->IsActive(); }));
    ASSERT_EQ(link.Start(), kCapStarted);
    ASSERT_TRUE(QuorStepUntil(link.device, [&] { return writer.Ended(); }));
    EXPECT_TRUE(WIFSIGNALED(writer.Status()) && WTERMSIG(writer.Status()) == SIGKILL);
  }
  for (int i = 0; i < 50; ++i) {
    QuorTestAdvance(0.02);
    link.device->Step();
  }
  EXPECT_FALSE(link.callback->EmptyFrames().empty());
  QuorTestAdvance(6.0);
  link.device->Step();
  EXPECT_TRUE(log.Contains("QUOR: No SYNC file"));
  EXPECT_FALSE(link.device->IsActive());
  EXPECT_EQ(link.callback->Events(), std::vector<int>{kCapEventSignalLost});
  QuorWriterProcess next(link.prefix, {"--size", "64", "16", "--fps", "100", "--frames", "10", "--id", "0x2001"});
  ASSERT_TRUE(QuorStepUntil(link.device, [&] { return next.Ended(); }));
  EXPECT_TRUE(WIFEXITED(next.Status()) && WEXITSTATUS(next.Status()) == 0);
  EXPECT_TRUE(log.Contains("Pending   Plugin AVID#00002001"));
  EXPECT_TRUE(log.Contains("New Connection accepted AVID#00002001"));
}

}  // namespace
