// The 32-row band search and the vector clustering on an encoder slice: the vote of four
// components, the merge cost handed to the clustering (doubled for half groups), merging at once
// and merging all, and the clustering's rising threshold over full groups and half groups.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/motion/MotionSearch.h"
#include "codec_coding/EncoderContext.h"

namespace {

using zeml5::CSlice;

TEST(VoteMvComponent, TakesTheMajorityThenTheNearerPairThenTheMean) {
  struct Case {
    int a, b, c, d, vote;
  };
  const Case cases[] = {
      {16390, 16390, 16390, 16390, 16390},  // one value
      {16384, 16390, 16390, 16390, 16390},  // three of four
      {16390, 16384, 16390, 16390, 16390},
      {16390, 16390, 16380, 16380, 16380},  // two pairs: the nearer to no motion
      {16380, 16390, 16390, 16380, 16380},
      {16386, 16386, 16382, 16382, 16382},  // two pairs at equal distance: the pair without a
      {16382, 16386, 16382, 16386, 16386},
      {16384, 16386, 16390, 16386, 16386},  // one pair beside two singles
      {16371, 16380, 16390, 16380, 16380},
      {16384, 16386, 16388, 16390, 16387},  // four values: the rounded mean
      {16384, 16385, 16386, 16390, 16386},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zeml5::VoteMvComponent(c.a, c.b, c.c, c.d), c.vote) << c.a << " " << c.b << " " << c.c << " " << c.d;
  }
}

uint32_t BandPackedVector(int x, int y) { return uint32_t(x) | (uint32_t(y) << 16); }

// Source luma of a fixed noise texture, and a reference of that texture (in 8-bit units) moved by
// (dx, dy) samples and brightened by lift; every 16x16 record set to vector (vx, vy) at cost.
void DrawBandSearchSlice(CSlice& s, std::vector<uint16_t>& source, int dx, int dy, int lift, int vx, int vy,
                         int32_t cost) {
  std::mt19937 random(32);
  const int w = s.width;
  const int h = s.height;
  const int pad = 64;
  std::vector<uint8_t> texture(size_t(w + 2 * pad) * size_t(h + 2 * pad));
  for (uint8_t& v : texture) v = uint8_t(40 + random() % 160);
  const auto at = [&](int x, int y) { return int(texture[size_t(y + pad) * (w + 2 * pad) + x + pad]); };
  source.assign(size_t(w) * size_t(h), 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      source[size_t(y) * w + x] = uint16_t(16 * at(x, y));
      s.reference.planes[zeml5::kPlaneY][ptrdiff_t(y) * w + x] = uint16_t(16 * (at(x - dx, y - dy) + lift));
    }
  }
  s.source[zeml5::kPlaneY] = source.data();
  s.PrepareSearchPlanes();
  for (int i = 0; i < s.MacroblockColumns() * s.MacroblockRows(); ++i) {
    s.clusterMap[i] = MvRecord{uint16_t(vx), uint16_t(vy), uint16_t(vx), uint16_t(vy), 0, 0, 0, 1, cost};
  }
}

using BandSearchContext = SharedEncoderContext;

