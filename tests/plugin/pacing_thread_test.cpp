#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "PluginHostFixture.h"
#include "common/ProgramPaths.h"
#include "common/TempDir.h"
#include "plugin/NativeSound.h"
#include "plugin/PulseSound.h"
#include "plugin/PluginLog.h"
#include "plugin/Quorvel.h"
#include "plugin/QuorvelEffect.h"
#include "tools/ofxhost/OfxTestHost.h"

namespace {

using ofxhost::Host;
using ofxhost::HostEffect;

constexpr int kPacingSlots = 16;

uint32_t PacingTimecode(uint32_t hours, uint32_t minutes, uint32_t seconds, uint32_t frames, uint32_t field) {
  quorplug::QuorvelFrame frame;
  frame.SetLtc(hours, minutes, seconds, frames, field, false);
  return frame.timecode;
}

// The frame number a 25 fps timecode word of the first hour stands for.
int PacingFrameAt25(uint32_t word) {
  return int(word & 31) + 25 * int((word >> 5) & 63) + 1500 * int((word >> 11) & 63);
}

bool PacingIsNew(const PluginPost& post) { return post.command == quor::kCommandNewFrame && post.pack != 0; }
bool PacingIsCopy(const PluginPost& post) { return post.command == quor::kCommandRepeat && post.pack != 0; }
bool PacingIsSkip(const PluginPost& post) { return post.command == quor::kCommandRepeat && post.pack == 0; }

// The effect under the test host with its pacing thread on a clock the test moves: each tick is
// run by moving the clock to its time and waiting for it; the test then takes the tick's post
// as the encoder does, from the encoder's link code in the program's private /dev/shm.
class PacingThreadTest : public PluginHostTest {
 public:
  void SetUp() override {
    PluginHostTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ConnectLink(kPacingSlots);
    logPath = logDir.File("quorlog.txt");
    std::ofstream(logPath).put('\n');
    quorplug::LogResetForTest(logPath.c_str());
  }
  void TearDown() override {
    if (host) {
      Stop();
      for (quorplug::QuorvelFrame* frame : held) quorplug::QuorvelReleaseVideoFrame(frame);
    }
    PluginHostTest::TearDown();
  }

