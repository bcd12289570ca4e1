// The search flags of each search-complexity number, the row bands of the 16x16 runner and the
// penalties of a band: the numbers every pass and the frame driver take from the slice.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/coding/slices/Slice.h"
#include "codec/motion/MotionSearch.h"

namespace {

using namespace zeml5;

// The switches as InitEncoderSlice leaves them: every feature allowed.
void AllowEverySearchFeature(CSlice& s) {
  // lastWasI and refreshMode are left at 0, since setting those takes features away instead of
  // allowing them.
  s.fieldMotion = s.allowFieldChoice = s.allowMeanRemoved = s.allowSecondRef = s.allowBiPred = s.allowBand32 =
      s.allowThorough = 1;
}

// Modes are cumulative: a higher number keeps the flags of the lower ones, negative numbers act as
// 0 and those above 12 as 12. The bits do not arrive in order, as mode 3 gives 0xB, which is bits
// 0, 1 and 3.
TEST(MotionSearchMode, EachModeAddsItsFlagWhereItsSwitchAllows) {
  struct ModeCase {
    const char* name;
    int mode;
    // A pointer to a member lets a row name the one field it changes; nullptr leaves the slice as
    // prepared.
    int32_t CSlice::*off;  // a switch cleared, or a state set (lastWasI, refreshMode)
    int32_t value;
    uint32_t flags;
  };
  const ModeCase cases[] = {
      {"zero", 0, nullptr, 0, 0},
      {"negative", -4, nullptr, 0, 0},
      {"one", 1, nullptr, 0, 0x1},
      {"two", 2, nullptr, 0, 0x3},
      {"three", 3, nullptr, 0, 0xB},
      {"six", 6, nullptr, 0, 0x3F},
      {"nine", 9, nullptr, 0, 0x1FF},
      {"twelve", 12, nullptr, 0, 0x3FF},
      {"beyond", 40, nullptr, 0, 0x3FF},
      {"after an I frame", 12, &CSlice::lastWasI, 1, 0x19F},
      {"refresh mode", 12, &CSlice::refreshMode, 1, 0x1BF},
      {"refresh mode keeps the second reference", 6, &CSlice::refreshMode, 1, 0x3F},
      {"field motion off", 12, &CSlice::fieldMotion, 0, 0x3F7},
      {"field choice off", 12, &CSlice::allowFieldChoice, 0, 0x3F7},
      {"mean removal off", 12, &CSlice::allowMeanRemoved, 0, 0x3EF},
      {"second reference off", 12, &CSlice::allowSecondRef, 0, 0x1DF},
      {"pairs off", 12, &CSlice::allowBiPred, 0, 0x3BF},
      {"band search off", 12, &CSlice::allowBand32, 0, 0x37F},
      {"thorough path off", 12, &CSlice::allowThorough, 0, 0x2FF},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    CSlice s{};
    AllowEverySearchFeature(s);
    // The change must come after everything is allowed and before SetSearchMode reads the fields.
    if (c.off != nullptr) s.*c.off = c.value;
    s.SetSearchMode(c.mode);
    EXPECT_EQ(s.searchFlags, c.flags);
  }
}

// Bands are counted in rows of 16x16 blocks, and band k of n starts at rows * k / n rounded down.
// For 272 lines that is 17 rows, and four bands start at 0, 4, 8 and 12. Three workers get two
// bands. With fewer rows than bands the first band is empty, as in 0, 0, 1, 2, 3 for 48 lines.
TEST(MotionSearchBands, OneTwoOrFourBandsByWorkers) {
  struct BandCase {
    int height;
    int workers;
    std::vector<int> starts;
  };
  const BandCase cases[] = {
      {272, 0, {0, 17}},         {272, 1, {0, 17}},        {272, 2, {0, 8, 17}},
      {272, 3, {0, 8, 17}},      {272, 4, {0, 4, 8, 12, 17}}, {272, 8, {0, 4, 8, 12, 17}},
      {48, 4, {0, 0, 1, 2, 3}},  {16, 2, {0, 0, 1}},
  };
  for (const BandCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.height) + " rows, " + std::to_string(c.workers) + " workers");
    // One entry more than the bands, because the last one holds the end of the final band.
    int starts[kMaxSearchBands + 1] = {};
    const int bands = BlockSearchBands(c.height, c.workers, starts);
    EXPECT_EQ(std::vector<int>(starts, starts + bands + 1), c.starts);
  }
}

// The expected vector penalty is ten times the quality over the bits per block, so quality 500
// gives 5000 / 60.235 = 83. It is halved with kSearchEffort and kept within 10 to 128. The pair
// penalty is four times that, and the field penalty likewise but at most 256.
TEST(MotionSearchPenalties, FollowQualityAndBudgetWithinTheirClamps) {
  struct PenaltyCase {
    const char* name;
    int bitrate;
    double fps;
    int quality;
    uint32_t flags;
    SearchPenalties expected;
  };
  // 1920x272: 2040 blocks; 10000 kbit/s at 25 fps gives 60.235 bits per block and 30 %.
  const PenaltyCase cases[] = {
      {"rounds to the floor", 10000, 25, 60, 0, {10, 40, 40, 32}},
      {"below the floor", 10000, 25, 0, 0, {10, 40, 40, 32}},
      {"twice", 10000, 25, 120, 0, {20, 80, 80, 32}},
      {"halved with more effort", 10000, 25, 120, kSearchEffort, {10, 40, 40, 64}},
      {"field penalty capped", 10000, 25, 500, 0, {83, 332, 256, 32}},
      {"above the cap", 10000, 25, 100000, 0, {128, 512, 256, 32}},
      {"no bitrate", 0, 25, 60, 0, {128, 512, 256, 32}},
      {"negative bitrate", -5, 25, 60, kSearchEffort, {128, 512, 256, 64}},
      {"no frame rate counts as one", 10000, 0, 6000, 0, {40, 160, 160, 32}},
  };
  for (const PenaltyCase& c : cases) {
    SCOPED_TRACE(c.name);
    CSlice s{};
    s.width = 1920;
    s.height = 272;
    s.bitrate = c.bitrate;
    s.fps = c.fps;
    s.plannedQuality = c.quality;
    const SearchPenalties p = ComputeSearchPenalties(s, c.flags);
    EXPECT_EQ(p.vector, c.expected.vector);
    EXPECT_EQ(p.pair, c.expected.pair);
    EXPECT_EQ(p.field, c.expected.field);
    EXPECT_EQ(p.moves, c.expected.moves);
  }
}

// 16390 and 16395 average 16392.5 and give 16393, while 16370 and 16375 average 16372.5 and give
// 16372.
TEST(MotionSearchPenalties, NeighbourMeansRoundHalvesAwayFromNoMotion) {
  const int cases[][3] = {{16384, 16384, 16384}, {16384, 16385, 16385}, {16383, 16384, 16383},
                          {16383, 16385, 16384}, {16390, 16395, 16393}, {16370, 16375, 16372}};
  for (const auto& c : cases) EXPECT_EQ(MeanComponent(c[0], c[1]), c[2]) << c[0] << " " << c[1];
}

}  // namespace
