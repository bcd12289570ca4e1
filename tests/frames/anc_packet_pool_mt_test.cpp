// Capture threads take packet buffers while other threads give theirs back: no buffer is ever
// lent to two frames at once and none is lost.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "frames/AncPacketPool.h"
#include "frames/CapFrame.h"

namespace {

TEST(AncPacketPoolMt, ConcurrentTakesAndReturnsLendEachBufferToOneFrameAtATime) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 3000;
  const uint64_t freeBefore = AncPacketPoolFreeCount();
  const uint64_t createdBefore = AncPacketPoolCreatedCount();
  std::vector<std::thread> threads;
  std::vector<int> damaged(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &damaged] {
      CapFrame frame;
      for (int round = 0; round < kRounds; ++round) {
        const int count = 1 + (round + t) % 6;
        for (int i = 0; i < count; ++i) {
          AncPacket packet;
          const uint8_t data[4] = {uint8_t(t), uint8_t(round), uint8_t(round >> 8), uint8_t(i)};
          AncPacketSet(&packet, uint8_t(t), uint8_t(i), data, sizeof data, uint16_t(round), 0);
          CapFramePoolGet(&frame, packet);
        }
        // Every packet still holds what this thread put there.
        for (int i = 0; i < count; ++i) {
          const AncPacket& held = *frame.ancPackets[size_t(i)];
          if (held.did != t || held.sdid != i || held.line != uint16_t(round) || held.data[0] != t) damaged[t] += 1;
        }
        CapFrameReset(&frame);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(damaged[t], 0) << t;
  const uint64_t created = AncPacketPoolCreatedCount() - createdBefore;
  EXPECT_EQ(AncPacketPoolFreeCount(), freeBefore + created);
  EXPECT_LE(created, uint64_t(kThreads * 6));
}

}  // namespace
