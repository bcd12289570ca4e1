// The capture conversion against its model (ConversionModel.h): every source layout, depth,
// sampling, colour model and sub-resolution code of the table converts into exactly the planes
// the formulas give, and nothing else of the target changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConversionModel.h"
#include "ConversionPictures.h"
#include "appliance/CpuTopology.h"
#include "common/LogCapture.h"
#include "frames/CaptureConverters.h"
#include "frames/CapFrame.h"
#include "frames/CaptureConversion.h"

namespace {

// The source width of a target width for a sub-resolution code.
uint32_t SourceWidthFor(int code, uint32_t targetWidth) {
  // Codes 3 and 6 reach the default because they keep the width. With the usual target width of 24
  // each ratio is exact: 48 for codes 0 and 4, 36 for 1, 32 for 2, 54 for 5 and 96 for 7. A width
  // that does not divide is rounded down by the integer division, so a caller that needs an exact
  // ratio must choose the target width to suit.
  switch (code) {
    case 0:
    case 4:
      return 2 * targetWidth;
    case 1:
      return targetWidth * 3 / 2;
    case 2:
      return targetWidth * 4 / 3;
    case 5:
      return targetWidth * 9 / 4;
    case 7:
      return 4 * targetWidth;
    default:
      return targetWidth;
  }
}

// Builds the trace text that tells one failing case from the hundreds that share the same
// assertions. The number after "s" is the sampling, and "model" and "code" are the target's colour
// model and the SubRes value.
std::string Name(const ConversionCase& test) {
  return std::string(TextVideoPack(test.pack)) + " " + std::to_string(test.source.width) + "x" +
         std::to_string(test.source.height) + " " + std::to_string(test.source.bits) + "b s" +
         std::to_string(test.source.sampling) + " -> " + std::to_string(test.target.width) + "x" +
         std::to_string(test.target.height) + " " + std::to_string(test.target.bits) + "b s" +
         std::to_string(test.target.sampling) + " model " + std::to_string(test.target.model) + " code " +
         std::to_string(test.desc.SubRes) + (test.desc.Tunnel ? " tunnel" : "");
}

// Builds a case from its target: the source starts as a copy of the target format, then gets its
// own size, depth and sampling. Colorimetry, range and model therefore agree on both sides until a
// test changes one of them. Code 5 with the default 24x8 target gives a 54x16 source.
ConversionCase MakeCase(VideoPack pack, uint32_t targetBits, int sampling, int model, int code,
                        uint32_t targetWidth = 24, uint32_t targetHeight = 8) {
  ConversionCase test{};
  test.pack = pack;
  test.target = PlanarFormat(targetWidth, targetHeight, sampling, targetBits, model);
  test.source = test.target;
  test.source.width = SourceWidthFor(code, targetWidth);
  // Codes 4 to 7 halve the height, so their source has two rows for each target row; code 6 does
  // this without touching the width.
  test.source.height = code >= 4 && code <= 7 ? 2 * targetHeight : targetHeight;
  // Planar sources default to 12 bits, whatever the target depth. A test that wants 8-bit planar
  // input has to overwrite this field afterwards, as PlanarCases does.
  test.source.bits = uint32_t(pack == kVideoPackPLAN ? 12 : VideoPackIsSemiPlanar(pack) ? 8 : PackedComponentBits(pack));
  test.source.sampling = pack == kVideoPackPLAN ? sampling : VideoPackSampling(pack);
  test.source.interlaced = 1;
  // The reset has to come before SubRes is set, so that the code is what the converter finds in
  // the descriptor.
  ConvertDescReset(&test.desc);
  test.desc.SubRes = code;
  return test;
}

// Converts the case's source through ConvertBufferSmp into a target set of the case's format and
// compares every byte of the target's planes with the model's.
void ExpectModelConversion(const ConversionCase& test, uint32_t seed = 7) {
  SCOPED_TRACE(Name(test));
  // The same component samples feed both the source layout and the model, so a difference in the
  // planes comes from the conversion or the layout and not from different input. The fixed default
  // seed repeats the same picture on each run.
  const ComponentPicture components = LayoutComponents(test.pack, test.source, seed);
  // Rows longer than the layout needs: 6 bytes for semi-planar rows, 12 for packed ones.
  const LayoutPicture picture(test.pack, test.source, components, VideoPackIsSemiPlanar(test.pack) ? 6 : 12);
  // A failed ASSERT leaves only this helper, so a test that loops over a table still goes on to
  // its next case.
  ASSERT_TRUE(picture.valid);
  const CVideoFrame& source = picture.frame;
  CapFrameSet set;
  ASSERT_TRUE(CapFrameSetAlloc(&set, test.target));
  // The target is filled with poison and the expected image starts as that same poison. The model
  // then overwrites just what a conversion should write, so a stray write to a spare row, column
  // or plane shows up as a difference.
  PlaneImage expected = PoisonPlanes(&set.frames[0]);
  ModelConversion(test, components, &expected);

  // The result is 1 even for a planar source whose sampling is refused with a log line. Only the
  // plane comparison tells what was written.
  ASSERT_EQ(ConvertBufferSmp(&test.desc, &set, &source, nullptr), 1);
  EXPECT_EQ(FirstDifference(expected, ReadPlanes(set.frames[0])), "");
  CapFrameSetRelease(&set);
}

// Two source depths, two target depths, six sampling pairs and eight codes make 192 cases. The
// target sampling never exceeds the source's, because that direction is refused and has a test of
// its own.
std::vector<ConversionCase> PlanarCases() {
  std::vector<ConversionCase> cases;
  for (uint32_t sourceBits : {8u, 12u}) {
    for (uint32_t targetBits : {8u, 12u}) {
      for (int sourceSampling = 0; sourceSampling <= 2; ++sourceSampling) {
        for (int targetSampling = 0; targetSampling <= sourceSampling; ++targetSampling) {
          for (int code : {0, 1, 2, 3, 4, 5, 6, 7}) {
            ConversionCase test = MakeCase(kVideoPackPLAN, targetBits, targetSampling, 0, code);
            // MakeCase has set 12 bits and the target's sampling on the source, so both are
            // replaced here to cover the mixed pairs.
            test.source.bits = sourceBits;
            test.source.sampling = sourceSampling;
            cases.push_back(test);
          }
        }
      }
    }
  }
  return cases;
}

// Three layouts, two depths, two samplings and eight codes give 96 cases. The source depth and
// sampling follow from the layout, so only the target side varies.
std::vector<ConversionCase> PackedCases() {
  std::vector<ConversionCase> cases;
  for (VideoPack pack : {kVideoPackV210, kVideoPackUYVY, kVideoPackYUY2}) {
    for (uint32_t bits : {8u, 12u}) {
      for (int sampling : {0, 1}) {
        for (int code = 0; code <= 7; ++code) cases.push_back(MakeCase(pack, bits, sampling, 0, code));
      }
    }
  }
  return cases;
}

constexpr VideoPack kRgbPacks[] = {kVideoPackR210, kVideoPackR10B, kVideoPackR10L, kVideoPackR12L, kVideoPackAB30,
                                   kVideoPackARGB, kVideoPackBGRA, kVideoPackRGBA, kVideoPackB64A, kVideoPackL64A,
                                   kVideoPackA46L, kVideoPackB48R, kVideoPackL48R};

// Each of the 13 layouts gets 42 cases per target depth: 21 with model 1, 15 with model 0 and 6
// tunnelled, 1092 in all. MakeCase copies the target's model into the source format, so it is the
// layout that marks these sources as RGB.
std::vector<ConversionCase> RgbCases() {
  std::vector<ConversionCase> cases;
  for (VideoPack pack : kRgbPacks) {
    for (uint32_t bits : {8u, 12u}) {
      for (int sampling : {0, 1, 2}) {
        for (int code : {0, 1, 2, 3, 4, 6, 7}) cases.push_back(MakeCase(pack, bits, sampling, 1, code));
      }
      for (int sampling : {0, 1, 2}) {
        for (int code : {3, 0, 1, 5, 6}) cases.push_back(MakeCase(pack, bits, sampling, 0, code));
      }
      for (int sampling : {0, 1}) {
        for (int code : {3, 1, 7}) {
          ConversionCase tunnel = MakeCase(pack, bits, sampling, 0, code);
          // The flag is set after MakeCase, whose reset of the descriptor comes before it. Tunnel
          // cases use model 0 and samplings 0 and 1 only.
          tunnel.desc.Tunnel = 1;
          cases.push_back(tunnel);
        }
      }
    }
  }
  return cases;
}

TEST(CaptureConversion, PlanarPicturesConvertAsTheFormulasSay) {
  for (const ConversionCase& test : PlanarCases()) ExpectModelConversion(test);
}

TEST(CaptureConversion, PackedYCbCrPicturesConvertAsTheFormulasSay) {
  for (const ConversionCase& test : PackedCases()) ExpectModelConversion(test);
}

TEST(CaptureConversion, RgbPicturesConvertAsTheFormulasSay) {
  for (const ConversionCase& test : RgbCases()) ExpectModelConversion(test);
}

// One mode rule with frame conversion: the target's colorimetry picks the standard (DCI P3 the
// BT.2020 rows), both ranges the row, a source of unknown range taking the target's.
TEST(CaptureConversion, MatrixRowsFollowTheTargetColorimetryAndBothRanges) {
  struct Colours {
    int colorimetry, sourceRange, targetRange;
  };
  // A source range of -1 is the unknown one: {1, -1, 0} must convert as if the source range were
  // 0, and {6, -1, 1} as if it were 1.
  const Colours colours[] = {{1, 0, 1}, {1, -1, 0}, {2, 1, 0}, {3, 0, 1}, {5, 1, 1}, {6, -1, 1}, {4, 0, 0}};
  for (const Colours& c : colours) {
    for (VideoPack pack : {kVideoPackBGRA, kVideoPackR12L}) {
      for (uint32_t bits : {8u, 12u}) {
        // Code 3 keeps the size, so the rows of this test differ in colour handling, layout and
        // depth but not in scaling.
        ConversionCase test = MakeCase(pack, bits, 0, 0, 3);
        // Only the target's colorimetry changes. The source keeps the one MakeCase copied earlier,
        // so a converter that looked at the source would give the wrong planes here.
        test.target.colorimetry = c.colorimetry;
        test.target.range = c.targetRange;
        test.source.range = c.sourceRange;
        ExpectModelConversion(test);
      }
    }
  }
}

std::vector<ConversionCase> SemiPlanarCases() {
  std::vector<ConversionCase> cases;
  for (VideoPack pack : {kVideoPackNV12, kVideoPackNV16}) {
    for (int sampling : {0, 1}) {
      for (int code = 0; code <= 7; ++code) cases.push_back(MakeCase(pack, 8, sampling, 0, code));
    }
  }
  return cases;
}

TEST(CaptureConversion, SemiPlanarPicturesConvertAsTheFormulasSay) {
  for (const ConversionCase& test : SemiPlanarCases()) ExpectModelConversion(test);
}

TEST(CaptureConversion, StandardDefinitionSourcesTakeTheInterpolatingKernels) {
  for (int code : {0, 1, 2, 5}) {
    // The width argument works out to 320, but source size and target width are replaced below.
    // What remains from this call is the 48-row target, the depth, the sampling and the code.
    ConversionCase test = MakeCase(kVideoPackUYVY, 12, 0, 0, code, 720 / 9 * 4, 48);
    test.source.width = 720;
    test.source.height = 480;
    // Each width is 720 divided by the ratio of its code: 2 gives 360, 3/2 gives 480, 4/3 gives
    // 540 and 9/4 gives 320.
    test.target.width = uint32_t(code == 0 ? 360 : code == 1 ? 480 : code == 2 ? 540 : 320);
    ExpectModelConversion(test);
  }
  ConversionCase planar = MakeCase(kVideoPackPLAN, 8, 1, 0, 0, 360, 12);
  planar.source.width = 720;
  planar.source.height = 576;
  // Code 0 halves only the width, so the target height has to grow to 576 along with the source's.
  planar.target.height = 576;
  ExpectModelConversion(planar);
}

TEST(CaptureConversion, OddSizesConvertWithinTheirRows) {
  // Odd widths go through the line buffers; an odd height loses its last row.
  ExpectModelConversion(MakeCase(kVideoPackUYVY, 12, 1, 0, 3, 25, 7));
  ExpectModelConversion(MakeCase(kVideoPackR12L, 8, 2, 1, 3, 25, 7));
  ExpectModelConversion(MakeCase(kVideoPackPLAN, 12, 0, 0, 3, 25, 7));
  ConversionCase tunnel = MakeCase(kVideoPackBGRA, 12, 0, 0, 3, 25, 7);
  tunnel.desc.Tunnel = 1;
  ExpectModelConversion(tunnel);
  // Reductions whose kernels write whole groups (3:2 in pairs, 4:3 in threes), to counts that
  // are not whole groups in luma and chroma.
  for (int code : {1, 2}) {
    for (int sampling : {0, 1}) {
      ConversionCase test = MakeCase(kVideoPackUYVY, 12, sampling, 0, code, 720 / 9 * 4, 48);
      test.source.width = 720;
      test.source.height = 480;
      // For code 1, 478 luma samples are 239 whole pairs, but the 239 chroma samples leave one
      // over after 119 pairs. For code 2, 538 is 179 threes and one more, and 269 chroma samples
      // are 89 threes and two more. A kernel that writes whole groups must not spill past these
      // counts.
      test.target.width = code == 1 ? 478 : 538;
      ExpectModelConversion(test);
    }
  }
}

TEST(CaptureConversion, ASourceWiderThanTheTargetWithoutAReductionConvertsNothing) {
  ConversionCase test = MakeCase(kVideoPackV210, 12, 1, 0, 3);
  // The source is now twice the target's width while code 3 asks for no reduction. The call still
  // has to return 1.
  test.source.width = 48;
  ExpectModelConversion(test);
  ConversionCase planar = MakeCase(kVideoPackPLAN, 12, 1, 0, 3);
  planar.source.width = 40;  // a planar source is cut to the target instead
  ExpectModelConversion(planar);
  // Now the source is the narrower side, 16 samples for 24 columns, and the model decides what the
  // other 8 columns hold.
  planar.source.width = 16;
  ExpectModelConversion(planar);
}

TEST(CaptureConversion, APlanarSourceCoarserThanTheTargetIsRefusedWithALogLine) {
  LogCapture log;
  ConversionCase test = MakeCase(kVideoPackPLAN, 12, 1, 0, 3);
  test.source.sampling = 0;
  ExpectModelConversion(test);
  // The count is exactly one, so the refusal must not be logged again for each plane or band.
  EXPECT_EQ(log.Count("5 ICNV: ConvertBufferPlanar Bad conversion, out sampling > inp"), 1);
}

TEST(CaptureConversion, UnsupportedLayoutsConvertNothing) {
  LogCapture log;
  VideoFrameFormat format = PlanarFormat(24, 8, 0, 8);
  std::vector<uint8_t> bytes(24 * 8 * 2, 0x10);
  CapFrameSet set;
  ASSERT_TRUE(CapFrameSetAlloc(&set, PlanarFormat(24, 8, 0, 12)));
  const PlaneImage before = PoisonPlanes(&set.frames[0]);
  ConvertBufferDesc desc;
  ConvertDescReset(&desc);
  // The value 0 stands beside two named layouts, so a pack that is no layout at all takes the same
  // refusal. Both entry points have to return 0 for each.
  for (VideoPack pack : {kVideoPackNV21, kVideoPackVUYA, VideoPack(0)}) {
    CVideoFrame source = WrapPacked(pack, format, bytes, 48);
    EXPECT_EQ(ConvertBufferSmp(&desc, &set, &source, nullptr), 0) << TextVideoPack(pack);
    EXPECT_EQ(ConvertBuffer(&desc, &set.frames[0], 0, 8, &source), 0) << TextVideoPack(pack);
  }
  // Six refused calls leave three lines, and the next check allows no other line beside them.
  EXPECT_EQ(log.Count("5 ICNV: UNSUPPORTED input Fmt"), 3);
  EXPECT_EQ(log.Lines().size(), 3u);
  EXPECT_EQ(FirstDifference(before, ReadPlanes(set.frames[0])), "");
  CapFrameSetRelease(&set);
}

TEST(CaptureConversion, SourcesWiderThanTheLineBuffersAreRefused) {
  LogCapture log;
  // Two samples past the limit is the smallest even width that no longer fits. The refusal returns
  // 0 and logs the same text as an unsupported layout, so the log line alone does not tell the two
  // apart.
  VideoFrameFormat wide = PlanarFormat(kConvertLineSamples + 2, 2, 1, 8);
  std::vector<uint8_t> bytes(size_t(wide.width) * 4, 0x10);
  CVideoFrame source = WrapPacked(kVideoPackUYVY, wide, bytes, int(wide.width) * 2);
  CapFrameSet set;
  ASSERT_TRUE(CapFrameSetAlloc(&set, wide));
  ConvertBufferDesc desc;
  ConvertDescReset(&desc);
  EXPECT_EQ(ConvertBufferSmp(&desc, &set, &source, nullptr), 0);
  EXPECT_EQ(log.Count("5 ICNV: UNSUPPORTED input Fmt"), 1);
  CapFrameSetRelease(&set);
}

TEST(CaptureConversion, TheTargetTakesTheSourcesInterlacingUnlessTheCodeHalvesTheHeight) {
  for (int code : {3, 6}) {
    for (uint8_t interlaced : {uint8_t(0), uint8_t(1)}) {
      const ConversionCase test = MakeCase(kVideoPackUYVY, 12, 1, 0, code);
      VideoFrameFormat sourceFormat = test.source;
      sourceFormat.interlaced = interlaced;
      const LayoutPicture picture(test.pack, sourceFormat, LayoutComponents(test.pack, sourceFormat, 3));
      const CVideoFrame& source = picture.frame;
      VideoFrameFormat targetFormat = test.target;
      // The target starts with the opposite mark, so a conversion that left it alone would fail
      // for code 3 with either source value.
      targetFormat.interlaced = uint8_t(1 - interlaced);
      CapFrameSet set;
      ASSERT_TRUE(CapFrameSetAlloc(&set, targetFormat));
      ASSERT_EQ(ConvertBufferSmp(&test.desc, &set, &source, nullptr), 1);
      // Code 6 makes one target row out of two source rows, and the result is marked 0 even for an
      // interlaced source.
      EXPECT_EQ(set.frames[0].format.interlaced, code == 3 ? interlaced : 0) << "code " << code;
      // A band of the picture leaves the mark to the call that converts the whole picture.
      set.frames[0].format.interlaced = 7;
      // Rows 2 to 6 are target rows and cover only part of the 8. The 7 is a value no conversion
      // here would write, so finding it again proves the mark was not touched.
      ASSERT_EQ(ConvertBuffer(&test.desc, &set.frames[0], 2, 6, &source), 1);
      EXPECT_EQ(set.frames[0].format.interlaced, 7);
      ASSERT_EQ(ConvertBuffer(&test.desc, &set.frames[0], 0, 8, &source), 1);
      EXPECT_EQ(set.frames[0].format.interlaced, code == 3 ? interlaced : 0);
      CapFrameSetRelease(&set);
    }
  }
}

}  // namespace

