// ConvertFrame and ConvertFrameTo against the colour-matrix formulas (MatrixModel.h): the kernel
// and coefficient row of each depth, sampling and range pair, the row pairing of 4:2:0, odd sizes,
// margins, alpha and the refusals. Targets are poisoned first, so a sample written outside the
// converted area shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

#include "ConversionPictures.h"
#include "MatrixModel.h"
#include "frames/FrameConversion.h"

namespace {

ComponentPicture PictureOf(const VideoFrameFormat& format, uint32_t seed) {
  return LayoutComponents(kVideoPackPLAN, format, seed);
}

// In these tests sampling 0, 1 and 2 mean 4:2:0, 4:2:2 and 4:4:4; model 0 is YCbCr and 1 RGB;
// colorimetry 1 is BT.709, 2 BT.601, 3 Rec.2020, 4 Rec.2100 and 5 P3; range 0 is full and 1
// narrow.
VideoFrameFormat ConversionFormat(uint32_t width, uint32_t height, int sampling, uint32_t bits, int model, int colorimetry,
                        int range) {
  VideoFrameFormat format = PlanarFormat(width, height, sampling, bits, model);
  format.colorimetry = colorimetry;
  format.range = range;
  return format;
}

// Releases the frame's buffer when its scope ends, also when a failed ASSERT returns early from
// the test.
struct FrameOwner {
  ~FrameOwner() { frame.FreeBuffer(); }
  CVideoFrame frame;
};

int ChromaWidth(const VideoFrameFormat& format) { return int(ChromaPlaneWidth(format)); }
int ChromaRows(const VideoFrameFormat& format) { return int(ChromaPlaneRows(format)); }

// What the conversion of the source picture writes into the target image: source rows [0, rows)
// to target rows from targetRow, width pixels, with coefficient row `mode`.
void FrameConversionModelConversion(const ComponentPicture& source, const VideoFrameFormat& from, const VideoFrameFormat& to,
                     int targetRow, int rows, int width, int mode, PlaneImage* image) {
  const int inBits = int(from.bits), outBits = int(to.bits);
  for (int s = 0; s < rows; ++s) {
    const int t = targetRow + s;
    for (int x = 0; x < width; ++x) {
      // YCbCr to RGB: the target is 4:4:4, so every pixel writes three planes, and subsampled
      // chroma is repeated over its pixels without interpolation. The chroma row follows the
      // source row s, not the target row t, so a target position does not shift the pairing.
      if (from.model == 0) {
        // A 4:2:0 source row takes chroma row s / 2, the last one for an odd last row; the
        // last pixel of an odd width the last chroma sample.
        const int cs = ChromaHalfHeight(from.sampling) ? std::min(s / 2, ChromaRows(from) - 1) : s;
        // The clamp matters only for an odd width. With 16 pixels the last index is 15 / 2 = 7,
        // already the last of eight chroma samples.
        const int cx = from.sampling == 2 ? x : std::min(x / 2, ChromaWidth(from) - 1);
        int g, b, r;
        ModelYCbCrToRgb(mode, inBits, outBits, source.At(0, x, s), source.At(1, cx, cs), source.At(2, cx, cs), &g, &b,
                        &r);
        // RGB frames hold green, blue and red in planes 0, 1 and 2, where YCbCr frames hold Y, Cb
        // and Cr. The model functions take and return the components in that order.
        image->Put(0, x, t, g);
        image->Put(1, x, t, b);
        image->Put(2, x, t, r);
        continue;
      }
      int y, cb, cr;
      ModelRgbToYCbCr(mode, inBits, outBits, source.At(0, x, s), source.At(1, x, s), source.At(2, x, s), &y, &cb,
                      &cr);
      // Luma is stored before the chroma tests below, because they skip the rest of the loop body
      // for pixels that carry no chroma.
      image->Put(0, x, t, y);
      // Chroma from the first pixel of each pair, and in 4:2:0 from even rows with a chroma row.
      const bool half = ChromaHalfWidth(to.sampling);
      if (half && x % 2 == 1) continue;
      const int k = half ? x / 2 : x;
      // Here the target row decides, unlike in the other direction. A source placed at target row
      // 5 has its row 0 on an odd row, which gives no chroma; its row 1 lands on row 6 and fills
      // chroma row 3.
      const int ct = ChromaHalfHeight(to.sampling) ? t / 2 : t;
      if (ChromaHalfHeight(to.sampling) && t % 2 == 1) continue;
      // The bound is the target's plane, not the source's size: the lone last pixel x = 14 of a 15
      // wide source still writes chroma column 7 when the target is 20 wide and has ten columns.
      if (k >= ChromaWidth(to) || ct >= ChromaRows(to)) continue;
      image->Put(1, k, ct, cb);
      image->Put(2, k, ct, cr);
    }
  }
}

// One conversion into an already allocated target. The name goes into the failure trace; targetRow
// is the target row that receives source row 0.
struct IntoCase {
  const char* name;
  VideoFrameFormat from;
  VideoFrameFormat to;
  uint32_t targetRow;
  int mode;  // the coefficient row ConvertFrameTo must take
};

// ConvertFrameTo over the depths, samplings, ranges and odd sizes: bit for bit as the model, and
// nothing written outside the converted area.
TEST(ConvertFrameTo, EveryDepthSamplingAndRangeMatchesTheFormulas) {
  // The expected row depends on the source format alone: 0 for BT.709 and Rec.2100, 4 for BT.601,
  // 8 for Rec.2020 and P3, plus 3 when the source is narrow. The narrow Rec.2020 source therefore
  // expects 8 + 3 = 11, although its target's format says colorimetry 0 and range 0.
  const IntoCase cases[] = {
      {"709 narrow 420 8 to RGB 8", ConversionFormat(16, 8, 0, 8, 0, 1, 1), ConversionFormat(16, 8, 2, 8, 1, 1, 1), 0, 3},
      {"601 full 422 12 to RGB 8", ConversionFormat(20, 6, 1, 12, 0, 2, 0), ConversionFormat(20, 6, 2, 8, 1, 0, 0), 0, 4},
      {"2020 narrow 444 8 to RGB 12", ConversionFormat(18, 5, 2, 8, 0, 3, 1), ConversionFormat(18, 5, 2, 12, 1, 0, 0), 0, 11},
      {"P3 full 420 12 to RGB 12", ConversionFormat(24, 10, 0, 12, 0, 5, 0), ConversionFormat(24, 10, 2, 12, 1, 0, 0), 0, 8},
      {"RGB 8 to 420 8, narrow", ConversionFormat(16, 8, 2, 8, 1, 1, 1), ConversionFormat(16, 8, 0, 8, 0, 0, 0), 0, 3},
      {"RGB 12 to 422 8, 601 full", ConversionFormat(22, 4, 2, 12, 1, 2, 0), ConversionFormat(22, 4, 1, 8, 0, 0, 0), 0, 4},
      {"RGB 8 to 444 12, 2100 full", ConversionFormat(10, 4, 2, 8, 1, 4, 0), ConversionFormat(10, 4, 2, 12, 0, 0, 0), 0, 0},
      {"RGB 12 to 420 12, 2020 narrow", ConversionFormat(16, 8, 2, 12, 1, 3, 1), ConversionFormat(16, 8, 0, 12, 0, 0, 0), 0, 11},
      // Odd sizes: a last row alone, a last pixel alone.
      {"RGB 8 to 420 8, odd height", ConversionFormat(16, 7, 2, 8, 1, 1, 0), ConversionFormat(16, 7, 0, 8, 0, 0, 0), 0, 0},
      {"RGB 8 to 422 12, odd width", ConversionFormat(15, 4, 2, 8, 1, 1, 0), ConversionFormat(15, 4, 1, 12, 0, 0, 0), 0, 0},
      {"RGB 8 to 420 8, odd width in a wider target", ConversionFormat(15, 4, 2, 8, 1, 1, 0), ConversionFormat(20, 4, 0, 8, 0, 0, 0),
       0, 0},
      {"420 8 odd height to RGB 8", ConversionFormat(16, 7, 0, 8, 0, 1, 0), ConversionFormat(16, 7, 2, 8, 1, 0, 0), 0, 0},
      {"422 12 odd width to RGB 12", ConversionFormat(13, 4, 1, 12, 0, 1, 1), ConversionFormat(13, 4, 2, 12, 1, 0, 0), 0, 3},
      // Smaller and larger targets, and a position.
      {"RGB 8 into a smaller 420 target", ConversionFormat(24, 10, 2, 8, 1, 1, 0), ConversionFormat(16, 6, 0, 8, 0, 0, 0), 0, 0},
      {"420 8 into a larger RGB target at row 3", ConversionFormat(16, 8, 0, 8, 0, 1, 1), ConversionFormat(20, 14, 2, 8, 1, 0, 0), 3, 3},
      {"RGB 12 into a 420 target at row 5, cut", ConversionFormat(16, 8, 2, 12, 1, 1, 0), ConversionFormat(16, 10, 0, 12, 0, 0, 0), 5,
       0},
  };
  for (const IntoCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ComponentPicture picture = PictureOf(c.from, 23);
    FrameOwner source, target;
    ASSERT_TRUE(MakePlanarFrame(&source.frame, c.from, picture));
    ASSERT_TRUE(target.frame.AllocPlanarAligned(c.to, false));
    // The expected image begins as the poisoned target and the model overwrites just the converted
    // area. Poisoning has to come before the conversion, so that both a stray write and a missing
    // one differ from it.
    PlaneImage expected = PoisonPlanes(&target.frame);
    // The copy is cut at the target's lower and right edges. Eight source rows at row 5 of a 10
    // row target leave min(8, 10 - 5) = 5 rows; a 24 wide source in a 16 wide target leaves 16
    // columns.
    const int rows = std::min<int>(c.from.height, int(c.to.height - c.targetRow));
    const int width = std::min<int>(c.from.width, c.to.width);
    FrameConversionModelConversion(picture, c.from, c.to, int(c.targetRow), rows, width, c.mode, &expected);
    ASSERT_EQ(ConvertFrameTo(&source.frame, FramePoint(0, c.targetRow), &target.frame), 1);
    // FirstDifference gives an empty string for equal images, otherwise text naming the place,
    // which the failure message then prints.
    EXPECT_EQ(FirstDifference(expected, ReadPlanes(target.frame)), "");
  }
}

TEST(ConvertFrameTo, RefusesWhatItCannotConvert) {
  FrameOwner ycc8, rgb8, ycc10, rgb422, tall;
  ASSERT_TRUE(ycc8.frame.AllocPlanar(ConversionFormat(16, 8, 0, 8, 0, 1, 1), true));
  ASSERT_TRUE(rgb8.frame.AllocPlanar(ConversionFormat(16, 8, 2, 8, 1, 1, 0), true));
  ASSERT_TRUE(ycc10.frame.AllocPlanar(ConversionFormat(16, 8, 1, 10, 0, 1, 1), true));
  ASSERT_TRUE(rgb422.frame.AllocPlanar(ConversionFormat(16, 8, 1, 8, 1, 1, 0), true));
  EXPECT_EQ(ConvertFrameTo(&ycc8.frame, 0, &ycc8.frame), 0) << "same model";
  // From here to the 4:4:4 checks each pair differs from a convertible one in a single property,
  // depth or sampling, so the refusal can come from nothing else in the formats.
  EXPECT_EQ(ConvertFrameTo(&ycc10.frame, 0, &rgb8.frame), 0) << "10-bit source";
  EXPECT_EQ(ConvertFrameTo(&rgb8.frame, 0, &ycc10.frame), 0) << "10-bit target";
  EXPECT_EQ(ConvertFrameTo(&rgb422.frame, 0, &ycc8.frame), 0) << "RGB source not 4:4:4";
  EXPECT_EQ(ConvertFrameTo(&ycc8.frame, 0, &rgb422.frame), 0) << "RGB target not 4:4:4";
  EXPECT_EQ(ConvertFrameTo(&ycc8.frame, FramePoint(0, 7), &rgb8.frame), 0) << "at the last row";
  EXPECT_EQ(ConvertFrameTo(&ycc8.frame, FramePoint(0, 8), &rgb8.frame), 0) << "past the last row";
  // Row 6 of 8 leaves two target rows and is accepted, while row 7 leaves one and is refused. This
  // pins the limit from both sides.
  EXPECT_EQ(ConvertFrameTo(&ycc8.frame, FramePoint(0, 6), &rgb8.frame), 1);
  EXPECT_EQ(ConvertFrameTo(nullptr, 0, &rgb8.frame), 0);
}

// ---- ConvertFrame: the target's format, adjusted.

TEST(ConvertFrame, NarrowYCbCr420IntoFullRangeRgbTakesRowTwoAndBecomes444) {
  const VideoFrameFormat from = ConversionFormat(16, 8, 0, 8, 0, 1, 1);
  const ComponentPicture picture = PictureOf(from, 5);
  FrameOwner source, target;
  ASSERT_TRUE(MakePlanarFrame(&source.frame, from, picture));
  target.frame.format = ConversionFormat(16, 8, 0, 8, 1, 1, 0);  // 4:2:0 asked, RGB gets 4:4:4
  // The target has a format but no buffer yet; ConvertFrame allocates it and returns the same
  // pointer it was given.
  ASSERT_EQ(ConvertFrame(&source.frame, &target.frame), &target.frame);
  EXPECT_EQ(target.frame.format.sampling, 2);
  EXPECT_EQ(target.frame.format.model, 1);
  // There was no buffer to poison beforehand, so the expected image starts from the result itself
  // and the model replaces the converted samples. A wrong sample inside the picture shows;
  // anything outside it is compared with itself.
  PlaneImage expected = ReadPlanes(target.frame);
  // ConvertFrame looks at both ranges, unlike ConvertFrameTo: a narrow source adds 2 and a narrow
  // target adds 1 to the standard's first row. BT.709 from narrow to full is 0 + 2 = 2.
  FrameConversionModelConversion(picture, from, target.frame.format, 0, 8, 16, 2, &expected);
  EXPECT_EQ(FirstDifference(expected, ReadPlanes(target.frame)), "");
}

TEST(ConvertFrame, FullRangeRgbIntoNarrowRec2020Of12BitsTakesRowNine) {
  const VideoFrameFormat from = ConversionFormat(16, 8, 2, 8, 1, 1, 0);
  const ComponentPicture picture = PictureOf(from, 6);
  FrameOwner source, target;
  ASSERT_TRUE(MakePlanarFrame(&source.frame, from, picture));
  target.frame.format = ConversionFormat(16, 8, 0, 12, 1, 3, 1);  // the model is switched to YCbCr
  ASSERT_EQ(ConvertFrame(&source.frame, &target.frame), &target.frame);
  EXPECT_EQ(target.frame.format.model, 0);
  EXPECT_EQ(target.frame.format.sampling, 0);
  EXPECT_EQ(target.frame.format.bits, 12u);
  PlaneImage expected = ReadPlanes(target.frame);
  // The standard comes from the target, which is the YCbCr side here: Rec.2020 starts at row 8
  // although the source says BT.709, and full to narrow adds 1, giving 9.
  FrameConversionModelConversion(picture, from, target.frame.format, 0, 8, 16, 9, &expected);
  EXPECT_EQ(FirstDifference(expected, ReadPlanes(target.frame)), "");
}

TEST(ConvertFrame, WithoutATargetMakesAFrameOfTheOtherModel) {
  const VideoFrameFormat from = ConversionFormat(12, 6, 1, 12, 0, 4, 0);  // Rec.2100: the BT.709 rows
  const ComponentPicture picture = PictureOf(from, 7);
  FrameOwner source;
  ASSERT_TRUE(MakePlanarFrame(&source.frame, from, picture));
  // The caller owns a frame made this way. The unique_ptr deletes the object, and the FreeBuffer
  // call at the end of the test releases its samples.
  std::unique_ptr<CVideoFrame> made(ConvertFrame(&source.frame, nullptr));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->format.model, 1);
  EXPECT_EQ(made->format.sampling, 2);
  // Depth and size are carried over from the source, while the 4:2:2 sampling is not, as RGB is
  // made in 4:4:4.
  EXPECT_EQ(made->format.bits, 12u);
  EXPECT_EQ(made->format.width, 12u);
  EXPECT_EQ(made->pack, kVideoPackPLAN);
  PlaneImage expected = ReadPlanes(*made);
  FrameConversionModelConversion(picture, from, made->format, 0, 6, 12, 0, &expected);
  EXPECT_EQ(FirstDifference(expected, ReadPlanes(*made)), "");
  made->FreeBuffer();
}

