#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PluginHostFixture.h"
#include "PluginTestFrames.h"
#include "common/ChildProcess.h"
#include "common/Eventually.h"
#include "common/ProgramPaths.h"
#include "common/TempDir.h"
#include "plugin/FramePack.h"
#include "plugin/GpuPixel.h"
#include "plugin/PluginLog.h"
#include "plugin/Quorvel.h"
#include "plugin/QuorvelEffect.h"
#include "plugin/ofx/OfxSupport.h"
#include "TestClipPattern.h"
#include "tools/ofxhost/OfxTestHost.h"

namespace {

using ofxhost::Host;
using ofxhost::HostEffect;
using quorplug::QuorPluginFactory;

// The effect of this program (the plug-in library linked in) under the test host, with the
// encoder's end of the link in the program's private /dev/shm and the client on the test clock.
// The pacing thread's clock stands still: it ticks once at its start and then only waits.
class OfxEffectTest : public PluginHostTest {
 protected:
  void TearDown() override {
    if (host) {
      for (HostEffect* effect : effects) host->DestroyInstance(effect);
    }
    PluginHostTest::TearDown();
  }
  // A new instance, after the first tick of a pacing thread it started (whose post the encoder
  // takes).
  HostEffect* Instance(int width = 64, int height = 32, double rate = 25) {
    HostEffect* effect = host->CreateInstance(width, height, rate);
    if (effect) effects.push_back(effect);
    EXPECT_TRUE(PluginPacingClock::WaitTicks(*factory, 1));
    QuorVideoPost post;
    if (encoder.Command().base) QuorTakeVideoPost(encoder.Command(), &post);
    return effect;
  }
  void Destroy(HostEffect* effect) {
    host->DestroyInstance(effect);
    effects.erase(std::find(effects.begin(), effects.end(), effect));
  }
  OfxStatus RenderAt(HostEffect* effect, double time, double scale = 1) {
    Host::RenderArgs args;
    args.time = time;
    args.scale = scale;
    return host->Render(effect, args);
  }
  std::vector<uint32_t> QueuedNumbers() {
    std::vector<uint32_t> numbers;
    for (const QuorPluginFactory::FrameHold& entry : factory->QueueSnapshot()) numbers.push_back(entry.number);
    return numbers;
  }
  // The plug-in log of the test, read whole.
  std::string StartLog() {
    logPath = logDir.File("quorlog.txt");
    std::ofstream(logPath).put('\n');
    quorplug::LogResetForTest(logPath.c_str());
    return logPath;
  }
  std::string LogText() {
    std::ifstream in(logPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::vector<HostEffect*> effects;
  TempDir logDir;
  std::string logPath;
};

TEST_F(OfxEffectTest, RenderedFramesArePackedIntoTheEncodersSlotsAndQueuedDone) {
  ConnectLink(4);
  HostEffect* effect = Instance(64, 32, 25);
  ASSERT_NE(effect, nullptr);
  EXPECT_TRUE(factory->PacingRunning());
  for (int t = 0; t < 3; ++t) {
    EXPECT_EQ(host->IsIdentity(effect, t), kOfxStatReplyDefault);
    ASSERT_EQ(RenderAt(effect, t), kOfxStatOK);
    EXPECT_EQ(host->OutstandingImages(), 0);
  }
  const std::vector<QuorPluginFactory::FrameHold> queue = factory->QueueSnapshot();
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_EQ(factory->FramesBeingPacked(), 0u);
  for (size_t i = 0; i < queue.size(); ++i) {
    const QuorPluginFactory::FrameHold& entry = queue[i];
    EXPECT_EQ(entry.number, i);
    EXPECT_EQ(entry.done, 1);
    EXPECT_EQ(entry.width, 64);
    EXPECT_EQ(entry.height, 32);
    ASSERT_NE(entry.frame, nullptr);
    ASSERT_GE(entry.frame->slot, 0);
    EXPECT_EQ(entry.frame->time, double(i));
    // What the encoder maps: bottom-up rows turned top-down, components scaled to bytes.
    const uint8_t* slot = encoder.SlotData(entry.frame->slot);
    int wrong = 0;
    for (int row = 0; row < 32; ++row) {
      for (int x = 0; x < 64; ++x) {
        for (int c = 0; c < 4; ++c) {
          const uint32_t want = quorplug::PackComponent(ofxhost::PatternValue(x, 31 - row, c, double(i)), 255.0f);
          wrong += slot[(row * 64 + x) * 4 + c] != want;
        }
      }
    }
    EXPECT_EQ(wrong, 0) << "frame " << i;
  }
  // Output is Source unchanged.
  const std::vector<float> output = host->LastOutput();
  ASSERT_EQ(output.size(), 64u * 32u * 4u);
  EXPECT_EQ(output[(5 * 64 + 7) * 4 + 1], ofxhost::PatternValue(7, 5, 1, 2));
}

// The host renders through the effect's OpenCL path (images in buffers on its queue): each
// queued frame ends exactly once, done when packed (the slot holds the GPU rule's bytes of the
// bottom-up Source, Output is Source read back), frameless when its window does not cover the
// Source; no image stays fetched and no frame stays in the packers.
TEST_F(OfxEffectTest, OpenCLRendersEndEachQueuedFrameDoneOrFramelessOnce) {
  PluginOpenClFolder();
  std::string why;
  if (!host->UseOpenCL(&why)) GTEST_SKIP() << why;
  ConnectLink(4);
  HostEffect* effect = Instance(64, 32, 25);
  ASSERT_NE(effect, nullptr);
  for (int t = 0; t < 2; ++t) ASSERT_EQ(RenderAt(effect, t), kOfxStatOK);
  Host::RenderArgs partial;
  partial.time = 2;
  partial.window = {0, 0, 32, 32};
  ASSERT_EQ(host->Render(effect, partial), kOfxStatOK);
  EXPECT_EQ(host->OutstandingImages(), 0);
  ASSERT_TRUE(Eventually([&] { return factory->FramesBeingPacked() == 0; }));
  const std::vector<QuorPluginFactory::FrameHold> queue = factory->QueueSnapshot();
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_EQ(queue[2].frame, nullptr);
  EXPECT_EQ(quorplug::QuorvelCountOfFreeFrames(), 2);
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_NE(queue[i].frame, nullptr) << i;
    EXPECT_EQ(queue[i].done, 1) << i;
    const uint8_t* slot = encoder.SlotData(queue[i].frame->slot);
    int wrong = 0;
    for (int row = 0; row < 32; ++row) {
      for (int x = 0; x < 64; ++x) {
        float p[4];
        for (int c = 0; c < 4; ++c) p[c] = ofxhost::PatternValue(x, 31 - row, c, double(i));
        uint32_t word = 0;
        std::memcpy(&word, slot + (row * 64 + x) * 4, 4);
        wrong += word != quorplug::GpuPackRgba(p[0], p[1], p[2], p[3]);
      }
    }
    EXPECT_EQ(wrong, 0) << "frame " << i;
  }
  const std::vector<float> output = host->LastOutput();
  ASSERT_EQ(output.size(), 64u * 32u * 4u);
  EXPECT_EQ(output[(5 * 64 + 7) * 4 + 1], ofxhost::PatternValue(7, 5, 1, 2));
}

// With the clip pattern the host's Source shows the test clip's frame of the render's time (the
// Output copy of it read back whole).
TEST_F(OfxEffectTest, TheHostsClipPatternShowsTheClipFrameOfTheTime) {
  host->UseClipPattern(true);
  HostEffect* effect = Instance(320, 64, 25);
  ASSERT_NE(effect, nullptr);
  ASSERT_EQ(RenderAt(effect, 7), kOfxStatOK);
  ClipShape shape;
  shape.width = 320;
  shape.height = 64;
  std::vector<float> want(320u * 64u * 4u);
  DrawClipFloatRgba(shape, 7, want.data());
  EXPECT_TRUE(host->LastOutput() == want);
  DrawClipFloatRgba(shape, 8, want.data());
  EXPECT_FALSE(host->LastOutput() == want);
}

TEST_F(OfxEffectTest, IsIdentityUnlessEveryConditionHolds) {
  ConnectLink(4);
  struct Case {
    const char* what;
    int transport;
    int connected;
    double scale;
    int thumbnail;
    bool noFreeSlot;
    OfxStatus expected;
  };
  const Case cases[] = {
      {"all hold", 1, 1, 1, 0, false, kOfxStatReplyDefault},
      {"transport off", 0, 1, 1, 0, false, kOfxStatOK},
      {"source not connected", 1, 0, 1, 0, false, kOfxStatOK},
      {"reduced scale", 1, 1, 0.5, 0, false, kOfxStatOK},
      {"thumbnail", 1, 1, 1, 1, false, kOfxStatOK},
      {"no free slot", 1, 1, 1, 0, true, kOfxStatOK},
  };
  for (const Case& c : cases) {
    HostEffect* effect = Instance();
    ASSERT_NE(effect, nullptr);
    ASSERT_EQ(host->ParamChanged(effect, "enableTransport", c.transport), kOfxStatOK);
    host->Clip(effect, "Source").props.SetInt(kOfxImageClipPropConnected, c.connected);
    host->Clip(effect, "Source").props.SetInt(kOfxImageClipPropThumbnail, c.thumbnail);
    std::vector<quorplug::QuorvelFrame*> taken;
    if (c.noFreeSlot) {
      while (quorplug::QuorvelFrame* frame = quorplug::QuorvelAllocVideoFrame(kVideoPackRGBA, 16, 16, 0)) taken.push_back(frame);
    }
    EXPECT_EQ(host->IsIdentity(effect, 3, c.scale), c.expected) << c.what;
    for (quorplug::QuorvelFrame* frame : taken) quorplug::QuorvelReleaseVideoFrame(frame);
    Destroy(effect);
  }
}

TEST_F(OfxEffectTest, RenderRefusalsReleaseBothImagesAndQueueNothing) {
  ConnectLink(4);
  struct Case {
    const char* what;
    const char* clip;
    const char* depth;
    const char* components;
    OfxStatus expected;
  };
  const Case cases[] = {
      {"output of bytes", "Output", kOfxBitDepthByte, kOfxImageComponentRGBA, kOfxStatErrUnsupported},
      {"output of alpha", "Output", kOfxBitDepthFloat, kOfxImageComponentAlpha, kOfxStatErrUnsupported},
      {"source depth differs", "Source", kOfxBitDepthHalf, kOfxImageComponentRGBA, kOfxStatErrValue},
      {"source components differ", "Source", kOfxBitDepthFloat, kOfxImageComponentRGB, kOfxStatErrValue},
  };
  for (const Case& c : cases) {
    HostEffect* effect = Instance();
    ASSERT_NE(effect, nullptr);
    host->SetClipFormat(effect, c.clip, c.depth, c.components);
    EXPECT_EQ(RenderAt(effect, 1), c.expected) << c.what;
    EXPECT_EQ(host->OutstandingImages(), 0) << c.what;
    EXPECT_TRUE(factory->QueueSnapshot().empty()) << c.what;
    Destroy(effect);
  }
}

TEST_F(OfxEffectTest, ImageBoundsFromTheHostAreCheckedBeforeUse) {
  ConnectLink(4);
  HostEffect* effect = Instance();
  ASSERT_NE(effect, nullptr);
  host->Clip(effect, "Source").bounds = {10, 0, 5, 32};  // x2 before x1
  EXPECT_EQ(RenderAt(effect, 1), kOfxStatErrValue);
  host->Clip(effect, "Source").bounds = {0, 0, 20000, 1};  // wider than any picture
  EXPECT_EQ(RenderAt(effect, 1), kOfxStatErrValue);
  EXPECT_EQ(host->OutstandingImages(), 0);
  // A window outside the Output bounds processes nothing; the frame queued for it is given back
  // at once and its entry stays frameless.
  host->Clip(effect, "Source").bounds = {0, 0, 64, 32};
  Host::RenderArgs args;
  args.time = 2;
  args.window = {0, 0, 65, 32};
  ASSERT_EQ(host->Render(effect, args), kOfxStatOK);
  const auto queue = factory->QueueSnapshot();
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].frame, nullptr);
  EXPECT_EQ(factory->FramesBeingPacked(), 0u);
  EXPECT_EQ(quorplug::QuorvelCountOfFreeFrames(), 4);
}

