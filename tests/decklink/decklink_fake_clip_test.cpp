#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FakeDeckLink.h"
#include "TestClipPattern.h"

namespace {

// The fake's frames read back by hand, format by format, as luma and (for YCbCr) chroma in
// 8-bit units; RGB is turned back into luma through BT.709.
struct FakeClipReadBack {
  std::vector<double> y;
  std::vector<int> cb, cr;  // 4:2:2, YCbCr formats only
};

uint32_t FakeClipWord(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

double FakeClipLumaOfRgb(double r, double g, double b) { return 16 + 219 * (0.2126 * r + 0.7152 * g + 0.0722 * b); }

FakeClipReadBack ReadFakeClipFrame(BMDPixelFormat format, long width, long height, long rowBytes,
                                   const std::vector<uint8_t>& bytes) {
  FakeClipReadBack out;
  for (long row = 0; row < height; ++row) {
    const uint8_t* p = bytes.data() + size_t(row) * size_t(rowBytes);
    if (format == bmdFormat8BitYUV) {
      for (long x = 0; x < width; x += 2) {
        out.cb.push_back(p[2 * x]);
        out.y.push_back(p[2 * x + 1]);
        out.cr.push_back(p[2 * x + 2]);
        out.y.push_back(p[2 * x + 3]);
      }
    } else if (format == bmdFormat10BitYUV) {
      std::vector<uint32_t> samples;  // Cb Y Cr Y ... in order
      for (long group = 0; group < (width + 5) / 6; ++group) {
        for (int w = 0; w < 4; ++w) {
          const uint32_t word = FakeClipWord(p + group * 16 + w * 4);
          for (int s = 0; s < 3; ++s) samples.push_back(word >> (10 * s) & 1023);
        }
      }
      for (long x = 0; x < width; x += 2) {
        EXPECT_EQ(samples[size_t(2 * x)] & 3, 0u);
        out.cb.push_back(int(samples[size_t(2 * x)] >> 2));
        out.y.push_back(samples[size_t(2 * x + 1)] >> 2);
        out.cr.push_back(int(samples[size_t(2 * x + 2)] >> 2));
        out.y.push_back(samples[size_t(2 * x + 3)] >> 2);
      }
    } else if (format == bmdFormat8BitBGRA) {
      for (long x = 0; x < width; ++x) {
        const uint8_t* px = p + 4 * x;
        out.y.push_back(FakeClipLumaOfRgb(px[2] / 255.0, px[1] / 255.0, px[0] / 255.0));
      }
    } else if (format == bmdFormat10BitRGBXLE) {
      for (long x = 0; x < width; ++x) {
        const uint32_t word = FakeClipWord(p + 4 * x);
        const auto level = [&](int shift) { return ((word >> shift & 1023) - 64.0) / 876.0; };
        out.y.push_back(FakeClipLumaOfRgb(level(22), level(12), level(2)));
      }
    } else if (format == bmdFormat12BitRGBLE) {
      for (long x = 0; x < width; ++x) {
        double c[3];
        for (int i = 0; i < 3; ++i) {
          const size_t bit = size_t(x * 36 + i * 12);
          const uint32_t two = uint32_t(p[bit / 8]) | uint32_t(p[bit / 8 + 1]) << 8;
          c[i] = (two >> (bit % 8) & 4095) / 4095.0;
        }
        out.y.push_back(FakeClipLumaOfRgb(c[0], c[1], c[2]));
      }
    }
  }
  return out;
}

// Every pixel format the fake streams carries the clip's frame of the stream's frame number:
// the luma the clip draws (exactly for YCbCr, within rounding for RGB), its chroma, and the
// number a receiver reads back.
TEST(DeckLinkFakeClip, FramesCarryTheClipInEveryPixelFormat) {
  constexpr long kWidth = 1280, kHeight = 720;
  for (BMDPixelFormat format : {bmdFormat8BitYUV, bmdFormat10BitYUV, bmdFormat8BitBGRA, bmdFormat10BitRGBXLE,
                                bmdFormat12BitRGBLE}) {
    for (uint32_t number : {25u, 1234u}) {
      SCOPED_TRACE(::testing::Message() << "format " << std::hex << format << std::dec << " frame " << number);
      const long rowBytes = fakedl::FakeRowBytes(format, kWidth) + 64;  // rows with padding
      std::vector<uint8_t> bytes(size_t(rowBytes) * kHeight, 0xA5);
      fakedl::FakeDrawClipPicture(format, kWidth, kHeight, rowBytes, number, bytes.data());
      const FakeClipReadBack got = ReadFakeClipFrame(format, kWidth, kHeight, rowBytes, bytes);

      ClipShape shape;
      shape.width = kWidth;
      shape.height = kHeight;
      shape.sampling = 1;
      std::vector<uint8_t> y(size_t(kWidth) * kHeight), cb(y.size() / 2), cr(y.size() / 2);
      DrawClipFrame(shape, number, y.data(), cb.data(), cr.data());
      ASSERT_EQ(got.y.size(), y.size());
      const bool rgb = got.cb.empty();
      double worst = 0;
      std::vector<uint8_t> luma(y.size());
      for (size_t i = 0; i < y.size(); ++i) {
        worst = std::max(worst, std::abs(got.y[i] - y[i]));
        luma[i] = uint8_t(std::lround(got.y[i]));
      }
      EXPECT_LE(worst, rgb ? 1.0 : 0.0);
      if (!rgb) {
        EXPECT_EQ(got.cb, std::vector<int>(cb.begin(), cb.end()));
        EXPECT_EQ(got.cr, std::vector<int>(cr.begin(), cr.end()));
      }
      EXPECT_EQ(ReadClipFrameNumber(luma.data(), kWidth, kHeight, 8), number);
    }
  }
}

// The sound is the clip's: the click starts in channel 0 at the first sample of every frame
// with the white square (1080i50: every 25th frame, 1920 samples a frame), the rest is silent.
TEST(DeckLinkFakeClip, SoundClicksAtTheFlashingFramesFirstSample) {
  constexpr uint64_t kFlash = 25 * 1920;
  EXPECT_EQ(fakedl::FakeClipSoundSample(1, 25, kFlash, 0), 16384);
  EXPECT_EQ(fakedl::FakeClipSoundSample(1, 25, kFlash + kClipClickSamples / 2, 0), -16384);
  EXPECT_EQ(fakedl::FakeClipSoundSample(1, 25, kFlash + kClipClickSamples, 0), 0);
  EXPECT_EQ(fakedl::FakeClipSoundSample(1, 25, kFlash - 1, 0), 0);
  EXPECT_EQ(fakedl::FakeClipSoundSample(1, 25, kFlash, 1), 0);
  EXPECT_EQ(fakedl::FakeClipSoundSample(1, 25, kFlash, 7), 0);
  EXPECT_EQ(fakedl::FakeClipSoundSample(1, 25, 0, 0), 16384);
  EXPECT_EQ(fakedl::FakeClipSoundSample(1, 25, 1920, 0), 0);
  // 720p60: 800 samples a frame.
  EXPECT_EQ(fakedl::FakeClipSoundSample(1, 60, 50 * 800, 0), 16384);
  EXPECT_EQ(fakedl::FakeClipSoundSample(1, 60, 25 * 1920, 0), 0);
}

}  // namespace
