// FramePsnr and PlaneSquaredError: the figures of equal frames and of frames one code apart, the
// figures asked for, the bands, and the refusals with their log lines. The pool is off here, so
// the eight bands run inline.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "ConversionPictures.h"
#include "common/LogCapture.h"
#include "frames/FramePsnr.h"

namespace {

// Owns one allocated frame. The tests rely on AllocPlanar filling YCbCr frames with black: luma 16
// and chroma 128 at 8 bits, chroma 2048 at 12 bits, so two new frames are equal. The constructor
// uses EXPECT because ASSERT returns from its function, which a constructor does not allow.
struct PsnrFrameOwner {
  explicit PsnrFrameOwner(const VideoFrameFormat& format) { EXPECT_TRUE(frame.AllocPlanar(format, true)); }
  ~PsnrFrameOwner() { frame.FreeBuffer(); }
  CVideoFrame frame;
};

// Every sample of a plane (0 Y, 1 U, 2 V) set to the value.
void SetPlane(CVideoFrame* frame, int plane, int value) {
  uint8_t* planes[3] = {frame->planeY, frame->planeU, frame->planeV};
  const uint64_t stride = plane == 0 ? frame->stride : frame->chromaStride;
  const uint64_t rows = plane == 0 ? frame->format.height : ChromaPlaneRows(frame->format);
  for (uint64_t y = 0; y < rows; ++y) {
    uint8_t* row = planes[plane] + y * stride;
    // The count comes from the stride, so padding after the visible width is filled too.
    for (uint64_t i = 0; i < stride / SampleBytes(frame->format); ++i) {
      if (SampleBytes(frame->format) == 1) {
        row[i] = uint8_t(value);
      } else {
        reinterpret_cast<uint16_t*>(row)[i] = uint16_t(value);
      }
    }
  }
}

struct Figures {
  double combined, luma, chroma, lumaPeak, chromaPeak;
};

Figures Measure(const CVideoFrame& a, const CVideoFrame& b) {
  Figures f{};
  f.combined = FramePsnr(&a, &b, &f.luma, &f.chroma, &f.lumaPeak, &f.chromaPeak);
  return f;
}

TEST(FramePsnr, EqualFramesGiveTheCeilingOfTheirDepth) {
  for (uint32_t bits : {8u, 12u}) {
    PsnrFrameOwner a(PlanarFormat(64, 36, 0, bits)), b(PlanarFormat(64, 36, 0, bits));
    const Figures f = Measure(a.frame, b.frame);
    // Equal frames have an error of 0, which is counted as 1e-10 to keep the logarithm finite.
    // That adds 100 dB to 20 * log10(255) = 48.1308, or to 72.2451 for 4095.
    const double ceiling = bits == 8 ? 148.1308 : 172.2451;
    EXPECT_NEAR(f.combined, ceiling, 1e-4) << bits;
    EXPECT_NEAR(f.luma, ceiling, 1e-4) << bits;
    EXPECT_NEAR(f.chroma, ceiling, 1e-4) << bits;
    // A peak is a difference and not a square, so its logarithm is taken 20 times: the same 1e-10
    // adds 200 dB, 100 more than in the mean figures.
    EXPECT_NEAR(f.lumaPeak, ceiling + 100.0, 1e-4) << bits;
    EXPECT_NEAR(f.chromaPeak, ceiling + 100.0, 1e-4) << bits;
  }
}

TEST(FramePsnr, LumaOneCodeOffEverywhere) {
  for (int sampling : {0, 1, 2}) {
    PsnrFrameOwner a(PlanarFormat(64, 36, sampling, 8)), b(PlanarFormat(64, 36, sampling, 8));
    // New frames have luma 16, so 17 is one code off and the squared error is 1.
    SetPlane(&b.frame, 0, 17);
    const Figures f = Measure(a.frame, b.frame);
    EXPECT_NEAR(f.luma, 48.1308, 1e-4) << sampling;
    EXPECT_NEAR(f.chroma, 148.1308, 1e-4) << sampling;
    // The combined figure averages the luma and chroma errors with equal weight, whatever the
    // sampling: (1 + 0) / 2 = 0.5 adds 3.0103 dB to 48.1308.
    EXPECT_NEAR(f.combined, 51.1411, 1e-4) << sampling;
    EXPECT_NEAR(f.lumaPeak, 48.1308, 1e-4) << sampling;
    EXPECT_NEAR(f.chromaPeak, 248.1308, 1e-4) << sampling;
  }
}

TEST(FramePsnr, ChromaAndTwelveBitDifferences) {
  // Cr 4 codes off, Cb equal: chroma error (0 + 16) / 2 = 8; peak 4.
  PsnrFrameOwner a(PlanarFormat(32, 20, 0, 12)), b(PlanarFormat(32, 20, 0, 12));
  SetPlane(&b.frame, 2, 2048 + 4);
  const Figures f = Measure(a.frame, b.frame);
  EXPECT_NEAR(f.chroma, 20 * std::log10(4095.0) - 10 * std::log10(8.0), 1e-9);
  // The chroma peak is the larger one of the two planes, 4, and not their mean, in contrast to the
  // error above.
  EXPECT_NEAR(f.chromaPeak, 20 * std::log10(4095.0) - 20 * std::log10(4.0), 1e-9);
  EXPECT_NEAR(f.luma, 172.2451, 1e-4);
}

TEST(FramePsnr, OnlyTheFiguresAskedForAreMeasured) {
  PsnrFrameOwner a(PlanarFormat(32, 16, 1, 8)), b(PlanarFormat(32, 16, 1, 8));
  SetPlane(&b.frame, 0, 20);  // luma 4 off: error 16
  double chroma = -1;
  // The luma error is not asked for and counts as none: (1e-10 + 1e-10) / 2.
  EXPECT_NEAR(FramePsnr(&a.frame, &b.frame, nullptr, &chroma, nullptr, nullptr), 148.1308, 1e-4);
  EXPECT_NEAR(chroma, 148.1308, 1e-4);
  double luma = -1;
  // Now chroma is the figure left out and counts as no error: (16 + 0) / 2 = 8.
  EXPECT_NEAR(FramePsnr(&a.frame, &b.frame, &luma, nullptr, nullptr, nullptr),
              20 * std::log10(255.0) - 10 * std::log10(8.0), 1e-9);
}

TEST(FramePsnr, MismatchesAreLoggedAndGiveZero) {
  struct Mismatch {
    VideoFrameFormat a, b;
    std::string line;
  };
  // Each pair differs in one property, so a single check can fire and the logged line identifies
  // it.
  const Mismatch cases[] = {
      {PlanarFormat(1920, 1080, 0, 8), PlanarFormat(1280, 720, 0, 8), "5 SCFR: PSNR Bad Dim() 1920x1080 != 1280x720"},
      {PlanarFormat(64, 36, 0, 8), PlanarFormat(64, 36, 1, 8), "5 SCFR: PSNR Bad Sampling 4:2:0 != 4:2:2"},
      {PlanarFormat(64, 36, 2, 8, 0), PlanarFormat(64, 36, 2, 8, 1), "5 SCFR: PSNR Bad Encoding YCC != RGB"},
      {PlanarFormat(64, 36, 0, 8), PlanarFormat(64, 36, 0, 12), "5 SCFR: PSNR Bad Bitwide 1B != 2B"},
  };
  for (const Mismatch& c : cases) {
    PsnrFrameOwner a(c.a), b(c.b);
    LogCapture log;
    // The -1 values show that a refusal leaves the outputs untouched; the returned 0.0 is the one
    // sign of failure to the caller.
    double luma = -1, chroma = -1, lumaPeak = -1, chromaPeak = -1;
    EXPECT_EQ(FramePsnr(&a.frame, &b.frame, &luma, &chroma, &lumaPeak, &chromaPeak), 0.0) << c.line;
    EXPECT_EQ(log.Count(c.line), 1) << c.line;
    EXPECT_EQ(luma, -1);
    EXPECT_EQ(chroma, -1);
    EXPECT_EQ(lumaPeak, -1);
    EXPECT_EQ(chromaPeak, -1);
  }
}

TEST(PlaneSquaredError, ABandMeasuresItsOwnRowsAndHalvesThemFor420Chroma) {
  PsnrFrameOwner a(PlanarFormat(16, 16, 0, 8)), b(PlanarFormat(16, 16, 0, 8));
  // Luma row 5 off by 3 and chroma row 2 (luma rows 4 and 5) off by 2 in Cb.
  memset(b.frame.planeY + 5 * b.frame.stride, 16 + 3, 16);
  memset(b.frame.planeU + 2 * b.frame.chromaStride, 128 + 2, 8);
  double lumaError = -1, chromaError = -1;
  int lumaPeak = -1, chromaPeak = -1;
  // The band is half open: luma rows 4 to 7 and, halved for 4:2:0, chroma rows 2 and 3. Luma gives
  // 9 * 16 / 64 = 2.25. Cb gives 4 * 8 / 16 = 2, and the mean with an equal Cr is 1.
  PlaneSquaredError(&a.frame, &b.frame, 4, 8, &lumaError, &chromaError, &lumaPeak, &chromaPeak);
  EXPECT_DOUBLE_EQ(lumaError, 9.0 * 16 / (16 * 4));
  EXPECT_DOUBLE_EQ(chromaError, (4.0 * 8 / (8 * 2) + 0.0) / 2);
  EXPECT_EQ(lumaPeak, 3);
  EXPECT_EQ(chromaPeak, 2);
  PlaneSquaredError(&a.frame, &b.frame, 8, 16, &lumaError, &chromaError, &lumaPeak, &chromaPeak);
  // These are plain mean squares, so an equal band gives exactly 0; the 1e-10 seen in the
  // FramePsnr figures is not in them.
  EXPECT_EQ(lumaError, 0.0);
  EXPECT_EQ(chromaError, 0.0);
  EXPECT_EQ(lumaPeak, 0);
  // A figure alone.
  PlaneSquaredError(&a.frame, &b.frame, 4, 8, nullptr, nullptr, &lumaPeak, nullptr);
  EXPECT_EQ(lumaPeak, 3);
}

}  // namespace
