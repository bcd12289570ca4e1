// The border rows of a reference that motion search and prediction reach, and its search plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/coding/slices/Slice.h"

namespace {

using namespace zeml5;

// Larger than the 31 rows a border may fill, so at least nine rows on each side must stay
// unchanged and reveal a write too far.
constexpr int kTestMarginRows = 40;

// A slice with a reference picture of its own whose planes have kTestMarginRows rows of
// margin, filled with random samples (margins included), and an 8-bit search plane.
struct BorderTestSlice {
  // The slice holds pointers into the vectors below, so a BorderTestSlice must not be copied.
  CSlice slice{};
  std::vector<uint16_t> planes[kPlanes];
  std::vector<uint8_t> search;

  // The dimensions and sampling type are set before the planes, because PlaneWidth and PlaneHeight
  // are used to size them.
  BorderTestSlice(int width, int height, int32_t sampling, std::mt19937& random, bool withSearchPlane) {
    slice.width = width;
    slice.height = height;
    slice.samplingType = sampling;
    slice.uvWidth = sampling == kSampling444 ? width : width / 2;
    slice.uvHeight = sampling == kSampling420 ? height / 2 : height;
    for (int p = 0; p < kPlanes; ++p) {
      const int w = slice.PlaneWidth(p);
      planes[p].resize(size_t(w) * size_t(slice.PlaneHeight(p) + 2 * kTestMarginRows));
      // Samples cover the 12-bit range, 0 to 4095.
      for (uint16_t& v : planes[p]) v = uint16_t(random() % 4096);
      // The plane pointer skips the top margin, so rows from -40 up to the height plus 39 can be
      // addressed.
      slice.reference.planes[p] = planes[p].data() + ptrdiff_t(kTestMarginRows) * w;
    }
    if (withSearchPlane) {
      // The fixed filler makes any search-plane row that is written beyond the border stand out.
      search.assign(size_t(width) * size_t(height + 2 * kTestMarginRows), 0xA5);
      slice.reference.base8 = search.data();
      slice.reference.plane8 = search.data() + ptrdiff_t(kTestMarginRows) * width;
    }
  }
  uint16_t At(int plane, int row, int col) const {
    return slice.reference.planes[plane][ptrdiff_t(row) * slice.PlaneWidth(plane) + col];
  }
  uint8_t SearchAt(int row, int col) const { return slice.reference.plane8[ptrdiff_t(row) * slice.width + col]; }
};

// The sample a border row must hold: from the neighbour (already its plane's row) or mirrored.
struct BorderRule {
  // Null stands for a neighbour that is absent or too short, and selects mirroring on that side.
  const BorderTestSlice* above;
  const BorderTestSlice* below;
};

// Row -1 is the last row of the slice above, or row 1 when mirrored, since the edge row itself is
// not repeated. At the bottom of a 64-row plane, row 64 is row 0 of the slice below or mirrors to
// 126 - 64 = 62. Rows beyond the border keep their original samples.
uint16_t ExpectedSample(const BorderTestSlice& s, const BorderTestSlice& original, const BorderRule& rule, int plane,
                        int row, int col, int rows) {
  const int h = s.slice.PlaneHeight(plane);
  if (row < 0 && row >= -rows) {
    if (rule.above != nullptr) return rule.above->At(plane, rule.above->slice.PlaneHeight(plane) + row, col);
    return original.At(plane, -row, col);
  }
  if (row >= h && row < h + rows) {
    if (rule.below != nullptr) return rule.below->At(plane, row - h, col);
    return original.At(plane, 2 * (h - 1) - row, col);
  }
  return original.At(plane, row, col);
}

// Rounds 12 bits to 8. The cap is needed at the top, where (4095 + 8) >> 4 is 256.
uint8_t Narrow(uint16_t v) { return uint8_t(std::min((v + 8) >> 4, 255)); }

struct BorderCase {
  int32_t sampling;
  int aboveHeight;  // 0: no slice above
  int belowHeight;  // 0: no slice below
  int chromaRows;
};

// A neighbour supplies the border if it has at least 31 luma rows, so the cases pair heights of 30
// and 31 on either side. At 4:2:0 a height of 31 gives 15 chroma rows, just enough for the 15
// needed.
TEST(SearchPlanes, BordersComeFromTallEnoughNeighboursOrMirrorAboutTheEdgeRow) {
  const BorderCase cases[] = {
      {kSampling420, 0, 0, 15},  {kSampling444, 0, 0, 15},  {kSampling422, 0, 0, 31},  {kSampling420, 32, 48, 15},
      {kSampling422, 32, 32, 31}, {kSampling420, 30, 31, 15}, {kSampling444, 31, 30, 15},
  };
  std::mt19937 random(11);
  for (const BorderCase& c : cases) {
    const std::string context = "sampling " + std::to_string(c.sampling) + " above " + std::to_string(c.aboveHeight) +
                                " below " + std::to_string(c.belowHeight);
    BorderTestSlice s(48, 64, c.sampling, random, true);
    std::unique_ptr<BorderTestSlice> above, below;
    if (c.aboveHeight) {
      above = std::make_unique<BorderTestSlice>(48, c.aboveHeight, c.sampling, random, false);
      s.slice.prevSlice = &above->slice;
    }
    if (c.belowHeight) {
      below = std::make_unique<BorderTestSlice>(48, c.belowHeight, c.sampling, random, false);
      s.slice.nextSlice = &below->slice;
    }
    BorderTestSlice original(48, 64, c.sampling, random, false);
    // The samples must be saved before the borders are written. The sizes match, so the copy goes
    // into storage that original's plane pointers already address.
    for (int p = 0; p < kPlanes; ++p) original.planes[p] = s.planes[p];
    s.slice.PrepareSearchPlanes();
    s.slice.ExtendReferenceBorders(s.slice.reference.planes[kPlaneU], s.slice.reference.planes[kPlaneV]);
    // Applies the 31-row rule here, so that ExpectedSample need not know about heights.
    const BorderRule rule{c.aboveHeight >= 31 ? above.get() : nullptr, c.belowHeight >= 31 ? below.get() : nullptr};
    for (int p = 0; p < kPlanes; ++p) {
      const int rows = p == kPlaneY ? 31 : c.chromaRows;
      const int h = s.slice.PlaneHeight(p);
      // Walks the full margins, so the rows past the border are compared too.
      for (int row = -kTestMarginRows; row < h + kTestMarginRows; ++row) {
        for (int col = 0; col < s.slice.PlaneWidth(p); col += 7) {
          ASSERT_EQ(s.At(p, row, col), ExpectedSample(s, original, rule, p, row, col, rows))
              << context << " plane " << p << " row " << row << " col " << col;
        }
      }
    }
    // The search plane: the luma and its borders narrowed to 8 bits; nothing beyond them.
    for (int row = -kTestMarginRows; row < 64 + kTestMarginRows; ++row) {
      for (int col = 0; col < 48; col += 5) {
        const uint8_t want = row < -31 || row >= 64 + 31 ? 0xA5 : Narrow(s.At(kPlaneY, row, col));
        ASSERT_EQ(s.SearchAt(row, col), want) << context << " search row " << row << " col " << col;
      }
    }
  }
}

// Takes values on both sides of a rounding step: 7 + 8 = 15 gives 0 and 8 + 8 = 16 gives 1. Near
// the top, 4071 gives 254, 4072 gives exactly 255, and 4095 would give 256 without the clamp.
TEST(SearchPlanes, TheSearchPlaneClampsTheNarrowedSamples) {
  std::mt19937 random(2);
  BorderTestSlice s(16, 32, kSampling420, random, true);
  uint16_t* luma = s.slice.reference.planes[kPlaneY];
  luma[0] = 7;
  luma[1] = 8;
  luma[2] = 4071;
  luma[3] = 4072;
  luma[4] = 4095;
  s.slice.PrepareSearchPlanes();
  EXPECT_EQ(s.SearchAt(0, 0), 0);
  EXPECT_EQ(s.SearchAt(0, 1), 1);
  EXPECT_EQ(s.SearchAt(0, 2), 254);
  EXPECT_EQ(s.SearchAt(0, 3), 255);
  EXPECT_EQ(s.SearchAt(0, 4), 255);
}

}  // namespace