TEST_F(OfxEffectTest, OfflineCacheFramesOnlyWhenNotPlayingOrMoved) {
  HostEffect* effect = Instance(64, 32, 29.97);  // no link
  ASSERT_NE(effect, nullptr);
  ASSERT_EQ(RenderAt(effect, 0), kOfxStatOK);  // not playing
  factory->SetPlaying(true);
  ASSERT_EQ(RenderAt(effect, 1), kOfxStatOK);  // playing, in step
  const uint32_t jump = 10 * factory->JitterWindow() + 10;
  ASSERT_EQ(RenderAt(effect, 1 + jump), kOfxStatOK);  // playing, moved
  const auto queue = factory->QueueSnapshot();
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_TRUE(quorplug::QuorvelIsCacheFrame(queue[0].frame));
  EXPECT_EQ(queue[1].frame, nullptr);
  EXPECT_TRUE(quorplug::QuorvelIsCacheFrame(queue[2].frame));
  EXPECT_EQ(queue[2].done, 1);
  EXPECT_DOUBLE_EQ(queue[0].rate, 30000.0 / 1001);
}

// Renders while no encoder runs take both cache frames (67.5 MiB each); the unload gives them
// back, so a host that unloads the module loses nothing, and a module loaded again takes new ones.
TEST_F(OfxEffectTest, OfflineRendersTakeBothCacheFramesAndTheUnloadFreesThem) {
  quorplug::QuorvelFreeCacheFrames();  // what earlier cases left
  HostEffect* effect = Instance(64, 32);  // no link, not playing
  ASSERT_NE(effect, nullptr);
  ASSERT_EQ(RenderAt(effect, 0), kOfxStatOK);
  ASSERT_EQ(RenderAt(effect, 1), kOfxStatOK);
  EXPECT_EQ(quorplug::QuorvelCacheFrameBlocks(), 2);
  Destroy(effect);
  ASSERT_EQ(host->Unload(), kOfxStatOK);
  EXPECT_EQ(quorplug::QuorvelCacheFrameBlocks(), 0);
  ASSERT_EQ(host->Load(), kOfxStatOK);
  effect = Instance(64, 32);
  ASSERT_NE(effect, nullptr);
  ASSERT_EQ(RenderAt(effect, 0), kOfxStatOK);
  EXPECT_TRUE(quorplug::QuorvelIsCacheFrame(factory->QueueSnapshot().at(0).frame));
  EXPECT_EQ(quorplug::QuorvelCacheFrameBlocks(), 1);
}

