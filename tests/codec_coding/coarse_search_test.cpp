// The coarse 8x8 pass on an encoder slice: the split rule against the parent's cost (bi-predicted
// parents pay half the vector penalties), field blocks left whole, the fallback of a poor best
// to the zero vector, a refreshed block whose zero vector is out of reach, and the bands of the
// pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "codec/kernels/ZemlKernelTable.h"
#include "codec/motion/MotionSearch.h"
#include "codec_coding/EncoderContext.h"

namespace {

using zeml5::CSlice;

// Source and reference luma from two functions of the sample position (8-bit values), the
// search plane built from the reference.
void DrawCoarseSlice(CSlice& s, std::vector<uint16_t>& source, const std::function<int(int, int)>& sourceAt,
                     const std::function<int(int, int)>& referenceAt) {
  const int w = s.width;
  source.assign(size_t(w) * size_t(s.height), 0);
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < w; ++x) {
      source[size_t(y) * w + x] = uint16_t(16 * sourceAt(x, y));
      s.reference.planes[zeml5::kPlaneY][ptrdiff_t(y) * w + x] = uint16_t(16 * referenceAt(x, y));
    }
  }
  s.source[zeml5::kPlaneY] = source.data();
  s.PrepareSearchPlanes();
}

// Every block-map record a 16x16 result: vector (vx, vy), dual and ref as given, at cost.
void FillCoarseParents(CSlice& s, int vx, int vy, uint8_t dual, uint8_t ref, int32_t cost) {
  const int columns = s.width / zeml5::kBlockSide;
  for (int row = 0; row < s.height / zeml5::kBlockSide; row += 2) {
    for (int col = 0; col < columns; col += 2) {
      const MvRecord parent{uint16_t(vx), uint16_t(vy), uint16_t(vx), uint16_t(vy), dual, ref, 0, 1, cost};
      FillMvPair2x2(&parent, &s.blockMap[row * columns + col], columns, 1);
    }
  }
}

int CoarseTexture(int x, int y) {
  static std::vector<uint8_t> texture = [] {
    std::mt19937 random(102);
    std::vector<uint8_t> t(256 * 256);
    for (uint8_t& v : t) v = uint8_t(40 + random() % 160);
    return t;
  }();
  return texture[size_t((y + 64) & 255) * 256 + size_t((x + 64) & 255)];
}

using CoarseSearchContext = SharedEncoderContext;

TEST_F(CoarseSearchContext, SplitsWhereTheFourMatchesBeatTheParentByTheirPenalties) {
  context_->Resize(64, 32, zeml5::kSampling420, zeml5::kFrameP);
  CSlice& s = context_->Slice();
  s.bitrate = 0;  // P8 at its upper clamp
  s.searchFlags = 0x1FF;
  ASSERT_EQ(zeml5::CoarsePenalty(s), 64);
  // The reference is the picture one step brighter: the zero vector costs 64 an 8x8 block, at
  // most the penalty, so each block stops there and the four cost S = 256.
  std::vector<uint16_t> source;
  DrawCoarseSlice(s, source, CoarseTexture, [](int x, int y) { return CoarseTexture(x, y) + 1; });
  struct Case {
    const char* name;
    uint8_t dual, ref;
    int32_t cost;
    bool split;
  };
  const Case cases[] = {
      {"single, S + 8 P8 just below", 0, 0, 769, true},
      {"single, S + 8 P8 equal", 0, 0, 768, false},
      {"second reference, S + 8 P8 equal", 0, 1, 768, false},
      {"bi-predicted, S + 4 P8 just below", 1, 1, 513, true},
      {"bi-predicted, S + 4 P8 equal", 1, 1, 512, false},
      {"field block, far above", 1, 0, 100000, false},
  };
  const int columns = s.width / zeml5::kBlockSide;
  const int vx = kMvZero + 6;
  const int vy = kMvZero - 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FillCoarseParents(s, vx, vy, c.dual, c.ref, c.cost);
    ASSERT_EQ(zeml5::SearchBandCoarse(&s, 0, s.height / zeml5::kBlockSide, nullptr), 0);
    for (int row = 0; row < 4; row += 2) {
      for (int col = 0; col < columns; col += 2) {
        const MvRecord* tl = &s.blockMap[row * columns + col];
        const MvRecord* quarter[4] = {tl, tl + 1, tl + columns, tl + columns + 1};
        EXPECT_EQ(tl->level, c.split ? 0 : 1) << col << "," << row;
        EXPECT_EQ(tl->cost, c.split ? 256 : c.cost) << col << "," << row;
        for (const MvRecord* q : quarter) {
          EXPECT_EQ(q->x1, c.split ? kMvZero : vx);
          EXPECT_EQ(q->y2, c.split ? kMvZero : vy);
          EXPECT_EQ(q->dual, c.split ? 0 : c.dual);
          EXPECT_EQ(q->ref, c.split ? 0 : c.ref);
          if (q != tl) {
            EXPECT_EQ(q->level, 0);
          }
        }
      }
    }
  }
}