TEST(ConvertFrame, ALargerTargetIsBlackOutsideTheSource) {
  const VideoFrameFormat from = ConversionFormat(8, 4, 2, 8, 1, 1, 0);
  const ComponentPicture picture = PictureOf(from, 8);
  FrameOwner source, target;
  ASSERT_TRUE(MakePlanarFrame(&source.frame, from, picture));
  // A narrow YCbCr target, so black is luma 16 and chroma 128 and not zero.
  target.frame.format = ConversionFormat(12, 8, 1, 8, 0, 1, 1);
  ASSERT_EQ(ConvertFrame(&source.frame, &target.frame), &target.frame);
  const CVideoFrame& t = target.frame;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 12; ++x) {
      if (x < 8 && y < 4) continue;
      ASSERT_EQ(t.planeY[y * t.stride + x], 16) << x << ", " << y;
      // In 4:2:2 each pair of columns shares one chroma sample, so it is checked at even x; every
      // row has its own chroma row, so y is used undivided.
      if (x % 2 == 0) {
        ASSERT_EQ(t.planeU[y * t.chromaStride + x / 2], 128) << x << ", " << y;
      }
    }
  }
}

TEST(ConvertFrame, AlphaRowsAreCopiedAtTheTargetDepth) {
  VideoFrameFormat from = ConversionFormat(8, 4, 2, 8, 1, 1, 0);
  from.alpha = 1;
  FrameOwner source, target;
  ASSERT_TRUE(source.frame.AllocPlanar(from, true));
  for (int y = 0; y < 4; ++y) {
    // The largest value is 30 * 3 + 7 = 97, so each sample fits in 8 bits and differs from the
    // others, which exposes swapped rows or columns.
    for (int x = 0; x < 8; ++x) source.frame.planeA[y * source.frame.stride + x] = uint8_t(30 * y + x);
  }
  target.frame.format = ConversionFormat(8, 4, 1, 12, 0, 1, 1);
  target.frame.format.alpha = 1;
  ASSERT_EQ(ConvertFrame(&source.frame, &target.frame), &target.frame);
  for (int y = 0; y < 4; ++y) {
    // Strides count bytes, so the row is located on the byte pointer before the cast to 16-bit
    // samples.
    const auto* row = reinterpret_cast<const uint16_t*>(target.frame.planeA + y * target.frame.stride);
    // Going from 8 to 12 bits shifts by four: the last sample, 97, becomes 1552.
    for (int x = 0; x < 8; ++x) ASSERT_EQ(row[x], (30 * y + x) << 4);
  }
}