  // Creates the instance, which starts the thread at time 0; its first tick runs at once.
  void Start(double projectRate, int width = 64, int height = 32) {
    pacing.SetMicros(0);
    rate = quorplug::ProjectRateRule(projectRate);
    effect = host->CreateInstance(width, height, projectRate);
    ASSERT_NE(effect, nullptr);
    ASSERT_TRUE(PluginPacingClock::WaitTicks(*factory, 1));
    PluginPost post;
    ASSERT_TRUE(Take(&post));
    posts.push_back(post);
  }
  void Stop() {
    if (effect) host->DestroyInstance(effect);
    effect = nullptr;
  }
  bool Take(PluginPost* post) { return PluginTakePost(encoder.Command(), encoder.Slots(), encoder.nv, post); }
  double TickSeconds(int64_t k) const { return anchorSeconds + double(k - anchorTick) / rate; }
  // Runs the next tick, ahead of its time by extra seconds, and returns its post.
  PluginPost Tick(double extra = 0) {
    ++tick;
    pacing.SetMicros(int64_t(std::ceil((TickSeconds(tick) + extra) * 1e6)) + 2);
    PluginPost post;
    EXPECT_TRUE(PluginPacingClock::WaitTicks(*factory, uint64_t(tick) + 1)) << "tick " << tick;
    EXPECT_TRUE(Take(&post)) << "tick " << tick;
    posts.push_back(post);
    return post;
  }
  // The project rate changed at the last tick, which keeps its time.
  void Reanchor(double newRate) {
    anchorSeconds = TickSeconds(tick);
    anchorTick = tick;
    rate = newRate;
  }
  void Render(double time, OfxRectI window = {0, 0, 0, 0}) {
    Host::RenderArgs args;
    args.time = time;
    args.window = window;
    ASSERT_EQ(host->Render(effect, args), kOfxStatOK);
  }
  // Keeps all but free slots from the effect.
  void LeaveFreeSlots(int free) {
    while (quorplug::QuorvelCountOfFreeFrames() > free) {
      quorplug::QuorvelFrame* frame = quorplug::QuorvelAllocVideoFrame(kVideoPackRGBA, 16, 16, 0);
      ASSERT_NE(frame, nullptr);
      held.push_back(frame);
    }
  }
  // A stereo 48 kHz capture for the next thread.
  void UseCapture() {
    capture = std::make_unique<PluginFakeCapture>(2, 48000, 0);
    pacing.SetCapture(capture.get());
  }
  // Queues a block for the capture and waits until the thread took it in.
  void Deliver(std::vector<int16_t> samples) {
    capture->Queue(std::move(samples));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (capture->Pending() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::microseconds(100));
    EXPECT_FALSE(capture->Pending());
  }
  // The waiting sound post as the encoder reads it (frames of the block, whole); false when none.
  bool TakeSound(std::vector<int16_t>* samples, uint64_t* timeMs) {
    QuorSoundPost post;
    if (!QuorPeekSoundPost(encoder.Command(), &post)) return false;
    const uint64_t count = uint64_t(post.frames()) * post.channels();
    EXPECT_EQ(post.block(), 0u);
    EXPECT_LE(count * 2, quor::kBlockSize - quor::kSlotHeader);
    const auto* data = reinterpret_cast<const int16_t*>(encoder.BlockData(0));
    samples->assign(data, data + std::min<uint64_t>(count, (quor::kBlockSize - quor::kSlotHeader) / 2));
    *timeMs = post.timeMs();
    QuorFinishSoundPost(encoder.Command(), post, encoder.Blocks(), encoder.na);
    return true;
  }
  uint64_t StartMs() const { return uint64_t(PluginPacingClock::kWallStart * 1000); }
  bool Logged(const std::string& line) {
    std::ifstream in(logPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str().find(line) != std::string::npos;
  }

  // Outlives the thread that pumps it (TearDown stops the thread).
  std::unique_ptr<PluginFakeCapture> capture;
  HostEffect* effect = nullptr;
  std::vector<quorplug::QuorvelFrame*> held;
  std::vector<PluginPost> posts;
  double rate = 25;
  int64_t tick = 0;
  int64_t anchorTick = 0;
  double anchorSeconds = 0;
  TempDir logDir;
  std::string logPath;
};

struct PacingCase {
  const char* what;
  std::function<void(PacingThreadTest&)> run;
};

void PrintTo(const PacingCase& c, std::ostream* os) { *os << c.what; }

class PacingCaseTest : public PacingThreadTest, public ::testing::WithParamInterface<PacingCase> {};

TEST_P(PacingCaseTest, Runs) { GetParam().run(*this); }

const PacingCase kPacingCases[] = {
    {"OneFramePerTickPlaysFromTheSixthTick",
     [](PacingThreadTest& t) {
       t.Start(25);
       for (int k = 1; k <= 7; ++k) {
         t.Render(k - 1);
         const PluginPost post = t.Tick();
         EXPECT_TRUE(PacingIsNew(post)) << k;
         EXPECT_EQ(PacingFrameAt25(post.timecode), k - 1);
         EXPECT_EQ(t.factory->Playing(), k >= 6) << k;
       }
       EXPECT_TRUE(t.Logged("Playback START"));
     }},
    {"ThreeQueuedStartAtOnce",
     [](PacingThreadTest& t) {
       t.Start(25);
       for (int f : {0, 1, 2}) t.Render(f);
       EXPECT_FALSE(t.factory->Playing());
       const PluginPost post = t.Tick();
       EXPECT_TRUE(t.factory->Playing());
       EXPECT_TRUE(PacingIsNew(post));
       EXPECT_EQ(PacingFrameAt25(post.timecode), 0);
     }},
    {"ShrinkingTicksStopAndDropAtStopKeepsTheNewestFramedEntry",
     [](PacingThreadTest& t) {
       t.Start(25);
       const int w = int(t.factory->JitterWindow());
       ASSERT_LE(w, 5);
       // 2w + 6 frames, the last two without a slot.
       const int n = 2 * w + 6;
       t.LeaveFreeSlots(n - 2);
       for (int f = 0; f < n; ++f) t.Render(f);
       ASSERT_EQ(t.factory->QueueSnapshot().back().frame, nullptr);
       for (int k = 1; k <= 2 * w + 2; ++k) {
         const PluginPost post = t.Tick();
         EXPECT_TRUE(PacingIsNew(post));
         EXPECT_EQ(PacingFrameAt25(post.timecode), k - 1);
         EXPECT_TRUE(t.factory->Playing()) << k;
       }
       // 2w + 2 shrinking ticks: the next one stops.
       const PluginPost stop = t.Tick();
       EXPECT_FALSE(t.factory->Playing());
       EXPECT_TRUE(t.Logged("Playback STOP qsz 4 drain " + std::to_string(2 * w + 2) + " lim " + std::to_string(w)));
       EXPECT_TRUE(t.Logged("Erase no frame TS " + std::to_string(n - 1)));
       EXPECT_TRUE(t.Logged("Erase no frame TS " + std::to_string(n - 2)));
       EXPECT_TRUE(t.Logged("Erase old frame TS " + std::to_string(2 * w + 2)));
       EXPECT_TRUE(PacingIsNew(stop));
       EXPECT_EQ(PacingFrameAt25(stop.timecode), 2 * w + 3);
       EXPECT_TRUE(t.factory->QueueSnapshot().empty());
     }},
    {"AnEmptyQueueRepeatsTheHeldFrame",
     [](PacingThreadTest& t) {
       t.Start(25);
       for (int f : {0, 1, 2}) t.Render(f);
       for (int k = 1; k <= 3; ++k) EXPECT_TRUE(PacingIsNew(t.Tick()));
       for (int k = 4; k <= 6; ++k) {
         const PluginPost post = t.Tick();
         EXPECT_TRUE(PacingIsCopy(post)) << k;
         EXPECT_EQ(PacingFrameAt25(post.timecode), 2);
       }
       EXPECT_FALSE(t.factory->Playing());
       EXPECT_TRUE(t.Logged("Playback STOP qsz 0"));
     }},
    {"NothingRenderedSkips",
     [](PacingThreadTest& t) {
       t.Start(25);
       for (int k = 1; k <= 3; ++k) t.Tick();
       for (const PluginPost& post : t.posts) {
         EXPECT_TRUE(PacingIsSkip(post));
         EXPECT_EQ(post.timecode, 0u);
       }
     }},
    {"Frame0At25IsTheFirstHour",
     [](PacingThreadTest& t) {
       t.Start(25);
       t.Render(0);
       EXPECT_EQ(t.Tick().timecode, PacingTimecode(1, 0, 0, 0, 0));
     }},
    {"Frame51At50IsSecond1WithTheField",
     [](PacingThreadTest& t) {
       t.Start(50);
       t.Render(51);
       EXPECT_EQ(t.Tick().timecode, PacingTimecode(1, 0, 1, 0, 1));
     }},
    {"TheDescriptorHasTheSizeOfTheFramesPosted",
     [](PacingThreadTest& t) {
       t.Start(25, 64, 32);
       t.host->Clip(t.effect, "Source").bounds = {0, 0, 48, 16};
       t.host->Clip(t.effect, "Output").bounds = {0, 0, 48, 16};
       t.Render(0);
       const PluginPost post = t.Tick();
       EXPECT_EQ(post.sizeWord, quor::SizeWord(48, 16));
       EXPECT_EQ(post.descriptorSize, quor::SizeWord(48, 16));
       EXPECT_EQ(post.descriptorRate, 25000u);
       EXPECT_EQ(post.plan, kQuorPostOk);
       EXPECT_TRUE(PacingIsCopy(t.Tick()));
     }},
    {"ARateChangeReanchorsTheTicks",
     [](PacingThreadTest& t) {
       t.Start(25);
       t.Render(0);
       EXPECT_NEAR(double(t.Tick().timeMs), double(t.StartMs() + 40), 1.0);
       t.effect->props.SetDouble(kOfxImageEffectPropFrameRate, 50);
       t.Render(1);
       const PluginPost changed = t.Tick();
       EXPECT_NEAR(double(changed.timeMs), double(t.StartMs() + 80), 1.0);
       EXPECT_EQ(changed.descriptorRate, 50000u);
       EXPECT_TRUE(t.Logged("Project format changed 64x32 @25.000 -> 64x32 @50.000"));
       EXPECT_TRUE(t.Logged("Frame rate changed 25.000 -> 50.000"));
       t.Reanchor(50);
       // The next ticks come 1/50 s apart from the changed one.
       EXPECT_NEAR(double(t.Tick().timeMs), double(t.StartMs() + 100), 1.0);
       EXPECT_NEAR(double(t.Tick().timeMs), double(t.StartMs() + 120), 1.0);
     }},
    {"ASizeChangeDropsTheHeldFrame",
     [](PacingThreadTest& t) {
       t.Start(25, 64, 32);
       t.Render(0);
       EXPECT_TRUE(PacingIsNew(t.Tick()));
       EXPECT_EQ(quorplug::QuorvelCountOfFreeFrames(), kPacingSlots - 1);
       t.effect->props.SetDouble(kOfxImageEffectPropProjectSize, 96, 0);
       // A frameless entry of the new project size (its window outside the Output image).
       t.Render(1, {0, 0, 65, 32});
       EXPECT_TRUE(PacingIsSkip(t.Tick()));
       EXPECT_EQ(quorplug::QuorvelCountOfFreeFrames(), kPacingSlots);
     }},
    {"AJumpWhilePlayingEndsLockGrowAtItsDeadline",
     [](PacingThreadTest& t) {
       t.Start(25);
       for (int f : {0, 1, 2}) t.Render(f);
       t.Tick();
       t.Render(3);
       t.Render(300);
       ASSERT_NE(t.factory->LockGrowLimit(), 0u);
       // The deadline is 0.6 s after the jump (at tick 1): ticks 2 to 15 come before it.
       for (int k = 2; k <= 15; ++k) {
         t.Render(299 + k);
         t.Tick();
       }
       EXPECT_NE(t.factory->LockGrowLimit(), 0u);
       EXPECT_TRUE(t.factory->Playing());
       for (int k = 16; k <= 17; ++k) {
         t.Render(299 + k);
         t.Tick();
       }
       EXPECT_EQ(t.factory->LockGrowLimit(), 0u);
       EXPECT_TRUE(t.Logged("End of LockGrow"));
       EXPECT_TRUE(t.Logged("check SPURT no SPURT in "));
     }},
    {"ASpurtDuringLockGrowIsTrimmedAtItsEnd",
     [](PacingThreadTest& t) {
       t.Start(25);
       const int w = int(t.factory->JitterWindow());
       for (int f : {0, 1, 2}) t.Render(f);
       t.Tick();
       t.Render(3);
       t.Render(300);  // the jump: 3 entries before it may be dropped
       ASSERT_NE(t.factory->LockGrowLimit(), 0u);
       // w + 1 frames more than the ticks take, and not enough to reach the limit.
       int next = 301;
       for (int i = 0; i < w + 1; ++i) t.Render(next++);
       for (int k = 2; k <= 17; ++k) {
         t.Render(next++);
         t.Tick();
       }
       EXPECT_EQ(t.factory->LockGrowLimit(), 0u);
       EXPECT_TRUE(t.Logged("SPURT " + std::to_string(w + 2) + ", need to remove 3 "));
       EXPECT_EQ(t.factory->QueueSnapshot().size(), size_t(w + 2));
     }},
    {"Frame3599At59_94IsSecond59Frame29WithTheField",
     [](PacingThreadTest& t) {
       t.Start(59.94);
       t.Render(3599);
       EXPECT_EQ(t.Tick().timecode, PacingTimecode(1, 0, 59, 29, 1));
     }},
    {"TheLastInstanceGoneEndsTheThread",
     [](PacingThreadTest& t) {
       t.UseCapture();
       t.Start(25);
       t.Render(0);
       EXPECT_TRUE(PacingIsNew(t.Tick()));
       EXPECT_TRUE(t.factory->PacingRunning());
       t.Stop();
       t.pacing.SetCapture(nullptr);
       EXPECT_FALSE(t.factory->PacingRunning());
       EXPECT_TRUE(t.Logged("Quorvel Thread exits"));
       EXPECT_GE(t.capture->Stops(), 1);
       EXPECT_EQ(t.pacing.Closed(), 1);
       EXPECT_EQ(quorplug::QuorvelCountOfFreeFrames(), kPacingSlots);
     }},
};

INSTANTIATE_TEST_SUITE_P(EdgeCases, PacingCaseTest, ::testing::ValuesIn(kPacingCases),
                         [](const ::testing::TestParamInfo<PacingCase>& info) { return std::string(info.param.what); });

// Stereo frames whose left sample is its index (from first, modulo 30000) and right the negation.
std::vector<int16_t> PacingRamp(int frames, int first = 0) {
  std::vector<int16_t> samples;
  for (int i = first; i < first + frames; ++i) {
    samples.push_back(int16_t(i % 30000));
    samples.push_back(int16_t(-(i % 30000)));
  }
  return samples;
}

bool PacingAllZero(const std::vector<int16_t>& samples, size_t from, size_t to) {
  return std::all_of(samples.begin() + std::ptrdiff_t(from), samples.begin() + std::ptrdiff_t(to),
                     [](int16_t v) { return v == 0; });
}

// Runs the thread free (each millisecond of its wait moves the clock by one) for the given
// seconds, the encoder taking each post as it comes: stamps are start + n / rate and each post
// is made within a poll of its time, also after the wall clock went back 10 s.
// Host sound through a libpulse that lacks a name the plug-in needs: the library is given up
// ("UNLINKED!"), the pacing thread's attempts to open the capture find nothing, and the frames
// are posted as they would be without sound.
// A PAL project (720 x 576 pictures, pixel aspect ratio 768/720) comes with its size in
// canonical coordinates, 768 x 576: the stream is announced at the pictures' size from the start,
// and never at the canonical one.
TEST_F(PacingThreadTest, APalProjectIsAnnouncedAtItsPictureSizeNotItsCanonicalOne) {
  host->SetProjectPixelAspect(768.0 / 720);
  Start(25, 720, 576);
  Render(0);
  Render(1);
  for (int k = 0; k < 3; ++k) Tick();
  ASSERT_EQ(posts.size(), 4u);
  EXPECT_TRUE(PacingIsNew(posts[1]));
  for (const PluginPost& post : posts) EXPECT_EQ(post.descriptorSize, quor::SizeWord(720, 576));
  std::ifstream in(logPath);
  int announced = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("QuorvelSetVideoFormat - ") == std::string::npos) continue;
    ++announced;
    EXPECT_NE(line.find("QuorvelSetVideoFormat - 720x576 "), std::string::npos) << line;
  }
  EXPECT_GE(announced, 1);
}