TEST_F(OfxEffectTest, AFailingHostThreadPoolGivesTheFrameBack) {
  ConnectLink(4);
  HostEffect* effect = Instance(128, 64);  // two bands
  ASSERT_NE(effect, nullptr);
  Host::SetMultiThreadFails(true);
  EXPECT_EQ(RenderAt(effect, 1), kOfxStatFailed);
  Host::SetMultiThreadFails(false);
  EXPECT_EQ(host->OutstandingImages(), 0);
  const auto queue = factory->QueueSnapshot();
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].frame, nullptr);
  EXPECT_EQ(factory->FramesBeingPacked(), 0u);
  EXPECT_EQ(quorplug::QuorvelCountOfFreeFrames(), 4);
}

TEST_F(OfxEffectTest, ThumbnailsAndReducedScaleNeverTakeAccessOrQueue) {
  ConnectLink(4);
  HostEffect* effect = Instance();
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(RenderAt(effect, 1, 0.5), kOfxStatOK);
  host->Clip(effect, "Source").props.SetInt(kOfxImageClipPropThumbnail, 1);
  EXPECT_EQ(RenderAt(effect, 2), kOfxStatOK);
  EXPECT_TRUE(factory->QueueSnapshot().empty());
  // No access was taken: a second instance is served at once.
  HostEffect* second = Instance();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(RenderAt(second, 3), kOfxStatOK);
  EXPECT_EQ(QueuedNumbers(), std::vector<uint32_t>{3});
}