TEST(ConvertFrame, RefusesUnsupportedSources) {
  FrameOwner ycc10, rgb420, target;
  ASSERT_TRUE(ycc10.frame.AllocPlanar(ConversionFormat(8, 4, 1, 10, 0, 1, 1), true));
  ASSERT_TRUE(rgb420.frame.AllocPlanar(ConversionFormat(8, 4, 0, 8, 1, 1, 0), true));
  target.frame.format = ConversionFormat(8, 4, 2, 8, 1, 1, 0);
  EXPECT_EQ(ConvertFrame(&ycc10.frame, &target.frame), nullptr);
  EXPECT_EQ(ConvertFrame(&rgb420.frame, nullptr), nullptr);
  EXPECT_EQ(ConvertFrame(nullptr, &target.frame), nullptr);
  EXPECT_EQ(target.frame.buffer, nullptr) << "nothing allocated for a refused source";
  // Bits other than 8 and 12 in the target's format become the source's.
  FrameOwner source;
  ASSERT_TRUE(source.frame.AllocPlanar(ConversionFormat(8, 4, 1, 8, 0, 1, 1), true));
  // The same target is used again, since the refusals left it without a buffer. Its 10 bits are
  // replaced instead of being refused, unlike 10 bits in a source.
  target.frame.format.bits = 10;
  ASSERT_EQ(ConvertFrame(&source.frame, &target.frame), &target.frame);
  EXPECT_EQ(target.frame.format.bits, 8u);
}

