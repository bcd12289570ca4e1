// The passes of the motion search as the frame driver chooses them, seen in the maps a coded
// frame leaves: 8x8 blocks moving apart split their 16x16 blocks on the thorough path at a
// generous rate; a motion part too large for a low rate is merged and clustered until it fits
// or nothing is left to merge; and on the fast path under buffer pressure every group merges
// when the motion part takes more than 30 % of the frame's bytes. Every frame decodes to the
// encoder's picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/coding/rate/RateMeasures.h"
#include "codec/motion/MotionSearch.h"
#include "codec_coding/SliceCodecPair.h"
#include "common/QuietOutput.h"

namespace {

using namespace zeml5;

int ThoroughTexture(int x, int y) {
  static const std::vector<uint16_t> texture = [] {
    std::mt19937 random(105);
    std::vector<uint16_t> t(512 * 512);
    for (uint16_t& v : t) v = uint16_t(16 * (30 + random() % 190));
    return t;
  }();
  return texture[size_t(y & 511) * 512 + size_t(x & 511)];
}

// Luma that moves block by block: each picture copies every 8x8 block (quadrants) or every
// 16x16 block (random) from the last picture at a displacement of its own (clamped at the
// edges), so that every block has an exact match in the last picture; flat chroma.
class MovingBlocks {
 public:
  enum class Kind { kQuadrants, kRandom };
  MovingBlocks(int width, int height, Kind kind, uint32_t seed)
      : width_(width), height_(height), kind_(kind), random_(seed), luma_(size_t(width) * size_t(height)) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) luma_[size_t(y) * width + x] = uint16_t(ThoroughTexture(x, y));
    }
  }

  void Next(SourcePicture& picture) {
    static constexpr int kQuadrantMoves[4][2] = {{3, 0}, {-2, 1}, {0, 3}, {2, -3}};
    std::vector<int> moves(size_t((width_ / 16) * (height_ / 16)) * 2);
    for (int& m : moves) m = int(random_() % 15) - 7;
    std::vector<uint16_t> next(luma_.size());
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        int dx;
        int dy;
        if (kind_ == Kind::kRandom) {
          const size_t block = size_t((y / 16) * (width_ / 16) + x / 16);
          dx = moves[2 * block];
          dy = moves[2 * block + 1];
        } else {
          const int q = ((x >> 3) & 1) + 2 * ((y >> 3) & 1);
          dx = kQuadrantMoves[q][0];
          dy = kQuadrantMoves[q][1];
        }
        const int sx = std::clamp(x - dx, 0, width_ - 1);
        const int sy = std::clamp(y - dy, 0, height_ - 1);
        next[size_t(y) * width_ + x] = luma_[size_t(sy) * width_ + sx];
      }
    }
    luma_.swap(next);
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) picture.At(kPlaneY, x, y) = luma_[size_t(y) * width_ + x];
    }
    for (int plane = kPlaneU; plane <= kPlaneV; ++plane) {
      for (int y = 0; y < picture.Height(plane); ++y) {
        for (int x = 0; x < picture.Width(plane); ++x) picture.At(plane, x, y) = 2048;
      }
    }
  }

 private:
  int width_;
  int height_;
  Kind kind_;
  std::mt19937 random_;
  std::vector<uint16_t> luma_;
};

// The top-left cluster-map records of the 32x32 groups of the slice that are merged.
int MergedGroups(const CSlice& s, int* groups) {
  const int columns = s.MacroblockColumns();
  int merged = 0;
  *groups = 0;
  for (int row = 0; row < s.MacroblockRows(); row += 2) {
    for (int col = 0; col < columns; col += 2) {
      ++*groups;
      merged += s.clusterMap[row * columns + col].level >= 2;
    }
  }
  return merged;
}

