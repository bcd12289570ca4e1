/*
 * Drives a byte-bounded frame queue with one producer and one consumer, on separate threads where
 * one side has to wait. Frames carry a stamp, which shows on the way out which were delivered and
 * in what order. Tests that need a blocked producer spin on FullWaits before acting, so they
 * depend on no sleeps or timing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "FrameQueue.h"

namespace {

// Puts all the bytes in one packet, so FrameBytes equals the size asked for.
ReceivedFrame FrameOfBytes(uint32_t stamp, size_t bytes) {
  ReceivedFrame frame;
  frame.stamp = stamp;
  frame.slices[72].push_back(std::vector<uint8_t>(bytes, uint8_t(stamp)));
  return frame;
}

TEST(FrameQueue, HandsOverEveryFrameInOrderWhileTheProducerWaitsForRoom) {
  // At most three 1000-byte frames fit, so 400 pushes outrun the room unless the consumer keeps
  // up.
  FrameQueue queue(3000);
  constexpr uint32_t kFrames = 400;
  std::vector<uint32_t> taken;
  std::thread consumer([&] {
    ReceivedFrame frame;
    while (queue.Pop(&frame)) {
      ASSERT_EQ(FrameQueue::FrameBytes(frame), 1000u);
      taken.push_back(frame.stamp);
    }
  });
  for (uint32_t i = 0; i < kFrames; ++i) ASSERT_TRUE(queue.Push(FrameOfBytes(i, 1000)));
  // Pop waits while the queue is open and empty; without Close the consumer's loop would not end
  // and join would hang.
  queue.Close();
  consumer.join();
  ASSERT_EQ(taken.size(), size_t(kFrames));
  for (uint32_t i = 0; i < kFrames; ++i) EXPECT_EQ(taken[i], i);
  EXPECT_EQ(queue.Refused(), 0u);
}

TEST(FrameQueue, AFullQueueHoldsTheProducerUntilTheConsumerTakesAFrame) {
  FrameQueue queue(2500);
  ASSERT_TRUE(queue.Push(FrameOfBytes(0, 1000)));
  ASSERT_TRUE(queue.Push(FrameOfBytes(1, 1000)));
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    EXPECT_TRUE(queue.Push(FrameOfBytes(2, 1000)));
    pushed = true;
  });
  while (queue.FullWaits() == 0) std::this_thread::yield();
  // Two frames hold 2000 bytes and a third would make 3000, over 2500, so the push cannot have
  // finished before the Pop below.
  EXPECT_FALSE(pushed.load());
  ReceivedFrame frame;
  ASSERT_TRUE(queue.Pop(&frame));
  producer.join();
  EXPECT_TRUE(pushed.load());
  // A frame larger than the bound still goes in once the queue is empty.
  ASSERT_TRUE(queue.Pop(&frame));
  ASSERT_TRUE(queue.Pop(&frame));
  EXPECT_EQ(frame.stamp, 2u);
  EXPECT_TRUE(queue.Push(FrameOfBytes(3, 9000)));
}

TEST(FrameQueue, CloseLetsTheConsumerDrainAndRefusesLaterFrames) {
  FrameQueue queue(1 << 20);
  ASSERT_TRUE(queue.Push(FrameOfBytes(0, 10)));
  ASSERT_TRUE(queue.Push(FrameOfBytes(1, 10)));
  queue.Close();
  EXPECT_FALSE(queue.Push(FrameOfBytes(2, 10)));
  EXPECT_EQ(queue.Refused(), 1u);
  ReceivedFrame frame;
  ASSERT_TRUE(queue.Pop(&frame));
  ASSERT_TRUE(queue.Pop(&frame));
  EXPECT_EQ(frame.stamp, 1u);
  EXPECT_FALSE(queue.Pop(&frame));
  // A producer waiting for room when the queue closes is released with a refusal.
  FrameQueue full(100);
  ASSERT_TRUE(full.Push(FrameOfBytes(0, 100)));
  std::thread producer([&] { EXPECT_FALSE(full.Push(FrameOfBytes(1, 100))); });
  while (full.FullWaits() == 0) std::this_thread::yield();
  // The queue is open and full here, so the refusal comes from Close reaching a push already
  // waiting.
  full.Close();
  producer.join();
  EXPECT_EQ(full.Refused(), 1u);
}

TEST(FrameQueue, DiscardDropsWhatIsQueuedAndReleasesTheConsumer) {
  FrameQueue queue(1 << 20);
  for (uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(queue.Push(FrameOfBytes(i, 10)));
  std::atomic<int> taken{0};
  // Closing first makes Pop on the emptied queue return false instead of waiting.
  queue.Close();
  EXPECT_EQ(queue.Discard(), 5u);
  std::thread consumer([&] {
    ReceivedFrame frame;
    while (queue.Pop(&frame)) ++taken;
  });
  consumer.join();
  EXPECT_EQ(taken.load(), 0);
  EXPECT_EQ(queue.Discarded(), 5u);
  // Room again after a discard.
  FrameQueue full(100);
  ASSERT_TRUE(full.Push(FrameOfBytes(0, 100)));
  std::thread producer([&] { EXPECT_TRUE(full.Push(FrameOfBytes(1, 100))); });
  while (full.FullWaits() == 0) std::this_thread::yield();
  // Not closed this time, so the waiting push succeeds and only frame 1 remains.
  EXPECT_EQ(full.Discard(), 1u);
  producer.join();
  ReceivedFrame frame;
  ASSERT_TRUE(full.Pop(&frame));
  EXPECT_EQ(frame.stamp, 1u);
}

}  // namespace
