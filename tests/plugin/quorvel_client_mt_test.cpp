/*
 * Runs the plug-in's link client on three threads against an encoder side on a fourth, over shared
 * memory. Two threads share one frame counter and push into a mutex-guarded deque, the third posts
 * from it, and the fourth empties the mailbox. The flags renderDone and pacingDone stop the stages
 * in order, so that each one drains what the stage before it left.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "PluginLinkSupport.h"
#include "plugin/Quorvel.h"

namespace {

using quorplug::QuorvelFrame;

// Render threads fill slot frames and queue them, the pacing thread posts them, and the encoder's
// step takes each post and frees its slot, all at once: every picture that arrives is whole, and
// nothing stays held at the end.
TEST(QuorvelClientThreads, RenderPacingAndTheEncoderShareTheLinkWithoutRaces) {
  if (!PluginPrivateShm()) GTEST_SKIP() << "no private /dev/shm";
  PluginTestClockSet(200000);
  quorplug::QuorvelConfigure(nullptr, nullptr, PluginTestClock);
  PluginEncoderSide encoder;
  ASSERT_TRUE(encoder.Create(4, 1));
  PluginTestClockAdvance(1000);
  // Only asks for the link, so its result is not checked; the second call attaches after the
  // acceptance.
  quorplug::QuorvelConnect();
  ASSERT_TRUE(encoder.AcceptWaiting());
  ASSERT_TRUE(quorplug::QuorvelConnect());

  constexpr int kFrames = 300;
  std::mutex queueMutex;
  std::deque<QuorvelFrame*> queue;
  std::atomic<int> rendered{0};
  std::atomic<bool> renderDone{false};
  std::atomic<bool> pacingDone{false};
  std::atomic<int> taken{0};
  std::atomic<int> torn{0};

  auto render = [&](int seed) {
    // The check and the fetch_add are separate steps: if both threads pass the check at 299, 301
    // frames are rendered.
    while (rendered.load() < kFrames) {
      QuorvelFrame* frame = quorplug::QuorvelAllocVideoFrame(kVideoPackRGBA, 16, 8, 0);
      if (!frame) {
        std::this_thread::yield();
        continue;
      }
      const int n = rendered.fetch_add(1);
      // One value fills the whole picture, so bytes from two pictures in one slot show up as
      // unequal.
      memset(frame->Data(), (n + seed) & 0xFF, size_t(frame->Size()));
      std::lock_guard<std::mutex> hold(queueMutex);
      queue.push_back(frame);
    }
  };
  std::thread renderA(render, 0), renderB(render, 0);
  std::thread pacing([&] {
    for (;;) {
      QuorvelFrame* frame = nullptr;
      // Read before the queue: read after an empty look, it could already cover a frame pushed in
      // between, which would be lost.
      const bool done = renderDone.load();
      {
        std::lock_guard<std::mutex> hold(queueMutex);
        if (!queue.empty()) {
          frame = queue.front();
          queue.pop_front();
        }
      }
      if (!frame) {
        if (done) break;
        std::this_thread::yield();
        continue;
      }
      while (!quorplug::QuorvelSendNew(1.0, frame)) std::this_thread::yield();
      quorplug::QuorvelReleaseVideoFrame(frame);
      quorplug::QuorvelRequiredBitwidth();
      quorplug::QuorvelCountOfFreeFrames();
    }
    pacingDone = true;
  });
  std::thread step([&] {
    // Once pacingDone is set no post can follow, so a zero word read after it means the last one
    // was taken.
    while (!pacingDone.load() || quor::AcquireWord(encoder.Command(), quor::kOffVideo) != 0) {
      QuorVideoPost post;
      if (!QuorTakeVideoPost(encoder.Command(), &post)) {
        std::this_thread::yield();
        continue;
      }
      const uint32_t slot = post.slot();
      const uint8_t* data = encoder.SlotData(int(slot));
      for (int i = 1; i < 16 * 8 * 4; ++i) torn += data[i] != data[0] ? 1 : 0;
      // Comes after the comparison, because a freed slot can be allocated and overwritten by a
      // render thread.
      QuorFreeSlot(encoder.Slots(), encoder.nv, slot);
      ++taken;
    }
  });
  renderA.join();
  renderB.join();
  renderDone = true;
  pacing.join();
  step.join();
  EXPECT_GE(taken.load(), kFrames);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(quorplug::QuorvelCountOfFreeFrames(), 4);
  quorplug::QuorvelDisconnect();
  quorplug::QuorvelConfigure(nullptr, nullptr, nullptr);
}

}  // namespace