TEST_F(PacingThreadTest, ALibpulseWithoutOneFunctionLeavesTheVideoGoingOn) {
  struct StubLibrary {
    StubLibrary() {
      quorplug::UnloadNativeSound();
      quorplug::SetPulseLibraryNamesForTest(PulseStubModule(), PulseStubModule());
      quorplug::LoadNativeSound();
    }
    ~StubLibrary() {
      quorplug::UnloadNativeSound();
      quorplug::SetPulseLibraryNamesForTest(nullptr, nullptr);
    }
  } stub;
  EXPECT_TRUE(Logged("pa_stream_peek UNLINKED!"));
  pacing.UseNativeSound(true);
  Start(25);
  for (int k = 1; k <= 7; ++k) {
    Render(k - 1);
    const PluginPost post = Tick();
    EXPECT_TRUE(PacingIsNew(post)) << k;
    EXPECT_EQ(PacingFrameAt25(post.timecode), k - 1) << k;
  }
  EXPECT_TRUE(factory->Playing());
  Stop();
  pacing.UseNativeSound(false);
}

TEST_F(PacingThreadTest, PostStampsFollowTheTickIndexWhateverTheWallClockDoes) {
  const struct {
    double rate;
    double seconds;
    double stepAt;  // seconds; negative: no step
  } runs[] = {{25, 120, 60}, {24, 120, -1}, {23.976, 20, 5}};
  for (const auto& run : runs) {
    struct Seen {
      PluginPost post;
      int64_t micros;
    };
    std::vector<Seen> seen;
    bool stepped = false;
    pacing.RunFree([&](uint32_t ms) {
      pacing.AdvanceMicros(int64_t(ms) * 1000);
      if (run.stepAt >= 0 && !stepped && pacing.Micros() >= int64_t(run.stepAt * 1e6)) {
        pacing.StepWall(-10);
        stepped = true;
      }
      PluginPost post;
      if (Take(&post)) seen.push_back({post, pacing.Micros()});
    });
    pacing.SetMicros(0);
    effect = host->CreateInstance(64, 32, run.rate);
    ASSERT_NE(effect, nullptr);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pacing.Micros() < int64_t(run.seconds * 1e6) + 100000 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Stop();
    pacing.RunFree(nullptr);
    pacing.SetWallStep(0);
    PluginPost last;
    Take(&last);  // the encoder takes what the stop left waiting
    const double r = quorplug::ProjectRateRule(run.rate);
    const size_t ticks = size_t(run.seconds * r);
    ASSERT_GE(seen.size(), ticks) << run.rate;
    int wrong = 0;
    for (size_t n = 0; n < ticks; ++n) {
      const double due = double(n) / r;
      wrong += std::fabs(double(seen[n].post.timeMs) - double(StartMs()) - due * 1000) > 1.0;
      // Made at the first poll at or after its time.
      const double late = double(seen[n].micros) * 1e-6 - due;
      wrong += late < 0 || late > 0.0025;
      wrong += !PacingIsSkip(seen[n].post);
    }
    EXPECT_EQ(wrong, 0) << run.rate;
    EXPECT_EQ(stepped, run.stepAt >= 0);
    if (run.rate == 23.976) {
      EXPECT_NEAR(double(seen[ticks - 1].post.timeMs - seen[0].post.timeMs), double(ticks - 1) * 1001.0 / 24, 1.0);
    }
  }
}