TEST_F(BandSearchContext, AWide1904SliceHandsOverTheMergeCostDoublingTheLastHalfGroup) {
  context_->Resize(1904, 32, zeml5::kSampling420, zeml5::kFrameP);
  CSlice& s = context_->Slice();
  s.bitrate = 0;  // the group penalty at its upper clamp, 128
  ASSERT_EQ(zeml5::Band32Penalty(s), 128);
  // Brightened by 10: the zero vector costs 10 a sample and nothing else comes near, so every
  // group's vector is the zero vector at 10 x 1024 (a half group 10 x 512), against four (two)
  // 16x16 costs of 1000.
  std::vector<uint16_t> source;
  DrawBandSearchSlice(s, source, 0, 0, 10, kMvZero, kMvZero, 1000);
  zeml5::SearchBand32(&s, 0, 1, 0, nullptr);
  const int columns = s.MacroblockColumns();
  ASSERT_EQ(columns, 119);
  const uint32_t zero = BandPackedVector(kMvZero, kMvZero);
  for (int i = 0; i < 59; ++i) {
    const MvRecord& tl = s.clusterMap[2 * i];
    EXPECT_EQ(tl.cost, 10240 - 4000) << "group " << i;
    EXPECT_EQ(uint32_t(s.clusterMap[2 * i + 1].cost), zero) << "group " << i;
    EXPECT_EQ(tl.level, 1) << "group " << i;
  }
  const MvRecord& last = s.clusterMap[118];
  EXPECT_EQ(last.cost, 2 * (5120 - 2000));
  EXPECT_EQ(uint32_t(s.clusterMap[columns + 118].cost), zero);
  EXPECT_EQ(last.level, 1);

  // The clustering: id 4 (below 4016) merges none of them, id 5 (below 8032) all, the half
  // group with its vector from BL.
  for (int i = 0; i < columns; ++i) {
    s.clusterMap[i].x1 = s.clusterMap[i].x2 = kMvZero + 6;
    s.clusterMap[columns + i].x1 = kMvZero + 6;
  }
  EXPECT_EQ(zeml5::ClusterVectors32(&s, 4), 1);
  EXPECT_EQ(s.clusterMap[0].level, 1);
  EXPECT_EQ(s.clusterMap[0].x1, kMvZero + 6);
  EXPECT_EQ(zeml5::ClusterVectors32(&s, 5), 0);
  const int blockColumns = s.width / zeml5::kBlockSide;
  for (int i = 0; i < columns; i += 2) {
    const bool wide = i + 1 < columns;
    for (const int index : {i, columns + i, wide ? i + 1 : i, wide ? columns + i + 1 : i}) {
      EXPECT_EQ(s.clusterMap[index].x1, kMvZero) << "record " << index;
      EXPECT_EQ(s.clusterMap[index].x2, kMvZero) << "record " << index;
    }
    EXPECT_EQ(s.clusterMap[i].level, 2);
    EXPECT_EQ(s.blockMap[2 * i].x1, kMvZero);
    EXPECT_EQ(s.blockMap[2 * i].level, 1);
    EXPECT_EQ(s.blockMap[2 * blockColumns + 2 * i + 1].x1, kMvZero);
  }
}

TEST_F(BandSearchContext, MergeAllGivesEveryGroupLevelTwoInBandsOfFourWorkers) {
  // 48 rows: a band of full groups and a band of wide half groups.
  context_->Resize(96, 48, zeml5::kSampling422, zeml5::kFrameP);
  CSlice& s = context_->Slice();
  s.bitrate = 0;
  s.workers = 4;
  std::vector<uint16_t> source;
  DrawBandSearchSlice(s, source, 0, 0, 10, kMvZero, kMvZero, 0);
  s.mvPass = 1;
  zeml5::RunBand32Search(&s, 1);
  EXPECT_EQ(s.mvPass, 2);
  const int columns = s.MacroblockColumns();
  for (int j = 0; j < 2; ++j) {
    for (int i = 0; i < 3; ++i) {
      const MvRecord& tl = s.clusterMap[2 * j * columns + 2 * i];
      EXPECT_EQ(tl.level, 2) << "group " << i << "," << j;
      // 10 a sample over 32 x 32, or doubled over 32 x 16.
      EXPECT_EQ(tl.cost, 10240) << "group " << i << "," << j;
    }
  }
  // Without merge-all none of them merges (their costs are far above 128) and mvPass stays.
  DrawBandSearchSlice(s, source, 0, 0, 10, kMvZero, kMvZero, 0);
  zeml5::RunBand32Search(&s, 0);
  EXPECT_EQ(s.mvPass, 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.clusterMap[2 * i].level, 1);
}