TEST(ThoroughSearch, EightByEightBlocksMovingApartSplitAtAGenerousRate) {
  QuietOutput quiet;
  SliceCodecPair pair(64, 64, kSampling420);
  pair.SetRate(40000, 25.0, 1.0);
  pair.Encoder().searchComplexity = 9;
  SourcePicture picture(64, 64, kSampling420);
  MovingBlocks moving(64, 64, MovingBlocks::Kind::kQuadrants, 9);
  int splitFrames = 0;
  for (int frame = 0; frame < 6; ++frame) {
    SCOPED_TRACE(frame);
    moving.Next(picture);
    const FrameResult r = pair.Code(picture);
    ASSERT_EQ(r.decoded, r.bytes);
    if (r.type != kFrameP) continue;
    const CSlice& s = pair.Encoder();
    EXPECT_EQ(s.mvPass, 0) << "the coarse pass's part is kept";
    const int columns = s.width / kBlockSide;
    int split = 0;
    for (int row = 0; row < s.height / kBlockSide; row += 2) {
      for (int col = 0; col < columns; col += 2) split += s.blockMap[row * columns + col].level == 0;
    }
    // Every 16x16 block holds four moves; blocks at the edges may not find all of theirs.
    EXPECT_GE(split, 4) << "of 16 blocks";
    splitFrames += split >= 4;
  }
  EXPECT_GE(splitFrames, 4);
}

TEST(ThoroughSearch, ALargeMotionPartAtALowRateMergesUntilItFitsOrNothingIsLeft) {
  QuietOutput quiet;
  SliceCodecPair pair(128, 64, kSampling422);
  pair.SetRate(60, 25.0, 1.0);
  pair.Encoder().searchComplexity = 9;
  SourcePicture picture(128, 64, kSampling422);
  MovingBlocks moving(128, 64, MovingBlocks::Kind::kRandom, 36);
  int predicted = 0;
  int mergedFrames = 0;
  for (int frame = 0; frame < 8; ++frame) {
    SCOPED_TRACE(frame);
    moving.Next(picture);
    const FrameResult r = pair.Code(picture);
    ASSERT_EQ(r.decoded, r.bytes);
    if (r.type != kFrameP) continue;
    ++predicted;
    const CSlice& s = pair.Encoder();
    int groups = 0;
    const int merged = MergedGroups(s, &groups);
    mergedFrames += merged > 0;
    EXPECT_TRUE(KbpsOf(s, s.mvBytes) * 100 <= int64_t(s.bitrate) * 36 || merged == groups)
        << s.mvBytes << " motion bytes with " << merged << " of " << groups << " groups merged";
  }
  EXPECT_GE(predicted, 4);
  EXPECT_GE(mergedFrames, 1);
}

TEST(ThoroughSearch, UnderBufferPressureTheFastPathMergesEveryGroup) {
  QuietOutput quiet;
  SliceCodecPair pair(256, 64, kSampling420);
  pair.SetRate(80, 25.0, 1.0);
  pair.Encoder().searchComplexity = 8;
  SourcePicture picture(256, 64, kSampling420);
  MovingBlocks moving(256, 64, MovingBlocks::Kind::kRandom, 30);
  int mergedFrames = 0;
  for (int frame = 0; frame < 8; ++frame) {
    SCOPED_TRACE(frame);
    moving.Next(picture);
    CSlice& s = pair.Encoder();
    s.bufferLevel = int32_t(BytesPerFrame(s));  // below two frames' bytes
    const FrameResult r = pair.Code(picture);
    ASSERT_EQ(r.decoded, r.bytes);
    if (r.type != kFrameP) continue;
    // The 16x16 part of 64 random vectors alone takes more than 30 % of the frame's 410 bytes.
    int groups = 0;
    EXPECT_EQ(MergedGroups(s, &groups), groups);
    EXPECT_EQ(s.mvPass, 2) << s.mvBytes << " motion bytes of " << BytesPerFrame(s);
    ++mergedFrames;
  }
  EXPECT_GE(mergedFrames, 4);
}

}  // namespace
