/*
 * Checks the row kernels, the band functions and the choice of pack against expectations written
 * out independently. PackReferenceRow is the yardstick for both the kernel and the band tests, so
 * a change of the rounding rule or byte order has to be made there as well as in each kernel. The
 * kernel tests use bare rows with guard areas, while the band tests add bounds, row flipping and
 * the copy to the output image.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "PluginTestFrames.h"
#include "plugin/FramePack.h"
#include "plugin/Quorvel.h"

namespace {

using quorplug::PackImage;
using quorplug::PackRect;
using quorplug::QuorvelFrame;

// The rule written out on its own: product in single precision, NaN and below 0 give 0, the
// scale and above give the scale, else the nearest integer with ties to even.
uint32_t PackReferenceComponent(float value, float scale) {
  // Stored as a float so that the product is rounded to single precision before the comparisons; a
  // double could land on the other side of a tie.
  const float product = value * scale;
  if (std::isnan(product) || product <= 0.0f) return 0;
  if (product >= scale) return uint32_t(scale);
  const float floor = std::floor(product);
  const float fraction = product - floor;
  uint32_t n = uint32_t(floor);
  // 127.5 has the odd floor 127 and goes up to 128, while 126.5 has the even floor 126 and stays
  // there.
  if (fraction > 0.5f || (fraction == 0.5f && (n & 1u))) ++n;
  return n;
}

// Pixel components: the named edge values, k/255 and k/65535 and one step either side, random.
std::vector<float> PackTestComponents() {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> values = {0.0f, -0.0f, 0.5f, 1.0f, -1.0f, 2.0f, 1e10f, inf, -inf,
                               std::numeric_limits<float>::quiet_NaN(), 0.5f / 255, 1.5f / 255, 2.5f / 65535,
                               std::numeric_limits<float>::denorm_min(), 0.99999994f};
  for (int k = 0; k <= 255; ++k) {
    const float v = float(k) / 255.0f;
    // One step below k/255 the product can fall just short of k, where a kernel that truncates
    // instead of rounding would give k - 1.
    values.insert(values.end(), {v, std::nextafter(v, 2.0f), std::nextafter(v, -1.0f)});
  }
  // The step of 97 takes 676 of the 65536 levels, odd and even ones, up to 65475; the top level is
  // covered by 1.0 above.
  for (int k = 0; k <= 65535; k += 97) {
    const float v = float(k) / 65535.0f;
    values.insert(values.end(), {v, std::nextafter(v, 2.0f), std::nextafter(v, -1.0f)});
  }
  // The fixed seed makes a failure repeatable, and the range from -0.2 to 1.2 reaches both clamps.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> spread(-0.2f, 1.2f);
  for (int i = 0; i < 4000; ++i) values.push_back(spread(random));
  while (values.size() % 4 != 0) values.push_back(0.25f);
  return values;
}

// needsAvx marks the kernels that must not be called on a processor without AVX. sixteen selects
// the reference's scale and layout: 8 bytes a pixel instead of 4.
struct PackKernelCase {
  const char* name;
  quorplug::PackRowKernel kernel;
  bool needsAvx;
  bool sixteen;
};

const PackKernelCase kPackKernelCases[] = {
    {"portable RGBA", quorplug::portable::PackRowRgba, false, false},
    {"portable A46L", quorplug::portable::PackRowA46l, false, true},
    {"avx RGBA", quorplug::avx::PackRowRgba, true, false},
    {"avx A46L", quorplug::avx::PackRowA46l, true, true},
};

// The packed bytes the rule gives for count pixels.
std::vector<uint8_t> PackReferenceRow(const float* pixels, int count, bool sixteen) {
  std::vector<uint8_t> out;
  for (int i = 0; i < count; ++i) {
    const float* p = pixels + 4 * i;
    if (!sixteen) {
      for (int c = 0; c < 4; ++c) out.push_back(uint8_t(PackReferenceComponent(p[c], 255.0f)));
    } else {
      // A46L stores B, G, R, A, each with its low byte first. A red of 0.5 gives 32767.5, a tie
      // that goes to 32768, written as 00 80 in the third word.
      for (int c : {2, 1, 0, 3}) {
        const uint32_t v = PackReferenceComponent(p[c], 65535.0f);
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
      }
    }
  }
  return out;
}

TEST(FramePackKernels, EveryKernelEqualsTheRuleBitForBitAtEveryWidthAndStaysInsideItsRow) {
  const std::vector<float> values = PackTestComponents();
  const int pixels = int(values.size() / 4);
  for (const PackKernelCase& c : kPackKernelCases) {
    SCOPED_TRACE(c.name);
    if (c.needsAvx && !__builtin_cpu_supports("avx")) continue;
    const int bytes = c.sixteen ? 8 : 4;
    std::vector<int> counts;
    // Widths 0 to 17 cover the empty row and every remainder that steps of 2, 4, 8 or 16 pixels
    // can leave.
    for (int n = 0; n <= 17; ++n) counts.push_back(n);
    counts.push_back(pixels);
    // A pixel is 16 bytes, so offsets 1 and 3 give the source another alignment to 32 bytes than
    // offset 0.
    for (int offset : {0, 1, 3}) {
      for (int count : counts) {
        // The full-length row fits at offset 0 alone.
        if (offset + count > pixels) continue;
        const float* source = values.data() + 4 * offset;
        // Both targets have guards on either side, 16 bytes for the packed row and 4 floats for
        // the copy, so a write outside the row shows. -7 is not among the test values, so a stray
        // copied component cannot pass for the guard.
        std::vector<uint8_t> packed(size_t(count) * bytes + 32, 0xA5);
        std::vector<float> copy(size_t(count) * 4 + 8, -7.0f);
        c.kernel(packed.data() + 16, copy.data() + 4, source, count);
        const std::vector<uint8_t> want = PackReferenceRow(source, count, c.sixteen);
        ASSERT_TRUE(std::equal(want.begin(), want.end(), packed.begin() + 16)) << "count " << count << " at " << offset;
        for (int g = 0; g < 16; ++g) {
          ASSERT_EQ(packed[size_t(g)], 0xA5);
          ASSERT_EQ(packed[16 + want.size() + size_t(g)], 0xA5);
        }
        // Compared as bytes because NaN is unequal to itself and -0.0 equals 0.0, while the copy
        // has to keep the exact bits.
        ASSERT_EQ(memcmp(copy.data() + 4, source, size_t(count) * 16), 0);
        for (int g = 0; g < 4; ++g) {
          ASSERT_EQ(copy[size_t(g)], -7.0f);
          ASSERT_EQ(copy[4 + size_t(count) * 4 + size_t(g)], -7.0f);
        }
      }
    }
  }
}

TEST(FramePackKernels, NamedValuesPackAsTheRuleSays) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float pixel[4] = {0.5f, 2.0f, -1.0f, nan};
  const float pixelB[4] = {1.0f / 255, 1e10f, 0.0f, 1.0f};
  for (const PackKernelCase& c : kPackKernelCases) {
    SCOPED_TRACE(c.name);
    if (c.needsAvx && !__builtin_cpu_supports("avx")) continue;
    float source[16];
    // Lays the two pixels out alternately, so the kernel gets a run of four; the checks below look
    // at the first pair.
    for (int i = 0; i < 4; ++i) {
      memcpy(source + 8 * (i % 2), pixel, sizeof(pixel));
      memcpy(source + 8 * (i % 2) + 4, pixelB, sizeof(pixelB));
    }
    uint8_t packed[32] = {};
    float copy[16];
    c.kernel(packed, copy, source, 4);
    if (!c.sixteen) {
      const uint8_t want[8] = {128, 255, 0, 0, 1, 255, 0, 255};  // 127.5 rounds to even: 128
      EXPECT_EQ(memcmp(packed, want, 8), 0);
    } else {
      // B, G, R, A little-endian words.
      const uint8_t want[16] = {0, 0, 0xFF, 0xFF, 0x00, 0x80, 0, 0, 0, 0, 0xFF, 0xFF, 0x01, 0x01, 0xFF, 0xFF};
      // 0.5 gives 32768, or 0x8000, and 1/255 gives 257, or 0x0101. The values above 1 stop at
      // 0xFFFF, and -1 and NaN give 0.
      EXPECT_EQ(memcmp(packed, want, 16), 0);
    }
  }
}

// A host image of w x h float pixels over the bounds, filled with a pattern.
struct PackTestImage {
  std::vector<float> pixels;
  // Points into pixels, so pixels must not be resized after construction, and a copy of this
  // struct would still refer to the first one's storage.
  PackImage image;
  PackTestImage(PackRect bounds, float seed) {
    pixels.resize(size_t(bounds.Width()) * bounds.Height() * 4);
    // The pattern runs from -0.1 to about 1.07, past both clamps. The seed shifts its start by 11
    // a unit, so two images with different seeds differ until one is copied to the other.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = float((i * 37 + size_t(seed * 11)) % 300) / 256.0f - 0.1f;
    image.data = reinterpret_cast<uint8_t*>(pixels.data());
    image.rowBytes = int64_t(bounds.Width()) * 16;
    image.bounds = bounds;
  }
};

TEST(FramePackBands, BandsOfBoundsOffZeroPackFlippedFromTheSourceBoundsAndCopyToOutput) {
  const PackRect bounds{-3, 5, 6, 12};  // 9 x 7, neither corner at 0
  for (bool sixteen : {false, true}) {
    SCOPED_TRACE(sixteen ? "A46L" : "RGBA");
    PackTestImage source(bounds, 1);
    PackTestImage output(bounds, 2);
    std::vector<uint8_t> storage;
    QuorvelFrame frame = PluginHeapFrame(storage, sixteen ? kVideoPackA46L : kVideoPackRGBA, 9, 7);
    // Bands as worker threads get them, odd first column included.
    const PackRect bands[] = {{-3, 5, 6, 7}, {-3, 7, 0, 10}, {0, 7, 6, 10}, {-3, 10, 6, 12}};
    // The four bands hold 18, 9, 18 and 18 pixels, together the 63 of the bounds without overlap,
    // so a pixel that a band misses shows up in the checks below.
    for (const PackRect& band : bands) {
      EXPECT_TRUE(sixteen ? quorplug::FloatCopyPackTo16(&frame, output.image, source.image, band)
                          : quorplug::FloatCopyPackTo8b(&frame, output.image, source.image, band));
    }
    EXPECT_EQ(source.pixels, output.pixels);
    for (int y = bounds.y1; y < bounds.y2; ++y) {
      const std::vector<uint8_t> want = PackReferenceRow(source.image.Pixel(bounds.x1, y), 9, sixteen);
      // Frame rows run opposite to source rows: source row 5 is frame row 12 - 1 - 5 = 6, the
      // last, and source row 11 is frame row 0.
      const uint8_t* row = frame.data + size_t(bounds.y2 - 1 - y) * size_t(frame.rowBytes);
      EXPECT_EQ(memcmp(row, want.data(), want.size()), 0) << "source row " << y;
    }
  }
}

TEST(FramePackBands, AFrameThatDoesNotMatchTheSourceBoundsIsNotPackedButOutputIsCopied) {
  const PackRect bounds{2, 0, 10, 4};
  struct Mismatch {
    const char* name;
    VideoPack pack;
    int width, height;
    PackRect band;
  } cases[] = {
      {"frame too narrow", kVideoPackRGBA, 7, 4, {2, 0, 10, 4}},
      {"frame too tall", kVideoPackRGBA, 8, 5, {2, 0, 10, 4}},
      {"band outside bounds", kVideoPackRGBA, 8, 4, {0, 0, 10, 4}},
      {"band above bounds", kVideoPackRGBA, 8, 4, {2, 0, 10, 5}},
      {"other pack", kVideoPackA46L, 8, 4, {2, 0, 10, 4}},
  };
  // Each case breaks one condition against bounds of 8 x 4. The refused frame must keep its fill,
  // yet the output still gets the whole picture, even where the band reaches past the bounds by
  // two columns or one row.
  for (const Mismatch& c : cases) {
    SCOPED_TRACE(c.name);
    PackTestImage source(bounds, 3);
    PackTestImage output(bounds, 4);
    std::vector<uint8_t> storage;
    QuorvelFrame frame = PluginHeapFrame(storage, c.pack, c.width, c.height);
    EXPECT_FALSE(quorplug::FloatCopyPackTo8b(&frame, output.image, source.image, c.band));
    EXPECT_TRUE(std::all_of(storage.begin(), storage.end(), [](uint8_t b) { return b == 0xEE; }));
    EXPECT_EQ(source.pixels, output.pixels);
  }
  // Half-float images get nothing.
  PackTestImage source(bounds, 3);
  PackTestImage output(bounds, 4);
  // Seeds 3 and 4 give different patterns, so a copy made in spite of the refusal would change
  // output from this state.
  const std::vector<float> before = output.pixels;
  std::vector<uint8_t> storage;
  QuorvelFrame frame = PluginHeapFrame(storage, kVideoPackRGBA, 8, 4);
  EXPECT_FALSE(quorplug::HalfCopyPackTo8b(&frame, output.image, source.image, bounds));
  EXPECT_FALSE(quorplug::HalfCopyPackTo16(&frame, output.image, source.image, bounds));
  EXPECT_EQ(output.pixels, before);
  // The first window reaches past the bounds on two sides and still covers them; the second starts
  // at column 3 and misses column 2.
  EXPECT_TRUE(quorplug::PackWindowCovers({0, -1, 10, 4}, bounds));
  EXPECT_FALSE(quorplug::PackWindowCovers({3, 0, 10, 4}, bounds));
}

TEST(FramePackChoice, EachPathPicksItsPackForTheBitDepth) {
  struct Row {
    int bits;
    VideoPack cpu, cuda, cudaA46L, ocl, oclA46L;
  } rows[] = {
      {0, kVideoPackRGBA, kVideoPackRGBA, kVideoPackRGBA, kVideoPackRGBA, kVideoPackRGBA},
      {8, kVideoPackRGBA, kVideoPackRGBA, kVideoPackRGBA, kVideoPackRGBA, kVideoPackRGBA},
      {9, kVideoPackA46L, kVideoPackAB30, kVideoPackAB30, kVideoPackL48R, kVideoPackA46L},
      {10, kVideoPackA46L, kVideoPackAB30, kVideoPackAB30, kVideoPackL48R, kVideoPackA46L},
      {12, kVideoPackA46L, kVideoPackL48R, kVideoPackA46L, kVideoPackL48R, kVideoPackA46L},
  };
  // 9 bits already count as deep and pick the same packs as 10. The flag for A46L matters on the
  // OpenCL path from 9 bits up, but on the CUDA path at 12 only, since AB30 is picked for 9 and 10
  // either way.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.bits);
    EXPECT_EQ(quorplug::CpuBestPackFor(r.bits), r.cpu);
    EXPECT_EQ(quorplug::CudaBestPackFor(r.bits, false), r.cuda);
    EXPECT_EQ(quorplug::CudaBestPackFor(r.bits, true), r.cudaA46L);
    EXPECT_EQ(quorplug::OclBestPackFor(r.bits, false), r.ocl);
    EXPECT_EQ(quorplug::OclBestPackFor(r.bits, true), r.oclA46L);
  }
}

TEST(FramePackKernels, InstallChoosesTheAvxFormsOnAnAvxProcessor) {
  // Sets process-wide function pointers that this test does not put back, so whatever runs later
  // in the program uses the installed kernels.
  quorplug::InstallPackKernels();
  const bool avx = __builtin_cpu_supports("avx");
  // Comparing with avx checks both directions: without AVX the pointers must not be the AVX forms.
  EXPECT_EQ(quorplug::g_packRowRgba == quorplug::avx::PackRowRgba, avx);
  EXPECT_EQ(quorplug::g_packRowA46l == quorplug::avx::PackRowA46l, avx);
}

}  // namespace