// 12-bit in-gamut YCbCr (made from RGB) to RGB and back, every range row of every standard:
// within 2 codes.
TEST(ConvertFrame, TwelveBitYCbCrRoundTripsThroughRgbWithinTwoCodes) {
  // The fixed seed gives the same pictures on every run.
  std::mt19937 random(31);
  for (int colorimetry : {1, 2, 3}) {
    for (int range : {0, 1}) {
      const VideoFrameFormat rgbFormat = ConversionFormat(32, 8, 2, 12, 1, colorimetry, 0);
      FrameOwner rgb, ycc, back;
      ASSERT_TRUE(rgb.frame.AllocPlanar(rgbFormat, false));
      for (int y = 0; y < 8; ++y) {
        for (int p = 0; p < 3; ++p) {
          uint8_t* planes[3] = {rgb.frame.planeY, rgb.frame.planeU, rgb.frame.planeV};
          auto* row = reinterpret_cast<uint16_t*>(planes[p] + y * rgb.frame.stride);
          // The remainder spans the whole 12-bit range, 0 to 4095.
          for (int x = 0; x < 32; ++x) row[x] = uint16_t(random() % 4096);
        }
      }
      ycc.frame.format = ConversionFormat(32, 8, 2, 12, 0, colorimetry, range);
      // Starting from RGB keeps the YCbCr values inside what RGB can represent. Random YCbCr could
      // fall outside, be clipped on the way to RGB and not come back.
      ASSERT_TRUE(ConvertFrame(&rgb.frame, &ycc.frame));
      back.frame.format = ConversionFormat(32, 8, 2, 12, 1, colorimetry, 0);
      ASSERT_TRUE(ConvertFrame(&ycc.frame, &back.frame));
      FrameOwner again;
      again.frame.format = ycc.frame.format;
      // The second YCbCr picture is compared with the first, so the measured path is YCbCr to RGB
      // to YCbCr; the rounding of the very first conversion is not part of the difference.
      ASSERT_TRUE(ConvertFrame(&back.frame, &again.frame));
      const PlaneImage first = ReadPlanes(ycc.frame), second = ReadPlanes(again.frame);
      for (int p = 0; p < 3; ++p) {
        // Plane images are bytes, so each 12-bit sample is joined from its low byte and its high
        // byte: 0x10 and 0x08 give 0x0810 = 2064. Testing i + 1 keeps the pair inside the vector,
        // even an empty one.
        for (size_t i = 0; i + 1 < first.bytes[p].size(); i += 2) {
          const int a = first.bytes[p][i] | first.bytes[p][i + 1] << 8;
          const int b = second.bytes[p][i] | second.bytes[p][i + 1] << 8;
          ASSERT_LE(std::abs(a - b), 2) << "colorimetry " << colorimetry << " range " << range << " plane " << p;
        }
      }
    }
  }
}

}  // namespace
