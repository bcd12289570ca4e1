/*
 * Checks whole-picture scaling and format conversion against pictures built row by row from
 * CubicResampleRow8 and HalfPelResamplePlanes8. For packed 4:2:2 input, one case table drives a
 * kernel and a model over the same random source. Both write into poisoned, guarded planes that
 * are compared whole, so a wrong row choice, a stray write or a missed fill shows up. The V210 and
 * planar scalers are compared with rows rebuilt inside their own tests. The XRGB and V410 writers
 * are held to known pixel values, and a last test pins the kernel pointers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kernels/ByteResamplers.h"
#include "kernels/PackedLineKernels.h"

namespace {

// The row resamplers are held against their models elsewhere; here the pictures are built from
// them by the picture rules, row by row.

struct ResamplerPictureCase {
  int width, height, targetWidth, targetHeight;
};

// Three output planes, each with kGuard poisoned bytes before and after it. Comparing the whole
// vectors, not just the pictures, also catches writes that land in the guards.
struct ResamplerPictureTarget {
  static constexpr size_t kGuard = 16;
  static constexpr uint8_t kPoison = 0xEE;
  // Chroma rows are width / 2 bytes, rounded down, so a target one pixel wide has empty chroma
  // planes between its guards. v takes its size from u, which relies on u being declared before v.
  ResamplerPictureTarget(int width, int lumaRows, int chromaRows)
      : y(static_cast<size_t>(width) * lumaRows + 2 * kGuard, kPoison),
        u(static_cast<size_t>(width / 2) * chromaRows + 2 * kGuard, kPoison),
        v(u.size(), kPoison) {}
  uint8_t* Y() { return y.data() + kGuard; }
  uint8_t* U() { return u.data() + kGuard; }
  uint8_t* V() { return v.data() + kGuard; }
  std::vector<uint8_t> y, u, v;
};

struct ResamplerPictureSplit {
  std::vector<uint8_t> y, u, v;
};

// Takes bytes in the order U Y V Y: luma at 2i + 1, U at 4k, V at 4k + 2. An odd width has no
// chroma sample of its own for the last pixel: width 17 gives 17 luma and 8 chroma samples. The
// chroma vectors hold one zero entry more than that.
ResamplerPictureSplit ResamplerPictureSplitRow(const uint8_t* row, int width) {
  ResamplerPictureSplit split{std::vector<uint8_t>(static_cast<size_t>(width)),
                              std::vector<uint8_t>(static_cast<size_t>(width / 2 + 1)),
                              std::vector<uint8_t>(static_cast<size_t>(width / 2 + 1))};
  for (int i = 0; i < width; ++i) split.y[size_t(i)] = row[2 * i + 1];
  for (int k = 0; k < width / 2; ++k) {
    split.u[size_t(k)] = row[4 * k];
    split.v[size_t(k)] = row[4 * k + 2];
  }
  return split;
}

// Averages b into a, with halves rounded up: 1 and 2 give 2. The sum is done in int, so 255 and
// 255 do not wrap. b must be at least as long as a.
void ResamplerPictureAverage(std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t((a[i] + b[i] + 1) / 2);
}

std::vector<uint8_t> ResamplerPictureSource(const ResamplerPictureCase& c, int stride, uint32_t seed) {
  std::mt19937 random(seed);
  // The last row ends at its pixels, without stride padding: 100x7 with stride 206 gives 6 x 206 +
  // 200 = 1436 bytes. A kernel that reads a full stride on the last row would run past the vector.
  std::vector<uint8_t> source(static_cast<size_t>(stride) * (c.height - 1) + 2 * c.width);
  for (auto& byte : source) byte = uint8_t(random());
  return source;
}

// Builds the 4:2:0 picture two target rows at a time: each pair of source rows gives two luma rows
// and one chroma row averaged from both.
void ResamplerPictureModel420(const std::vector<uint8_t>& source, int stride, const ResamplerPictureCase& c,
                              ResamplerPictureTarget& t) {
  const int tw = c.targetWidth;
  // Rows past the end repeat the last one. In the 2x1 to 1x1 case the pair asks for rows 0 and 1,
  // and both become row 0.
  auto row = [&](int r) { return source.data() + static_cast<size_t>(std::min(r, c.height - 1)) * stride; };
  // The half-pel path needs a source exactly 720 wide and a target above 320, so 720 to 320 takes
  // the cubic path.
  const bool halfPel = c.width == 720 && tw > 320;
  const int step = c.height == 2 * c.targetHeight ? 2 : 1;
  // The half-pel path takes whole pairs that both pictures can hold and leaves the rest to the
  // fill below: 3 rows into 5 give one pair. The cubic path rounds up, so an odd last target row
  // still gets its luma and chroma.
  const int pairs = halfPel ? std::min(c.height / step, c.targetHeight) / 2 : (c.targetHeight + 1) / 2;
  for (int k = 0; k < pairs; ++k) {
    int first = 2 * k * step, second = (2 * k + 1) * step;
    // At other height ratios the pair starts at the scaled position of its first target row, and
    // its second row is the next source row, not a scaled one. For 7 rows into 5, the pairs start
    // at 0, 14 / 5 = 2 and 28 / 5 = 5, giving rows 0 and 1, 2 and 3, 5 and 6.
    if (!halfPel && step == 1 && c.height != c.targetHeight) {
      first = int(2LL * k * c.height / c.targetHeight);
      second = first + 1;
    }
    auto a = ResamplerPictureSplitRow(row(first), c.width);
    const auto b = ResamplerPictureSplitRow(row(second), c.width);
    ResamplerPictureAverage(a.u, b.u);
    ResamplerPictureAverage(a.v, b.v);
    uint8_t* y0 = t.Y() + 2 * k * tw;
    uint8_t* u = t.U() + k * (tw / 2);
    uint8_t* v = t.V() + k * (tw / 2);
    // Equal widths are copied, so the samples must come through unchanged rather than filtered.
    if (halfPel && c.width == tw) {
      std::copy(a.y.begin(), a.y.end(), y0);
      std::copy(b.y.begin(), b.y.end(), y0 + tw);
      std::copy_n(a.u.begin(), tw / 2, u);
      std::copy_n(a.v.begin(), tw / 2, v);
    } else if (halfPel) {
      // The two luma rows of a half-pel pair take different filters: the first goes through the
      // cubic row, the second through the half-pel call that also resamples the averaged chroma.
      CubicResampleRow8(y0, a.y.data(), tw, c.width);
      HalfPelResamplePlanes8(b.y.data(), a.u.data(), a.v.data(), y0 + tw, u, v, c.width, tw);
    } else {
      CubicResampleRow8(y0, a.y.data(), tw, c.width);
      // With an odd target height the last pair has no second luma row; writing it would run past
      // the plane.
      if (2 * k + 1 < c.targetHeight) CubicResampleRow8(y0 + tw, b.y.data(), tw, c.width);
      CubicResampleRow8(u, a.u.data(), tw / 2, c.width / 2);
      CubicResampleRow8(v, a.v.data(), tw / 2, c.width / 2);
    }
  }
  // Target rows that no source pair reached become luma 0 and chroma 128. For 720x3 to 704x5 these
  // are luma rows 2 to 4 and chroma rows 1 and 2.
  if (halfPel) {
    std::fill(t.Y() + 2 * pairs * tw, t.Y() + c.targetHeight * tw, 0);
    const int chromaRows = (c.targetHeight + 1) / 2;
    std::fill(t.U() + pairs * (tw / 2), t.U() + chromaRows * (tw / 2), 128);
    std::fill(t.V() + pairs * (tw / 2), t.V() + chromaRows * (tw / 2), 128);
  }
}

// Builds the 4:2:2 picture, where each target row takes luma and chroma from a single source row
// and nothing is averaged.
void ResamplerPictureModel422(const std::vector<uint8_t>& source, int stride, const ResamplerPictureCase& c,
                              ResamplerPictureTarget& t) {
  const int tw = c.targetWidth;
  const bool halfPel = c.width == 720 && tw > 320;
  const int step = c.height == 2 * c.targetHeight ? 2 : 1;
  // On the cubic path, heights that are neither equal nor exactly two to one produce no output.
  // The planes stay poisoned, and the comparison then requires the kernel to have written nothing
  // either, as for 1920x1080 to 1280x720.
  if (!halfPel && step == 1 && c.height != c.targetHeight) return;
  const int rows = halfPel ? std::min(c.height / step, c.targetHeight) : c.targetHeight;
  for (int r = 0; r < rows; ++r) {
    auto a = ResamplerPictureSplitRow(source.data() + static_cast<size_t>(r * step) * stride, c.width);
    uint8_t* y = t.Y() + r * tw;
    uint8_t* u = t.U() + r * (tw / 2);
    uint8_t* v = t.V() + r * (tw / 2);
    if (halfPel && c.width == tw) {
      std::copy(a.y.begin(), a.y.end(), y);
      std::copy_n(a.u.begin(), tw / 2, u);
      std::copy_n(a.v.begin(), tw / 2, v);
    } else if (halfPel) {
      HalfPelResamplePlanes8(a.y.data(), a.u.data(), a.v.data(), y, u, v, c.width, tw);
    } else {
      CubicResampleRow8(y, a.y.data(), tw, c.width);
      CubicResampleRow8(u, a.u.data(), tw / 2, c.width / 2);
      CubicResampleRow8(v, a.v.data(), tw / 2, c.width / 2);
    }
  }
  if (halfPel) {
    std::fill(t.Y() + rows * tw, t.Y() + c.targetHeight * tw, 0);
    std::fill(t.U() + rows * (tw / 2), t.U() + c.targetHeight * (tw / 2), 128);
    std::fill(t.V() + rows * (tw / 2), t.V() + c.targetHeight * (tw / 2), 128);
  }
}

// Covers both sides of the 720 and 320 limits, equal sizes, heights that are equal, halved or in
// another ratio, a source shorter than its target, and odd or one-pixel sizes.
const ResamplerPictureCase kResamplerPictureCases[] = {
    {1920, 1080, 1280, 720}, {1920, 1080, 704, 576}, {720, 576, 1280, 720}, {720, 576, 720, 576},
    {720, 576, 704, 288},    {720, 576, 320, 288},   {352, 288, 176, 144},  {640, 480, 320, 240},
    {100, 7, 60, 5},         {101, 9, 37, 3},        {720, 3, 704, 5},      {2, 1, 1, 1},
    {17, 3, 40, 2},
};

using ResamplerPictureKernel = void (*)(const uint8_t*, int, int, int, uint8_t*, uint8_t*, uint8_t*, int, int);
using ResamplerPictureModel = void (*)(const std::vector<uint8_t>&, int, const ResamplerPictureCase&,
                                       ResamplerPictureTarget&);

// Every case through the kernel and the model, on targets of exactly their planes and guards.
void ResamplerPictureCompare(ResamplerPictureKernel kernel, ResamplerPictureModel model, bool chroma420) {
  for (const auto& c : kResamplerPictureCases) {
    // Six bytes of padding per row make a kernel that steps by 2 x width instead of the stride
    // read the wrong pixels.
    const int stride = 2 * c.width + 6;
    const auto source = ResamplerPictureSource(c, stride, uint32_t(c.width * 7 + c.height));
    const int chromaRows = chroma420 ? (c.targetHeight + 1) / 2 : c.targetHeight;
    ResamplerPictureTarget got(c.targetWidth, c.targetHeight, chromaRows);
    ResamplerPictureTarget expected(c.targetWidth, c.targetHeight, chromaRows);
    kernel(source.data(), c.width, c.height, stride, got.Y(), got.U(), got.V(), c.targetWidth, c.targetHeight);
    model(source, stride, c, expected);
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                             std::to_string(c.targetWidth) + "x" + std::to_string(c.targetHeight);
    EXPECT_EQ(got.y, expected.y) << name;
    EXPECT_EQ(got.u, expected.u) << name;
    EXPECT_EQ(got.v, expected.v) << name;
  }
}

TEST(Packed422To420Scaled8, MatchesTheRowRules) {
  ResamplerPictureCompare(portable::Packed422To420Scaled8, ResamplerPictureModel420, true);
}

TEST(Packed422To422Scaled8, MatchesTheRowRules) {
  ResamplerPictureCompare(portable::Packed422To422Scaled8, ResamplerPictureModel422, false);
}

TEST(Packed422To422Scaled8, ThreeRowsIntoTwoWriteNothing) {
  // Three rows are neither equal to two nor twice two, and a width of 640 keeps the case off the
  // half-pel path, which would fill the planes.
  const ResamplerPictureCase c{640, 3, 320, 2};
  const auto source = ResamplerPictureSource(c, 2 * c.width, 3);
  ResamplerPictureTarget got(c.targetWidth, c.targetHeight, c.targetHeight);
  const auto untouched = got.y;
  portable::Packed422To422Scaled8(source.data(), c.width, c.height, 2 * c.width, got.Y(), got.U(), got.V(), c.targetWidth,
                        c.targetHeight);
  EXPECT_EQ(got.y, untouched);
  EXPECT_TRUE(std::all_of(got.u.begin(), got.u.end(), [](uint8_t b) { return b == 0xEE; }));
}

TEST(Planar444ToXrgbFrame8, ConvertsWithTheScaledMatrix) {
  // The first two pixels have neutral chroma, so they come out grey at their own luma: 235 and 16
  // are not stretched to full range.
  const uint8_t y[] = {235, 16, 128, 81};
  const uint8_t u[] = {128, 128, 240, 90};
  const uint8_t v[] = {128, 128, 16, 240};
  // Two rows of 12 bytes: two 4-byte pixels, then 4 bytes that must keep 0x77. The call passes 3
  // where the buffer has two rows, so output must stop with the source.
  std::vector<uint8_t> target(2 * 12, 0x77);
  Planar444ToXrgbFrame8(y, u, v, 2, 2, target.data(), 2, 3, 12);
  const std::vector<uint8_t> expected = {
      0, 235, 235, 235, 0, 16, 16, 16, 0x77, 0x77, 0x77, 0x77,
      // 128 + 1.5396 x -112 = -44.4 -> 0; 128 + 51.26 - 20.51 = 158.75 -> 159; 128 + 203.2 -> 255.
      0, 0, 159, 255,
      // 81 + 172.44 = 253.44 -> 253; 81 - 51.26 + 6.96 = 36.70 -> 37; 81 - 68.94 = 12.06 -> 12.
      0, 253, 37, 12, 0x77, 0x77, 0x77, 0x77};
  EXPECT_EQ(target, expected);
}

}  // namespace

namespace {

// Assembles the word from its bytes, lowest first, so the result does not depend on the host's
// byte order.
uint32_t ResamplerPictureWordAt(const std::vector<uint8_t>& bytes, size_t offset) {
  return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
         uint32_t(bytes[offset + 3]) << 24;
}

// Drops the two low bits of each 12-bit sample and places U at bit 2, Y at bit 12 and V at bit 22.
// For example, 4095 >> 2 = 1023 fills its ten bits; bits 0 and 1 stay clear.
uint32_t ResamplerPictureV410(uint32_t y, uint32_t u, uint32_t v) { return (v >> 2) << 22 | (u >> 2) << 2 | (y >> 2) << 12; }

TEST(PlanarToV410Frame, SharesChromaAsTheLayoutSays) {
  // 3 x 3 luma; chroma 4:4:4 3 x 3, 4:2:2 1 x 3, 4:2:0 1 x 1; odd last pixels and rows take the
  // chroma before them.
  const std::vector<uint16_t> y = {4095, 4, 8, 12, 16, 20, 24, 28, 4092};
  const std::vector<uint16_t> u = {100, 200, 300, 400, 500, 600, 700, 800, 900};
  const std::vector<uint16_t> v = {4000, 3900, 3800, 3700, 3600, 3500, 3400, 3300, 3200};
  using Writer = int (*)(const uint16_t*, const uint16_t*, const uint16_t*, int, int, uint8_t*, int, int, int);
  struct { Writer writer; int xDiv, yDiv; } writers[] = {
      {Planar444ToV410Frame, 1, 1}, {Planar422ToV410Frame, 2, 1}, {Planar420ToV410Frame, 2, 2}};
  for (const auto& w : writers) {
    constexpr int kStride = 20;
    // Each row has five words: three pixels, a fourth target column the source does not reach, and
    // one word of stride padding. The last two, and the whole fourth row, must keep 0x55.
    std::vector<uint8_t> target(kStride * 4, 0x55);
    EXPECT_EQ(w.writer(y.data(), u.data(), v.data(), 3, 3, target.data(), 4, 4, kStride), 0);
    const int chromaWidth = 3 / w.xDiv, chromaRows = 3 / w.yDiv;
    for (int row = 0; row < 4; ++row) {
      for (int x = 0; x < 5; ++x) {
        const size_t offset = size_t(row) * kStride + 4 * size_t(x);
        if (row >= 3 || x >= 3) {
          if (x < 5) {
            EXPECT_EQ(ResamplerPictureWordAt(target, offset), 0x55555555u) << row << "," << x;
          }
          continue;
        }
        // Clamping gives odd last pixels and rows the chroma before them. At row 2, x 2, the 4:2:2
        // index is 2 x 1 + min(1, 0) = 2, so U is 300; in 4:2:0 both parts clamp to 0, so U is
        // 100.
        const size_t c = size_t(std::min(row / w.yDiv, chromaRows - 1) * chromaWidth + std::min(x / w.xDiv, chromaWidth - 1));
        EXPECT_EQ(ResamplerPictureWordAt(target, offset), ResamplerPictureV410(y[size_t(row * 3 + x)], u[c], v[c]))
            << w.xDiv << w.yDiv << " at " << row << "," << x;
      }
    }
  }
}

// Row i of the target from source row (i x f) >> 16, each through the cubic resampler.
TEST(PlanarScaled8, RowsComeFromTheStepRule) {
  constexpr int kWidth = 40, kHeight = 30, kStride = 48, kTargetWidth = 24, kTargetHeight = 12;
  std::mt19937 random(11);
  std::vector<uint8_t> sy(size_t(kStride) * kHeight), su(sy.size()), sv(sy.size());
  for (auto* plane : {&sy, &su, &sv}) {
    for (auto& b : *plane) b = uint8_t(random());
  }
  // A 16.16 step: 30 rows into 12 give 163840, or 2.5, so target rows 0, 1, 2 and 3 come from
  // source rows 0, 2, 5 and 7.
  const int f = (kHeight << 16) / kTargetHeight;
  struct {
    PlanarScaledKernel kernel;
    int xDiv;
    bool pairs;
  } kernels[] = {
      {portable::Planar444Scaled8, 1, false}, {portable::Planar422Scaled8, 2, false}, {portable::Planar420Scaled8, 2, true}};
  for (const auto& k : kernels) {
    const int tcw = kTargetWidth / k.xDiv;
    const int chromaRows = k.pairs ? kTargetHeight / 2 : kTargetHeight;
    std::vector<uint8_t> y(kTargetWidth * kTargetHeight), u(size_t(tcw) * chromaRows), v(u.size());
    k.kernel(sy.data(), su.data(), sv.data(), kWidth, kHeight, kStride, y.data(), u.data(), v.data(), kTargetWidth,
             kTargetHeight);
    std::vector<uint8_t> expected(kTargetWidth);
    for (int i = 0; i < kTargetHeight; ++i) {
      CubicResampleRow8(expected.data(), sy.data() + ((i * f) >> 16) * kStride, kTargetWidth, kWidth);
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), y.begin() + i * kTargetWidth)) << k.xDiv << " row " << i;
    }
    for (int i = 0; i < chromaRows; ++i) {
      // Chroma uses the same step as luma even when its rows are halved: the six 4:2:0 rows come
      // from chroma rows 0, 2, 5, 7, 10 and 12. Its stride shrinks with the horizontal divisor.
      CubicResampleRow8(expected.data(), su.data() + ((i * f) >> 16) * (kStride / k.xDiv), tcw, kWidth / k.xDiv);
      EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + tcw, u.begin() + i * tcw)) << k.xDiv << " chroma " << i;
    }
  }
}

}  // namespace

namespace {

// V210 pictures: each row unpacked by the portable unpacker, then resampled by the half-pel rules.
TEST(Pack10ScaledPictures, FollowTheHalfPelRules) {
  const ResamplerPictureCase cases[] = {{720, 576, 704, 576}, {1280, 720, 1280, 720}, {1920, 1080, 720, 540},
                                        {720, 10, 352, 16},  {721, 5, 360, 4}};
  for (const auto& c : cases) {
    // Six pixels take 16 bytes and a partial group takes a whole one: 721 pixels need 121 groups,
    // or 1936 bytes.
    const int stride = (c.width + 5) / 6 * 16;
    std::mt19937 random(uint32_t(c.width + c.height));
    std::vector<uint8_t> source(static_cast<size_t>(stride) * c.height);
    for (auto& b : source) b = uint8_t(random());
    const int tw = c.targetWidth;
    const int step = c.height == 2 * c.targetHeight ? 2 : 1;
    // Source row r, unpacked; an odd last pixel takes luma 0.
    auto unpack = [&](int r) {
      ResamplerPictureSplit split{std::vector<uint8_t>(size_t(c.width), 0), std::vector<uint8_t>(size_t(c.width / 2)),
                                  std::vector<uint8_t>(size_t(c.width / 2))};
      portable::Pack10ToPlanar8(source.data() + size_t(r) * stride, split.y.data(), split.u.data(), split.v.data(),
                                c.width);
      return split;
    };
    for (bool pairs : {false, true}) {
      const int chromaRows = pairs ? (c.targetHeight + 1) / 2 : c.targetHeight;
      ResamplerPictureTarget got(tw, c.targetHeight, chromaRows);
      ResamplerPictureTarget expected(tw, c.targetHeight, chromaRows);
      // Starting from luma 0 and chroma 128 covers the rows the source cannot fill: with 10 rows
      // into 16, luma rows 10 to 15 keep this value. The guards stay poisoned.
      std::fill(expected.Y(), expected.Y() + tw * c.targetHeight, 0);
      std::fill(expected.U(), expected.U() + (tw / 2) * chromaRows, 128);
      std::fill(expected.V(), expected.V() + (tw / 2) * chromaRows, 128);
      const int rows = std::min(c.height / step, c.targetHeight);
      if (pairs) {
        portable::Pack10To420Scaled8(source.data(), c.width, c.height, stride, got.Y(), got.U(), got.V(), tw, c.targetHeight);
        for (int k = 0; k < rows / 2; ++k) {
          auto a = unpack(2 * k * step);
          auto b = unpack((2 * k + 1) * step);
          uint8_t* y = expected.Y() + 2 * k * tw;
          CubicResampleRow8(y, a.y.data(), tw, c.width);
          // Unlike the UYVY model, chroma comes from the first row of the pair alone, without
          // averaging, and this path is used at widths other than 720 too.
          HalfPelResamplePlanes8(b.y.data(), a.u.data(), a.v.data(), y + tw, expected.U() + k * (tw / 2),
                                 expected.V() + k * (tw / 2), c.width, tw);
          // At equal widths the plain samples replace the resampled rows just written.
          if (c.width == tw) {
            std::copy(a.y.begin(), a.y.end(), y);
            std::copy(b.y.begin(), b.y.end(), y + tw);
            std::copy(a.u.begin(), a.u.end(), expected.U() + k * (tw / 2));
            std::copy(a.v.begin(), a.v.end(), expected.V() + k * (tw / 2));
          }
        }
      } else {
        portable::Pack10To422Scaled8(source.data(), c.width, c.height, stride, got.Y(), got.U(), got.V(), tw, c.targetHeight);
        for (int r = 0; r < rows; ++r) {
          auto a = unpack(r * step);
          uint8_t* y = expected.Y() + r * tw;
          HalfPelResamplePlanes8(a.y.data(), a.u.data(), a.v.data(), y, expected.U() + r * (tw / 2),
                                 expected.V() + r * (tw / 2), c.width, tw);
          if (c.width == tw) {
            std::copy(a.y.begin(), a.y.end(), y);
            std::copy(a.u.begin(), a.u.end(), expected.U() + r * (tw / 2));
            std::copy(a.v.begin(), a.v.end(), expected.V() + r * (tw / 2));
          }
        }
      }
      const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + (pairs ? " 4:2:0" : " 4:2:2");
      EXPECT_EQ(got.y, expected.y) << name;
      EXPECT_EQ(got.u, expected.u) << name;
      EXPECT_EQ(got.v, expected.v) << name;
    }
  }
}

}  // namespace

namespace {

// Compares addresses, so it holds only while nothing in the process has pointed these kernels
// elsewhere before it runs.
TEST(ByteResamplerPointers, StartAtThePortableKernels) {
  EXPECT_EQ(Planar420Scaled8, &portable::Planar420Scaled8);
  EXPECT_EQ(Planar422Scaled8, &portable::Planar422Scaled8);
  EXPECT_EQ(Planar444Scaled8, &portable::Planar444Scaled8);
  EXPECT_EQ(Pack10To422Scaled8, &portable::Pack10To422Scaled8);
  EXPECT_EQ(Pack10To420Scaled8, &portable::Pack10To420Scaled8);
  EXPECT_EQ(Packed422To420Scaled8, &portable::Packed422To420Scaled8);
  EXPECT_EQ(Packed422To422Scaled8, &portable::Packed422To422Scaled8);
}

}  // namespace
