// The motion part's bitstream against known answers. A small model in this file writes a motion
// part from the format's rules alone: its own range coder (held to the coder's published
// vectors) and its own block syntax (scan, neighbours, predictor, contexts, size codes). The
// parts it gave for a few small maps stand below as literal bytes: our coder must write them
// (regular and clustered), our decoder must read them back into the maps, and the model must
// still give them. For random maps the model and the coder agree byte for byte. A change made on
// both sides of the codec at once, which the round trips of motion_part_test.cpp let through,
// fails here: a context number moved onto another's (bins that shared no context sharing one, or
// the reverse), a bin's order, the predictor. (A renumbering that keeps every context apart
// changes no byte: the coder's output depends only on which bins share a context.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/motion/MotionPart.h"
#include "codec_motion/MvTestSlice.h"

namespace {

using namespace zeml5;

// ---- The model's range coder: the adaptive binary coder as its format states it.

class KnownAnswerRangeCoder {
 public:
  KnownAnswerRangeCoder() : contexts_(1024, 0) {}

  void Code(uint32_t context, int bit) {
    uint16_t& word = contexts_[context & 1023];
    const int k1 = word & 255;
    const int k0 = word >> 8;
    if (bit != 0) {
      word = k1 == 255 ? uint16_t((word >> 1) & 0x7F7F) : uint16_t(word + 1);
    } else {
      word = k0 == 255 ? uint16_t((word >> 1) & 0x7F7F) : uint16_t(word + 256);
    }
    const int lps = k0 < k1 ? 0 : 1;
    const int kL = lps == 0 ? k0 : k1;
    const int r = Exp(Log(kL) + Log(range_ - 1) - Log(k0 + k1 + 1));
    range_ -= r;
    if (bit == lps) {
      low_ += uint32_t(range_);
      range_ = r;
    }
    while (range_ < 128) {
      range_ *= 2;
      low_ *= 2;
      if (++bits_ == 0) {
        bytes_.push_back(uint8_t(low_ >> 24));
        low_ &= 0xFFFFFF;
        bits_ = -8;
        range_ = std::min<int64_t>(range_, 0xFFFFFF - int64_t(low_));
      }
    }
  }

  std::vector<uint8_t> Flush() {
    const uint32_t last = low_ << -bits_;
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(uint8_t(last >> shift));
    return bytes_;
  }

 private:
  // floor(98 ln(i + 1)) and floor(exp(x / 98)) + 1.
  static int Log(int i) { return int(std::floor(98.0 * std::log(double(i) + 1.0))); }
  static int Exp(int x) { return int(std::floor(std::exp(double(x) / 98.0))) + 1; }

  std::vector<uint16_t> contexts_;
  int64_t range_ = 255;
  uint32_t low_ = 0;
  int bits_ = -24;
  std::vector<uint8_t> bytes_;
};

struct KnownAnswerBin {
  uint32_t context;
  int bit;
};

// A bin section: the coder's bytes, padded to an even length, behind the length word (payload / 2
// with bit 23 set, least significant byte first).
std::vector<uint8_t> KnownAnswerSection(const std::vector<KnownAnswerBin>& bins) {
  KnownAnswerRangeCoder coder;
  for (const KnownAnswerBin& bin : bins) coder.Code(bin.context, bin.bit);
  std::vector<uint8_t> payload = coder.Flush();
  if (payload.size() % 2 != 0) payload.push_back(0);
  const uint32_t word = uint32_t(payload.size() / 2) | 0x800000u;
  std::vector<uint8_t> section = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16)};
  section.insert(section.end(), payload.begin(), payload.end());
  return section;
}

// ---- The model's block syntax, over a map of one record per 8x8 block in which every record of
// a group holds the group's motion and the group's top-left its level.

class KnownAnswerPartModel {
 public:
  KnownAnswerPartModel(const std::vector<MvRecord>& map, int columns, int rows)
      : map_(map), columns_(columns), rows_(rows) {}

  std::vector<uint8_t> Part() {
    std::vector<bool> done(map_.size(), false);
    bool first = true;
    for (int row = 0; row < rows_; ++row) {
      for (int col = 0; col < columns_; ++col) {
        if (done[size_t(row * columns_ + col)]) continue;
        const MvRecord& r = At(row, col);
        const int level = r.level > 3 ? 3 : r.level;
        Block(r, level, row, col, first);
        first = false;
        const int side = 1 << level;
        for (int i = row; i < row + side && i < rows_; ++i) {
          for (int k = col; k < col + side && k < columns_; ++k) done[size_t(i * columns_ + k)] = true;
        }
      }
    }
    std::vector<uint8_t> part;
    for (const auto* section : {&sign_, &pred_, &x_, &y_, &size_}) {
      const std::vector<uint8_t> bytes = KnownAnswerSection(*section);
      part.insert(part.end(), bytes.begin(), bytes.end());
    }
    return part;
  }