TEST_F(PacingThreadTest, SoundResyncsAfter100MsThenFillsUnderflowsUpToTheBufferSize) {
  UseCapture();
  Start(25);
  EXPECT_EQ(host->IsIdentity(effect, 0), kOfxStatReplyDefault);  // access: the sound is not muted
  std::vector<int16_t> samples;
  uint64_t timeMs = 0;
  // 40 ms a tick: not before 100 ms are buffered.
  for (int k = 1; k <= 2; ++k) {
    Deliver(PacingRamp(1920, 1920 * (k - 1)));
    Tick();
    EXPECT_FALSE(TakeSound(&samples, &timeMs)) << k;
  }
  EXPECT_TRUE(Logged("wait for 100ms of sound frames for sync"));
  Deliver(PacingRamp(1920, 3840));
  Tick();
  ASSERT_TRUE(TakeSound(&samples, &timeMs));
  EXPECT_TRUE(Logged("Sound ReSync - START"));
  // The buffered block ends at the present moment of the video time line (0.12 s).
  EXPECT_EQ(samples, PacingRamp(5760));
  EXPECT_NEAR(double(timeMs), double(StartMs()), 1.0);
  // 100 frames where 1920 are due: silence fills up to the tick.
  Deliver(PacingRamp(100, 7));
  Tick();
  ASSERT_TRUE(TakeSound(&samples, &timeMs));
  EXPECT_TRUE(Logged("Sound ReSync - due Underflow at"));
  EXPECT_NEAR(double(samples.size()), 2 * 1920.0, 2.0);
  EXPECT_EQ(std::vector<int16_t>(samples.begin(), samples.begin() + 200), PacingRamp(100, 7));
  EXPECT_TRUE(PacingAllZero(samples, 200, samples.size()));
  EXPECT_NEAR(double(timeMs), double(StartMs() + 120), 1.0);
  const size_t posted = samples.size() / 2;
  // A long gap: the silence is capped to the room the buffer has left.
  for (int k = 5; k <= 33; ++k) Tick();
  EXPECT_FALSE(TakeSound(&samples, &timeMs));
  EXPECT_EQ(host->IsIdentity(effect, 0), kOfxStatReplyDefault);
  Deliver(PacingRamp(47000));
  Tick();
  ASSERT_TRUE(TakeSound(&samples, &timeMs));
  ASSERT_EQ(samples.size(), 2u * 48000u);
  EXPECT_EQ(std::vector<int16_t>(samples.begin(), samples.begin() + 94000), PacingRamp(47000));
  EXPECT_TRUE(PacingAllZero(samples, 94000, samples.size()));
  EXPECT_NEAR(double(timeMs), double(StartMs()) + (5760.0 + double(posted)) / 48.0, 1.0);
}

