#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "PluginHostFixture.h"
#include "plugin/Quorvel.h"
#include "plugin/QuorvelEffect.h"
#include "tools/ofxhost/OfxTestHost.h"

namespace {

// Renders of one instance from four host threads while another instance is created and deleted
// over and over: every queued frame is packed and marked done exactly once, and nothing is left
// being packed.
class OfxEffectThreadsTest : public PluginHostTest {};

TEST_F(OfxEffectThreadsTest, FourRenderThreadsAndInstanceCyclesLeaveEveryFrameDone) {
  ConnectLink(32);
  {
    ofxhost::Host& host = *this->host;
    // The pacing thread's clock stands still after its first tick: the queue keeps what is rendered.
    ofxhost::HostEffect* effect = host.CreateInstance(48, 16, 25);
    ASSERT_NE(effect, nullptr);
    ASSERT_TRUE(PluginPacingClock::WaitTicks(*factory, 1));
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
    std::vector<std::thread> renderers;
    for (int t = 0; t < 4; ++t) {
      renderers.emplace_back([&, t] {
        for (int i = 0; i < 6; ++i) {
          ofxhost::Host::RenderArgs args;
          args.time = i * 4 + t;
          if (host.Render(effect, args) != kOfxStatOK) ++failures;
        }
      });
    }
    for (std::thread& thread : renderers) thread.join();
    rendering = false;
    cycler.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(factory->FramesBeingPacked(), 0u);
    const auto queue = factory->QueueSnapshot();
    EXPECT_EQ(queue.size(), 24u);
    for (const auto& entry : queue) {
      EXPECT_NE(entry.frame, nullptr);
      EXPECT_EQ(entry.done, 1);
    }
    host.DestroyInstance(effect);
    EXPECT_TRUE(factory->QueueSnapshot().empty());
    EXPECT_EQ(quorplug::QuorvelCountOfFreeFrames(), 32);
  }
}

}  // namespace