TEST_F(CoarseSearchContext, ABestAbove3199FallsBackToTheZeroVector) {
  context_->Resize(64, 64, zeml5::kSampling420, zeml5::kFrameP);
  CSlice& s = context_->Slice();
  s.bitrate = 0;
  // The 8x8 block at (24, 24) is 248 everywhere; the reference holds 0 under it and a flat
  // level elsewhere. The cross search walks right off the dark square within its five moves,
  // to 8 samples right: at level 200 that costs 64 x 48 = 3072 and stays; at 128 it costs
  // 64 x 120 = 7680, above 3199, and the block goes back to the zero vector at its larger cost
  // 64 x 248.
  struct Case {
    int level;
    int x1;
    int32_t cost;
  };
  for (const Case& c : {Case{200, kMvZero + 16, 3072}, Case{128, kMvZero, 64 * 248}}) {
    SCOPED_TRACE(c.level);
    std::vector<uint16_t> source;
    const auto inside = [](int x, int y) { return x >= 24 && x < 32 && y >= 24 && y < 32; };
    DrawCoarseSlice(s, source, [](int, int) { return 248; },
                    [&](int x, int y) { return inside(x, y) ? 0 : c.level; });
    MvRecord record{kMvZero + 32, kMvZero, kMvZero + 32, kMvZero, 0, 0, 0, 1, 5000};
    const int32_t cost = zeml5::SearchBlock8x8(s, s.reference.plane8, &record, 24, 24, 64, zeml5::kNoMotionRecord,
                                               zeml5::kNoMotionRecord);
    EXPECT_EQ(cost, c.cost);
    EXPECT_EQ(record.cost, c.cost);
    EXPECT_EQ(record.x1, c.x1);
    EXPECT_EQ(record.y1, kMvZero);
  }
}

TEST_F(CoarseSearchContext, ARefreshedBlockWhoseZeroVectorIsOutOfReachStartsFromTheParent) {
  context_->Resize(64, 64, zeml5::kSampling420, zeml5::kFrameP);
  CSlice& s = context_->Slice();
  s.bitrate = 0;
  // A texture repeating every 16 columns: the zero vector and the parent's vector 16 samples
  // left both match exactly.
  std::vector<uint16_t> source;
  const auto periodic = [](int x, int y) { return CoarseTexture(x & 15, y); };
  DrawCoarseSlice(s, source, periodic, periodic);
  s.startEdges = zeml5::RefreshEdges{64, 30, 64};  // columns from 30 on are out of reach
  for (const uint8_t refresh : {0, 1}) {
    SCOPED_TRACE(int(refresh));
    MvRecord record{kMvZero - 32, kMvZero, kMvZero - 32, kMvZero, 0, 0, refresh, 1, 0};
    EXPECT_EQ(zeml5::SearchBlock8x8(s, s.reference.plane8, &record, 24, 24, 64, zeml5::kNoMotionRecord,
                                    zeml5::kNoMotionRecord),
              0);
    // Refreshed, the zero vector (columns 24 to 31) is not measured.
    EXPECT_EQ(record.x1, refresh ? kMvZero - 32 : kMvZero);
  }
}

TEST(CoarseSearchBands, StartOnEvenRowsOfWholeBlocks) {
  struct Case {
    int height, workers, bands;
    std::vector<int> starts;
  };
  const Case cases[] = {
      {272, 1, 1, {0, 34}},
      {272, 3, 2, {0, 16, 34}},
      {272, 4, 4, {0, 8, 16, 24, 34}},
      {48, 4, 4, {0, 0, 0, 0, 6}},
      {16, 2, 2, {0, 0, 2}},
  };
  for (const Case& c : cases) {
    int starts[zeml5::kMaxSearchBands + 1];
    ASSERT_EQ(zeml5::CoarseSearchBands(c.height, c.workers, starts), c.bands) << c.height;
    for (int i = 0; i <= c.bands; ++i) {
      EXPECT_EQ(starts[i], c.starts[size_t(i)]) << c.height << " " << c.workers << " " << i;
      EXPECT_EQ(starts[i] % 2, 0);
    }
  }
}

}  // namespace
