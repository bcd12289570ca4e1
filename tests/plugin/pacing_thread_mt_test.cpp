#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "PluginHostFixture.h"
#include "plugin/Quorvel.h"
#include "plugin/QuorvelEffect.h"
#include "tools/ofxhost/OfxTestHost.h"

namespace {

// The pacing thread runs free (its clock moved by its own waits, the encoder taking the posts on
// that thread) while four host threads render, another thread feeds the sound capture and a
// second instance is created and deleted over and over. When the last instance goes, the thread
// has ended, every slot is free and the queue is empty.
class PacingThreadThreadsTest : public PluginHostTest {
 public:
  // Outlives the pacing thread (the base's TearDown follows the instance's deletion).
  PluginFakeCapture capture{2, 48000, 0};
};

TEST_F(PacingThreadThreadsTest, TicksBesideRendersSoundAndInstanceCycles) {
  ConnectLink(32);
  {
    ofxhost::Host& host = *this->host;
    pacing.SetCapture(&capture);
    std::atomic<int> pictures{0};
    std::atomic<int> sounds{0};
    pacing.RunFree([&](uint32_t ms) {
      pacing.AdvanceMicros(int64_t(ms) * 1000);
      PluginPost post;
      if (PluginTakePost(encoder.Command(), encoder.Slots(), encoder.nv, &post) && post.pack != 0) ++pictures;
      QuorSoundPost sound;
      if (QuorPeekSoundPost(encoder.Command(), &sound)) {
        QuorFinishSoundPost(encoder.Command(), sound, encoder.Blocks(), encoder.na);
        ++sounds;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    });
    ofxhost::HostEffect* effect = host.CreateInstance(48, 16, 25);
    ASSERT_NE(effect, nullptr);
    std::atomic<int> failures{0};
    std::atomic<bool> rendering{true};
    std::thread cycler([&] {
      while (rendering) {
        ofxhost::HostEffect* other = host.CreateInstance(16, 16, 30);
        if (!other) {
          ++failures;
          return;
        }
        host.DestroyInstance(other);
      }
    });
    std::thread feeder([&] {
      std::vector<int16_t> block(2 * 480, 100);
      while (rendering) {
        capture.Queue(block);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    std::vector<std::thread> renderers;
    for (int t = 0; t < 4; ++t) {
      renderers.emplace_back([&, t] {
        for (int i = 0; i < 30; ++i) {
          ofxhost::Host::RenderArgs args;
          args.time = i * 4 + t;
          if (host.Render(effect, args) != kOfxStatOK) ++failures;
          std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
      });
    }
    for (std::thread& thread : renderers) thread.join();
    rendering = false;
    cycler.join();
    feeder.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(PluginPacingClock::WaitTicks(*factory, 50));
    host.DestroyInstance(effect);
    EXPECT_FALSE(factory->PacingRunning());
    EXPECT_TRUE(factory->QueueSnapshot().empty());
    EXPECT_EQ(factory->FramesBeingPacked(), 0u);
    EXPECT_EQ(quorplug::QuorvelCountOfFreeFrames(), 32);
    EXPECT_GT(pictures.load(), 0);
    EXPECT_GT(sounds.load(), 0);
    EXPECT_GE(capture.Stops(), 1);
  }
}

}  // namespace
