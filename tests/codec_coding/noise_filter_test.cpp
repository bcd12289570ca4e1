// The noise filters on 8-bit planes: the transform filter's tables, its variance index, flat and
// high-variance windows that pass unchanged over planes of every grid remainder and in both
// bands, and what it removes; the smoothing table and the tile smoothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "codec/coding/filters/NoiseFilter.h"
#include "codec/coding/filters/SmoothingFilter.h"

namespace {

using namespace zeml5;
using Plane = std::vector<uint8_t>;

// SetUp runs before each TEST_F body, so no test here depends on another having filled the shared
// gain, offset and weight tables. The fill is repeated within one process and has to give the same
// tables each time.
class NoiseFilter : public ::testing::Test {
 protected:
  void SetUp() override { InitDenoiseTables(); }
};

Plane Noise(int rows, int width, int low, int high, uint32_t seed) {
  std::mt19937 random(seed);
  Plane plane(size_t(rows) * size_t(width));
  // Both ends are included: 100 to 104 takes the remainder by 5 and adds 0 to 4. A seed gives the
  // same plane with every standard library, because mt19937 is fully specified and no library
  // distribution is involved.
  for (uint8_t& p : plane) p = uint8_t(low + int(random() % uint32_t(high - low + 1)));
  return plane;
}

// A smooth ramp.
Plane Ramp(int rows, int width) {
  Plane plane(size_t(rows) * size_t(width));
  for (int y = 0; y < rows; ++y) {
    // The largest ramp used here, 48 rows of 64, ends at 60 + 63 + 23 = 146, so the few steps of
    // noise added later stay inside a byte.
    for (int x = 0; x < width; ++x) plane[size_t(y * width + x)] = uint8_t(60 + x + y / 2);
  }
  return plane;
}

double SquaredError(const Plane& a, const Plane& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return sum / double(a.size());
}

Plane FilterWhole(const Plane& source, int rows, int width, double strength, int tableA = 1) {
  // The accumulator starts uninitialised and the output starts as 0xAA, so a filter that relies on
  // cleared sums or leaves a pixel unwritten can show up as a mismatch.
  std::unique_ptr<int16_t[]> accumulator(new int16_t[size_t(rows) * size_t(width)]);
  Plane out(source.size(), 0xAA);
  DenoisePlane(accumulator.get(), source.data(), out.data(), rows, width, strength, tableA);
  return out;
}

TEST_F(NoiseFilter, TablesHoldTheGainsAndOffsets) {
  EXPECT_EQ(DenoiseGain[0], 1);
  EXPECT_EQ(DenoiseGain[700], 8192) << "g = 1000 halves";
  EXPECT_EQ(DenoiseGain[1599], 16384);
  // The gain may not fall as the index rises; otherwise a window of higher variance could be
  // filtered harder than a quieter one.
  for (int i = 1; i < kDenoiseGainEntries; ++i) ASSERT_GE(DenoiseGain[i], DenoiseGain[i - 1]) << i;
  int lowest = 1000, highest = 0;
  for (int p = 0; p < 64; ++p) {
    lowest = std::min({lowest, int(DenoiseOffsetA[p]), int(DenoiseOffsetB[p])});
    highest = std::max({highest, int(DenoiseOffsetA[p]), int(DenoiseOffsetB[p])});
  }
  EXPECT_EQ(lowest, 6) << "121 squared";
  EXPECT_EQ(highest, 541) << "3 squared";
  EXPECT_EQ(DenoiseOffsetA[0], 499);
  EXPECT_EQ(DenoiseOffsetB[0], 541);
  EXPECT_EQ(DenoiseWeightsA[8 * 6 + 5], 121 * 121);
  EXPECT_EQ(DenoiseWeightsB[8 * 3], 64);
}

TEST_F(NoiseFilter, TheVarianceIndexStaysInRangeAtEveryStrength) {
  EXPECT_EQ(DenoiseIndex(0, DenoiseStrengthFactor(10)), 0) << "a flat window";
  // At strength 0.1 a variance of 16000 scales past 2^31: the index is still unfiltered.
  EXPECT_EQ(DenoiseIndex(16000, DenoiseStrengthFactor(0.1)), kDenoiseUnfiltered);
  // Converting NaN or infinity to an integer is undefined in C++, so this input and the next must
  // be caught before the conversion and come out as the unfiltered index.
  EXPECT_EQ(DenoiseIndex(-5, DenoiseStrengthFactor(1)), kDenoiseUnfiltered) << "no number";
  EXPECT_EQ(DenoiseIndex(1, DenoiseStrengthFactor(-1)), kDenoiseUnfiltered) << "an infinite factor";
  const double factor = DenoiseStrengthFactor(100);  // 4.5
  // log10(203) is about 2.3075, times 166.6667 gives 384.58; adding 0.5 and cutting the fraction
  // makes the expected index 385.
  EXPECT_EQ(DenoiseIndex(10, factor), int(std::trunc(std::log10(203.0) * 166.6667 + 0.5)));
}

TEST_F(NoiseFilter, FlatAndHighVariancePlanesPassUnchangedAtEveryGridRemainder) {
  // Widths and heights 6k+1 put edge windows exactly on the last row and column.
  for (int rows : {8, 13, 18, 19, 24, 25, 31}) {
    // Against the grid step of 6 the widths leave remainders 0, 1, 2 and 5, and the heights above
    // 0, 1 and 2. A side of 8 is the smallest that is filtered rather than copied.
    for (int width : {8, 13, 17, 19, 30, 37}) {
      SCOPED_TRACE(testing::Message() << rows << "x" << width);
      const Plane flat(size_t(rows) * size_t(width), 77);
      EXPECT_EQ(FilterWhole(flat, rows, width, 50), flat);
      EXPECT_EQ(FilterWhole(flat, rows, width, 0.1, 0), flat);
      // Full-range noise: every window's index is far above 899 at strength 0.1.
      const Plane noise = Noise(rows, width, 0, 255, uint32_t(rows * 100 + width));
      EXPECT_EQ(FilterWhole(noise, rows, width, 0.1), noise);
    }
  }
}

TEST_F(NoiseFilter, StrongFilteringRemovesMildNoiseAndKeepsTheRamp) {
  const int rows = 48, width = 64;
  const Plane clean = Ramp(rows, width);
  Plane noisy = clean;
  std::mt19937 random(3);
  // The noise runs from -4 to 4 with a mean square of 60 / 9, about 6.7. That is roughly the error
  // the strong filter has to halve.
  for (uint8_t& p : noisy) p = uint8_t(std::clamp(int(p) + int(random() % 9) - 4, 0, 255));
  const double before = SquaredError(noisy, clean);
  const Plane strong = FilterWhole(noisy, rows, width, 200);
  const Plane weak = FilterWhole(noisy, rows, width, 0.1);
  EXPECT_LT(SquaredError(strong, clean), before / 2);
  EXPECT_LE(SquaredError(weak, clean), before);
  EXPECT_LT(SquaredError(strong, clean), SquaredError(weak, clean));
}

// A band of a taller plane, through the band operation, in buffers with exactly the rows it
// may touch: the whole plane holds 12 rows below the upper band and 7 above the lower one.
TEST_F(NoiseFilter, BandsOfFlatAndHighVariancePlanesPassUnchanged) {
  const int width = 40, band = 18, rows = band + 12;
  for (double strength : {0.1, 40.0}) {
    // Each strength gets a plane that should survive it: full-range noise is above the variance
    // limit at 0.1, while at 40 a flat plane is used because it has nothing to remove.
    const bool noise = strength < 1;
    const Plane plane = noise ? Noise(rows, width, 0, 255, 5) : Plane(size_t(rows) * width, 200);
    {
      std::unique_ptr<int16_t[]> accumulator(new int16_t[size_t(band + 12) * width]);
      Plane out(size_t(band) * width, 0);
      DenoisePlaneVariants[1](accumulator.get(), plane.data(), out.data(), band, width, strength, 1);
      EXPECT_EQ(out, Plane(plane.begin(), plane.begin() + band * width)) << "upper band at " << strength;
    }
    {
      const int above = 7;
      std::unique_ptr<int16_t[]> accumulator(new int16_t[size_t(band + 7) * width]);
      Plane out(size_t(band) * width, 0);
      const uint8_t* source = plane.data() + (rows - band) * width;
      ASSERT_GE(rows - band, above);
      // The source pointer is the band's first row, 30 - 18 = 12 rows into the plane, and the
      // filter reads upwards from it. The accumulator pointer is one row into its buffer of 25
      // rows, leaving one row before it and 24 from it on.
      DenoisePlaneVariants[0](accumulator.get() + width, source, out.data(), band, width, strength, 0);
      EXPECT_EQ(out, Plane(source, source + band * width)) << "lower band at " << strength;
    }
  }
  Plane untouched(size_t(band) * width, 9);
  // Entry 3 must do nothing at all: the null pointers would fault if used, and the 9s would show a
  // write.
  DenoisePlaneVariants[3](nullptr, nullptr, untouched.data(), band, width, 1, 1);
  EXPECT_EQ(untouched, Plane(size_t(band) * width, 9));
  DenoisePlaneVariants[2](nullptr, Plane(4 * 4, 3).data(), untouched.data(), 4, 4, 1, 1);
  EXPECT_EQ(untouched[0], 3) << "a plane below 8x8 is copied";
}

TEST_F(NoiseFilter, TheLowerBandFiltersLikeTheWholePlaneBelowItsSeam) {
  // The lower band's grid continues the whole plane's when the band starts on a grid row.
  const int width = 32, rows = 36, band = 24;
  Plane noisy = Ramp(rows, width);
  std::mt19937 random(11);
  // No clamp is needed: this ramp runs from 60 to 108, so the noise of -3 to 3 keeps it within 57
  // to 111.
  for (uint8_t& p : noisy) p = uint8_t(int(p) + int(random() % 7) - 3);
  const Plane whole = FilterWhole(noisy, rows, width, 60);
  std::unique_ptr<int16_t[]> accumulator(new int16_t[size_t(band + 7) * width]);
  Plane out(size_t(band) * width, 0);
  // The band starts at row 36 - 24 = 12, a multiple of the grid step 6. Strength and table flag
  // must equal those of the whole-plane call, whose tableA defaults to 1.
  DenoisePlaneBottom(accumulator.get() + width, noisy.data() + (rows - band) * width, out.data(), band, width, 60, 1);
  EXPECT_EQ(out, Plane(whole.begin() + (rows - band) * width, whole.end()));
}

TEST(SmoothingFilter, TheTableFollowsTheStrength) {
  std::vector<SmoothingWeights> table(kMaxSmoothingEntries);
  EXPECT_EQ(BuildSmoothingTable(table.data(), 0.009), 0);
  int previous = 0;
  for (double strength : {0.01, 1.0, 10.0, 100.0}) {
    const int entries = BuildSmoothingTable(table.data(), strength);
    EXPECT_GT(entries, previous) << strength;
    previous = entries;
    EXPECT_EQ(table[0].edge, 455);
    EXPECT_EQ(table[0].diagonal, 455);
    EXPECT_EQ(table[0].centre, 455);
    for (int i = 0; i < entries; ++i) {
      // A full weight is 4096. The first entry has nine weights of 455, which is 4096 / 9 cut to a
      // whole number, and sums to 4095; the lower bound allows one unit of loss for each weight.
      const int total = 4 * table[size_t(i)].edge + 4 * table[size_t(i)].diagonal + table[size_t(i)].centre;
      ASSERT_GE(total, 4096 - 9) << i;
      ASSERT_LE(total, 4096) << i;
      ASSERT_GE(table[size_t(i)].centre, table[0].centre) << "the centre grows as the variance rises";
    }
  }
  EXPECT_EQ(BuildSmoothingTable(table.data(), 10000), kMaxSmoothingEntries);
}

TEST(SmoothingFilter, SmoothsQuietTilesOnlyAndLeavesOddPlanesAlone) {
  std::vector<SmoothingWeights> table(kMaxSmoothingEntries);
  const int entries = BuildSmoothingTable(table.data(), 5);
  ASSERT_GT(entries, 10);
  ASSERT_LT(entries, 200);
  const int rows = 16, width = 24;
  // Left half: mild noise (variance ~2); right half: full-range noise.
  Plane plane = Noise(rows, width, 100, 104, 1);
  const Plane loud = Noise(rows, width, 0, 255, 2);
  for (int y = 0; y < rows; ++y) {
    for (int x = 12; x < width; ++x) plane[size_t(y * width + x)] = loud[size_t(y * width + x)];
  }
  Plane smoothed = plane;
  SmoothPlane3x3(smoothed.data(), rows, width, table.data(), entries);
  double changedLeft = 0, changedRight = 0;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < width; ++x) {
      const size_t i = size_t(y * width + x);
      (x < 12 ? changedLeft : changedRight) += smoothed[i] != plane[i];
    }
  }
  // The threshold is far below the 192 pixels of the left half: tiles in columns 8 to 11 take two
  // variance samples from column 12, which is loud, and so may be skipped.
  EXPECT_GT(changedLeft, 20);
  EXPECT_EQ(changedRight, 0);

  const Plane flat(size_t(rows) * width, 250);
  Plane stays = flat;
  // Variance 0 uses the first entry, whose weights sum to 4095: (4095 * 250 + 2048) >> 12 is 250,
  // so the missing unit does not darken the plane.
  SmoothPlane3x3(stays.data(), rows, width, table.data(), entries);
  EXPECT_EQ(stays, flat);
  Plane none = plane;
  // The rebuild runs before the call and returns 0 entries, so no tile qualifies. The calls below
  // still pass the old count, but they must refuse their planes whatever the table now holds.
  SmoothPlane3x3(none.data(), rows, width, table.data(), BuildSmoothingTable(table.data(), 0.001));
  EXPECT_EQ(none, plane) << "no entries";
  Plane odd = plane;
  SmoothPlane3x3(odd.data(), rows, width - 2, table.data(), entries);
  EXPECT_EQ(odd, plane) << "a width that is no multiple of 4";
  Plane wide = Noise(4, kMaxSmoothingWidth + 4, 100, 101, 3);
  const Plane wideBefore = wide;
  SmoothPlane3x3(wide.data(), 4, kMaxSmoothingWidth + 4, table.data(), entries);
  EXPECT_EQ(wide, wideBefore) << "wider than the row buffers";
}

