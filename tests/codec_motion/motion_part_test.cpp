/*
 * Checks how a slice's motion map is coded and decoded, together with the map helpers and
 * record-copying kernels around it. The round trips encode a random map, decode the bytes into a
 * fresh one and compare it with a copy taken before encoding, because the encoder rewrites group
 * levels in the slice's own maps. The refusal tests cut or alter encoded bytes, plant a map the
 * decoder must reject, or write sections bin by bin through HandPart, and expect the decoder to
 * return 0 rather than the part's length. The last tests run the map helpers and copying kernels
 * directly on small maps whose results can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "codec/coding/sections/SectionWriter.h"
#include "codec/kernels/ZemlKernelTable.h"
#include "codec/motion/MotionPart.h"
#include "codec/motion/MotionPartSyntax.h"
#include "codec_motion/MvTestSlice.h"

namespace {

using namespace zeml5;

// Thirty half samples are 15 whole samples. The tightest limits in the reach test below are 16
// columns and 29 rows beyond the slice, so a random vector at an edge block still decodes.
constexpr int kInReach = 30;  // half samples: within reach of every position

// The ten bytes compared hold the motion; refresh, level and cost lie beyond them. Two records
// that differ in group level therefore still match, which the round trips need because merging
// changes levels but not motion.
bool SameVectors(const MvRecord& a, const MvRecord& b) { return std::memcmp(&a, &b, 10) == 0; }

// There is one byte per 16x16 block, stored column by column, whereas the block map runs row by
// row. In a 32x32 slice, row 1 and column 2 give 1 * 2 + 0 = 2, the first byte of the second
// column.
uint8_t RecycleOf(MvTestSlice& s, int row, int col) { return s.Recycle()[size_t((col / 2) * (s.Rows() / 2) + row / 2)]; }

// Decodes the part at output into a fresh block map and checks every position against the
// motion expected there.
template <typename Expected>
void ExpectDecodesTo(MvTestSlice& s, int32_t bytes, Expected expected) {
  // A read past the part leaves this allocation, where a memory checker can report it, instead of
  // landing unnoticed in the rest of the output buffer.
  std::vector<uint8_t> part(s.Output().begin(), s.Output().begin() + bytes);  // exact size
  std::vector<MvRecord> decoded(size_t(s.Columns() * s.Rows()));
  // A failing ASSERT returns from this helper alone, so the calling test carries on with its next
  // statement.
  ASSERT_EQ(DecodeMvPart(part.data(), bytes, s.Recycle().data(), decoded.data(), s.Slice().width, s.Slice().height),
            bytes);
  ASSERT_EQ(GetMvPartSize(part.data(), bytes), bytes);
  for (int row = 0; row < s.Rows(); ++row) {
    for (int col = 0; col < s.Columns(); ++col) {
      const MvRecord& got = decoded[size_t(row * s.Columns() + col)];
      const MvRecord want = expected(row, col);
      ASSERT_TRUE(SameVectors(got, want)) << "position " << row << "," << col << " x1 " << got.x1 << " want "
                                          << want.x1;
      // SameVectors leaves refresh out, so it is checked here. Its value comes from the recycle
      // bytes handed to the decoder, not from the encoder's map.
      ASSERT_EQ(got.refresh, RecycleOf(s, row, col)) << row << "," << col;
    }
  }
}

// Sizes are in luma samples. Both numbers must be multiples of 16, since recycle bytes and
// clusters cover 16x16 samples.
struct MvSize {
  int width, height;
};
// Column and row counts of 8x8 blocks at every remainder the merge passes treat apart: mod 4
// of 0 and 2, mod 8 of 2, 4 and 6 (720: 90 columns; 752 x 560: 94 x 70).
constexpr MvSize kMvSizes[] = {{16, 16}, {32, 16},  {48, 48},  {64, 64},  {80, 48},   {96, 112},
                               {112, 80}, {720, 64}, {752, 560}, {128, 16}, {16, 128}, {1920, 32}};

class MotionPartSizes : public testing::TestWithParam<MvSize> {};

// Covers the path that codes straight from the block map. Three properties are checked per round:
// decoding restores the motion, encoding the already merged map is stable, and expanding that map
// brings the motion back.
TEST_P(MotionPartSizes, RandomBlockMapsRoundTripThroughTheRegularCoder) {
  // The seed depends on the size alone, so a failing size sees the same maps on the next run.
  std::mt19937 random(GetParam().width * 7 + GetParam().height);
  for (int round = 0; round < 6; ++round) {
    MvTestSlice s(GetParam().width, GetParam().height);
    s.FillBlocksRandom(random, kInReach);
    s.FillRecycleRandom(random);
    // The copy has to come before EncodeMvPart, which merges groups in this same map.
    const std::vector<MvRecord> original(s.Slice().blockMap, s.Slice().blockMap + s.Columns() * s.Rows());
    const int32_t bytes = EncodeMvPart(&s.Slice(), s.Output().data(), s.Slice().blockMap);
    // The smallest result is five empty sections of a 3-byte length word and 4 coder bytes each,
    // 35 bytes in total.
    ASSERT_GT(bytes, 34);
    // A part that did not fit is reported by a large positive result, not a negative one, so the
    // lower bound above would not catch it.
    ASSERT_LT(bytes, kMvPartDidNotFit);
    ExpectDecodesTo(s, bytes, [&](int row, int col) { return original[size_t(row * s.Columns() + col)]; });
    // Coding the merged map again gives the same bytes.
    const std::vector<uint8_t> first(s.Output().begin(), s.Output().begin() + bytes);
    ASSERT_EQ(EncodeMvPart(&s.Slice(), s.Output().data(), s.Slice().blockMap), bytes);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), s.Output().begin()));
    // Expanding the merged map gives every position its group's motion, as decoding does.
    BuildBlockMap(&s.Slice(), 0, s.Rows());
    for (size_t i = 0; i < original.size(); ++i) ASSERT_TRUE(SameVectors(s.Slice().blockMap[i], original[i])) << i;
  }
}

// A cluster map holds one record per 16x16 block. Coding it directly must give the same bytes as
// expanding it to 8x8 blocks and using the regular coder, so the two paths are compared byte for
// byte before the result is decoded.
TEST_P(MotionPartSizes, ClusterMapsCodeAsTheirExpandedBlockMapsDo) {
  std::mt19937 random(GetParam().width + 3 * GetParam().height);
  for (int round = 0; round < 6; ++round) {
    MvTestSlice s(GetParam().width, GetParam().height);
    s.FillClustersRandom(random, kInReach);
    s.FillRecycleRandom(random);
    const int clusterColumns = s.Slice().width / 16;
    // Copied first because coding from the cluster map changes levels in it.
    const std::vector<MvRecord> clusters(s.Slice().clusterMap,
                                         s.Slice().clusterMap + clusterColumns * (s.Slice().height / 16));
    // The expanded map, as RestoreMvPart builds it from the cluster map.
    s.Slice().mvSavedLength = 0;
    // With a saved length of 0 no stored part is brought back, and the call is used for its other
    // effects: it expands the clusters and sets mvPass to 1, which the later EncodeMvPartAuto call
    // works from.
    s.Slice().RestoreMvPart(s.Output().data());
    ASSERT_EQ(s.Slice().mvPass, 1);
    for (MvRecord* r = s.Slice().blockMap; r != s.Slice().blockMap + s.Columns() * s.Rows(); ++r) {
      // Expansion marks the top-left block of a 16x16 group with level 1. Any other level is
      // cleared, because the coder takes levels as it finds them and a leftover would be coded as
      // a group.
      if (r->level != 1) r->level = 0;
    }
    const int32_t regular = EncodeMvPart(&s.Slice(), s.Output().data(), s.Slice().blockMap);
    // Both encoders write to the same output buffer, so the first result must be saved before the
    // second call.
    const std::vector<uint8_t> regularBytes(s.Output().begin(), s.Output().begin() + regular);
    const int32_t clustered = EncodeMvPartAuto(&s.Slice(), s.Output().data());
    ASSERT_EQ(clustered, regular);
    EXPECT_TRUE(std::equal(regularBytes.begin(), regularBytes.end(), s.Output().begin()));
    ExpectDecodesTo(s, clustered,
                    [&](int row, int col) { return clusters[size_t((row / 2) * clusterColumns + col / 2)]; });
    // Statistics of the coded blocks' first vectors.
    EXPECT_GT(s.Slice().mvStats[0], 0);
    EXPECT_LE(s.Slice().mvStats[1], kInReach);
  }
}

// With mvPass at 2, the merging into 32x32 groups is left out. The motion must still decode
// unchanged, as grouping affects how vectors are coded and not what they are.
TEST_P(MotionPartSizes, BandSearchMapsSkipThe32x32MergingAndStillRoundTrip) {
  std::mt19937 random(GetParam().width * 5 + GetParam().height);
  MvTestSlice s(GetParam().width, GetParam().height);
  s.FillClustersRandom(random, kInReach);
  const int clusterColumns = s.Slice().width / 16;
  const std::vector<MvRecord> clusters(s.Slice().clusterMap,
                                       s.Slice().clusterMap + clusterColumns * (s.Slice().height / 16));
  s.Slice().mvPass = 2;
  const int32_t bytes = EncodeMvPartAuto(&s.Slice(), s.Output().data());
  // Level 2 marks a 32x32 group. The encoder leaves its levels in the cluster map, so they can be
  // inspected after the call.
  for (int i = 0; i < int(clusters.size()); ++i) EXPECT_NE(s.Slice().clusterMap[i].level, 2) << i;
  ExpectDecodesTo(s, bytes, [&](int row, int col) { return clusters[size_t((row / 2) * clusterColumns + col / 2)]; });
}

// The size becomes part of the test name, such as 720x64. Test names have to be unique and made of
// letters, digits and underscores, so a size may not be listed twice.
INSTANTIATE_TEST_SUITE_P(Sizes, MotionPartSizes, testing::ValuesIn(kMvSizes), [](const auto& info) {
  return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
});

// A map of one vector everywhere: the levels the merging leaves at group top-lefts.
struct MergeCase {
  MvSize size;
  std::vector<std::array<int, 3>> levels;  // row, column, level after merging
};

// Levels 1, 2 and 3 are groups of 2, 4 and 8 blocks a side, or 16, 32 and 64 samples. Positions
// inside a larger group keep the level an earlier pass gave them: in the 128x64 case, block 4,4
// still has 2 and block 2,2 still has 1 although the level-3 group at 0,0 covers both.
TEST(MotionPartMerging, OneVectorMergesIntoTheLargestGroupsTheEdgesAllow) {
  const MergeCase cases[] = {
      {{128, 64}, {{0, 0, 3}, {0, 8, 3}, {0, 1, 0}, {4, 4, 2}, {2, 2, 1}}},
      // 90 columns: two-column groups at column 88 stacked into a level-3 group.
      {{720, 64}, {{0, 80, 3}, {0, 88, 3}, {4, 88, 2}, {2, 88, 1}}},
      // 94 columns and 70 rows: the corner group whose lower right part is one 16x16 block.
      {{752, 560}, {{64, 88, 3}, {68, 92, 1}, {64, 92, 2}, {68, 88, 2}, {64, 80, 3}, {56, 88, 3}}},
  };
  for (const MergeCase& c : cases) {
    MvTestSlice s(c.size.width, c.size.height);
    MvRecord motion{};
    // Components are stored with kMvZero added, so 6 is three whole samples and -3 is one and a
    // half rows back.
    motion.x1 = motion.x2 = kMvZero + 6;
    motion.y1 = motion.y2 = kMvZero - 3;
    for (int i = 0; i < s.Columns() * s.Rows(); ++i) s.Slice().blockMap[i] = motion;
    // The returned length is not needed; the test reads the levels that merging leaves in the map.
    EncodeMvPart(&s.Slice(), s.Output().data(), s.Slice().blockMap);
    for (const auto& [row, col, level] : c.levels) {
      EXPECT_EQ(s.Block(row, col).level, level) << c.size.width << "x" << c.size.height << " at " << row << "," << col;
    }
  }
}

// A part of hand-made sections, one bin writer per section.
struct HandPart {
  // The bins within one section must be put in the order the decoder reads them. Different
  // sections are independent, so a test may fill them in any order relative to each other.
  std::vector<uint8_t> sections[kMvSections];
  // One buffer is shared out in runs of 800 entries, so five writers use 4000 of the 4096.
  std::vector<uint16_t> pending = std::vector<uint16_t>(4096);
  BinSectionWriter writer[kMvSections];
  HandPart() {
    for (int i = 0; i < kMvSections; ++i) {
      // The resize must precede Init, since it allocates the storage whose address the writer
      // receives. Copying a HandPart would leave the copy's writers pointing at the original's
      // buffers.
      sections[i].resize(8192);
      writer[i].Init(sections[i].data(), 8000, pending.data() + i * 800, 800, 128);
    }
  }
  // Closes the writers and joins their sections in section order, which is the order the decoder
  // expects.
  std::vector<uint8_t> Finish() {
    std::vector<uint8_t> part;
    for (int i = 0; i < kMvSections; ++i) {
      // The returned length excludes the length word at the front, so kLengthWordBytes is added
      // when the section is copied.
      const int32_t payload = writer[i].Finish();
      part.insert(part.end(), sections[i].begin(), sections[i].begin() + kLengthWordBytes + payload);
    }
    return part;
  }
};

// Takes a valid part and damages it in two ways. Both DecodeMvPart and GetMvPartSize must answer 0
// for each shortened length, including an empty part.
TEST(MotionPartDecoding, RefusesWhatCouldReadOutsideItsInputOrThePicture) {
  MvTestSlice s(64, 32);
  std::mt19937 random(5);
  s.FillBlocksRandom(random, kInReach);
  const int32_t bytes = EncodeMvPart(&s.Slice(), s.Output().data(), s.Slice().blockMap);
  std::vector<MvRecord> map(size_t(s.Columns() * s.Rows()));
  // Cut anywhere: a section that no longer lies within the record.
  for (int32_t cut = 0; cut < bytes; ++cut) {
    std::vector<uint8_t> part(s.Output().begin(), s.Output().begin() + cut);
    EXPECT_EQ(DecodeMvPart(part.data(), cut, s.Recycle().data(), map.data(), 64, 32), 0) << cut;
    EXPECT_EQ(GetMvPartSize(part.data(), cut), 0) << cut;
  }
  // A section word without the bin bit.
  std::vector<uint8_t> part(s.Output().begin(), s.Output().begin() + bytes);
  // Byte 2 is the last byte of the first section's length word. Masking with 0x7F clears its top
  // bit and leaves the length bits as they were.
  part[2] &= 0x7F;
  EXPECT_EQ(DecodeMvPart(part.data(), bytes, s.Recycle().data(), map.data(), 64, 32), 0);
}

// A magnitude v is sent as n zero bins, a one, then the n low bits of v + 1. Fifteen zeros with
// zero low bits give v = 32768 - 1 = 32767, the longest prefix still accepted; sixteen would give
// 65535 and is refused.
TEST(MotionPartDecoding, RefusesAMagnitudePrefixLongerThanAnyDifference) {
  for (const int zeros : {15, 16, 40}) {
    HandPart hand;
    hand.writer[mv_syntax::kSize].PutBin(0, 0);  // dual
    hand.writer[mv_syntax::kSize].PutBin(8, 0);  // ref
    hand.writer[mv_syntax::kPred].PutBin(0, 1);  // zero predictor: magnitudes in context 16 up
    for (int i = 0; i < zeros; ++i) hand.writer[mv_syntax::kX].PutBin(16 + i, 0);
    hand.writer[mv_syntax::kX].PutBin(16 + zeros, 1);
    for (int i = 0; i < zeros; ++i) hand.writer[mv_syntax::kX].PutBin(512 + i, 0);
    hand.writer[mv_syntax::kY].PutBin(16, 1);       // no vertical difference
    hand.writer[mv_syntax::kSize].PutBin(196, 0);  // level 1: the whole 16x16 slice
    const std::vector<uint8_t> part = hand.Finish();
    MvTestSlice s(16, 16);
    std::vector<MvRecord> map(4);
    const int32_t result = DecodeMvPart(part.data(), int32_t(part.size()), s.Recycle().data(), map.data(), 16, 16);
    // With 15 zeros the x component falls outside its range for either sign. That turns it into no
    // motion and is not a reason to refuse the part.
    if (zeros <= 15) {
      EXPECT_EQ(result, int32_t(part.size()));
    } else {
      EXPECT_EQ(result, 0) << zeros;
    }
  }
}

// Contrasts with the refusals above: a component that leaves its range after the difference is
// added is replaced by kMvZero, and decoding still succeeds.
TEST(MotionPartDecoding, ComponentsOutsideTheirRangeBecomeNoMotion) {
  // x = 16384 + 16384 = 32768: no motion; y = 16384 - 20000 < 0: no motion.
  HandPart hand;
  // Writes v the way the decoder reads it. For v = 16384 the value is 16385, which gives n = 14:
  // fourteen zeros, a one, then fourteen low bits from the lowest up, of which just the first is
  // 1. The leading bit of the value is implied by n and not sent.
  auto magnitude = [&](int section, int v) {
    const uint32_t value = uint32_t(v) + 1;
    int n = 0;
    while ((value >> (n + 1)) != 0) ++n;
    for (int i = 0; i < n; ++i) hand.writer[section].PutBin(16 + i, 0);
    hand.writer[section].PutBin(16 + n, 1);
    for (int i = 0; i < n; ++i) hand.writer[section].PutBin(512 + i, (value >> i) & 1);
  };
  hand.writer[mv_syntax::kSize].PutBin(0, 0);
  hand.writer[mv_syntax::kSize].PutBin(8, 0);
  hand.writer[mv_syntax::kPred].PutBin(0, 1);
  magnitude(mv_syntax::kX, 16384);
  // A sign bin of 0 adds the difference and 1 subtracts it. Both components use the same section,
  // so the sign of x must go in before that of y.
  hand.writer[mv_syntax::kSign].PutBin(1, 0);
  magnitude(mv_syntax::kY, 20000);
  hand.writer[mv_syntax::kSign].PutBin(1, 1);
  hand.writer[mv_syntax::kSize].PutBin(196, 0);  // level 1: the whole 16x16 slice
  const std::vector<uint8_t> part = hand.Finish();
  MvTestSlice s(16, 16);
  std::vector<MvRecord> map(4);
  ASSERT_EQ(DecodeMvPart(part.data(), int32_t(part.size()), s.Recycle().data(), map.data(), 16, 16),
            int32_t(part.size()));
  for (const MvRecord& r : map) {
    EXPECT_EQ(r.x1, kMvZero);
    EXPECT_EQ(r.y1, kMvZero);
  }
}

// A level-1 group must start at an even row and column. The test plants one at column 1, which the
// encoder codes without complaint, so the refusal has to come from the decoder.
TEST(MotionPartDecoding, RefusesAGroupNotAlignedToItsSide) {
  // The coder codes levels as it finds them: a 16x16 group at an odd column.
  MvTestSlice s(32, 16);
  MvRecord a{};
  a.x1 = a.x2 = a.y1 = a.y2 = kMvZero;
  MvRecord b = a;
  b.x1 = b.x2 = kMvZero + 4;
  // The slice is four blocks wide and two high, so column 0 gets a and the remaining three columns
  // get b.
  for (int i = 0; i < 8; ++i) s.Slice().blockMap[i] = i % 4 == 0 ? a : b;
  // The planted group spans columns 1 and 2, where the motion is the same, so its position is the
  // sole reason to refuse it.
  s.Block(0, 1).level = 1;
  s.Block(0, 0).x1 = s.Block(0, 0).x2 = kMvZero + 2;  // keeps the top-left group from merging
  const int32_t bytes = EncodeMvPart(&s.Slice(), s.Output().data(), s.Slice().blockMap);
  std::vector<MvRecord> map(8);
  EXPECT_EQ(DecodeMvPart(s.Output().data(), bytes, s.Recycle().data(), map.data(), 32, 16), 0);
  // Aligned, the same motion decodes.
  s.Block(0, 1).level = 0;
  const int32_t aligned = EncodeMvPart(&s.Slice(), s.Output().data(), s.Slice().blockMap);
  EXPECT_EQ(DecodeMvPart(s.Output().data(), aligned, s.Recycle().data(), map.data(), 32, 16), aligned);
}

// A vector at a block and whether prediction may take it: columns -16..width+16 and rows
// -30..height+29 of the slice, the half-pel row and column before included.
struct ReachCase {
  // Positions are in blocks, so column 7 starts at sample 56 and row 3 at sample 24.
  int row, col;  // 8x8 block of a 64x32 slice
  int dual, ref;
  int dx, dy;  // half samples, first vector (second: no motion)
  bool accepted;
};

// Each limit is tried at its last accepted vector and one half sample further. At column 7, 34
// half samples move the block to 73..80, ending exactly at width + 16. At row 3, 60 half samples
// move it to 54..61, ending at height + 29. With dual 1 and ref 0 the vertical range lies one row
// lower, from -58 to 62. The last case has a longer vector but starts at row 8, so it only reaches
// row -27.
TEST(MotionPartDecoding, VectorsOutOfReachOfThePictureAreRefused) {
  const ReachCase cases[] = {
      {0, 0, 0, 0, -32, 0, true},   {0, 0, 0, 0, -33, 0, false}, {0, 0, 0, 0, 0, -60, true},
      {0, 0, 0, 0, 0, -61, false},  {0, 7, 0, 0, 34, 0, true},   {0, 7, 0, 0, 35, 0, false},
      {3, 0, 0, 0, 0, 60, true},    {3, 0, 0, 0, 0, 61, false},  {0, 0, 0, 1, 0, -61, false},
      {0, 0, 1, 1, 0, -61, false},  {0, 0, 1, 0, 0, -58, true},  {0, 0, 1, 0, 0, -59, false},
      {3, 0, 1, 0, 0, 62, true},    {3, 0, 1, 0, 0, 63, false},  {1, 3, 0, 0, -40, -70, true},
  };
  for (const ReachCase& c : cases) {
    MvTestSlice s(64, 32);
    MvRecord still{};
    still.x1 = still.x2 = still.y1 = still.y2 = kMvZero;
    for (int i = 0; i < 32; ++i) s.Slice().blockMap[i] = still;
    MvRecord& r = s.Block(c.row, c.col);
    r.dual = uint8_t(c.dual);
    r.ref = uint8_t(c.ref);
    r.x1 = uint16_t(kMvZero + c.dx);
    r.y1 = uint16_t(kMvZero + c.dy);
    // A record without dual carries its single vector in both places.
    if (!c.dual) {
      r.x2 = r.x1;
      r.y2 = r.y1;
    }
    const int32_t bytes = EncodeMvPart(&s.Slice(), s.Output().data(), s.Slice().blockMap);
    std::vector<MvRecord> map(32);
    const int32_t result = DecodeMvPart(s.Output().data(), bytes, s.Recycle().data(), map.data(), 64, 32);
    // Any non-zero result counts as accepted; the exact length is covered by the round trips.
    EXPECT_EQ(result != 0, c.accepted) << c.row << "," << c.col << " dual " << c.dual << " ref " << c.ref << " "
                                       << c.dx << "," << c.dy;
  }
}

// A size section with no payload at all is a valid short form: the decoder fills the map with no
// motion and does not look for vectors in the other sections.
TEST(MotionPartDecoding, AnEmptySizeSectionMeansNoMotionAnywhere) {
  MvTestSlice s(32, 32);
  std::mt19937 random(9);
  s.FillRecycleRandom(random);
  HandPart hand;
  hand.writer[mv_syntax::kX].PutBin(3, 1);  // whatever the other sections hold
  std::vector<uint8_t> part = hand.Finish();
  // Relies on the size section being the last one. The assertion on the next line checks this by
  // finding the mark byte of its length word.
  const size_t sizeWord = part.size() - 7;  // the empty coder's four bytes end the part
  ASSERT_EQ(part[sizeWord + 2], 0x80);
  // Replaces the empty coder by a bare length word of zero with the bin bit still set.
  part.resize(sizeWord);
  part.insert(part.end(), {0x00, 0x00, 0x80});
  std::vector<MvRecord> map(16);
  // Filling the map with motion and level 3 first shows that the decoder writes these fields
  // rather than leaving them alone.
  for (MvRecord& r : map) r = MvTestSlice::RandomMotion(random, 20), r.level = 3;
  ASSERT_EQ(DecodeMvPart(part.data(), int32_t(part.size()), s.Recycle().data(), map.data(), 32, 32),
            int32_t(part.size()));
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(map[i].x1, kMvZero);
    EXPECT_EQ(map[i].y2, kMvZero);
    EXPECT_EQ(map[i].dual, 0);
    EXPECT_EQ(map[i].level, 0);
    EXPECT_EQ(map[i].refresh, RecycleOf(s, i / 4, i % 4));
  }
}

// When the overflow flag is set, the encoder ignores the map and writes five sections of 7 bytes,
// 35 in total, so the part still has its usual structure.
TEST(MotionPartCoding, AStoppedScanWritesFiveEmptySections) {
  MvTestSlice s(64, 64);
  s.Slice().overflowFlag = 1;
  ASSERT_EQ(EncodeMvPart(&s.Slice(), s.Output().data(), s.Slice().blockMap), 35);
  for (int i = 0; i < kMvSections; ++i) {
    EXPECT_EQ(s.Output()[7 * i], 0x02);
    EXPECT_EQ(s.Output()[7 * i + 1], 0x00);
    EXPECT_EQ(s.Output()[7 * i + 2], 0x80);
    // The recorded size is the payload alone: 7 bytes less the 3-byte length word.
    EXPECT_EQ(s.Slice().sectionSizes[kMvFirstSectionId + i], 4);
  }
  // The marker value shows that a stopped scan leaves the earlier statistics untouched.
  s.Slice().mvStats[0] = 77;
  s.Slice().mvPass = 1;
  ASSERT_EQ(EncodeMvPartAuto(&s.Slice(), s.Output().data()), 35);
  EXPECT_EQ(s.Slice().mvStats[0], 77);
}

// A mean that ends in one half moves away from 16384 on either side: 16390.5 becomes 16391, and
// 16377.5 becomes 16377.
TEST(MotionPartCoding, NeighbourMeansRoundHalfAwayFromNoMotion) {
  EXPECT_EQ(mv_syntax::NeighbourMean(16384, 16384), 16384);
  EXPECT_EQ(mv_syntax::NeighbourMean(16384, 16383), 16383);
  EXPECT_EQ(mv_syntax::NeighbourMean(16384, 16385), 16385);
  EXPECT_EQ(mv_syntax::NeighbourMean(16390, 16391), 16391);
  EXPECT_EQ(mv_syntax::NeighbourMean(16378, 16377), 16377);
}

// Follows a part through saving, two refused saves and restoring. The section sizes travel with
// the bytes, while the block map is rebuilt from whatever the cluster map holds at restore time.
TEST(MotionPartCoding, TheSaveAreaKeepsWhatFitsAndRestoresItWithTheClusterMap) {
  MvTestSlice s(32, 32);
  std::vector<uint8_t> part(524292);
  // Neighbouring bytes differ by 7, so a refused save that copied anything from the shifted source
  // would show up in the restored bytes.
  for (size_t i = 0; i < part.size(); ++i) part[i] = uint8_t(i * 7);
  for (int i = 0; i < kMvSections; ++i) s.Slice().sectionSizes[kMvFirstSectionId + i] = 100 + i;
  ASSERT_EQ(s.Slice().SaveMvPart(part.data(), 509999), 509999);
  // Changed after the save, so finding 102 again later proves that the size came from the save
  // area.
  s.Slice().sectionSizes[kMvFirstSectionId + 2] = 5;
  // Refused, a result that says the part did not fit: the first copy stays.
  EXPECT_EQ(s.Slice().SaveMvPart(part.data() + 1, kMvPartDidNotFit), 0);
  EXPECT_EQ(s.Slice().SaveMvPart(part.data() + 1, 524292), 0);
  std::mt19937 random(3);
  s.FillClustersRandom(random, kInReach);
  s.Slice().mvPass = 0;
  // The filler marks the end of the copy. Copying one byte too many would put 73 at index 509999
  // instead of 0xEE.
  std::vector<uint8_t> restored(524292, 0xEE);
  ASSERT_EQ(s.Slice().RestoreMvPart(restored.data()), 509999);
  EXPECT_TRUE(std::equal(part.begin(), part.begin() + 509999, restored.begin()));
  EXPECT_EQ(restored[509999], 0xEE);
  EXPECT_EQ(s.Slice().sectionSizes[kMvFirstSectionId + 2], 102);
  EXPECT_EQ(s.Slice().mvPass, 1);
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 4; ++col) {
      EXPECT_TRUE(SameVectors(s.Block(row, col), s.Cluster(row / 2, col / 2)));
      // Just the top-left block of a group is checked for its level, since that is where a group's
      // level is kept.
      if (row % 2 == 0 && col % 2 == 0) {
        EXPECT_EQ(s.Block(row, col).level, 1);
      }
    }
  }
}

// The kernels differ in which fields they leave alone, and each field gets its own value so that a
// wrong copy is visible. The map is two rows of three records, which leaves a column outside the
// 2x2 area.
TEST(MotionRecordKernels, CopyTheSharedBytesAndSetOnlyTheLevelsAsked) {
  MvRecord source{1, 2, 3, 4, 1, 1, 9, 2, 1234};
  MvRecord map[6];
  for (int i = 0; i < 6; ++i) map[i] = MvRecord{0, 0, 0, 0, 0, 0, uint8_t(i), uint8_t(i), -i};
  // The arguments are the row stride and the level. The level goes to the top-left record alone;
  // the others keep theirs, along with refresh and cost.
  FillMvRecord2x2(&source, map, 3, 3);
  for (int i : {0, 1, 3, 4}) {
    EXPECT_TRUE(SameVectors(map[i], source)) << i;
    EXPECT_EQ(map[i].refresh, i);
    EXPECT_EQ(map[i].cost, -i);
  }
  EXPECT_EQ(map[0].level, 3);
  EXPECT_EQ(map[1].level, 1);
  EXPECT_EQ(map[2].x1, 0);
  EXPECT_EQ(map[5].x1, 0);
  // This kernel also copies refresh and cost, and it clears the levels of the three records that
  // are not top-left.
  FillMvPair2x2(&source, map + 1, 3, 2);
  for (int i : {1, 2, 4, 5}) {
    // Eleven bytes are the motion plus refresh, stopping just before the level.
    EXPECT_EQ(std::memcmp(&map[i], &source, 11), 0) << i;
    EXPECT_EQ(map[i].level, i == 1 ? 2 : 0);
    EXPECT_EQ(map[i].cost, 1234);
  }
  MvRecord a{}, b{}, c{};
  a.level = b.level = c.level = 7;
  CopyMvRecord3(&source, &a, &b, &c);
  for (const MvRecord* r : {&a, &b, &c}) {
    EXPECT_TRUE(SameVectors(*r, source));
    EXPECT_EQ(r->level, 7);
    EXPECT_EQ(r->refresh, 0);
  }
}

// A group goes back to no motion when more than half of its blocks are intra. The return value
// counts the groups reset, not the blocks.
TEST(MotionPartMaps, ZeroIntraGroupsResetsGroupsWhoseBlocksAreMostlyIntra) {
  MvTestSlice s(32, 32);
  std::vector<BlockRecord> luma(16);
  s.Slice().blockInfo[kPlaneY] = luma.data();
  MvRecord moving{};
  moving.x1 = moving.x2 = kMvZero + 8;
  moving.y1 = moving.y2 = kMvZero;
  for (int i = 0; i < 16; ++i) s.Slice().blockMap[i] = moving;
  s.Block(0, 0).level = 1;  // three of four intra: reset
  s.Block(0, 2).level = 1;  // two of four: kept
  s.Block(2, 0).level = 1;  // one of four: kept
  s.Block(2, 2).level = 0;  // single intra block: reset
  // With four blocks per row, 0, 1 and 4 lie in the top-left group, 2 and 3 in the top-right one,
  // 8 in the bottom-left one, and 10 is the single block at 2,2.
  for (int i : {0, 1, 4, 2, 3, 8, 10}) luma[i].intra = 1;
  EXPECT_EQ(s.Slice().ZeroIntraGroups(), 2);
  EXPECT_EQ(s.Block(0, 0).x1, kMvZero);
  EXPECT_EQ(s.Block(0, 2).x1, kMvZero + 8);
  EXPECT_EQ(s.Block(2, 0).x1, kMvZero + 8);
  EXPECT_EQ(s.Block(2, 2).x1, kMvZero);
  EXPECT_EQ(s.Block(2, 3).x1, kMvZero + 8);
}

TEST(MotionPartMaps, CheckVectorReachFindsAVectorPastTheRowsAPredictionReaches) {
  MvTestSlice s(32, 32);
  MvRecord still{};
  still.x1 = still.x2 = still.y1 = still.y2 = kMvZero;
  for (int i = 0; i < 16; ++i) s.Slice().blockMap[i] = still;
  EXPECT_EQ(s.Slice().CheckVectorReach(), 0);
  // The record has dual 0 and just its second vector is moved, so y2 must be checked whatever dual
  // says.
  s.Block(3, 1).y2 = kMvZero + 2 * 31;  // 24 + 31 > 32 - 8 + 30
  EXPECT_EQ(s.Slice().CheckVectorReach(), 1);
  // 24 + 30 = 54 equals the limit and is still within reach.
  s.Block(3, 1).y2 = kMvZero + 2 * 30;
  EXPECT_EQ(s.Slice().CheckVectorReach(), 0);
  // The largest group level is 3, so a level of 4 is reported in the same way as a vector out of
  // reach.
  s.Block(0, 0).level = 4;
  EXPECT_EQ(s.Slice().CheckVectorReach(), 1);
}

}  // namespace