 private:
  const MvRecord& At(int row, int col) const { return map_[size_t(row * columns_ + col)]; }

  void Block(const MvRecord& r, int level, int row, int col, bool first) {
    MvRecord zero{};
    zero.x1 = zero.y1 = zero.x2 = zero.y2 = 16384;
    zero.level = 1;
    const MvRecord* a = &zero;
    const MvRecord* b = &zero;
    if (!first) {
      const MvRecord* left = col > 0 ? &At(row, col - 1) : nullptr;
      const MvRecord* above = row > 0 ? &At(row - 1, col) : nullptr;
      a = left != nullptr ? left : above;
      b = above != nullptr ? above : left;
    }
    size_.push_back({uint32_t(a->dual + b->dual), r.dual});
    size_.push_back({uint32_t(8 + 4 * (a->ref + b->ref)), r.ref});
    const uint32_t s = first ? 196 : 64;
    const std::vector<int> code = level == 1 ? std::vector<int>{0}
                                  : level == 0 ? std::vector<int>{1, 0}
                                  : level == 2 ? std::vector<int>{1, 1, 0}
                                               : std::vector<int>{1, 1, 1};
    for (size_t i = 0; i < code.size(); ++i) size_.push_back({s + uint32_t(i), code[i]});
    Vector(r.x1, r.y1, a->x1, a->y1, b->x1, b->y1);
    if (r.dual == 1) Vector(r.x2, r.y2, a->x2, a->y2, b->x2, b->y2);
  }

  static int Mean(int a, int b) {
    const int u = a + b;
    return u > 32767 ? 16384 + ((u - 32767) >> 1) : 16384 - ((32769 - u) >> 1);
  }

  void Vector(int x, int y, int ax, int ay, int bx, int by) {
    const int px = Mean(ax, bx);
    const int py = Mean(ay, by);
    const bool neighbour = std::abs(x - px) + std::abs(y - py) + 1 < std::abs(x - 16384) + std::abs(y - 16384);
    pred_.push_back({0, neighbour ? 0 : 1});
    const uint32_t s = neighbour ? 4 * uint32_t(px < 16384) + 2 * uint32_t(py < 16384) : 1;
    const uint32_t m = neighbour ? 16 * s : 16;
    const int dx = x - (neighbour ? px : 16384);
    const int dy = y - (neighbour ? py : 16384);
    if (dx != 0) sign_.push_back({s, dx < 0 ? 1 : 0});
    if (dy != 0) sign_.push_back({s, dy < 0 ? 1 : 0});
    Magnitude(x_, m, std::abs(dx));
    Magnitude(y_, m, std::abs(dy));
  }

  static void Magnitude(std::vector<KnownAnswerBin>& out, uint32_t base, int v) {
    const int value = v + 1;
    int n = 0;
    while ((value >> (n + 1)) != 0) ++n;
    for (int i = 0; i < n; ++i) out.push_back({base + uint32_t(i), 0});
    out.push_back({base + uint32_t(n), 1});
    for (int i = 0; i < n; ++i) out.push_back({512 + uint32_t(i), (value >> i) & 1});
  }

  const std::vector<MvRecord>& map_;
  int columns_;
  int rows_;
  std::vector<KnownAnswerBin> sign_, pred_, x_, y_, size_;
};

// ---- The cases.

// A motion: the first vector's offsets from no motion in half samples, the mode, and for two
// vectors the second's offsets.
MvRecord KnownMotion(int dx, int dy, int dual = 0, int ref = 0, int dx2 = 0, int dy2 = 0) {
  MvRecord r{};
  r.x1 = uint16_t(16384 + dx);
  r.y1 = uint16_t(16384 + dy);
  r.dual = uint8_t(dual);
  r.ref = uint8_t(ref);
  r.x2 = dual ? uint16_t(16384 + dx2) : r.x1;
  r.y2 = dual ? uint16_t(16384 + dy2) : r.y1;
  return r;
}

struct KnownGroup {
  int row, col, level;  // top-left 8x8 position and merge level
  MvRecord motion;
};