// The filter as described, on a copy that is never written: every neighbour unfiltered,
// coordinates clamped to the plane.
Plane SmoothModel(const Plane& plane, int rows, int width, const std::vector<SmoothingWeights>& table, int entries) {
  auto at = [&](int y, int x) -> int {
    return plane[size_t(std::clamp(y, 0, rows - 1) * width + std::clamp(x, 0, width - 1))];
  };
  Plane out = plane;
  for (int ty = 0; ty < rows; ty += 4) {
    for (int tx = 0; tx < width; tx += 4) {
      std::vector<int> samples;
      for (int y = ty; y < ty + 4; ++y) {
        for (int x = tx; x < tx + 4; ++x) samples.push_back(at(y, x));
      }
      for (int y : {ty + 1, ty + 2}) samples.insert(samples.end(), {at(y, tx - 1), at(y, tx + 4)});
      for (int y : {ty - 1, ty + 4}) samples.insert(samples.end(), {at(y, tx + 1), at(y, tx + 2)});
      int sum = 0, squares = 0;
      for (int v : samples) sum += v, squares += v * v;
      // This is the variance of 24 samples, 16 in the tile and 8 around it, cut to a whole number;
      // 576 is 24 squared. Twelve samples of 100 and twelve of 102 give (5876352 - 5875776) / 576
      // = 1. The largest product, 37454400, fits an int.
      const int variance = (24 * squares - sum * sum) / 576;
      if (variance >= entries) continue;
      const SmoothingWeights& w = table[size_t(variance)];
      for (int y = ty; y < ty + 4; ++y) {
        for (int x = tx; x < tx + 4; ++x) {
          const int edges = at(y - 1, x) + at(y + 1, x) + at(y, x - 1) + at(y, x + 1);
          const int corners = at(y - 1, x - 1) + at(y - 1, x + 1) + at(y + 1, x - 1) + at(y + 1, x + 1);
          out[size_t(y * width + x)] =
              uint8_t(std::clamp((w.centre * at(y, x) + w.edge * edges + w.diagonal * corners + 2048) >> 12, 0, 255));
        }
      }
    }
  }
  return out;
}

TEST(SmoothingFilter, EveryTileReadsItsNeighboursUnfiltered) {
  std::vector<SmoothingWeights> table(kMaxSmoothingEntries);
  const int entries = BuildSmoothingTable(table.data(), 30);
  for (auto [rows, width] : {std::pair{12, 8}, {4, 4}, {20, 36}}) {
    const Plane plane = Noise(rows, width, 90, 110, uint32_t(rows + width));
    Plane smoothed = plane;
    SmoothPlane3x3(smoothed.data(), rows, width, table.data(), entries);
    EXPECT_EQ(smoothed, SmoothModel(plane, rows, width, table, entries)) << rows << "x" << width;
    // Without this check the comparison with the model would also pass if both had skipped every
    // tile.
    EXPECT_NE(smoothed, plane);
  }
}

}  // namespace