namespace {

// Checks the planning of bands without converting anything. The plan depends on the CPU topology,
// which is shared state, so each test sets it before it calls Plan.
class ConvertBands : public ::testing::Test {
 protected:
  // Without this a later test in the same process would plan with the CPUs set here.
  void TearDown() override { CpuTopologyClear(); }

  // The count may be at most 8, the length of the list.
  static void UseFastCpus(int count) {
    const int cpus[] = {0, 1, 2, 3, 4, 5, 6, 7};
    CpuTopologySet(cpus, count, nullptr, 0);
  }

  // Turns each band into {frame, first, end} so that plans compare as plain lists. The end row is
  // exclusive, and unit is the row step on which bands have to start.
  static std::vector<std::vector<int>> Plan(const ConvertBufferDesc& desc, int height, bool stereo, int unit = 2) {
    ConvertBand bands[kMostConvertBands];
    const int count = PlanConvertBands(desc, height, stereo, unit, bands);
    std::vector<std::vector<int>> plan;
    for (int i = 0; i < count; ++i) plan.push_back({bands[i].frame, bands[i].first, bands[i].end});
    return plan;
  }

  ConvertBufferDesc desc = [] {
    ConvertBufferDesc reset;
    ConvertDescReset(&reset);
    return reset;
  }();
};

using Bands = std::vector<std::vector<int>>;

TEST_F(ConvertBands, FourFastCpusGiveFourBandsOf270Rows) {
  UseFastCpus(4);
  EXPECT_EQ(Plan(desc, 1080, false), (Bands{{0, 0, 270}, {0, 270, 540}, {0, 540, 810}, {0, 810, 1080}}));
  // More CPUs do not give more bands: four is the most for a single picture.
  UseFastCpus(8);
  EXPECT_EQ(Plan(desc, 1080, false).size(), 4u);
}

TEST_F(ConvertBands, OneFastCpuOrNoneGivesOneBandOverTheEvenRows) {
  UseFastCpus(1);
  EXPECT_EQ(Plan(desc, 1080, false), (Bands{{0, 0, 1080}}));
  // An odd height is cut to the even row below it, since bands cover rows in pairs.
  EXPECT_EQ(Plan(desc, 487, false), (Bands{{0, 0, 486}}));
  CpuTopologyClear();
  EXPECT_EQ(Plan(desc, 576, false), (Bands{{0, 0, 576}}));
}

TEST_F(ConvertBands, BandsHaveEvenBoundsAndTheLastEndsWhereOneBandWould) {
  UseFastCpus(4);
  // A quarter of 487 is 121.75, which goes down to the even 120. The last band takes the remainder
  // and ends at 486, not 487.
  EXPECT_EQ(Plan(desc, 487, false), (Bands{{0, 0, 120}, {0, 120, 240}, {0, 240, 360}, {0, 360, 486}}));
  UseFastCpus(3);
  EXPECT_EQ(Plan(desc, 720, false), (Bands{{0, 0, 240}, {0, 240, 480}, {0, 480, 720}}));
}

TEST_F(ConvertBands, AStereoPairTakesHalfTheFastCpusPerEye) {
  UseFastCpus(4);
  EXPECT_EQ(Plan(desc, 1080, true), (Bands{{0, 0, 540}, {0, 540, 1080}, {1, 0, 540}, {1, 540, 1080}}));
  UseFastCpus(1);
  // Half of one CPU would be none, but each eye still gets one band.
  EXPECT_EQ(Plan(desc, 1080, true), (Bands{{0, 0, 1080}, {1, 0, 1080}}));
}

TEST_F(ConvertBands, ADownconversionThatHalvesTheHeightTakesTwoBands) {
  UseFastCpus(8);
  ConvertDescSet(&desc, 1, 4);
  EXPECT_EQ(Plan(desc, 480, false), (Bands{{0, 0, 240}, {0, 240, 480}}));
  ConvertDescSet(&desc, 1, 3);
  EXPECT_EQ(Plan(desc, 480, false).size(), 4u);
  // Code 4 alone does not limit the plan. With 0 as the second argument the same code gets four
  // bands again.
  ConvertDescSet(&desc, 0, 4);
  EXPECT_EQ(Plan(desc, 480, false).size(), 4u);
}

TEST_F(ConvertBands, DownconversionBandsStartWhereTheDriversStartAStep) {
  UseFastCpus(4);
  ConvertDescSet(&desc, 1, 3);
  // 576 / 4 is 144, which goes down to 128, the multiple of 32 below it, and the last band grows
  // to 192 rows. With a unit of 16, 480 / 4 = 120 becomes 112 and the last band has 144 rows.
  EXPECT_EQ(Plan(desc, 576, false, 32), (Bands{{0, 0, 128}, {0, 128, 256}, {0, 256, 384}, {0, 384, 576}}));
  EXPECT_EQ(Plan(desc, 480, false, 16), (Bands{{0, 0, 112}, {0, 112, 224}, {0, 224, 336}, {0, 336, 480}}));
}

}  // namespace