struct KnownPart {
  const char* name;
  int width, height;
  std::vector<KnownGroup> groups;  // in scan order, covering the slice
  std::vector<uint8_t> bytes;      // the part the model wrote
};

// The map a coder is given: every record of a group with its motion, its top-left with its level
// (the merging, which only raises levels of equal neighbours, finds nothing more to merge).
std::vector<MvRecord> KnownMap(const KnownPart& c) {
  const int columns = c.width / 8;
  const int rows = c.height / 8;
  std::vector<MvRecord> map(size_t(columns * rows));
  for (const KnownGroup& g : c.groups) {
    const int side = 1 << g.level;
    for (int i = g.row; i < g.row + side && i < rows; ++i) {
      for (int k = g.col; k < g.col + side && k < columns; ++k) {
        MvRecord& r = map[size_t(i * columns + k)];
        r = g.motion;
        r.level = uint8_t(i == g.row && k == g.col ? g.level : 0);
      }
    }
  }
  return map;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char digits[4];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X ", b);
    text += digits;
  }
  return text;
}

const std::vector<KnownPart>& KnownParts() {
  static const std::vector<KnownPart> parts = {
      // One 16x16 block, three samples right and two and a half up: the first block, the zero
      // predictor (S 1, M 16), size contexts 196 on.
      {"OneMacroblock",
       16,
       16,
       {{0, 0, 1, KnownMotion(6, -5)}},
       {0x02, 0x00, 0x80, 0x54, 0x00, 0x00, 0x00,    // MVSIGN: + then -, context 1
        0x02, 0x00, 0x80, 0x7E, 0x00, 0x00, 0x00,    // MVPRED: the zero predictor
        0x02, 0x00, 0x80, 0x36, 0x60, 0x00, 0x00,    // MVX: 6
        0x02, 0x00, 0x80, 0x26, 0x90, 0x00, 0x00,    // MVY: 5
        0x02, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00}},  // MVSIZE: dual 0, ref 0, size 0
      // A 32x32 group on the second reference; field vectors; single blocks with no motion, a
      // long vector and bi-prediction; a group equal to its neighbours' mean (neighbour
      // predictor, S 2, no sign bin, zero magnitudes in context 32) and one of two vectors
      // against the field block's second vector.
      {"EveryMode",
       64,
       32,
       {{0, 0, 2, KnownMotion(6, -3, 0, 1)},
        {0, 4, 1, KnownMotion(6, -4, 1, 0, 7, -2)},
        {0, 6, 0, KnownMotion(5, -4)},
        {0, 7, 0, KnownMotion(0, 0)},
        {1, 6, 0, KnownMotion(-40, 17)},
        {1, 7, 0, KnownMotion(5, 1, 1, 1, -3, 2)},
        {2, 4, 1, KnownMotion(6, -4)},
        {2, 6, 1, KnownMotion(-10, -12, 1, 1, 9, -1)}},
       {0x02, 0x00, 0x80, 0x7A, 0x38, 0x7E, 0x00,                          // MVSIGN
        0x02, 0x00, 0x80, 0xDF, 0xA1, 0x00, 0x00,                          // MVPRED
        0x04, 0x00, 0x80, 0x3E, 0x4A, 0x88, 0xD4, 0xDD, 0x43, 0x30, 0x00,  // MVX
        0x04, 0x00, 0x80, 0x21, 0x0D, 0x2D, 0x0B, 0x2E, 0xEE, 0x00, 0x00,  // MVY
        0x03, 0x00, 0x80, 0x73, 0x5A, 0x3F, 0x92, 0x38, 0x00}},            // MVSIZE
      // Four 16x16 blocks in a row: the zero predictor, the neighbours' mean with both
      // components at or right of and below no motion (S 0: contexts 0 on), the zero predictor,
      // the mean with both left and up (S 6, M 96).
      {"EveryPredictorClass",
       64,
       16,
       {{0, 0, 1, KnownMotion(8, 6)},
        {0, 2, 1, KnownMotion(9, 6)},
        {0, 4, 1, KnownMotion(-8, -8)},
        {0, 6, 1, KnownMotion(-9, -8)}},
       {0x02, 0x00, 0x80, 0x27, 0x68, 0x00, 0x00,    // MVSIGN
        0x02, 0x00, 0x80, 0xF6, 0x40, 0x00, 0x00,    // MVPRED: 1, 0, 1, 0
        0x02, 0x00, 0x80, 0x17, 0xBD, 0xA9, 0x00,    // MVX
        0x02, 0x00, 0x80, 0x3C, 0x04, 0xC0, 0x00,    // MVY
        0x02, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00}},  // MVSIZE: every bin 0
      // 80 x 64: a 64x64 group, and the group of the last two columns, clipped to the slice,
      // predicted from its left neighbour (S 4, M 64).
      {"ClippedLevel3",
       80,
       64,
       {{0, 0, 3, KnownMotion(-2, 2)}, {0, 8, 3, KnownMotion(-29, 45)}},
       {0x02, 0x00, 0x80, 0xF7, 0x80, 0x00, 0x00,    // MVSIGN
        0x02, 0x00, 0x80, 0xD3, 0x00, 0x00, 0x00,    // MVPRED: zero, then the neighbours' (S 4)
        0x02, 0x00, 0x80, 0x5F, 0xB4, 0x20, 0x00,    // MVX
        0x02, 0x00, 0x80, 0x5E, 0xD8, 0x10, 0x00,    // MVY
        0x02, 0x00, 0x80, 0x39, 0x7D, 0x00, 0x00}},  // MVSIZE: size codes 1, 1, 1 in 196.. then 64..
  };
  return parts;
}