TEST_F(OfxEffectTest, ASecondInstanceIsRefusedWithin500MsAndTakesOverAfter) {
  ConnectLink(8);
  HostEffect* first = Instance();
  HostEffect* second = Instance();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(RenderAt(first, 1), kOfxStatOK);
  ASSERT_EQ(RenderAt(second, 2), kOfxStatOK);
  EXPECT_EQ(QueuedNumbers(), std::vector<uint32_t>{1});
  pacing.AdvanceMilliseconds(520);
  ASSERT_EQ(RenderAt(second, 3), kOfxStatOK);
  ASSERT_EQ(RenderAt(first, 4), kOfxStatOK);
  EXPECT_EQ(QueuedNumbers(), (std::vector<uint32_t>{1, 3}));
}

// The hold between instances at its edge: a second instance rendering 499 or 500 ms after the
// first's last access is refused, at 501 ms it takes over; across the 32-bit wrap of the
// millisecond clock (the first access 200 ms before it) the hold counts the same.
struct AccessHoldCase {
  const char* name;
  bool beforeTheWrap;  // the first access 200 ms before the clock wraps
  int64_t gap;         // ms from the first instance's access to the second's render
  bool taken;
};

void PrintTo(const AccessHoldCase& c, std::ostream* out) { *out << c.name; }

class OfxAccessHoldTest : public OfxEffectTest, public testing::WithParamInterface<AccessHoldCase> {};

TEST_P(OfxAccessHoldTest, ASecondInstanceTakesOverOnlyAfter500Ms) {
  const AccessHoldCase& c = GetParam();
  ConnectLink(8);
  HostEffect* first = Instance();
  HostEffect* second = Instance();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  if (c.beforeTheWrap) pacing.AdvanceMilliseconds(int64_t(0x100000000) - 200 - int64_t(pacing.Milliseconds()));
  ASSERT_EQ(RenderAt(first, 1), kOfxStatOK);
  pacing.AdvanceMilliseconds(c.gap);
  ASSERT_EQ(RenderAt(second, 2), kOfxStatOK);
  const std::vector<uint32_t> queued = c.taken ? std::vector<uint32_t>{1, 2} : std::vector<uint32_t>{1};
  EXPECT_EQ(QueuedNumbers(), queued);
}

INSTANTIATE_TEST_SUITE_P(Gaps, OfxAccessHoldTest,
                         testing::Values(AccessHoldCase{"Gap499", false, 499, false},
                                         AccessHoldCase{"Gap500", false, 500, false},
                                         AccessHoldCase{"Gap501", false, 501, true},
                                         AccessHoldCase{"Gap400AcrossTheWrap", true, 400, false},
                                         AccessHoldCase{"Gap501AcrossTheWrap", true, 501, true}),
                         [](const testing::TestParamInfo<AccessHoldCase>& info) { return info.param.name; });

// The jitter window is the most frames ever packed at once in this process (it never shrinks),
// so the frame numbers below are placed relative to it.
TEST_F(OfxEffectTest, FramesWithinTheWindowAreQueuedInOrderFartherOnesAtTheEnd) {
  ConnectLink(8);
  HostEffect* effect = Instance();
  ASSERT_NE(effect, nullptr);
  const uint32_t w = factory->JitterWindow();
  const uint32_t far = 2 + 4 * w + 4;
  const uint32_t beyond = far - (w + 1);  // outside the window of far and of 2
  for (uint32_t t : {0u, 2u, 1u, far, beyond}) ASSERT_EQ(RenderAt(effect, t), kOfxStatOK);
  EXPECT_EQ(QueuedNumbers(), (std::vector<uint32_t>{0, 1, 2, far, beyond}));
}

