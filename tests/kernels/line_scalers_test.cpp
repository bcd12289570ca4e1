/*
 * Tests the scalers that resize one row of 8-bit or 16-bit samples. Most expected rows are
 * computed by running the portable line kernels directly on the same random source, so a test
 * fails when a scaler picks another kernel, passes it other lengths or leaves samples unwritten.
 * The single-stage scalers come first, then CScaleUniLine, which chains up to two of them through
 * an intermediate row. Many tests also change lengths without a new Init, or make Init fail, to
 * pin down when a set-up is kept and when it is replaced.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "common/KernelHarness.h"
#include "kernels/scale/LineScalers.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint16_t>;

// The standard fixes the output of mt19937, so a seed gives the same line on every platform and a
// failure can be repeated. Bytes cover 0 to 255, words only 0 to 4095, the range of 12-bit
// samples.
template <typename Sample>
std::vector<Sample> RandomLine(int length, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<Sample> line(static_cast<size_t>(length));
  for (Sample& sample : line) sample = Sample(random() % (sizeof(Sample) == 1 ? 256 : 4096));
  return line;
}

// What a scaler writes into a poisoned line of the destination length (nothing shows as 0xA5).
template <typename Sample>
std::vector<Sample> Scaled(CScaleLine& scaler, const std::vector<Sample>& source, int destinationLength) {
  // 0xA5 is also a legal sample value, so a stale sample is found by comparing with the expected
  // line, not by its value alone.
  std::vector<Sample> destination(static_cast<size_t>(destinationLength), Sample(0xA5));
  // No Init happens here: a test that skips it relies on ScaleLine to set the scaler up for these
  // two lengths.
  scaler.ScaleLine(source.data(), int(source.size()), destination.data(), destinationLength);
  return destination;
}

// A line kernel applied directly, for the expected results.
template <typename Sample>
std::vector<Sample> Kernel(LineKernel<Sample> kernel, const std::vector<Sample>& source, int destinationLength,
                           int sourceLength) {
  std::vector<Sample> destination(static_cast<size_t>(destinationLength), Sample(0xA5));
  kernel(destination.data(), destinationLength, source.data(), sourceLength);
  return destination;
}

template <typename Sample>
std::vector<Sample> Kernel(LineKernel<Sample> kernel, const std::vector<Sample>& source, int destinationLength) {
  return Kernel(kernel, source, destinationLength, int(source.size()));
}

// Names a stage so that tests can compare choices as text. A null stage reads "none", and the
// Lanczos scaler adds its total factor: 2 doublings give "x4".
std::string TypeOf(const CScaleLine* scaler) {
  if (!scaler) return "none";
  if (dynamic_cast<const CScaleSimple*>(scaler)) return "CScaleSimple";
  if (auto lanczos = dynamic_cast<const CScaleLanczos*>(scaler)) {
    return "CScaleLanczos x" + std::to_string(1 << lanczos->Doublings());
  }
  if (dynamic_cast<const CScaleRestore*>(scaler)) return "CScaleRestore";
  if (dynamic_cast<const CScale2KHD*>(scaler)) return "CScale2KHD";
  if (dynamic_cast<const CScaleSpline*>(scaler)) return "CScaleSpline";
  // An unexpected class falls through to its implementation-defined name, which matches no
  // expectation but still shows up in the failure message.
  return typeid(*scaler).name();
}

// ---- CScaleSimple

TEST(CScaleSimple, SetUpForFullRowsServesHalfRowsWithTheSameStepPattern) {
  // 960 to 480 is exactly half of 1920 to 960. Both step by 2, so the half row needs no set-up of
  // its own, and the queries below must still answer for 1920 and 960.
  CScaleSimple scaler;
  ASSERT_TRUE(scaler.Init(1920, 960, 8));
  const Bytes chroma = RandomLine<uint8_t>(960, 1);
  EXPECT_EQ(Scaled(scaler, chroma, 480), Kernel(portable::NearestLine8, chroma, 480));
  // Still set up for the full rows.
  EXPECT_EQ(scaler.InToOut(1920), 960);
  EXPECT_EQ(scaler.OutToIn(960), 1920);
}

// NearestLine8 is a writable function pointer. Replacing it after Init shows which calls still use
// the kernel taken at set-up and which read the pointer again.
TEST(CScaleSimple, KeepsTheKernelItWasSetUpWithUntilItsNextSetUp) {
  kernel_harness::ScopedKernelPointers<NearestLine8> saved;
  CScaleSimple scaler;
  ASSERT_TRUE(scaler.Init(8, 4, 8));
  // The replacement fills the line with 7, so its output cannot be confused with the real one: 8
  // to 4 takes the second sample of each pair, giving 2, 4, 6, 8.
  NearestLine8 = [](uint8_t* destination, int length, const uint8_t*, int) {
    std::fill(destination, destination + length, uint8_t(7));
    return destination + length;
  };
  const Bytes source{1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(Scaled(scaler, source, 4), (Bytes{2, 4, 6, 8}));
  EXPECT_EQ(Scaled(scaler, Bytes{1, 2, 3, 4}, 2), (Bytes{2, 4}));  // half: the shortcut
  EXPECT_EQ(Scaled(scaler, source, 3), (Bytes{7, 7, 7}));  // other lengths: a new set-up
}

TEST(CScaleSimple, CopiesEqualLengthsAndRefusesWhatItCannotScale) {
  CScaleSimple scaler;
  const Words line = RandomLine<uint16_t>(37, 2);
  ASSERT_TRUE(scaler.Init(37, 37, 12));
  EXPECT_EQ(Scaled(scaler, line, 37), line);
  // Both lengths are positive here, so it is the depth of 10 bits that is refused; 8 and 12 are
  // accepted elsewhere.
  EXPECT_FALSE(scaler.Init(37, 20, 10));
  EXPECT_FALSE(scaler.Init(0, 20, 8));
  EXPECT_FALSE(scaler.Init(20, -1, 8));
  // A failed set-up kept the old one; a line the scaler cannot be set up for is not written.
  EXPECT_EQ(scaler.InToOut(37), 37);
  EXPECT_EQ(Scaled(scaler, line, 0), Words{});
  // Never set up, and a source length of 0 gives it nothing to set up for: the five words stay as
  // they were, and InToOut hands back its argument.
  CScaleSimple fresh;
  std::vector<uint16_t> untouched(5, 0xA5);
  fresh.ScaleLine(line.data(), 0, untouched.data(), 5);
  EXPECT_EQ(untouched, Words(5, 0xA5));
  EXPECT_EQ(fresh.InToOut(123), 123);
}

// ---- CScaleLanczos

TEST(CScaleLanczos, RefusesShortLinesAndCascadesBeyondItsStackArea) {
  CScaleLanczos scaler;
  EXPECT_FALSE(scaler.Init(2, 8, 8));
  // Three samples are enough for 3 to 24 in the next test, so this refusal depends on the
  // destination as well as on the source length.
  EXPECT_FALSE(scaler.Init(3, 5, 8));
  EXPECT_FALSE(scaler.Init(3, 12, 10));
  // Four doublings from 3000 samples need 3000 << 3 = 24000 bytes.
  EXPECT_FALSE(scaler.Init(3000, 30000, 8));
  // Three doublings hold at most 3000 << 2 = 12000 bytes between passes, because the last pass
  // writes straight to the destination.
  EXPECT_TRUE(scaler.Init(3000, 24000, 8));
  EXPECT_EQ(scaler.Doublings(), 3);
  // The largest cascade that fits: 8416 words of the last intermediate, plus 64 bytes, is 16896.
  EXPECT_TRUE(scaler.Init(4208, 16830, 12));
  // One sample more needs 8418 words, and 16836 + 64 = 16900 bytes is over the limit.
  EXPECT_FALSE(scaler.Init(4209, 16836, 12));
}

// The number of doublings is the smallest that reaches the destination: 5 to 37 goes 5, 10, 20,
// 40, so three. A destination no longer than the source needs none, and the line is then copied up
// to the destination length.
TEST(CScaleLanczos, CascadeDoublesTheWholeLineThenTheDestinationsHalf) {
  struct Cascade {
    int source, destination, bits, doublings;
  };
  for (const Cascade& c : {Cascade{3, 24, 8, 3}, Cascade{5, 37, 8, 3}, Cascade{720, 2880, 8, 2},
                           Cascade{700, 5000, 12, 3}, Cascade{4208, 16830, 12, 2}, Cascade{3000, 24000, 8, 3},
                           Cascade{100, 150, 8, 1}, Cascade{100, 100, 8, 0}, Cascade{100, 60, 12, 0}}) {
    SCOPED_TRACE(std::to_string(c.source) + " to " + std::to_string(c.destination));
    CScaleLanczos scaler;
    ASSERT_TRUE(scaler.Init(c.source, c.destination, c.bits));
    EXPECT_EQ(scaler.Doublings(), c.doublings);
    // The answer is the fully doubled length, not the destination: 5 samples map to 40 although
    // only 37 are written.
    EXPECT_EQ(scaler.InToOut(c.source), c.source << c.doublings);
    if (c.bits == 8) {
      Bytes expected = RandomLine<uint8_t>(c.source, uint32_t(c.destination));
      const Bytes source = expected;
      // Starts at 1 because the last doubling is separate, cut to the destination length. For 5 to
      // 37 the loop makes 10 and 20 samples, and the last kernel call writes 37 from those 20.
      for (int i = 1; i < c.doublings; ++i) expected = Kernel(portable::Up2Line8, expected, 2 * int(expected.size()));
      expected = c.doublings ? Kernel(portable::Up2Line8, expected, c.destination)
                             : Bytes(source.begin(), source.begin() + c.destination);
      EXPECT_EQ(Scaled(scaler, source, c.destination), expected);
    } else {
      Words expected = RandomLine<uint16_t>(c.source, uint32_t(c.destination));
      const Words source = expected;
      for (int i = 1; i < c.doublings; ++i) expected = Kernel(portable::Up2Line16, expected, 2 * int(expected.size()));
      expected = c.doublings ? Kernel(portable::Up2Line16, expected, c.destination)
                             : Words(source.begin(), source.begin() + c.destination);
      EXPECT_EQ(Scaled(scaler, source, c.destination), expected);
    }
  }
}

TEST(CScaleLanczos, LinearFlagTakesTheLinearMidpoints) {
  CScaleLanczos scaler(true);
  // Even outputs repeat the source and odd ones are midpoints: between 0 and 255 that is 127.5,
  // rounded up to 128. The last output has no right neighbour and repeats 255.
  const Bytes source{0, 0, 255, 255};
  EXPECT_EQ(Scaled(scaler, source, 8), (Bytes{0, 0, 0, 128, 255, 255, 255, 255}));
}

// ---- CScaleRestore and CScale2KHD

TEST(CScaleRestore, ChoosesItsKernelByTheNearestRatio) {
  struct Ratio {
    int in, out;
    LineKernel<uint8_t> kernel;
  };
  // Input lengths one sample off still take the kernel of the close ratio: 1441 / 1920 is about
  // 0.7505, near 3/4, and 961 / 1920 is about 0.5005, near 1/2.
  for (const Ratio& ratio : {Ratio{1440, 1920, portable::Up3To4Line8}, Ratio{1441, 1920, portable::Up3To4Line8},
                             Ratio{1280, 1920, portable::Up2To3Line8}, Ratio{640, 960, portable::Up2To3Line8},
                             Ratio{960, 1920, portable::Up2Line8}, Ratio{961, 1920, portable::Up2Line8}}) {
    SCOPED_TRACE(std::to_string(ratio.in) + " to " + std::to_string(ratio.out));
    CScaleRestore scaler;
    ASSERT_TRUE(scaler.Init(ratio.in, ratio.out, 8));
    EXPECT_EQ(scaler.InToOut(ratio.in), ratio.out);
    const Bytes source = RandomLine<uint8_t>(ratio.in, uint32_t(ratio.in));
    EXPECT_EQ(Scaled(scaler, source, ratio.out), Kernel(ratio.kernel, source, ratio.out));
  }
  CScaleRestore scaler;
  // 1000 / 1900 is about 0.526. The nearest ratio is 1/2, but it is too far away to be used, so
  // being nearest is not enough.
  EXPECT_FALSE(scaler.Init(1000, 1900, 8));
  EXPECT_FALSE(scaler.Init(1000, 900, 8));
}

TEST(CScaleRestore, WritesEverySampleWhereTheGroupsFallShort) {
  // 1279 to 1920 uses 639 pairs (1917 samples), 1439 to 1920 479 groups of 3 (1916 samples): the
  // rest of the line repeats the last sample written instead of keeping stale samples.
  for (int in : {1279, 1439}) {
    CScaleRestore scaler;
    ASSERT_TRUE(scaler.Init(in, 1920, 12));
    const Words source = RandomLine<uint16_t>(in, uint32_t(in));
    const Words line = Scaled(scaler, source, 1920);
    // The kernel alone leaves 0xA5 in the last 3 or 4 samples, so only the part it wrote can serve
    // as the expected result.
    const Words kernelOnly = Kernel(in == 1279 ? portable::Up2To3Line16 : portable::Up3To4Line16, source, 1920);
    const int written = in == 1279 ? 1917 : 1916;
    EXPECT_EQ(Words(line.begin(), line.begin() + written), Words(kernelOnly.begin(), kernelOnly.begin() + written));
    EXPECT_EQ(Words(line.begin() + written, line.end()), Words(size_t(1920 - written), line[size_t(written) - 1]))
        << in;
  }
}

TEST(CScale2KHD, TakesSixteenToFifteenOnlyForThatRatio) {
  // One scaler serves both ratios without Init, choosing again when the lengths change: 2048 to
  // 1920 is 128 groups of 16 to 15, and 3840 to 1800 is 120 groups of 32 to 15.
  CScale2KHD scaler;
  const Bytes source = RandomLine<uint8_t>(2048, 3);
  EXPECT_EQ(Scaled(scaler, source, 1920), Kernel(portable::Down16To15Line8, source, 1920));
  const Bytes wide = RandomLine<uint8_t>(3840, 4);
  EXPECT_EQ(Scaled(scaler, wide, 1800), Kernel(portable::Down32To15Line8, wide, 1800));
  EXPECT_EQ(scaler.InToOut(3840), 1800);
}

// ---- CScaleSpline

TEST(CScaleSpline, OutputZeroIsTheFirstSampleAndTablesFollowTheLengths) {
  for (int out : {1, 7, 1000, 1921}) {
    CScaleSpline scaler;
    ASSERT_TRUE(scaler.Init(640, out, 8));
    const Bytes source = RandomLine<uint8_t>(640, uint32_t(out));
    const Bytes line = Scaled(scaler, source, out);
    EXPECT_EQ(line[0], source[0]) << out;
    // The division rounds down, which keeps the last index inside the source: for 1000 outputs,
    // 999 * 640 / 1000 gives 639.
    EXPECT_EQ(scaler.Tables().index[out - 1], (out - 1) * 640 / out);
  }
  CScaleSpline scaler;
  EXPECT_FALSE(scaler.Init(640, 0, 8));
  EXPECT_FALSE(scaler.Init(640, 100, 9));
  // Its own lengths halved: the same tables.
  ASSERT_TRUE(scaler.Init(640, 1000, 12));
  // The address of the table is compared, not its contents. The scaled line is discarded because
  // only the effect of the call on the tables matters.
  const int32_t* tables = scaler.Tables().index;
  const Words half = RandomLine<uint16_t>(320, 5);
  Scaled(scaler, half, 500);
  EXPECT_EQ(scaler.Tables().index, tables);
}

// ---- CScaleUniLine

struct Choice {
  int in, out;
  bool restore;
  int quality;
  std::string first, second;
};

// With restore on, 1280 and 1440 to 1920 take one restoring stage, while 960 to 1920 is left to a
// plain doubling. With it off, quality 0 goes straight to nearest samples, 3 to the spline, and 1
// and 2 double first.
TEST(CScaleUniLine, ChoosesItsStagesByRatioFlagAndQuality) {
  const Choice choices[] = {
      {1024, 1920, true, 2, "CScaleLanczos x2", "CScale2KHD"},
      {2048, 1920, true, 2, "none", "CScale2KHD"},
      {3840, 1800, true, 2, "none", "CScale2KHD"},
      {1920, 1280, true, 2, "none", "CScaleSimple"},
      {1920, 1920, true, 2, "none", "CScaleSimple"},
      {1280, 1920, true, 2, "CScaleRestore", "none"},
      {1440, 1920, true, 2, "CScaleRestore", "none"},
      {720, 1920, true, 2, "CScaleLanczos x4", "CScaleSimple"},
      {960, 1920, true, 2, "CScaleLanczos x2", "none"},
      {1280, 1920, false, 2, "CScaleLanczos x2", "CScaleSimple"},
      {1280, 1920, false, 0, "none", "CScaleSimple"},
      {1280, 1920, false, 3, "none", "CScaleSpline"},
      {1280, 1920, false, 1, "CScaleLanczos x2", "CScaleSimple"},
  };
  for (const Choice& choice : choices) {
    SCOPED_TRACE(std::to_string(choice.in) + " to " + std::to_string(choice.out) + ", restore " +
                 std::to_string(choice.restore) + ", quality " + std::to_string(choice.quality));
    CScaleUniLine scaler;
    scaler.SetRestore(choice.restore);
    scaler.SetQuality(choice.quality);
    ASSERT_TRUE(scaler.Init(choice.in, choice.out, 8));
    EXPECT_EQ(TypeOf(scaler.First()), choice.first);
    EXPECT_EQ(TypeOf(scaler.Second()), choice.second);
    // The lengths must map through both stages: doubling 1280 alone would give 2560, not 1920.
    EXPECT_EQ(scaler.InToOut(choice.in), choice.out);
  }
}

TEST(CScaleUniLine, TwoStagesScaleThroughTheIntermediateLine) {
  CScaleUniLine scaler;
  scaler.SetRestore(true);
  // 1024 to 1920: doubled to 2048, then 16 to 15.
  ASSERT_TRUE(scaler.Init(1024, 1920, 12));
  const Words source = RandomLine<uint16_t>(1024, 6);
  EXPECT_EQ(Scaled(scaler, source, 1920),
            Kernel(portable::Down16To15Line16, Kernel(portable::Up2Line16, source, 2048), 1920));
  // 720 to 1920: doubled twice to 2880, then the nearest samples.
  ASSERT_TRUE(scaler.Init(720, 1920, 8));
  const Bytes bytes = RandomLine<uint8_t>(720, 7);
  const Bytes doubled = Kernel(portable::Up2Line8, Kernel(portable::Up2Line8, bytes, 1440), 2880);
  EXPECT_EQ(Scaled(scaler, bytes, 1920), Kernel(portable::NearestLine8, doubled, 1920));
  // Its half-width rows, as for chroma: 360 to 960.
  const Bytes chroma = RandomLine<uint8_t>(360, 8);
  const Bytes chromaDoubled = Kernel(portable::Up2Line8, Kernel(portable::Up2Line8, chroma, 720), 1440);
  // Set up for 720 to 1920, the scaler gets half of both lengths without a new Init, so both
  // stages must handle half rows, with 1440 samples between them.
  EXPECT_EQ(Scaled(scaler, chroma, 960), Kernel(portable::NearestLine8, chromaDoubled, 960));
}

TEST(CScaleUniLine, RefusesWithoutLosingItsSetUp) {
  CScaleUniLine scaler;
  ASSERT_TRUE(scaler.Init(1920, 1280, 8));
  // Kept to prove that a refused Init leaves the very same stage object in place, not merely an
  // equal one.
  const CScaleLine* second = scaler.Second();
  EXPECT_FALSE(scaler.Init(2, 100, 8));  // the doubling refuses 2 samples
  EXPECT_FALSE(scaler.Init(1920, 8193, 8));
  EXPECT_FALSE(scaler.Init(0, 100, 8));
  EXPECT_FALSE(scaler.Init(100, 200, 0));
  EXPECT_EQ(scaler.Second(), second);
  EXPECT_EQ(scaler.InToOut(1920), 1280);
  const Bytes source = RandomLine<uint8_t>(1920, 9);
  EXPECT_EQ(Scaled(scaler, source, 1280), Kernel(portable::NearestLine8, source, 1280));
  // 8192 is accepted as a destination length, whereas 8193 was refused above.
  EXPECT_TRUE(scaler.Init(1000, 8192, 12));
}

TEST(CScaleUniLine, ChangedFlagOrQualityChoosesAgainForTheSameLengths) {
  CScaleUniLine scaler;
  // Nothing has been set yet, so this shows the defaults: restore is off, and the quality is one
  // that doubles first.
  ASSERT_TRUE(scaler.Init(1280, 1920, 8));
  EXPECT_EQ(TypeOf(scaler.First()), "CScaleLanczos x2");
  scaler.SetRestore(true);
  ASSERT_TRUE(scaler.Init(1280, 1920, 8));
  EXPECT_EQ(TypeOf(scaler.First()), "CScaleRestore");
  scaler.SetQuality(7);
  // A quality above the range is held to 3, the highest level.
  EXPECT_EQ(scaler.Quality(), 3);
  ASSERT_TRUE(scaler.Init(1280, 1920, 8));
  EXPECT_EQ(TypeOf(scaler.First()), "CScaleRestore");  // the restore rule comes before quality
  // Quality 3 was stored all along but hidden by the restore rule; with the flag off, the next
  // Init picks the spline.
  scaler.SetRestore(false);
  ASSERT_TRUE(scaler.Init(1280, 1920, 8));
  EXPECT_EQ(TypeOf(scaler.Second()), "CScaleSpline");
}

// Unlike the single-stage scalers, which set themselves up inside ScaleLine, this one leaves the
// line untouched here before any Init, even for equal lengths, and OutToIn returns its argument.
TEST(CScaleUniLine, WithoutStagesWritesNothing) {
  CScaleUniLine scaler;
  Bytes line(4, 0xA5);
  const Bytes source{1, 2, 3, 4};
  scaler.ScaleLine(source.data(), 4, line.data(), 4);
  EXPECT_EQ(line, Bytes(4, 0xA5));
  EXPECT_EQ(scaler.OutToIn(17), 17);
}

}  // namespace
