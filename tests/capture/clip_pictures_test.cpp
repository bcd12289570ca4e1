#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "TestClipPattern.h"
#include "TestClipPictures.h"
#include "common/ChildProcess.h"
#include "common/PictureReaders.h"
#include "common/TempDir.h"
#include "frames/CapFrame.h"
#include "frames/CaptureConversion.h"
#include "frames/VideoFrame.h"

namespace {

// The RGB layouts read back by hand: each pixel's R, G, B and alpha at the layout's depth.
struct ClipRgbLayoutCase {
  VideoPack pack;
  int bits;
  size_t pixelBytes;  // 0: "R12L", a bit stream of 36 bits a pixel
};

struct ClipRgbPixel {
  uint32_t r, g, b, a;
};

uint32_t ClipPicturesLe(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

ClipRgbPixel ReadClipRgbPixel(VideoPack pack, const uint8_t* row, size_t x) {
  if (pack == kVideoPackR12L) {
    uint32_t c[3];
    for (int i = 0; i < 3; ++i) {
      const size_t bit = x * 36 + size_t(i) * 12;
      c[i] = ClipPicturesLe(row + bit / 8, 2) >> (bit % 8) & 4095;
    }
    return {c[0], c[1], c[2], 0};
  }
  if (pack == kVideoPackRGBA) return {row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
  if (pack == kVideoPackBGRA) return {row[4 * x + 2], row[4 * x + 1], row[4 * x], row[4 * x + 3]};
  if (pack == kVideoPackR10L) {
    const uint32_t w = ClipPicturesLe(row + 4 * x, 4);
    return {w >> 22 & 1023, w >> 12 & 1023, w >> 2 & 1023, w & 3};
  }
  if (pack == kVideoPackAB30) {
    const uint32_t w = ClipPicturesLe(row + 4 * x, 4);
    return {w & 1023, w >> 10 & 1023, w >> 20 & 1023, w >> 30};
  }
  const uint8_t* p = row + (pack == kVideoPackL48R ? 6 : 8) * x;
  if (pack == kVideoPackL48R) return {ClipPicturesLe(p, 2), ClipPicturesLe(p + 2, 2), ClipPicturesLe(p + 4, 2), 0};
  return {ClipPicturesLe(p + 4, 2), ClipPicturesLe(p + 2, 2), ClipPicturesLe(p, 2), ClipPicturesLe(p + 6, 2)};  // A46L
}

// Drawn without its chroma planes, a frame's luma is the same as drawn whole: the frame number's
// blocks and the square included, at both samplings.
TEST(ClipPictures, TheLumaAloneIsTheWholeFramesLuma) {
  ClipShape shape;
  shape.width = 320;
  shape.height = 240;
  for (uint32_t sampling : {0u, 1u}) {
    for (uint32_t frame : {0u, 7u, 50u}) {
      shape.sampling = sampling;
      std::vector<uint8_t> y(size_t(shape.width) * shape.height), cb(y.size() / 2), cr(y.size() / 2);
      std::vector<uint8_t> alone(y.size());
      DrawClipFrame(shape, frame, y.data(), cb.data(), cr.data());
      DrawClipFrame(shape, frame, alone.data(), nullptr, nullptr);
      EXPECT_EQ(alone, y) << "sampling " << sampling << " frame " << frame;
      EXPECT_EQ(ReadClipFrameNumber(alone.data(), ptrdiff_t(shape.width), shape.height, 8), frame);
    }
  }
}

// Every RGB layout carries the clip's luma as grey, at full range (black 0, white the top code)
// or narrow range (the luma code at the layout's depth), its alpha opaque, and nothing past the
// row's pixels.
TEST(ClipPictures, RgbLayoutsCarryTheClipsLumaAsGreyAtBothRanges) {
  constexpr uint32_t kWidth = 320, kHeight = 240, kFrame = 25;
  const ClipRgbLayoutCase cases[] = {{kVideoPackRGBA, 8, 4},  {kVideoPackBGRA, 8, 4}, {kVideoPackR10L, 10, 4},
                                     {kVideoPackAB30, 10, 4}, {kVideoPackR12L, 12, 0}, {kVideoPackL48R, 16, 6},
                                     {kVideoPackA46L, 16, 8}};
  ClipShape shape;
  shape.width = kWidth;
  shape.height = kHeight;
  std::vector<uint8_t> y(size_t(kWidth) * kHeight), cb(y.size() / 2), cr(y.size() / 2);
  DrawClipFrame(shape, kFrame, y.data(), cb.data(), cr.data());
  for (const ClipRgbLayoutCase& c : cases) {
    for (ClipRgbRange range : {ClipRgbRange::kFull, ClipRgbRange::kNarrow}) {
      const char* rangeName = range == ClipRgbRange::kFull ? " full" : " narrow";
      SCOPED_TRACE(::testing::Message() << TextVideoPack(c.pack) << rangeName);
      const size_t used = c.pixelBytes ? kWidth * c.pixelBytes : kWidth * 36 / 8;
      const size_t rowBytes = used + 40;
      std::vector<uint8_t> bytes(rowBytes * kHeight, 0xA5);
      ASSERT_TRUE(DrawClipPicture(c.pack, range, shape, kFrame, rowBytes, bytes.data()));
      const uint32_t top = (1u << c.bits) - 1;
      const uint32_t alpha = c.pack == kVideoPackR10L || c.pack == kVideoPackR12L || c.pack == kVideoPackL48R
                                 ? 0
                                 : c.pack == kVideoPackAB30 ? 3 : top;
      int wrong = 0;
      for (uint32_t row = 0; row < kHeight; ++row) {
        const uint8_t* p = bytes.data() + row * rowBytes;
        for (uint32_t x = 0; x < kWidth; ++x) {
          const uint8_t luma = y[size_t(row) * kWidth + x];
          const uint32_t grey = range == ClipRgbRange::kNarrow
                                    ? uint32_t(luma) << (c.bits - 8)
                                    : uint32_t(std::lround(std::clamp((luma - 16) / 219.0, 0.0, 1.0) * top));
          const ClipRgbPixel px = ReadClipRgbPixel(c.pack, p, x);
          if (px.r != grey || px.g != grey || px.b != grey || px.a != alpha) ++wrong;
        }
        for (size_t i = used; i < rowBytes; ++i) wrong += p[i] != 0;
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

// The packed YCbCr layouts hold the clip's samples; shapes no layout can hold are refused with
// nothing written.
TEST(ClipPictures, UyvyHoldsTheSamplesAndUnfitShapesAreRefused) {
  ClipShape shape;
  shape.width = 320;
  shape.height = 240;
  std::vector<uint8_t> y(size_t(320) * 240), cb(y.size() / 2), cr(y.size() / 2);
  DrawClipFrame(shape, 7, y.data(), cb.data(), cr.data());
  std::vector<uint8_t> bytes(640 * 240);
  ASSERT_TRUE(DrawClipPicture(kVideoPackUYVY, ClipRgbRange::kFull, shape, 7, 640, bytes.data()));
  EXPECT_EQ(bytes[640 * 100 + 2 * 50 + 1], y[320 * 100 + 50]);
  EXPECT_EQ(bytes[640 * 100 + 2 * 50], cb[160 * 100 + 25]);
  EXPECT_EQ(bytes[640 * 100 + 2 * 50 + 2], cr[160 * 100 + 25]);
  EXPECT_EQ(ReadClipFrameNumber(y.data(), 320, 240, 8), 7u);

  std::vector<uint8_t> untouched(bytes.size(), 0x5A);
  EXPECT_FALSE(DrawClipPicture(kVideoPackUYVY, ClipRgbRange::kFull, shape, 7, 639, untouched.data()));
  EXPECT_FALSE(DrawClipPicture(kVideoPackNV12, ClipRgbRange::kFull, shape, 7, 640, untouched.data()));
  shape.width = 319;
  EXPECT_FALSE(DrawClipPicture(kVideoPackUYVY, ClipRgbRange::kFull, shape, 7, 640, untouched.data()));
  EXPECT_EQ(untouched, std::vector<uint8_t>(bytes.size(), 0x5A));
  EXPECT_TRUE(ClipPackDrawable(kVideoPackA46L));
  EXPECT_FALSE(ClipPackDrawable(kVideoPackR210));
}

// Luma PSNR of the frame's first rows against 8-bit reference rows.
double ClipPicturesLumaPsnr(const CVideoFrame& frame, const std::vector<uint8_t>& reference, uint32_t width,
                            uint32_t height) {
  double squares = 0;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* row = frame.planeY + y * frame.stride;
      const int sample = frame.format.bits > 8 ? (reinterpret_cast<const uint16_t*>(row)[x] + 8) >> 4 : row[x];
      const int diff = std::min(sample, 255) - reference[size_t(y) * width + x];
      squares += diff * diff;
    }
  }
  return squares == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (squares / (double(width) * height)));
}

// The RGB pictures a writer makes of the clip, through the capture conversion into the 8- and
// 12-bit 4:2:0 YCbCr frames the chain makes of them (the source's range kept): at narrow range
// the luma comes back exactly, at full range it is the clip's spread over 0..255, up to the
// rounding of the deeper layouts' codes. Measured against the clip's own luma a full-range picture
// reaches only 27.2 to 27.4 dB: that is the range, not a loss.
TEST(ClipPictures, RgbPicturesConvertBackToTheClipsLumaInTheirRange) {
  constexpr uint32_t kWidth = 640, kHeight = 480, kFrame = 30;
  ClipShape shape;
  shape.width = kWidth;
  shape.height = kHeight;
  std::vector<uint8_t> narrow(size_t(kWidth) * kHeight), cb(narrow.size() / 2), cr(narrow.size() / 2);
  DrawClipFrame(shape, kFrame, narrow.data(), cb.data(), cr.data());
  std::vector<uint8_t> full(narrow.size());
  for (size_t i = 0; i < narrow.size(); ++i) {
    full[i] = uint8_t(std::lround(std::clamp((narrow[i] - 16) / 219.0, 0.0, 1.0) * 255));
  }
  for (VideoPack pack : {kVideoPackRGBA, kVideoPackBGRA, kVideoPackR10L, kVideoPackAB30, kVideoPackR12L,
                         kVideoPackL48R, kVideoPackA46L}) {
    for (ClipRgbRange range : {ClipRgbRange::kFull, ClipRgbRange::kNarrow}) {
      const bool isFull = range == ClipRgbRange::kFull;
      SCOPED_TRACE(::testing::Message() << TextVideoPack(pack) << (isFull ? " full" : " narrow"));
      const uint32_t rowBytes = VideoPackBytes(pack, kWidth);
      std::vector<uint8_t> bytes(size_t(rowBytes) * kHeight + 64);
      ASSERT_TRUE(DrawClipPicture(pack, range, shape, kFrame, rowBytes, bytes.data()));
      VideoFrameFormat format{};
      format.width = kWidth;
      format.height = kHeight;
      format.bits = uint32_t(VideoPackBits(pack));
      format.model = 1;
      format.sampling = 2;
      format.colorimetry = 1;
      format.range = isFull ? 0 : 1;
      CVideoFrame source;
      CVideoFrame::Wrap(&source, format, pack, bytes.data(), int32_t(rowBytes), int32_t(rowBytes), nullptr, 0);
      for (uint32_t bits : {8u, 12u}) {
        VideoFrameFormat target = format;
        target.model = 0;
        target.sampling = 0;
        target.bits = bits;
        CapFrameSet set;
        ASSERT_TRUE(CapFrameSetAlloc(&set, target));
        ConvertBufferDesc desc;
        ConvertDescReset(&desc);
        ASSERT_EQ(ConvertBufferSmp(&desc, &set, &source, nullptr), 1);
        const double psnr = ClipPicturesLumaPsnr(set.frames[0], isFull ? full : narrow, kWidth, kHeight);
        // Full-range codes of more than 8 bits land between the 8-bit reference's codes.
        const double least = !isFull || VideoPackBits(pack) == 8 ? 99.0 : bits == 8 ? 54.5 : 51.0;
        EXPECT_GE(psnr, least) << bits << " bits";
        CapFrameSetRelease(&set);
      }
    }
  }
}

// BT.709 R'G'B' of a narrow-range sample triple, unclamped (Kr 0.2126, Kb 0.0722).
struct ClipLevels {
  double r, g, b;
};
ClipLevels Bt709Levels(double y, double cb, double cr) {
  const double luma = (y - 16) / 219, u = (cb - 128) / 224, v = (cr - 128) / 224;
  return {luma + 1.5748 * v, luma - 0.0722 * 1.8556 / 0.7152 * u - 0.2126 * 1.5748 / 0.7152 * v, luma + 1.8556 * u};
}

// Every pixel of the clip is a colour of the R'G'B' cube, whether a converter repeats each chroma
// sample over its pair of pixels or interpolates between neighbouring samples (across and, for
// 4:2:0, down): a component may pass 0 or 1 by less than half an 8-bit code.
TEST(ClipPictures, EveryPixelIsAColourOfTheRgbCube) {
  constexpr double kHalfCode = 0.5 / 255;
  for (const ClipShape& shape : {ClipShape{1280, 720, 1}, ClipShape{320, 240, 0}, ClipShape{640, 480, 1}}) {
    const uint32_t w = shape.width, h = shape.height, cw = w / 2, ch = shape.sampling == 0 ? h / 2 : h;
    for (uint32_t frame : {0u, 7u, 26u, 33u}) {
      std::vector<uint8_t> y(size_t(w) * h), cb(size_t(cw) * ch), cr(cb.size());
      DrawClipFrame(shape, frame, y.data(), cb.data(), cr.data());
      int outside = 0;
      double worst = 0;
      for (uint32_t row = 0; row < h; ++row) {
        const uint32_t c0 = shape.sampling == 0 ? row / 2 : row;
        const uint32_t c1 = std::min(c0 + (shape.sampling == 0 ? row % 2 : 0), ch - 1);
        for (uint32_t x = 0; x < w; ++x) {
          const uint32_t k0 = x / 2, k1 = std::min(k0 + x % 2, cw - 1);
          const auto at = [&](const std::vector<uint8_t>& plane, uint32_t k, uint32_t c) {
            return double(plane[size_t(c) * cw + k]);
          };
          const double luma = y[size_t(row) * w + x];
          const ClipLevels repeated = Bt709Levels(luma, at(cb, k0, c0), at(cr, k0, c0));
          const double icb = (at(cb, k0, c0) + at(cb, k1, c0) + at(cb, k0, c1) + at(cb, k1, c1)) / 4;
          const double icr = (at(cr, k0, c0) + at(cr, k1, c0) + at(cr, k0, c1) + at(cr, k1, c1)) / 4;
          const ClipLevels interpolated = Bt709Levels(luma, icb, icr);
          for (double level : {repeated.r, repeated.g, repeated.b, interpolated.r, interpolated.g, interpolated.b}) {
            const double beyond = std::max(-level, level - 1);
            worst = std::max(worst, beyond);
            outside += beyond > kHalfCode;
          }
        }
      }
      EXPECT_EQ(outside, 0) << w << "x" << h << " sampling " << shape.sampling << " frame " << frame
                            << ": furthest outside by " << worst * 255 << " codes";
    }
  }
}

// Clip frames as a numbered picture series is made of them (ffmpeg: BT.709, narrow range in,
// full-range 8-bit RGB out) and back to narrow-range YCbCr keep their luma up to the rounding of
// the codes; and the planes a receiver measures an RGB source's pictures against are ffmpeg's own
// conversions of those pictures: G' (R'G'B' planes), the BT.601 luma and the BT.709 full-range
// luma, each within a code.
TEST(ClipPictures, ThroughRgbTheLumaStaysAndTheMeasuredPlanesAreFfmpegs) {
  TempDir dir;
  ClipShape shape;
  shape.width = 320;
  shape.height = 240;
  shape.frames = 3;
  std::string reason;
  ASSERT_TRUE(WriteClipFiles(shape, dir.File("clip"), &reason)) << reason;
  // The series' pictures as raw RGB, then ffmpeg's conversions of them back to YCbCr.
  const std::string toRgb =
      "ffmpeg -v error -f rawvideo -pix_fmt yuv422p -s 320x240 -skip_initial_bytes 16 -i clip.yuv "
      "-vf scale=in_color_matrix=bt709:in_range=tv:out_range=pc,format=rgb24 -f rawvideo rgb.raw";
  const auto fromRgb = [](const std::string& matrix, const std::string& range, const std::string& file) {
    return " && ffmpeg -v error -f rawvideo -pix_fmt rgb24 -s 320x240 -i rgb.raw -vf scale=out_color_matrix=" + matrix +
           ":out_range=" + range + ",format=yuv444p -f rawvideo " + file;
  };
  const ChildResult made =
      RunProgram(dir.Path(), {"/bin/sh", "-c",
                              toRgb + fromRgb("bt709", "tv", "back.yuv") + fromRgb("bt601", "pc", "bt601.yuv") +
                                  fromRgb("bt709", "pc", "full.yuv") + " 2>&1"});
  ASSERT_TRUE(made.exited && made.status == 0) << made.output;
  const size_t pixels = size_t(shape.width) * shape.height;
  const std::string raw = ReadWholeFile(dir.File("rgb.raw"));
  const std::string back = ReadWholeFile(dir.File("back.yuv"));
  const std::string bt601 = ReadWholeFile(dir.File("bt601.yuv"));
  const std::string full = ReadWholeFile(dir.File("full.yuv"));
  ASSERT_EQ(raw.size(), 3 * pixels * shape.frames);
  ASSERT_EQ(back.size(), raw.size());
  ASSERT_EQ(bt601.size(), raw.size());
  ASSERT_EQ(full.size(), raw.size());
  const auto lumaOf = [&](const std::string& yuv444, uint32_t n) {
    return std::vector<uint8_t>(yuv444.begin() + std::ptrdiff_t(3 * pixels * n),
                                yuv444.begin() + std::ptrdiff_t(3 * pixels * n + pixels));
  };
  const auto maxDifference = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int most = 0;
    for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    return most;
  };
  // The receiver's planes are worked out without the rounding of the RGB codes that ffmpeg's
  // pictures went through: within two codes, and close on the whole.
  const auto expectClose = [&](const std::vector<uint8_t>& measured, const std::vector<uint8_t>& ffmpeg,
                               const char* what) {
    EXPECT_LE(maxDifference(measured, ffmpeg), 2) << what;
    EXPECT_GE(PlanePsnr(measured, ffmpeg), 45.0) << what;
  };
  for (uint32_t n = 0; n < shape.frames; ++n) {
    SCOPED_TRACE(::testing::Message() << "frame " << n);
    std::vector<uint8_t> luma(pixels), green(pixels), measured(pixels);
    DrawClipFrame(shape, n, luma.data(), nullptr, nullptr);
    EXPECT_GE(PlanePsnr(lumaOf(back, n), luma), 45.0);
    EXPECT_LE(maxDifference(lumaOf(back, n), luma), 2);
    for (size_t i = 0; i < pixels; ++i) green[i] = uint8_t(raw[3 * pixels * n + 3 * i + 1]);
    DrawClipMeasuredPlane(shape, n, ClipCoding::kRgb, true, measured.data());
    expectClose(measured, green, "G'");
    DrawClipMeasuredPlane(shape, n, ClipCoding::kYcc601, true, measured.data());
    expectClose(measured, lumaOf(bt601, n), "BT.601 luma");
    DrawClipMeasuredPlane(shape, n, ClipCoding::kYcc, true, measured.data());
    expectClose(measured, lumaOf(full, n), "BT.709 full-range luma");
    // At narrow range the G' plane is G' spread over 16..235, and the YCbCr luma the clip's own.
    DrawClipMeasuredPlane(shape, n, ClipCoding::kRgb, false, measured.data());
    for (size_t i = 0; i < pixels; ++i) {
      green[i] = uint8_t(std::lround(16 + uint8_t(raw[3 * pixels * n + 3 * i + 1]) * 219 / 255.0));
    }
    expectClose(measured, green, "narrow G'");
    DrawClipMeasuredPlane(shape, n, ClipCoding::kYcc, false, measured.data());
    EXPECT_EQ(measured, luma);
  }
}

}  // namespace
