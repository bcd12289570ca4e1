// Reference borders: the three lines beyond each edge of every plane mirror the lines next to it.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/coding/slices/Slice.h"
#include "codec_coding/SyntheticSlice.h"

namespace {

using zeml5::kPlanes;

struct BorderGeometry {
  int width;
  int height;
  int32_t sampling;
};

const BorderGeometry kBorderGeometries[] = {
    {64, 32, zeml5::kSampling420}, {48, 16, zeml5::kSampling422}, {32, 48, zeml5::kSampling444}};

// Copies only the plane's width of samples, so whatever lies between the end of one line and the
// start of the next is not compared.
std::vector<uint16_t> LineOf(SyntheticPicture& picture, const zeml5::CSlice& slice, int plane, int line) {
  const uint16_t* samples = picture.Line(plane, line);
  return {samples, samples + slice.PlaneWidth(plane)};
}

// Every line of the plane as the mirror rule gives it: line -k from line k, line h - 1 + k from
// line h - 1 - k, for k = 1..3 where `top` and `bottom` say so; the rest as `original`.
void ExpectMirrored(SyntheticPicture& picture, SyntheticPicture& original, SyntheticPicture& source,
                    const zeml5::CSlice& slice, int plane, bool top, bool bottom, const std::string& context) {
  const int h = slice.PlaneHeight(plane);
  // The walk covers the margins as well as the picture, so a margin line farther out than three
  // has to keep its original samples too.
  for (int line = -SyntheticPicture::kMarginLines; line < h + SyntheticPicture::kMarginLines; ++line) {
    int from = line;
    SyntheticPicture* fromPicture = &original;
    if (top && line >= -3 && line <= -1) {
      from = -line;
      fromPicture = &source;
    } else if (bottom && line >= h && line <= h + 2) {
      from = 2 * (h - 1) - line;
      fromPicture = &source;
    }
    EXPECT_EQ(LineOf(picture, slice, plane, line), LineOf(*fromPicture, slice, plane, from))
        << context << ", plane " << plane << ", line " << line;
  }
}

TEST(ReferenceBorders, PadReferenceMirrorsAboutTheEdgeLinesInPlace) {
  std::mt19937 random(3);
  for (const BorderGeometry& g : kBorderGeometries) {
    SyntheticSlice s(g.width, g.height, g.sampling, zeml5::kFrameP);
    SyntheticPicture picture(s.Slice(), 0);
    picture.FillRandom(random);
    SyntheticPicture original(picture);
    // Source and destination are the same picture, so the expected lines must come from the copy
    // taken before this call.
    s.Slice().PadReference(picture.Set(), picture.Set());
    for (int plane = 0; plane < kPlanes; ++plane) {
      ExpectMirrored(picture, original, original, s.Slice(), plane, true, true,
                     std::to_string(g.width) + "x" + std::to_string(g.height));
      // After extension line -1 equals line 1 and line h equals line h - 2.
      EXPECT_EQ(LineOf(picture, s.Slice(), plane, -1), LineOf(picture, s.Slice(), plane, 1));
      const int h = s.Slice().PlaneHeight(plane);
      EXPECT_EQ(LineOf(picture, s.Slice(), plane, h), LineOf(picture, s.Slice(), plane, h - 2));
    }
  }
}

TEST(ReferenceBorders, OneEdgeOfOnePlaneFromAnotherPicture) {
  std::mt19937 random(4);
  const BorderGeometry g = kBorderGeometries[0];
  SyntheticSlice s(g.width, g.height, g.sampling, zeml5::kFrameP);
  SyntheticPicture source(s.Slice(), 0);
  source.FillRandom(random);
  for (int plane = 0; plane < kPlanes; ++plane) {
    for (bool top : {true, false}) {
      SyntheticPicture destination(s.Slice(), 0);
      // The generator runs on from the source picture, so the destination holds other samples, and
      // a border mirrored from the destination itself would not match.
      destination.FillRandom(random);
      SyntheticPicture original(destination);
      if (top) {
        s.Slice().PadTopBorder(source.Set(), destination.Set(), plane);
      } else {
        s.Slice().PadBottomBorder(source.Set(), destination.Set(), plane);
      }
      for (int p = 0; p < kPlanes; ++p) {
        // For the planes that were not asked for both flags are false, which makes the whole
        // plane, margins included, compare against the original.
        ExpectMirrored(destination, original, source, s.Slice(), p, top && p == plane, !top && p == plane,
                       top ? "top" : "bottom");
      }
    }
  }
}

TEST(ReferenceBorders, PlaneNumbersOutsideThePictureDoNothing) {
  std::mt19937 random(5);
  SyntheticSlice s(32, 32, zeml5::kSampling420, zeml5::kFrameP);
  SyntheticPicture picture(s.Slice(), 0);
  picture.FillRandom(random);
  SyntheticPicture original(picture);
  // -1 and 3 are the nearest numbers on either side of the valid planes 0 to 2.
  for (int plane : {-1, 3, 100}) {
    s.Slice().PadTopBorder(picture.Set(), picture.Set(), plane);
    s.Slice().PadBottomBorder(picture.Set(), picture.Set(), plane);
  }
  // Compares the storage itself rather than lines cut to the plane width, so a stray write outside
  // the picture's samples counts as well.
  for (int p = 0; p < kPlanes; ++p) EXPECT_TRUE(picture.Storage(p) == original.Storage(p)) << "plane " << p;
}

}  // namespace