TEST_F(OfxEffectTest, WhilePlayingARepeatLogsLimit0AndAJumpStartsLockGrow) {
  ConnectLink(32);
  StartLog();
  HostEffect* effect = Instance();
  ASSERT_NE(effect, nullptr);
  const uint32_t w = factory->JitterWindow();
  ASSERT_LT(w, 20u);
  factory->SetPlaying(true);
  for (double t : {0, 1, 2, 2}) ASSERT_EQ(RenderAt(effect, t), kOfxStatOK);
  EXPECT_NE(LogText().find("Repeated frame 2 detected, drop sequence in limit of 0"), std::string::npos);
  EXPECT_EQ(factory->LockGrowLimit(), 0u);
  const uint32_t jump = 10 * w + 10;
  ASSERT_EQ(RenderAt(effect, 2 + jump), kOfxStatOK);
  const uint32_t limit = w + 5 + 2;
  EXPECT_EQ(factory->LockGrowLimit(), limit);
  EXPECT_NE(LogText().find("LockGrow ENABLED at " + std::to_string(limit) + " due move of TS during Playback, DropQueLen = 4"),
            std::string::npos);
  ASSERT_EQ(RenderAt(effect, 2 + 2 * jump), kOfxStatOK);
  EXPECT_NE(LogText().find("LockGrow PROLONG due another move of TS, DropQueLen = 5"), std::string::npos);
  // Before the deadline the trim keeps the queue at the limit.
  for (uint32_t i = 1; i <= limit - 6 + 1; ++i) ASSERT_EQ(RenderAt(effect, 2 + 2 * jump + i), kOfxStatOK);
  EXPECT_EQ(factory->QueueSnapshot().size(), limit);
  EXPECT_NE(LogText().find("LockGrow still run at " + std::to_string(limit)), std::string::npos);
}

TEST_F(OfxEffectTest, TheLastInstanceGoneEmptiesTheQueueAndTheNextIsNumber0) {
  ConnectLink(4);
  HostEffect* first = Instance();
  HostEffect* second = Instance();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(factory->NextInstanceNumber(), 2u);
  ASSERT_EQ(RenderAt(first, 1), kOfxStatOK);
  ASSERT_EQ(RenderAt(first, 2), kOfxStatOK);
  Destroy(first);
  EXPECT_TRUE(factory->PacingRunning());
  EXPECT_EQ(factory->QueueSnapshot().size(), 2u);
  Destroy(second);
  EXPECT_FALSE(factory->PacingRunning());
  EXPECT_TRUE(factory->QueueSnapshot().empty());
  EXPECT_EQ(factory->NextInstanceNumber(), 0u);
  EXPECT_EQ(quorplug::QuorvelCountOfFreeFrames(), 4);
  // On-hold was posted: command 1 at time 0.
  QuorVideoPost post;
  ASSERT_TRUE(QuorTakeVideoPost(encoder.Command(), &post));
  EXPECT_EQ(post.command(), 1u);
  EXPECT_EQ(post.timeMs(), 0u);
  HostEffect* third = Instance();
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(factory->NextInstanceNumber(), 1u);
  EXPECT_TRUE(factory->PacingRunning());
}

TEST_F(OfxEffectTest, SoundBlocksAreStoredInTheFactorysChannelsNeverPastTheBytesGiven) {
  factory->SetSoundFormat(2, 48000);
  factory->SoundRestarted();
  EXPECT_TRUE(factory->SoundResync());
  // Three capture channels, 2 frames and one stray byte: the third channel is dropped.
  const int16_t three[] = {1, 2, 3, 4, 5, 6, 99};
  factory->SoundDataArrived(three, 13, 3, 48000, quorplug::kQuorvelS16);
  ASSERT_EQ(factory->SoundFrames(), 2);
  EXPECT_EQ(std::vector<int16_t>(factory->SoundBuffer(), factory->SoundBuffer() + 4), (std::vector<int16_t>{1, 2, 4, 5}));
  // One capture channel: the second stays silent; null data stores silence.
  const int16_t mono[] = {7, 8};
  factory->SoundDataArrived(mono, 4, 1, 48000, quorplug::kQuorvelS16);
  factory->SoundDataArrived(nullptr, 4, 1, 48000, quorplug::kQuorvelS16);
  ASSERT_EQ(factory->SoundFrames(), 6);
  EXPECT_EQ(std::vector<int16_t>(factory->SoundBuffer() + 4, factory->SoundBuffer() + 12),
            (std::vector<int16_t>{7, 0, 8, 0, 0, 0, 0, 0}));
  // Blocks that make no sense are refused; the buffer never holds more than 48000 frames.
  factory->SoundDataArrived(mono, 4, 0, 48000, quorplug::kQuorvelS16);
  factory->SoundDataArrived(mono, -4, 1, 48000, quorplug::kQuorvelS16);
  EXPECT_EQ(factory->SoundFrames(), 6);
  std::vector<int16_t> big(2 * 50000, 1);
  factory->SoundDataArrived(big.data(), int(big.size() * 2), 2, 48000, quorplug::kQuorvelS16);
  EXPECT_EQ(factory->SoundFrames(), 48000);
  factory->SoundRestarted();
  EXPECT_EQ(factory->SoundFrames(), 0);
  factory->SetSoundFormat(0, 0);
}