TEST(MotionPartKnownAnswers, TheModelsCoderGivesThePublishedVectors) {
  std::vector<KnownAnswerBin> bins;
  for (int i = 0; i < 4; ++i) bins.insert(bins.end(), {{5, 1}, {5, 1}, {5, 0}, {7, 1}});
  KnownAnswerRangeCoder sixteen;
  for (const KnownAnswerBin& bin : bins) sixteen.Code(bin.context, bin.bit);
  EXPECT_EQ(sixteen.Flush(), (std::vector<uint8_t>{0xCB, 0x79, 0xB0, 0x00}));
  KnownAnswerRangeCoder one;
  one.Code(3, 1);
  EXPECT_EQ(one.Flush(), (std::vector<uint8_t>{0x7E, 0x00, 0x00, 0x00}));
  KnownAnswerRangeCoder zero;
  zero.Code(3, 0);
  EXPECT_EQ(zero.Flush(), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(KnownAnswerSection({}), (std::vector<uint8_t>{0x02, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00}));
}

// Refresh states of the 16x16 blocks, which the decoder copies into its records.
void KnownRecycle(MvTestSlice& s) {
  for (size_t i = 0; i < s.Recycle().size(); ++i) s.Recycle()[i] = uint8_t((i * 7 + 1) % 4);
}

TEST(MotionPartKnownAnswers, TheModelStillWritesTheKnownParts) {
  for (const KnownPart& c : KnownParts()) {
    const std::vector<MvRecord> map = KnownMap(c);
    EXPECT_EQ(Hex(KnownAnswerPartModel(map, c.width / 8, c.height / 8).Part()), Hex(c.bytes)) << c.name;
  }
}

TEST(MotionPartKnownAnswers, TheCoderWritesTheKnownParts) {
  for (const KnownPart& c : KnownParts()) {
    MvTestSlice s(c.width, c.height);
    const std::vector<MvRecord> map = KnownMap(c);
    std::copy(map.begin(), map.end(), s.Slice().blockMap);
    const int32_t bytes = EncodeMvPart(&s.Slice(), s.Output().data(), s.Slice().blockMap);
    ASSERT_EQ(bytes, int32_t(c.bytes.size())) << c.name;
    EXPECT_EQ(Hex(std::vector<uint8_t>(s.Output().begin(), s.Output().begin() + bytes)), Hex(c.bytes)) << c.name;
    for (const KnownGroup& g : c.groups) EXPECT_EQ(s.Block(g.row, g.col).level, g.level) << c.name;
  }
}

// Without 8x8 groups the same parts come from the cluster map, one record per 16x16 block.
TEST(MotionPartKnownAnswers, TheClusteredCoderWritesTheKnownPartsOfGroupsOf16OrMore) {
  for (const KnownPart& c : KnownParts()) {
    if (std::any_of(c.groups.begin(), c.groups.end(), [](const KnownGroup& g) { return g.level == 0; })) continue;
    MvTestSlice s(c.width, c.height);
    const int columns = c.width / 16;
    for (const KnownGroup& g : c.groups) {
      const int side = 1 << (g.level - 1);
      for (int i = g.row / 2; i < g.row / 2 + side && i < c.height / 16; ++i) {
        for (int k = g.col / 2; k < g.col / 2 + side && k < columns; ++k) {
          MvRecord& r = s.Cluster(i, k);
          r = g.motion;
          r.level = uint8_t(i == g.row / 2 && k == g.col / 2 ? g.level : 1);
        }
      }
    }
    s.Slice().mvPass = 1;
    const int32_t bytes = EncodeMvPartAuto(&s.Slice(), s.Output().data());
    ASSERT_EQ(bytes, int32_t(c.bytes.size())) << c.name;
    EXPECT_EQ(Hex(std::vector<uint8_t>(s.Output().begin(), s.Output().begin() + bytes)), Hex(c.bytes)) << c.name;
  }
}

TEST(MotionPartKnownAnswers, TheDecoderReadsTheKnownPartsBackIntoTheirMaps) {
  for (const KnownPart& c : KnownParts()) {
    MvTestSlice s(c.width, c.height);
    KnownRecycle(s);
    std::vector<MvRecord> decoded(size_t(s.Columns() * s.Rows()));
    ASSERT_EQ(GetMvPartSize(c.bytes.data(), int32_t(c.bytes.size())), int32_t(c.bytes.size())) << c.name;
    ASSERT_EQ(DecodeMvPart(c.bytes.data(), int32_t(c.bytes.size()), s.Recycle().data(), decoded.data(), c.width,
                           c.height),
              int32_t(c.bytes.size()))
        << c.name;
    const std::vector<MvRecord> map = KnownMap(c);
    for (int row = 0; row < s.Rows(); ++row) {
      for (int col = 0; col < s.Columns(); ++col) {
        const MvRecord& got = decoded[size_t(row * s.Columns() + col)];
        const MvRecord& want = map[size_t(row * s.Columns() + col)];
        const std::string at = std::string(c.name) + " at " + std::to_string(row) + "," + std::to_string(col);
        EXPECT_EQ(std::memcmp(&got, &want, 10), 0) << at << ": x1 " << got.x1 << " y1 " << got.y1;
        EXPECT_EQ(got.level, want.level) << at;
        EXPECT_EQ(got.refresh, s.Recycle()[size_t((col / 2) * (s.Rows() / 2) + row / 2)]) << at;
      }
    }
  }
}

// Random maps of every merge size, merged by the coder: the model writes the coder's bytes.
TEST(MotionPartKnownAnswers, RandomMapsCodeAsTheModelWritesThem) {
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{16, 16}, {48, 48}, {80, 48}, {112, 80}, {720, 64}, {752, 560}};
  std::mt19937 random(95);
  for (const Size& size : sizes) {
    const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
    for (int round = 0; round < 3; ++round) {
      MvTestSlice s(size.width, size.height);
      s.FillBlocksRandom(random, 40);
      const int32_t bytes = EncodeMvPart(&s.Slice(), s.Output().data(), s.Slice().blockMap);
      ASSERT_LT(bytes, kMvPartDidNotFit) << name;
      const std::vector<MvRecord> merged(s.Slice().blockMap, s.Slice().blockMap + s.Columns() * s.Rows());
      EXPECT_EQ(Hex(KnownAnswerPartModel(merged, s.Columns(), s.Rows()).Part()),
                Hex(std::vector<uint8_t>(s.Output().begin(), s.Output().begin() + bytes)))
          << name << " regular, round " << round;
    }
    for (int pass : {1, 2}) {
      MvTestSlice s(size.width, size.height);
      s.FillClustersRandom(random, 40);
      s.Slice().mvPass = pass;
      const int32_t bytes = EncodeMvPartAuto(&s.Slice(), s.Output().data());
      ASSERT_LT(bytes, kMvPartDidNotFit) << name;
      // The cluster map as 8x8 positions, each with its 16x16 record and the level coded for it.
      std::vector<MvRecord> expanded(size_t(s.Columns() * s.Rows()));
      for (int row = 0; row < s.Rows(); ++row) {
        for (int col = 0; col < s.Columns(); ++col) {
          MvRecord r = s.Cluster(row / 2, col / 2);
          r.level = uint8_t(r.level == 1 || r.level == 2 ? r.level : 3);
          expanded[size_t(row * s.Columns() + col)] = r;
        }
      }
      EXPECT_EQ(Hex(KnownAnswerPartModel(expanded, s.Columns(), s.Rows()).Part()),
                Hex(std::vector<uint8_t>(s.Output().begin(), s.Output().begin() + bytes)))
          << name << " clustered, pass " << pass;
    }
  }
}

}  // namespace
