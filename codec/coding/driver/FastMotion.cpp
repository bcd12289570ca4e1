// Fast-motion episodes of the frame driver: the motion part's running mean size and the state
// bits that start and end an episode.
#include <algorithm>

#include "codec/coding/driver/SliceFrame.h"

namespace zeml5 {

namespace {

constexpr int32_t kBigMotionPart = 1;  // the part was above four times the running mean
constexpr int32_t kAnyMotion = 2;      // the coded vectors are not all zero
constexpr int32_t kManyGroups = 4;     // the coded groups reached one per 1024 samples

}  // namespace

namespace {

// Copies the rate state an episode keeps between the live fields and the saved ones.
void TransferEpisodeState(CSlice& s, bool save) {
  const auto transfer = [save](int32_t& live, int32_t& kept) {
    if (save) {
      kept = live;
    } else {
      live = kept;
    }
  };
  transfer(s.quality, s.savedQuality);
  transfer(s.lastPQuality, s.savedLastPQuality);
  transfer(s.lastPSize, s.savedLastPSize);
  transfer(s.pOverflowQuality, s.savedPOverflowQuality);
  for (int i = 0; i < 4; ++i) transfer(s.recentSizes[i], s.savedRecentSizes[i]);
}

}  // namespace

void SaveFastMotionState(CSlice* slice) { TransferEpisodeState(*slice, true); }

void RestoreFastMotionState(CSlice* slice) { TransferEpisodeState(*slice, false); }

void UpdateFastMotion(CSlice* slice, int32_t m) {
  CSlice& s = *slice;
  const int64_t frames = std::max<int64_t>(1, int64_t(0.5 * s.fps));
  const bool big = int64_t(m) > 4 * int64_t(s.mvSizeAverage);
  s.mvSizeAverage = int32_t((int64_t(m) + int64_t(s.mvSizeAverage) * (frames - 1)) / frames);
  // The motion-part coder leaves the coded groups and the mean |x| and |y| of their vectors.
  const int32_t motion = (int64_t(s.mvStats[1]) + s.mvStats[2] != 0 ? kAnyMotion : 0) |
                         (int64_t(s.mvStats[0]) >= int64_t(s.width) * s.height / 1024 ? kManyGroups : 0);
  if (big || (s.fastMotionState == 0 && motion != 0)) {
    if (s.quality < s.savedQuality) RestoreFastMotionState(slice);
    if (s.callback != nullptr) s.callback->OnFastMotion(s.sliceIndex);
    s.fastMotionState = motion | (big ? kBigMotionPart : 0);
  } else if (s.fastMotionState != 0) {
    s.fastMotionState = motion;
    if (motion == 0) SaveFastMotionState(slice);
  }
}

}  // namespace zeml5