// When the encoder begins refusing the pictures, the instance that feeds the link tells the host
// once through its message suite (an error the user can mend, naming both formats) at its next
// render; the same refusal is not told again, a new one is.
TEST_F(OfxEffectTest, ARefusalOfThePicturesIsToldToTheHostOnceWhenItBegins) {
  StartLog();
  ConnectLink(8);  // the rendered frames stay queued (the pacing clock stands still)
  HostEffect* effect = Instance(64, 32, 25);
  ASSERT_NE(effect, nullptr);
  ASSERT_EQ(RenderAt(effect, 0), kOfxStatOK);
  EXPECT_TRUE(host->Messages().empty());
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(encoder.PostAnswered(1000, 480, 9600480, 25000));
  ASSERT_TRUE(quorplug::QuorvelPictureRefusal().refused) << LogText();
  for (int t = 1; t < 4; ++t) ASSERT_EQ(RenderAt(effect, t), kOfxStatOK);
  std::vector<Host::PostedMessage> messages = host->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].handle, static_cast<void*>(effect));
  EXPECT_EQ(messages[0].type, "OfxMessageError");
  EXPECT_EQ(messages[0].text,
            "Quorvel: the encoder refuses the pictures of 1000x480 at 25.000 fps, which it cannot code; it codes "
            "960x480 at 25.000 fps. Nothing of them is streamed until the pictures have a size it codes.");
  EXPECT_NE(LogText().find("OFXP: #0 told the host: Quorvel: the encoder refuses the pictures of 1000x480"),
            std::string::npos)
      << LogText();
  // Taken, then refused at another size: a new refusal, told again.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(encoder.PostAnswered(1024, 480, 10240480, 25000));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(encoder.PostAnswered(1366, 768, 13600768, 25000));
  ASSERT_EQ(RenderAt(effect, 4), kOfxStatOK);
  messages = host->Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[1].text.find("1366x768 at 25.000 fps"), std::string::npos) << messages[1].text;
}

TEST(OfxRateRule, TheDropFrameFamiliesAndRatesBelow1) {
  const struct {
    double in;
    double out;
  } cases[] = {{23.976, 24000.0 / 1001}, {29.97, 30000.0 / 1001}, {47.952, 48000.0 / 1001},
               {59.94, 60000.0 / 1001},  {0.5, 24},               {25, 25},
               {30, 30},                 {std::nan(""), 24}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(quorplug::ProjectRateRule(c.in), c.out) << c.in;
}

TEST(OfxSuiteStatus, RepliesReturnMemoryThrowsBadAllocOthersThrowTheirStatus) {
  EXPECT_NO_THROW(quorofx::ThrowSuiteStatus(kOfxStatOK));
  EXPECT_NO_THROW(quorofx::ThrowSuiteStatus(kOfxStatReplyDefault));
  EXPECT_NO_THROW(quorofx::ThrowSuiteStatus(kOfxStatReplyNo));
  EXPECT_THROW(quorofx::ThrowSuiteStatus(kOfxStatErrMemory), std::bad_alloc);
  try {
    quorofx::ThrowSuiteStatus(kOfxStatErrImageFormat);
    FAIL();
  } catch (const quorofx::OfxError& error) {
    EXPECT_EQ(error.status, kOfxStatErrImageFormat);
  }
  EXPECT_STREQ(quorofx::StatusName(kOfxStatErrBadIndex), "kOfxStatErrBadIndex");
  EXPECT_STREQ(quorofx::StatusName(77), "UNKNOWN STATUS CODE");
}

std::string OfxEffectRunCommand(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
  }
  return output;
}

TEST(OfxModule, TheHostProgramListsTheDescriptionAndOnlyTwoSymbolsAreExported) {
  const std::string described =
      OfxEffectRunCommand(std::string(OfxhostProgram()) + " " + QuorvelPluginFolder() + " --describe 2>&1");
  for (const char* line : {"OfxPropLabel = \"Quorvel\"", "OfxImageEffectPluginPropGrouping = \"Kelvarion\"",
                           "OfxPropVersion = 0, 24, 7, 1", "OfxPropVersionLabel = \"Version 0.24.7\"",
                           "OfxImageEffectPropSupportedContexts = \"OfxImageEffectContextFilter\"",
                           "OfxImageEffectPropSupportedPixelDepths = \"OfxBitDepthFloat\"",
                           "OfxImageEffectPluginPropSingleInstance = 1",
                           "OfxPropLabel = \"Enable Quorvel I/O\"", "OfxParamPropDefault = \" Kelvarion Quorvel (OpenFX) \"",
                           "OfxParamPropPageChild = \"enableTransport\", \"enableSound\", \"text0\", \"text2\""}) {
    EXPECT_NE(described.find(line), std::string::npos) << line << "\n" << described;
  }
  // Found in its bundle in the plug-in folder, and nothing it wrote was refused.
  EXPECT_NE(described.find(std::string("module ") + QuorvelPluginModule() + "\n"), std::string::npos) << described;
  EXPECT_EQ(described.find("REFUSED"), std::string::npos) << described;
  const std::string symbols = OfxEffectRunCommand(std::string("nm -D --defined-only ") + QuorvelPluginModule() + " 2>/dev/null");
  if (symbols.empty()) GTEST_SKIP() << "no nm";
  std::istringstream lines(symbols);
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) names.push_back(line.substr(line.rfind(' ') + 1));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"OfxGetNumberOfPlugins", "OfxGetPlugin"}));
}