TEST_F(PacingThreadTest, AnOverflowOf100MsOn30000FramesKeeps25200WithTheCrossfade) {
  UseCapture();
  Start(25);
  EXPECT_EQ(host->IsIdentity(effect, 0), kOfxStatReplyDefault);
  std::vector<int16_t> samples;
  uint64_t timeMs = 0;
  Tick();
  Tick();
  Deliver(PacingRamp(5760));
  Tick();
  ASSERT_TRUE(TakeSound(&samples, &timeMs));  // the resync at 0.12 s
  for (int k = 4; k <= 15; ++k) Tick();
  EXPECT_EQ(host->IsIdentity(effect, 0), kOfxStatReplyDefault);
  // 30000 frames (0.625 s) after 0.12 s end at 0.745 s; at 0.64499 s that is 0.10001 s ahead.
  const std::vector<int16_t> block = PacingRamp(30000);
  Deliver(block);
  Tick(0.00499);
  ASSERT_TRUE(TakeSound(&samples, &timeMs));
  EXPECT_TRUE(Logged("Sound ReSync - Overflow at 0.100"));
  EXPECT_NEAR(double(timeMs), double(StartMs() + 120), 1.0);
  ASSERT_EQ(samples.size(), 2u * 25200u);
  EXPECT_EQ(std::vector<int16_t>(samples.begin(), samples.begin() + 2 * 24200),
            std::vector<int16_t>(block.begin(), block.begin() + 2 * 24200));
  int wrong = 0;
  const int64_t s = 2000;
  for (int64_t i = 0; i < s; ++i) {
    const int64_t kept = block[size_t(2 * 24200 + i)];
    const int64_t tail = block[size_t(2 * 29000 + i)];
    wrong += samples[size_t(2 * 24200 + i)] != int16_t(kept * (s - i) / s + tail * i / s);
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(PacingThreadTest, SoundIsSilentWithoutAnActiveInstanceOrWithItsSoundSwitchOff) {
  UseCapture();
  Start(25);
  std::vector<int16_t> samples;
  uint64_t timeMs = 0;
  Tick();
  Tick();
  Deliver(PacingRamp(5760, 1));
  Tick();
  ASSERT_TRUE(TakeSound(&samples, &timeMs));
  EXPECT_EQ(samples.size(), 2u * 5760u);
  EXPECT_TRUE(PacingAllZero(samples, 0, samples.size()));
  EXPECT_EQ(host->IsIdentity(effect, 0), kOfxStatReplyDefault);
  Deliver(PacingRamp(1920, 1));
  Tick();
  ASSERT_TRUE(TakeSound(&samples, &timeMs));
  EXPECT_EQ(samples, PacingRamp(1920, 1));
  ASSERT_EQ(host->ParamChanged(effect, "enableSound", 0), kOfxStatOK);
  Deliver(PacingRamp(1920, 1));
  Tick();
  ASSERT_TRUE(TakeSound(&samples, &timeMs));
  EXPECT_EQ(samples.size(), 2u * 1920u);
  EXPECT_TRUE(PacingAllZero(samples, 0, samples.size()));
}

TEST(PacingSoundTrim, CutsFromTheEndAndFadesTheKeptEndIntoTheBuffersEnd) {
  const struct {
    int frames;
    int channels;
    int64_t excess;
    int kept;
  } cases[] = {{30000, 2, 48000, 0}, {30000, 2, 30000, 0}, {30000, 2, 0, 0},
               {30000, 2, 4800, 25200}, {3000, 2, 10, 2990}, {5, 1, 2, 3}};
  for (const auto& c : cases) {
    std::vector<int16_t> buffer;
    for (int i = 0; i < c.frames * c.channels; ++i) buffer.push_back(int16_t((i * 7919) % 65536 - 32768));
    const std::vector<int16_t> original = buffer;
    ASSERT_EQ(quorplug::TrimSoundOverflow(buffer.data(), c.frames, c.channels, c.excess), c.kept) << c.excess;
    if (c.kept == 0) continue;
    // Where the faded part and the buffer's end overlap, the original end is faded in.
    const int x = std::min(c.kept / 2, 1000);
    const int64_t s = int64_t(x) * c.channels;
    int wrong = 0;
    for (int64_t i = 0; i < int64_t(c.kept - x) * c.channels; ++i) wrong += buffer[size_t(i)] != original[size_t(i)];
    for (int64_t i = 0; i < s; ++i) {
      const int64_t kept = original[size_t(int64_t(c.kept - x) * c.channels + i)];
      const int64_t tail = original[size_t(int64_t(c.frames - x) * c.channels + i)];
      wrong += buffer[size_t(int64_t(c.kept - x) * c.channels + i)] != int16_t(kept * (s - i) / s + tail * i / s);
    }
    EXPECT_EQ(wrong, 0) << c.frames << " " << c.excess;
  }
}

}  // namespace
