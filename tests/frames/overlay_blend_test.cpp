/*
 * Tests the overlay blend and the frame paste. For the blend, random frames are filled, the
 * picture is copied, a slow pixel-by-pixel model blends the copy, the tested function blends the
 * picture in place, and the two results are compared. One model serves both ways in, by plane
 * pointers of a band and by a view. Hand-worked samples hold the arithmetic, and frames spoilt in
 * one property show what is left alone or refused with -1.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/LogCapture.h"
#include "ConversionPictures.h"
#include "frames/OverlayBlend.h"
#include "frames/VideoFrame.h"

namespace {

VideoFrameFormat OverlayTestFormat(uint32_t width, uint32_t height, int sampling, uint32_t bits, bool alpha) {
  VideoFrameFormat format = PlanarFormat(width, height, sampling, bits);
  format.alpha = alpha ? 1 : 0;
  return format;
}

// Owns a frame for the length of a test.
struct OwnedOverlayFrame {
  CVideoFrame frame;
  // An ASSERT leaves the test at once, so the release sits in a destructor to be reached on that
  // path too.
  ~OwnedOverlayFrame() { frame.FreeBuffer(); }
};

// Strides count bytes at either depth, so the row is found first and only then read as 16-bit
// samples; a stride applied to a uint16_t pointer would step twice as far.
uint32_t OverlaySampleAt(const CVideoFrame& frame, const uint8_t* plane, uint64_t stride, uint64_t x, uint64_t y) {
  const uint8_t* row = plane + y * stride;
  return frame.format.bits > 8 ? reinterpret_cast<const uint16_t*>(row)[x] : row[x];
}
void SetOverlaySample(CVideoFrame& frame, uint8_t* plane, uint64_t stride, uint64_t x, uint64_t y, uint32_t value) {
  uint8_t* row = plane + y * stride;
  if (frame.format.bits > 8) {
    reinterpret_cast<uint16_t*>(row)[x] = uint16_t(value);
  } else {
    row[x] = uint8_t(value);
  }
}

// Random samples in every plane; alpha takes the extremes and the rounding point 128 often.
void FillOverlayRandom(CVideoFrame& frame, std::mt19937& random) {
  const uint32_t top = (1u << frame.format.bits) - 1;
  const uint64_t chromaWidth = ChromaPlaneWidth(frame.format);
  for (uint64_t y = 0; y < frame.format.height; ++y) {
    for (uint64_t x = 0; x < frame.format.width; ++x) {
      SetOverlaySample(frame, frame.planeY, frame.stride, x, y, random() & top);
      if (frame.planeA) {
        static const uint8_t kAlphas[] = {0, 255, 128, 127, 1};
        // Five of eight picks take a listed value, so 128, the first alpha whose weight gains an
        // extra 1, comes up about once in eight pixels.
        const uint32_t pick = random() % 8;
        // Alpha is written as bytes, which fits because only 8-bit frames are given an alpha plane
        // in these tests.
        frame.planeA[y * frame.stride + x] = uint8_t(pick < 5 ? kAlphas[pick] : random() & 255);
      }
    }
  }
  for (uint64_t y = 0; y < ChromaPlaneRows(frame.format); ++y) {
    for (uint64_t x = 0; x < chromaWidth; ++x) {
      SetOverlaySample(frame, frame.planeU, frame.chromaStride, x, y, random() & top);
      SetOverlaySample(frame, frame.planeV, frame.chromaStride, x, y, random() & top);
    }
  }
}

uint32_t BlendOverlayModel(uint32_t old, uint32_t overlay, uint32_t alpha, bool wide) {
  // Turns alpha 0 to 255 into a weight of 0 to 256, so that the shift by 8 is exact at both ends:
  // 127 stays 127, 128 becomes 129 and 255 becomes 256. Without the added bit, full alpha would
  // still keep 1/256 of the old sample.
  const uint32_t w = alpha + (alpha >> 7);
  // Times 16 lifts an 8-bit overlay sample to 12 bits, so 200 counts as 3200. The sum is cut off,
  // not rounded.
  return (old * (256 - w) + (wide ? overlay * 16 : overlay) * w) >> 8;
}

// The blend of picture rows [first, first + rows) of a whole frame, written from the rule pixel by
// pixel: a chroma row is blended by the first picture row of each pair of the band (for 4:2:0 the
// band's first chroma row plus the pair's number), with the alpha of the chroma sample's first
// pixel.
void BlendOverlayFrameModel(CVideoFrame& picture, const CVideoFrame& overlay, int first, int rows) {
  const bool wide = picture.format.bits > 8;
  const int sampling = overlay.format.sampling;
  const bool halfWidth = sampling != 2;
  const int width = int(picture.format.width);
  const int chromaWidth = halfWidth ? width / 2 : width;
  // Rows below the overlay's end stay as they were: 10 rows from 18 on a 24-row overlay blend only
  // 18 to 23, and a band from 24 or 30 blends nothing.
  const int last = std::min(first + rows, int(overlay.format.height));
  for (int r = first; r < last; ++r) {
    for (int x = 0; x < width; ++x) {
      const uint32_t old = OverlaySampleAt(picture, picture.planeY, picture.stride, x, r);
      const uint32_t value = BlendOverlayModel(old, overlay.planeY[r * overlay.stride + x],
                                               overlay.planeA[r * overlay.stride + x], wide);
      SetOverlaySample(picture, picture.planeY, picture.stride, x, r, value);
    }
    // Pairs are counted from the band's first row, not from row 0. For 7 rows from row 2 in 4:2:0,
    // rows 2, 4, 6 and 8 carry chroma rows 1 to 4, the last of them without a second row.
    const bool firstOfPair = (r - first) % 2 == 0;
    if (sampling == 0 && !firstOfPair) continue;
    const int pictureChromaRow = sampling == 0 ? first / 2 + (r - first) / 2 : r;
    const int overlayChromaRow = sampling == 0 ? r / 2 : r;
    for (int c = 0; c < chromaWidth; ++c) {
      // Alpha exists at luma size only, so with halved chroma width sample c takes it from column
      // 2c. A width of 33 has 16 chroma samples, the last reading column 30.
      const uint32_t alpha = overlay.planeA[r * overlay.stride + (halfWidth ? 2 * c : c)];
      for (int plane = 0; plane < 2; ++plane) {
        uint8_t* to = plane == 0 ? picture.planeU : picture.planeV;
        const uint8_t* from = plane == 0 ? overlay.planeU : overlay.planeV;
        const uint32_t old = OverlaySampleAt(picture, to, picture.chromaStride, c, pictureChromaRow);
        const uint32_t value = BlendOverlayModel(old, from[overlayChromaRow * overlay.chromaStride + c], alpha, wide);
        SetOverlaySample(picture, to, picture.chromaStride, c, pictureChromaRow, value);
      }
    }
  }
}

std::string FirstOverlayDifference(const CVideoFrame& actual, const CVideoFrame& expected) {
  return FirstDifference(ReadPlanes(expected), ReadPlanes(actual));
}

struct BlendRowsCase {
  const char* name;
  int sampling;
  uint32_t bits;
  uint32_t width;
  int first;
  int rows;
};

// The picture and overlay are 24 rows high; the band starts at the case's row.
const BlendRowsCase kBlendRowsCases[] = {
    {"420 12-bit, 6 rows from 10", 0, 12, 64, 10, 6},
    {"420 8-bit, 6 rows from 10", 0, 8, 64, 10, 6},
    {"422 12-bit, whole picture", 1, 12, 48, 0, 24},
    {"422 8-bit, odd band of 5 from 4", 1, 8, 48, 4, 5},
    {"444 12-bit, odd band of 3 from 20", 2, 12, 40, 20, 3},
    {"444 8-bit, band cut at the overlay's end", 2, 8, 40, 18, 10},
    {"420 12-bit, odd band of 7 from 2", 0, 12, 64, 2, 7},
    {"420 12-bit, odd width", 0, 12, 33, 4, 6},
    {"422 8-bit, odd width", 1, 8, 35, 6, 4},
    {"420 8-bit, band at the overlay's last row", 0, 8, 64, 24, 4},
    {"422 12-bit, band past the overlay's end", 1, 12, 48, 30, 2},
};

class BlendOverlayRowsTest : public testing::TestWithParam<BlendRowsCase> {};

TEST_P(BlendOverlayRowsTest, BlendsExactlyTheBandsRowsByTheWeightRule) {
  const BlendRowsCase& test = GetParam();
  constexpr uint32_t kHeight = 24;
  std::mt19937 random(test.width * 131 + test.first);
  OwnedOverlayFrame picture, expected, overlay;
  ASSERT_TRUE(picture.frame.AllocPlanar(OverlayTestFormat(test.width, kHeight, test.sampling, test.bits, false), false));
  ASSERT_TRUE(expected.frame.AllocPlanar(picture.frame.format, false));
  ASSERT_TRUE(overlay.frame.AllocPlanar(OverlayTestFormat(test.width, kHeight, test.sampling, 8, true), false));
  FillOverlayRandom(picture.frame, random);
  FillOverlayRandom(overlay.frame, random);
  // Both frames come from one format, so the buffer can be copied as a block. The copy has to come
  // before the blend, which changes picture in place.
  memcpy(expected.frame.buffer, picture.frame.buffer, picture.frame.bufferSize);
  BlendOverlayFrameModel(expected.frame, overlay.frame, test.first, test.rows);

  // Tight rows: the band's first rows are rows of the whole frame.
  const uint64_t chromaFirst = test.sampling == 0 ? uint64_t(test.first) / 2 : uint64_t(test.first);
  // Only the pointers are held to the frame. For the band that starts at row 30 of 24 they stop at
  // the end of the planes, as C++ allows no address further out, while the call still receives 30
  // and has to limit the rows itself.
  const int first = std::min<int>(test.first, kHeight);
  BlendOverlayRows(picture.frame.planeY + uint64_t(first) * picture.frame.stride,
                   picture.frame.planeU + std::min<uint64_t>(chromaFirst, ChromaPlaneRows(picture.frame.format)) *
                                              picture.frame.chromaStride,
                   picture.frame.planeV + std::min<uint64_t>(chromaFirst, ChromaPlaneRows(picture.frame.format)) *
                                              picture.frame.chromaStride,
                   int(test.width), test.rows, test.first, int(test.bits), &overlay.frame);
  // Whole frames are compared, so a row written above or below the band fails as well.
  EXPECT_EQ(FirstOverlayDifference(picture.frame, expected.frame), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, BlendOverlayRowsTest, testing::ValuesIn(kBlendRowsCases),
                         [](const testing::TestParamInfo<BlendRowsCase>& info) {
                           // GoogleTest takes only letters, digits and underscores in a case name,
                           // and names must still differ after the replacement.
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// One row with an alpha for each purpose. 255 puts 200 x 16 = 3200 in place of 1000 and also of
// 4095; 0 keeps 1000; 128 weighs 127 to 129, so (127000 + 412800) >> 8 = 2108. Sampling 2 has a
// chroma sample for each pixel, so u and v follow the same alphas.
TEST(BlendOverlayRows, TwelveBitSampleTakesTheOverlayTimesSixteenAtFullAlphaAndTheWeightAt128) {
  OwnedOverlayFrame overlay;
  ASSERT_TRUE(overlay.frame.AllocPlanar(OverlayTestFormat(4, 2, 2, 8, true), false));
  memset(overlay.frame.planeY, 200, 4);
  memset(overlay.frame.planeU, 100, 4);
  memset(overlay.frame.planeV, 50, 4);
  const uint8_t alpha[4] = {255, 0, 128, 255};
  memcpy(overlay.frame.planeA, alpha, 4);
  uint16_t y[4] = {1000, 1000, 1000, 4095}, u[4] = {7, 7, 7, 7}, v[4] = {9, 9, 9, 9};
  BlendOverlayRows(y, u, v, 4, 1, 0, 12, &overlay.frame);
  EXPECT_EQ(y[0], 3200);
  EXPECT_EQ(y[1], 1000);
  EXPECT_EQ(y[2], (1000 * 127 + 200 * 16 * 129) >> 8);
  EXPECT_EQ(y[3], 3200);
  EXPECT_EQ(u[0], 1600);
  EXPECT_EQ(v[1], 9);
}

TEST(BlendOverlayRows, LeavesThePictureAloneWithoutAlphaOrWithAnUnknownSampling) {
  OwnedOverlayFrame overlay;
  ASSERT_TRUE(overlay.frame.AllocPlanar(OverlayTestFormat(4, 2, 2, 8, true), false));
  // The overlay is opaque, so a blend that should not happen would put 200 where y must keep its
  // small numbers.
  memset(overlay.frame.planeY, 200, overlay.frame.stride * 2);
  memset(overlay.frame.planeA, 255, overlay.frame.stride * 2);
  struct Variant {
    const char* name;
    void (*spoil)(CVideoFrame&);
  };
  const Variant variants[] = {
      {"no alpha flag", [](CVideoFrame& f) { f.format.alpha = 0; }},
      {"no alpha plane", [](CVideoFrame& f) { f.planeA = nullptr; }},
      {"sampling 3", [](CVideoFrame& f) { f.format.sampling = 3; }},
      {"narrower than the picture", [](CVideoFrame& f) { f.format.width = 3; }},
  };
  for (const Variant& variant : variants) {
    CVideoFrame spoilt = overlay.frame;
    variant.spoil(spoilt);
    uint8_t y[4] = {1, 2, 3, 4}, u[4] = {5, 5, 5, 5}, v[4] = {6, 6, 6, 6};
    BlendOverlayRows(y, u, v, 4, 1, 0, 8, &spoilt);
    EXPECT_EQ(y[0], 1) << variant.name;
    EXPECT_EQ(y[3], 4) << variant.name;
  }
  uint8_t y[4] = {1, 2, 3, 4};
  // No overlay, no rows and a negative first row must leave the samples alone, so one array can
  // stand for all three planes.
  BlendOverlayRows(y, y, y, 4, 1, 0, 8, nullptr);
  BlendOverlayRows(y, y, y, 4, 0, 0, 8, &overlay.frame);
  BlendOverlayRows(y, y, y, 4, 1, -1, 8, &overlay.frame);
  EXPECT_EQ(y[0], 1);
}

// ---- Blending into a view.

TEST(BlendOverlayFrame, BlendsAViewAsTheRowsOfItsBand) {
  // The view covers 10 rows from row 8 and leads into the picture's own planes, so the result is
  // read from picture.frame. The overlay has the full 32 rows and must be read from row 8 too; in
  // 4:2:0 that is chroma rows 4 to 8 on both sides.
  for (const uint32_t bits : {8u, 12u}) {
    std::mt19937 random(bits);
    OwnedOverlayFrame picture, expected, overlay;
    ASSERT_TRUE(picture.frame.AllocPlanar(OverlayTestFormat(64, 32, 0, bits, false), false));
    ASSERT_TRUE(expected.frame.AllocPlanar(picture.frame.format, false));
    ASSERT_TRUE(overlay.frame.AllocPlanar(OverlayTestFormat(64, 32, 0, 8, true), false));
    FillOverlayRandom(picture.frame, random);
    FillOverlayRandom(overlay.frame, random);
    memcpy(expected.frame.buffer, picture.frame.buffer, picture.frame.bufferSize);
    BlendOverlayFrameModel(expected.frame, overlay.frame, 8, 10);
    CVideoFrameView view;
    CVideoFrame::MakeSliceView(&view, picture.frame, FrameSize(64, 10), FramePoint(0, 8));
    EXPECT_EQ(BlendOverlayFrame(&view, &overlay.frame), 0);
    EXPECT_EQ(FirstOverlayDifference(picture.frame, expected.frame), "") << bits;
  }
}

TEST(BlendOverlayFrame, RefusesMismatchedFramesAndLogsAnUnknownSampling) {
  OwnedOverlayFrame picture, overlay;
  ASSERT_TRUE(picture.frame.AllocPlanar(OverlayTestFormat(32, 16, 1, 12, false), false));
  ASSERT_TRUE(overlay.frame.AllocPlanar(OverlayTestFormat(32, 16, 1, 8, true), false));
  struct Mismatch {
    const char* name;
    void (*spoil)(CVideoFrameView&, CVideoFrame&);
  };
  // Each entry spoils one property of the overlay and leaves the view as made. The height goes by
  // the whole picture, not by the view: the overlay has the picture's 16 rows while the view has
  // 8, and 18 is refused.
  const Mismatch mismatches[] = {
      {"overlay without alpha flag", [](CVideoFrameView&, CVideoFrame& o) { o.format.alpha = 0; }},
      {"overlay without alpha plane", [](CVideoFrameView&, CVideoFrame& o) { o.planeA = nullptr; }},
      {"overlay of 12 bits", [](CVideoFrameView&, CVideoFrame& o) { o.format.bits = 12; }},
      {"sampling", [](CVideoFrameView&, CVideoFrame& o) { o.format.sampling = 2; }},
      {"colour model", [](CVideoFrameView&, CVideoFrame& o) { o.format.model = 1; }},
      {"width", [](CVideoFrameView&, CVideoFrame& o) { o.format.width = 30; }},
      {"height", [](CVideoFrameView&, CVideoFrame& o) { o.format.height = 18; }},
  };
  for (const Mismatch& mismatch : mismatches) {
    CVideoFrameView view;
    CVideoFrame::MakeSliceView(&view, picture.frame, FrameSize(32, 8), FramePoint(0, 0));
    CVideoFrame spoilt = overlay.frame;
    mismatch.spoil(view, spoilt);
    EXPECT_EQ(BlendOverlayFrame(&view, &spoilt), -1) << mismatch.name;
  }
  LogCapture log;
  CVideoFrameView view;
  CVideoFrame::MakeSliceView(&view, picture.frame, FrameSize(32, 8), FramePoint(0, 0));
  // Both sides get sampling 4; on one side alone it would be a plain mismatch like those above and
  // not an unknown sampling.
  view.format.sampling = 4;
  CVideoFrame spoilt = overlay.frame;
  spoilt.format.sampling = 4;
  EXPECT_EQ(BlendOverlayFrame(&view, &spoilt), -1);
  EXPECT_TRUE(log.Contains("Incorrect Sampling 4"));
}

// ---- Pasting.

TEST(PasteFrame, CopiesTheSourceCutAtTheTargetsEdges) {
  OwnedOverlayFrame target, source;
  ASSERT_TRUE(target.frame.AllocPlanar(OverlayTestFormat(1920, 1080, 0, 12, false), false));
  ASSERT_TRUE(source.frame.AllocPlanar(OverlayTestFormat(100, 100, 0, 12, false), false));
  target.frame.ClearPlanes();
  for (uint64_t i = 0; i < source.frame.stride / 2 * 100; ++i) reinterpret_cast<uint16_t*>(source.frame.planeY)[i] = 999;
  for (uint64_t i = 0; i < source.frame.chromaStride / 2 * 50; ++i) {
    reinterpret_cast<uint16_t*>(source.frame.planeU)[i] = 777;
    reinterpret_cast<uint16_t*>(source.frame.planeV)[i] = 555;
  }
  // From 1900,1060 only 20 x 20 of the 100 x 100 source pixels fit, hence the 400 copied samples
  // below. In 4:2:0 the chroma part is 10 x 10, columns 950 to 959 and rows 530 to 539.
  ASSERT_EQ(PasteFrame(&target.frame, &source.frame, 1900, 1060), 0);
  int copied = 0, outside = 0;
  for (uint64_t y = 0; y < 1080; ++y) {
    for (uint64_t x = 0; x < 1920; ++x) {
      const bool inside = x >= 1900 && y >= 1060;
      const uint32_t value = OverlaySampleAt(target.frame, target.frame.planeY, target.frame.stride, x, y);
      copied += inside && value == 999;
      outside += !inside && value != 0;
    }
  }
  EXPECT_EQ(copied, 400);
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(OverlaySampleAt(target.frame, target.frame.planeU, target.frame.chromaStride, 959, 539), 777u);
  EXPECT_EQ(OverlaySampleAt(target.frame, target.frame.planeV, target.frame.chromaStride, 950, 530), 555u);
  // One chroma sample up and left of the pasted corner. It only has to differ from 555, so the
  // test does not depend on what ClearPlanes writes to chroma.
  EXPECT_NE(OverlaySampleAt(target.frame, target.frame.planeV, target.frame.chromaStride, 949, 529), 555u);
  EXPECT_EQ(PasteFrame(&target.frame, &source.frame, 1920, 0), 0);  // nothing left to copy
}

TEST(PasteFrame, RefusesMismatchedFramesAndSkipsASourceWithAlpha) {
  OwnedOverlayFrame target, source;
  ASSERT_TRUE(target.frame.AllocPlanar(OverlayTestFormat(16, 16, 1, 8, false), false));
  ASSERT_TRUE(source.frame.AllocPlanar(OverlayTestFormat(8, 8, 1, 8, true), false));
  target.frame.ClearPlanes();
  memset(source.frame.planeY, 77, source.frame.stride * 8);
  EXPECT_EQ(PasteFrame(&target.frame, &source.frame, 0, 0), 0);
  EXPECT_EQ(target.frame.planeY[0], 0);  // a source with alpha is not pasted
  // This copy and the next two still have their alpha plane and yet give -1, so a mismatch is
  // reported ahead of the quiet skip for alpha.
  CVideoFrame other = source.frame;
  other.format.sampling = 2;
  EXPECT_EQ(PasteFrame(&target.frame, &other, 0, 0), -1);
  other = source.frame;
  other.format.model = 1;
  EXPECT_EQ(PasteFrame(&target.frame, &other, 0, 0), -1);
  other = source.frame;
  other.format.bits = 10;
  EXPECT_EQ(PasteFrame(&target.frame, &other, 0, 0), -1);
  other = source.frame;
  // Only the pointer is cleared and the alpha flag stays set, so it is the plane that decides
  // whether a source is skipped. The paste starts at column 4 of row 4, and column 3 beside it
  // stays 0.
  other.planeA = nullptr;
  EXPECT_EQ(PasteFrame(&target.frame, &other, 4, 4), 0);
  EXPECT_EQ(target.frame.planeY[4 * target.frame.stride + 4], 77);
  EXPECT_EQ(target.frame.planeY[4 * target.frame.stride + 3], 0);
}

}  // namespace