// The host program plays at its rate with its pauses (lower bounds only: a loaded machine is
// slower, never faster), gives up waiting for a stream that never comes, and refuses bad scripts.
TEST(OfxModule, TheHostProgramPlaysItsScriptAndRefusesBadOnes) {
  if (!PluginPrivateShm()) GTEST_SKIP() << "no private /dev/shm";
  TempDir folder;
  // No sound server to be found, and none started.
  const std::vector<std::string> run = {"/usr/bin/env", "PULSE_SERVER=unix:" + folder.File("none"),
                                        "HOME=" + folder.Path(), OfxhostProgram(), QuorvelPluginFolder(), "--size",
                                        "64x32"};
  const auto words = [&run](std::vector<std::string> more) {
    more.insert(more.begin(), run.begin(), run.end());
    return more;
  };
  ChildResult played = RunProgram(
      folder.Path(),
      words({"--fps", "50", "--frames", "10", "--pause", "4:200", "--jitter", "5", "--pixel-aspect", "768/720"}));
  EXPECT_TRUE(played.exited && played.status == 0) << played.output;
  const size_t line = played.output.find("PLAYED 10 in ");
  ASSERT_NE(line, std::string::npos) << played.output;
  const double seconds = std::atof(played.output.c_str() + line + 13);
  // Frames 0-4 take four periods; the pause follows frame 4, and frame 5 renders when it ends.
  EXPECT_GE(seconds, 8 / 50.0 + 0.2) << played.output;
  // Frames after the first wait for the go file: the host goes on no earlier than the test wrote
  // it, on the steady clock both read (a loaded machine may load the module after it was written,
  // so the host's own stamp is compared, not a time the test guessed).
  double goWritten = 0;
  std::thread go([&folder, &goWritten] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    goWritten = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    WriteWholeFile(folder.File("go"), "");
  });
  ChildResult held = RunProgram(folder.Path(), words({"--fps", "50", "--frames", "3", "--go-file", "go"}));
  go.join();
  EXPECT_NE(held.output.find("PLAYED 3 in "), std::string::npos) << held.output;
  const size_t heldLine = held.output.find("HELD UNTIL ");
  ASSERT_NE(heldLine, std::string::npos) << held.output;
  EXPECT_GE(std::atof(held.output.c_str() + heldLine + 11), goWritten - 0.0005) << held.output;
  const auto waited = std::chrono::steady_clock::now();
  ChildResult noStream =
      RunProgram(folder.Path(), words({"--wait-stream", "0.3", "--preroll", "50", "--frames", "5"}));
  EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - waited).count(), 0.3);
  EXPECT_TRUE(noStream.exited && noStream.status == 1) << noStream.output;
  EXPECT_NE(noStream.output.find("PLAYED 0\n"), std::string::npos) << noStream.output;
  const std::vector<std::vector<std::string>> badScripts = {
      {"--fps", "0"}, {"--pause", "4"},  {"--pause", "x:10"}, {"--jitter", "-1"},
      {"--preroll", "x"}, {"--size", "64"}, {"--frames"},       {"--loud"}, {"--go-file"},
      {"--pixel-aspect", "0"}, {"--pixel-aspect", "768/0"}, {"--pixel-aspect", "x/720"}, {"--pixel-aspect", "11"}};
  for (const std::vector<std::string>& bad : badScripts) {
    ChildResult refused = RunProgram(folder.Path(), words(bad));
    EXPECT_TRUE(refused.exited && refused.status == 2) << bad[0] << "\n" << refused.output;
  }
  // A host is given plug-in folders, not modules: a folder without bundles holds no plug-in.
  std::vector<std::string> noBundle = run;
  noBundle[4] = folder.Path();
  ChildResult none = RunProgram(folder.Path(), noBundle);
  EXPECT_TRUE(none.exited && none.status == 1) << none.output;
  EXPECT_NE(none.output.find("no *.ofx.bundle in"), std::string::npos) << none.output;
}

