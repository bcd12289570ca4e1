#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "QuorvelTestSupport.h"

namespace {

// A writer thread posts pictures and sound as fast as the mailboxes let it while the test thread
// steps the device and a third thread gives the delivered frames back: the ready words, byte
// counts and reference counts are the only things the sides share.
TEST(QuorvelLinkThreads, AWriterThreadAgainstStepAndReleaseFrame) {
  QuorLinkFixture link;
  ASSERT_TRUE(link.Open());
  ASSERT_TRUE(link.Connect());
  ASSERT_TRUE(link.PostPicture(kVideoPackUYVY, QuorTestPicture(kVideoPackUYVY, 64, 16, 1)));
  link.device->Step();
  ASSERT_EQ(link.Start(), kCapStarted);
  link.callback->keepFrames = true;

  std::atomic<bool> stop{false};
  std::atomic<int> posted{0};
  std::thread writer([&] {
    const auto picture = QuorTestPicture(kVideoPackUYVY, 64, 16, 3);
    std::vector<int16_t> samples(2 * 100, 5);
    uint64_t time = 2000;
    while (!stop.load()) {
      if (link.writer->PostPicture(quor::kCommandNewFrame, link.descriptor, kVideoPackUYVY, picture.data(),
                                   picture.size(), time)) {
        posted.fetch_add(1);
        time += 40;
      }
      link.writer->PostSound(samples.data(), 2, 100, 48000, time);
      std::this_thread::yield();
    }
  });
  std::thread releaser([&] {
    while (!stop.load()) {
      link.callback->ReleaseKept();
      std::this_thread::yield();
    }
  });
  // Bounded by time, not by a count of steps: on a loaded machine the writer thread may not have
  // run at all within a few thousand quick steps.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (link.callback->Deliveries().size() < 200 && std::chrono::steady_clock::now() < giveUp) {
    link.device->Step();
    std::this_thread::yield();
  }
  stop.store(true);
  writer.join();
  releaser.join();
  link.callback->ReleaseKept();
  const auto deliveries = link.callback->Deliveries();
  EXPECT_GE(deliveries.size(), 50u);
  const auto picture = QuorTestPicture(kVideoPackUYVY, 64, 16, 3);
  for (size_t i = 1; i < deliveries.size(); ++i) {
    if (deliveries[i].state == 2) {
      EXPECT_EQ(deliveries[i].picture, picture) << "delivery " << i;
    }
  }
}

}  // namespace
