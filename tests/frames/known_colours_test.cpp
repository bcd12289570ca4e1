// Known R'G'B' colours (black, white, the primaries) converted to Y'CbCr the two ways an RGB
// source reaches the encoder: the frame conversion that the file source runs on a loaded picture
// (8-bit planar R'G'B', as a PNG, TIFF or BMP file gives it) and the capture conversion of a
// packed 8-bit picture ('RGBA', as the host plug-in posts it, and 'BGRA'). Every pair of source
// and target range and both matrices a stream may announce (Rec.709, Rec.601) must give the codes
// of the published formulas (common/KnownColours.h), at 8 bits and at 12 (8-bit codes times 16).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/KnownColours.h"
#include "frames/CapFrame.h"
#include "frames/CaptureConversion.h"
#include "frames/FrameConversion.h"
#include "frames/VideoFrame.h"

namespace {

constexpr int kColours = int(std::size(kKnownColours));
constexpr uint32_t kPixelsPerColour = 2;
constexpr uint32_t kWidth = kColours * kPixelsPerColour;
constexpr uint32_t kHeight = 2;

enum class RgbPath { kLoadedPicture, kPackedRgba, kPackedBgra };

struct KnownColourCase {
  RgbPath path;
  bool rgbNarrow;
  bool yccNarrow;
  int colorimetry;  // 1 Rec.709, 2 Rec.601
  uint32_t bits;
};

std::string CaseName(const KnownColourCase& c) {
  const char* paths[] = {"LoadedPicture", "PackedRgba", "PackedBgra"};
  return std::string(paths[int(c.path)]) + (c.rgbNarrow ? "_NarrowRgb" : "_FullRgb") +
         (c.colorimetry == 2 ? "_Rec601" : "_Rec709") + (c.yccNarrow ? "_Narrow" : "_Full") + std::to_string(c.bits) +
         "Bit";
}

VideoFrameFormat RgbFormat(bool narrow) {
  VideoFrameFormat format;
  format.width = kWidth;
  format.height = kHeight;
  format.sampling = 2;
  format.bits = 8;
  format.model = 1;
  format.colorimetry = 0;  // as the picture loaders leave it
  format.range = narrow ? 1 : 0;
  return format;
}

VideoFrameFormat YccFormat(const KnownColourCase& c) {
  VideoFrameFormat format;
  format.width = kWidth;
  format.height = kHeight;
  format.sampling = 2;
  format.bits = c.bits;
  format.model = 0;
  format.colorimetry = c.colorimetry;
  format.range = c.yccNarrow ? 1 : 0;
  return format;
}

// The R'G'B' codes of pixel x: each colour on kPixelsPerColour pixels.
struct RgbCodes {
  uint8_t r, g, b;
};
RgbCodes CodesAt(uint32_t x, bool narrow) {
  const KnownColour& colour = kKnownColours[x / kPixelsPerColour];
  return {KnownRgbCode(colour.r, narrow), KnownRgbCode(colour.g, narrow), KnownRgbCode(colour.b, narrow)};
}

int KnownSampleAt(const uint8_t* plane, uint64_t stride, uint32_t bits, uint32_t x, uint32_t y) {
  const uint8_t* row = plane + y * stride;
  return bits > 8 ? reinterpret_cast<const uint16_t*>(row)[x] : row[x];
}

// Converts the colours along the case's path into a Y'CbCr 4:4:4 frame and hands it to check.
template <class Check>
void ConvertKnownColours(const KnownColourCase& c, Check check) {
  if (c.path == RgbPath::kLoadedPicture) {
    CVideoFrame source;
    ASSERT_TRUE(source.AllocPlanar(RgbFormat(c.rgbNarrow), false));
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        const RgbCodes codes = CodesAt(x, c.rgbNarrow);
        source.planeY[y * source.stride + x] = codes.g;
        source.planeU[y * source.chromaStride + x] = codes.b;
        source.planeV[y * source.chromaStride + x] = codes.r;
      }
    }
    CVideoFrame target;
    target.format = YccFormat(c);
    ASSERT_NE(ConvertFrame(&source, &target), nullptr);
    check(target);
    target.FreeBuffer();
    source.FreeBuffer();
    return;
  }
  const bool rgba = c.path == RgbPath::kPackedRgba;
  std::vector<uint8_t> bytes(size_t(kWidth) * 4 * kHeight);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const RgbCodes codes = CodesAt(x, c.rgbNarrow);
      uint8_t* pixel = &bytes[(size_t(y) * kWidth + x) * 4];
      pixel[0] = rgba ? codes.r : codes.b;
      pixel[1] = codes.g;
      pixel[2] = rgba ? codes.b : codes.r;
      pixel[3] = 255;
    }
  }
  CVideoFrame source;
  CVideoFrame::Wrap(&source, RgbFormat(c.rgbNarrow), rgba ? kVideoPackRGBA : kVideoPackBGRA, bytes.data(),
                    int32_t(kWidth * 4), int32_t(kWidth * 4), nullptr, 0);
  CapFrameSet set;
  ASSERT_TRUE(CapFrameSetAlloc(&set, YccFormat(c)));
  ConvertBufferDesc desc;
  ConvertDescReset(&desc);
  ASSERT_EQ(ConvertBuffer(&desc, &set.frames[0], 0, kHeight, &source), 1);
  check(set.frames[0]);
  CapFrameSetRelease(&set);
}

