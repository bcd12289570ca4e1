// Fast-motion episodes of the frame driver: what starts one (a motion part far above its running
// mean, or vectors where the slice was still), what it does on entry (OnFastMotion, the saved
// rate state back when quality fell below it), and that a still scene ends it and saves the
// rate state.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/coding/driver/SliceFrame.h"

namespace {

using namespace zeml5;

class FastMotionListener : public ZemlEncoderCB {
 public:
  void Reserved0() override {}
  void OnFastMotion(int sliceIndex) override { calls.push_back(sliceIndex); }
  void Reserved2() override {}
  void Reserved3() override {}
  void Reserved4() override {}
  void Reserved5() override {}
  std::vector<int> calls;
};

// A 1920x272 slice at 50 fps in an episode (the state after set-up), its vectors still.
void PrepareFastMotionSlice(CSlice& s, FastMotionListener& listener) {
  s.width = 1920;
  s.height = 272;
  s.fps = 50;
  s.sliceIndex = 3;
  s.callback = &listener;
  s.fastMotionState = 1;
  s.mvSizeAverage = 100;
  s.quality = 40;
  s.lastPQuality = 41;
  s.lastPSize = 5000;
  s.pOverflowQuality = 42;
  for (int i = 0; i < 4; ++i) s.recentSizes[i] = 1000 + i;
  s.mvStats[0] = 10;  // coded groups: fewer than 1920 x 272 / 1024 = 510
  s.mvStats[1] = s.mvStats[2] = 0;
}

TEST(FastMotion, AStillSceneEndsTheEpisodeAndSavesTheRateState) {
  CSlice s{};
  FastMotionListener listener;
  PrepareFastMotionSlice(s, listener);
  UpdateFastMotion(&s, 90);
  EXPECT_EQ(s.fastMotionState, 0);
  EXPECT_TRUE(listener.calls.empty());
  EXPECT_EQ(s.savedQuality, 40);
  EXPECT_EQ(s.savedLastPQuality, 41);
  EXPECT_EQ(s.savedLastPSize, 5000);
  EXPECT_EQ(s.savedPOverflowQuality, 42);
  EXPECT_EQ(s.savedRecentSizes[3], 1003);
  // The mean over half a second of frames (25): (90 + 100 x 24) / 25.
  EXPECT_EQ(s.mvSizeAverage, 99);
  // Still again: no new episode.
  UpdateFastMotion(&s, 95);
  EXPECT_EQ(s.fastMotionState, 0);
  EXPECT_TRUE(listener.calls.empty());
}

TEST(FastMotion, MotionOrABigPartStartsAnEpisodeThatCallsTheEncoder) {
  struct EntryCase {
    const char* name;
    int32_t part;
    int32_t groups, meanX, meanY;
    int32_t state;  // after the frame; 0 for no episode
  };
  const EntryCase cases[] = {
      {"a big part", 401, 10, 0, 0, 1},
      {"vectors", 100, 10, 3, 0, 2},
      {"vertical vectors and many groups", 100, 510, 0, 1, 6},
      {"many groups of no motion", 100, 510, 0, 0, 4},
      {"all at once", 1000, 600, 2, 2, 7},
      {"nothing", 400, 509, 0, 0, 0},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.name);
    CSlice s{};
    FastMotionListener listener;
    PrepareFastMotionSlice(s, listener);
    UpdateFastMotion(&s, 0);  // still: the episode ends
    ASSERT_EQ(s.fastMotionState, 0);
    s.mvSizeAverage = 100;
    s.mvStats[0] = c.groups;
    s.mvStats[1] = c.meanX;
    s.mvStats[2] = c.meanY;
    UpdateFastMotion(&s, c.part);
    EXPECT_EQ(s.fastMotionState, c.state);
    EXPECT_EQ(listener.calls, c.state ? std::vector<int>{3} : std::vector<int>{});
  }
}

TEST(FastMotion, WithinAnEpisodeOnlyABigPartCallsAgain) {
  CSlice s{};
  FastMotionListener listener;
  PrepareFastMotionSlice(s, listener);
  s.mvStats[1] = 4;
  UpdateFastMotion(&s, 100);
  EXPECT_EQ(s.fastMotionState, 2);
  EXPECT_TRUE(listener.calls.empty());
  UpdateFastMotion(&s, 1000);
  EXPECT_EQ(s.fastMotionState, 3);
  EXPECT_EQ(listener.calls, std::vector<int>{3});
}

TEST(FastMotion, AnEpisodeBringsBackTheSavedStateWhenQualityFellBelowIt) {
  for (const int quality : {30, 50}) {
    SCOPED_TRACE(quality);
    CSlice s{};
    FastMotionListener listener;
    PrepareFastMotionSlice(s, listener);
    UpdateFastMotion(&s, 0);  // saves quality 40 and the statistics
    s.quality = quality;
    s.lastPQuality = 7;
    s.recentSizes[0] = 1;
    s.mvStats[1] = 2;
    UpdateFastMotion(&s, 0);
    EXPECT_EQ(listener.calls.size(), 1u);
    if (quality < 40) {
      EXPECT_EQ(s.quality, 40);
      EXPECT_EQ(s.lastPQuality, 41);
      EXPECT_EQ(s.recentSizes[0], 1000);
    } else {
      EXPECT_EQ(s.quality, quality);
      EXPECT_EQ(s.lastPQuality, 7);
    }
  }
}

TEST(FastMotion, OneFrameASecondAndNoFrameRateAverageOverOneFrame) {
  for (const double fps : {1.0, 0.0}) {
    CSlice s{};
    FastMotionListener listener;
    PrepareFastMotionSlice(s, listener);
    s.fps = fps;
    UpdateFastMotion(&s, 77);
    EXPECT_EQ(s.mvSizeAverage, 77) << fps;
  }
  // Without a callback an episode still starts.
  CSlice s{};
  FastMotionListener listener;
  PrepareFastMotionSlice(s, listener);
  s.callback = nullptr;
  UpdateFastMotion(&s, 5000);
  EXPECT_EQ(s.fastMotionState, 1);
}

}  // namespace