TEST_F(BandSearchContext, TheVectorOfAMovedPictureMergesAtOnce) {
  context_->Resize(128, 96, zeml5::kSampling420, zeml5::kFrameP);
  CSlice& s = context_->Slice();
  s.bitrate = 0;
  std::vector<uint16_t> source;
  // The reference is the picture moved by (3, -2): the vector (+6, -4) in half samples. Three
  // of the four 16x16 records of each group carry it, TR a wrong one; each costs 300, so an
  // interior group's cost 0 lies 1200 below them.
  const int vx = kMvZero + 6;
  const int vy = kMvZero - 4;
  DrawBandSearchSlice(s, source, 3, -2, 0, vx, vy, 300);
  const int columns = s.MacroblockColumns();
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 4; ++i) s.clusterMap[2 * j * columns + 2 * i + 1].x1 = kMvZero + 20;
  }
  zeml5::SearchBand32(&s, 0, 3, 0, nullptr);
  const int blockColumns = s.width / zeml5::kBlockSide;
  for (const int i : {1, 2}) {
    const int tl = 2 * columns + 2 * i;
    EXPECT_EQ(s.clusterMap[tl].level, 2);
    EXPECT_EQ(s.clusterMap[tl].cost, -1200);
    for (const int index : {tl, tl + 1, tl + columns, tl + columns + 1}) {
      EXPECT_EQ(s.clusterMap[index].x1, vx) << "record " << index;
      EXPECT_EQ(s.clusterMap[index].y1, vy) << "record " << index;
      EXPECT_EQ(s.clusterMap[index].x2, vx) << "record " << index;
      const int row = index / columns;
      const int col = index % columns;
      const MvRecord& b = s.blockMap[2 * row * blockColumns + 2 * col + blockColumns + 1];
      EXPECT_EQ(b.x1, vx) << "record " << index;
      EXPECT_EQ(b.y1, vy) << "record " << index;
    }
  }
  // A merged group is left alone by a later pass: its cost becomes the unsearched cost and its
  // vector is handed over in TR; the clustering does not touch it.
  zeml5::SearchBand32(&s, 0, 3, 0, nullptr);
  const int tl = 2 * columns + 2;
  EXPECT_EQ(s.clusterMap[tl].cost, zeml5::kUnsearchedCost);
  EXPECT_EQ(uint32_t(s.clusterMap[tl + 1].cost), BandPackedVector(vx, vy));
  EXPECT_EQ(zeml5::ClusterVectors32(&s, 11), 0);
  EXPECT_EQ(s.clusterMap[tl].x1, vx);
}

TEST_F(BandSearchContext, ClusteringThresholdsDoubleWithTheId) {
  // 80 x 48: two full groups, two wide half groups in the last block row, a tall half group in
  // the last block column, and the corner block, which is never visited.
  context_->Resize(80, 48, zeml5::kSampling420, zeml5::kFrameP);
  CSlice& s = context_->Slice();
  const int columns = s.MacroblockColumns();
  const auto record = [&](int col, int row) -> MvRecord& { return s.clusterMap[row * columns + col]; };
  for (int i = 0; i < columns * s.MacroblockRows(); ++i) {
    s.clusterMap[i] = MvRecord{kMvZero, kMvZero, kMvZero, kMvZero, 1, 1, 0, 1, 0};
  }
  struct Group {
    int col, row;
    bool wide;
    int32_t delta;
    int mergedAt;  // the first id that merges it
  };
  const Group groups[] = {
      {0, 0, true, 501, 1}, {2, 0, true, 502, 2}, {0, 2, true, 1003, 2}, {2, 2, true, 1004, 3}, {4, 0, false, -5, 1},
  };
  for (const Group& g : groups) {
    record(g.col, g.row).cost = g.delta;
    MvRecord& second = g.wide ? record(g.col + 1, g.row) : record(g.col, g.row + 1);
    second.cost = int32_t(BandPackedVector(kMvZero + g.col, kMvZero - g.row - 1));
  }
  record(4, 2).cost = 0;
  const int expected[] = {1, 1, 0};
  for (int id = 1; id <= 3; ++id) {
    SCOPED_TRACE("id " + std::to_string(id));
    EXPECT_EQ(zeml5::ClusterVectors32(&s, id), expected[id - 1]);
    for (const Group& g : groups) {
      const MvRecord& tl = record(g.col, g.row);
      const bool merged = id >= g.mergedAt;
      EXPECT_EQ(tl.level, merged ? 2 : 1) << "group " << g.col << "," << g.row;
      if (!merged) continue;
      EXPECT_EQ(tl.x1, kMvZero + g.col);
      EXPECT_EQ(tl.y2, kMvZero - g.row - 1);
      EXPECT_EQ(tl.dual, 0);
      EXPECT_EQ(tl.ref, 0);
      const MvRecord& other = g.wide ? record(g.col + 1, g.row) : record(g.col, g.row + 1);
      EXPECT_EQ(other.x1, kMvZero + g.col);
      EXPECT_EQ(other.dual, 0);
      EXPECT_EQ(other.level, 1);
    }
  }
  EXPECT_EQ(record(4, 2).dual, 1);  // the corner block
}

}  // namespace