class KnownColours : public ::testing::TestWithParam<KnownColourCase> {};

TEST_P(KnownColours, ConvertToThePublishedMatrixCodes) {
  const KnownColourCase& c = GetParam();
  const KnownMatrix matrix = c.colorimetry == 2 ? KnownMatrix::kBt601 : KnownMatrix::kBt709;
  // The coefficients are held to 2^-19: a 12-bit code that lies within a few thousandths of a
  // half may round to its neighbour (BT.601 red's Cb, 1359.56, comes out 1359); 8-bit codes are
  // exact.
  const int slack = c.bits > 8 ? 1 : 0;
  ConvertKnownColours(c, [&](const CVideoFrame& frame) {
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        const KnownColour& colour = kKnownColours[x / kPixelsPerColour];
        const KnownYcc want = KnownYccOf(colour, matrix, c.yccNarrow);
        SCOPED_TRACE(::testing::Message() << colour.name << " at " << x << "," << y);
        const int bits = int(c.bits);
        EXPECT_NEAR(KnownSampleAt(frame.planeY, frame.stride, c.bits, x, y), KnownCode(want.y, bits), slack);
        EXPECT_NEAR(KnownSampleAt(frame.planeU, frame.chromaStride, c.bits, x, y), KnownCode(want.cb, bits), slack);
        EXPECT_NEAR(KnownSampleAt(frame.planeV, frame.chromaStride, c.bits, x, y), KnownCode(want.cr, bits), slack);
      }
    }
  });
}

std::vector<KnownColourCase> AllKnownColourCases() {
  std::vector<KnownColourCase> cases;
  for (RgbPath path : {RgbPath::kLoadedPicture, RgbPath::kPackedRgba, RgbPath::kPackedBgra}) {
    for (bool rgbNarrow : {false, true}) {
      for (int colorimetry : {1, 2}) {
        for (bool yccNarrow : {false, true}) {
          for (uint32_t bits : {8u, 12u}) cases.push_back({path, rgbNarrow, yccNarrow, colorimetry, bits});
        }
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Conversions, KnownColours, ::testing::ValuesIn(AllKnownColourCases()),
                         [](const ::testing::TestParamInfo<KnownColourCase>& info) { return CaseName(info.param); });

// A few codes worked out by hand from the BT.709 formulas, so that the oracle itself is held.
TEST(KnownColours, TheOracleGivesTheHandWorkedBt709Codes) {
  const KnownColour& red = kKnownColours[2];
  const KnownColour& green = kKnownColours[3];
  const KnownColour& blue = kKnownColours[4];
  struct Row {
    const KnownColour* colour;
    bool narrow;
    int y, cb, cr;
  };
  const Row rows[] = {{&kKnownColours[0], true, 16, 128, 128}, {&kKnownColours[1], true, 235, 128, 128},
                      {&kKnownColours[1], false, 255, 128, 128}, {&red, true, 63, 102, 240},
                      {&red, false, 54, 99, 255},                {&green, true, 173, 42, 26},
                      {&green, false, 182, 30, 12},              {&blue, true, 32, 240, 118},
                      {&blue, false, 18, 255, 116}};
  for (const Row& row : rows) {
    const KnownYcc ycc = KnownYccOf(*row.colour, KnownMatrix::kBt709, row.narrow);
    EXPECT_EQ(KnownCode(ycc.y, 8), row.y) << row.colour->name;
    EXPECT_EQ(KnownCode(ycc.cb, 8), row.cb) << row.colour->name;
    EXPECT_EQ(KnownCode(ycc.cr, 8), row.cr) << row.colour->name;
  }
  // BT.601 red at full range: 0.299 x 255, and Cb = 128 - 0.299 / 1.772 x 255.
  const KnownYcc red601 = KnownYccOf(red, KnownMatrix::kBt601, false);
  EXPECT_EQ(KnownCode(red601.y, 8), 76);
  EXPECT_EQ(KnownCode(red601.cb, 8), 85);
  EXPECT_EQ(KnownCode(red601.y, 12), 1220);  // 76.245 x 16
}

}  // namespace