// A host that renders while no encoder runs (the effect packs into its two cache frames), then
// unloads the plug-in and closes its module, has lost no cache frame: LeakSanitizer, at the end of
// the host program, finds no block of a cache frame's size. (The module's thread registry, kept
// for the life of a process by design, is lost at the close as well: leaks of other sizes are not
// this test's.)
TEST(OfxModule, AClosedModuleLeavesNoCacheFrameBehind) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "leaks are found in the AddressSanitizer build only";
#endif
  TempDir folder;
  const char* asan = std::getenv("ASAN_OPTIONS");
  const ChildResult played = RunProgram(
      folder.Path(),
      ProgramWords({"/usr/bin/env", "PULSE_SERVER=unix:" + folder.File("none"), "HOME=" + folder.Path(),
                    std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=1", "LSAN_OPTIONS=exitcode=0",
                    OfxhostProgram(), QuorvelPluginFolder(), "--close-module", "--size", "64x32", "--frames", "3"}));
  EXPECT_TRUE(played.exited && played.status == 0) << played.output;
  EXPECT_NE(played.output.find("PLAYED 3 in "), std::string::npos) << played.output;
  const std::regex leak(R"re(leak of (\d+) byte\(s\) in (\d+) object)re");
  for (std::sregex_iterator it(played.output.begin(), played.output.end(), leak), end; it != end; ++it) {
    EXPECT_LT(std::stoull((*it)[1]), quorplug::kCacheFrameBytes) << played.output;
  }
}

// The module as a host loads it from the bundle in its plug-in folder: two exported entry points,
// one plug-in, the description under the standard's names.
TEST(OfxModule, LoadsThroughDlopenAndDescribesTheEffect) {
  const std::vector<std::string> binaries = ofxhost::FindPluginBinaries(QuorvelPluginFolder());
  ASSERT_EQ(binaries.size(), 1u);
  EXPECT_NE(binaries[0].find("/QuorvelPlugin.ofx.bundle/Contents/Linux-x86-64/QuorvelPlugin.ofx"), std::string::npos);
  void* module = dlopen(binaries[0].c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto count = reinterpret_cast<int (*)()>(dlsym(module, "OfxGetNumberOfPlugins"));
  auto get = reinterpret_cast<OfxPlugin* (*)(int)>(dlsym(module, "OfxGetPlugin"));
  ASSERT_NE(count, nullptr);
  ASSERT_NE(get, nullptr);
  EXPECT_EQ(dlsym(module, "_ZN8quorplug8LogPrintEijPKcS1_z"), nullptr);  // nothing else is exported
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(get(1), nullptr);
  OfxPlugin* plugin = get(0);
  ASSERT_NE(plugin, nullptr);
  EXPECT_STREQ(plugin->pluginApi, kOfxImageEffectPluginApi);
  EXPECT_EQ(plugin->pluginVersionMajor, 0u);
  EXPECT_EQ(plugin->pluginVersionMinor, 24u);
  {
    Host host(plugin);
    ASSERT_EQ(host.Load(), kOfxStatOK);
    ASSERT_EQ(host.Describe(), kOfxStatOK);
    ofxhost::PropSet& props = host.Descriptor().props;
    EXPECT_EQ(props.String(kOfxPropLabel), "Quorvel");
    EXPECT_EQ(props.String("OfxImageEffectPluginPropGrouping"), "Kelvarion");
    EXPECT_EQ(props.String(kOfxPropVersionLabel), "Version 0.24.7");
    EXPECT_EQ(props.Int(kOfxPropVersion, 3), 1);
    EXPECT_EQ(props.String(kOfxImageEffectPropSupportedContexts), kOfxImageEffectContextFilter);
    EXPECT_EQ(props.String(kOfxImageEffectPropSupportedPixelDepths), kOfxBitDepthFloat);
    EXPECT_EQ(props.String(kOfxImageEffectPluginRenderThreadSafety), kOfxImageEffectRenderUnsafe);
    EXPECT_EQ(props.Int(kOfxImageEffectPluginPropSingleInstance), 1);
    ASSERT_EQ(host.Descriptor().paramOrder,
              (std::vector<std::string>{"enableTransport", "enableSound", "text0", "text2", "Quorvel controls"}));
    EXPECT_EQ(host.Descriptor().params.at("text2")->props.String(kOfxParamPropDefault), " Version 0.24.7 ");
    EXPECT_EQ(host.Descriptor().params.at("text0")->props.Int(kOfxParamPropEnabled), 0);
    // A render without a link packs into a cache frame and leaves no image behind.
    HostEffect* effect = host.CreateInstance(32, 16, 25);
    ASSERT_NE(effect, nullptr);
    Host::RenderArgs args;
    args.time = 0;
    EXPECT_EQ(host.Render(effect, args), kOfxStatOK);
    EXPECT_EQ(host.OutstandingImages(), 0);
    EXPECT_EQ(host.DestroyInstance(effect), kOfxStatOK);
    // A bad action name or handle is an error, not a crash.
    EXPECT_EQ(plugin->mainEntry(kOfxImageEffectActionRender, nullptr, nullptr, nullptr), kOfxStatErrBadHandle);
    EXPECT_EQ(plugin->mainEntry(nullptr, nullptr, nullptr, nullptr), kOfxStatErrValue);
    EXPECT_EQ(host.Unload(), kOfxStatOK);
  }
  // The module stays loaded, as hosts keep it: what it holds stays reachable.
}

}  // namespace
