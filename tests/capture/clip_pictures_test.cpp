#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "TestClipPattern.h"
#include "TestClipPictures.h"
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

}  // namespace
