// The semi-planar converter's own cases (the centre crop, field-separated sources, refusals) and
// the HD downconversion, whose drivers are held against direct calls with the arguments the
// conversion must hand them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ConversionModel.h"
#include "ConversionPictures.h"
#include "common/LogCapture.h"
#include "frames/CapFrame.h"
#include "frames/CaptureConversion.h"
#include "kernels/scale/SubResDrivers.h"
#include "kernels/scale/SubResKernels.h"

namespace {

ConvertBufferDesc Desc(int32_t code, int32_t downconvert = 0) {
  ConvertBufferDesc desc;
  ConvertDescReset(&desc);
  ConvertDescSet(&desc, downconvert, code);
  return desc;
}

ComponentPicture SemiPlanarComponents(VideoPack pack, int width, int height, uint32_t seed) {
  return LayoutComponents(pack, PlanarFormat(uint32_t(width), uint32_t(height), 0, 8), seed);
}

struct Target {
  explicit Target(const VideoFrameFormat& format) {
    EXPECT_TRUE(CapFrameSetAlloc(&set, format));
    image = PoisonPlanes(&set.frames[0]);
  }
  ~Target() { CapFrameSetRelease(&set); }
  CVideoFrame& frame() { return set.frames[0]; }

  CapFrameSet set;
  PlaneImage image;
};

TEST(SemiPlanarConversion, TheSourceIsCroppedToItsCentre) {
  // Code 1 reads 3/2 of the target width: 1896 of 1920 samples from byte 8 for 1264, all of them
  // from byte 0 for 1280.
  for (uint32_t width : {1264u, 1280u}) {
    ConversionCase test{};
    test.pack = kVideoPackNV12;
    test.source = PlanarFormat(1920, 8, 0, 8);
    test.target = PlanarFormat(width, 8, 0, 8);
    test.desc = Desc(1);
    const ComponentPicture components = SemiPlanarComponents(test.pack, 1920, 8, 3);
    SemiPlanarPicture source;
    PackSemiPlanar(test.pack, test.source, components, 1920, &source);
    Target target(test.target);
    ModelConversion(test, components, &target.image);
    ASSERT_EQ(ConvertBufferSmp(&test.desc, &target.set, &source.frame, nullptr), 1);
    EXPECT_EQ(FirstDifference(target.image, ReadPlanes(target.frame())), "") << width;
    // The first target sample is the 2/3 kernel's over source samples 8, 9 (or 0, 1).
    const int first = width == 1264 ? 8 : 0;
    const std::vector<int> row(components.planes[0].begin() + first, components.planes[0].begin() + first + 3);
    EXPECT_EQ(PlaneSample(target.frame(), 0, 0, 0), ModelSubRes(1, true, row, 1)[0]);
  }
}

// A field-separated NV16 picture: the first field in the frame's planes, the second in the
// field-mode set, four lines each.
struct FieldPicture {
  FieldPicture(VideoPack pack, int width, int lines) {
    for (int f = 0; f < 2; ++f) {
      fields[f] = SemiPlanarComponents(pack, width, lines, 20 + f);
      PackSemiPlanar(pack, PlanarFormat(width, lines, pack == kVideoPackNV12 ? 0 : 1, 8), fields[f], width,
                     &pictures[f]);
    }
    frame = pictures[0].frame;
    frame.format.height = uint32_t(2 * lines);
    frame.format.interlaced = 1;
    frame.field2.planeY = pictures[1].frame.planeY;
    frame.field2.planeU = pictures[1].frame.planeU;
    frame.field2.stride = frame.field2.chromaStride = uint64_t(width);
    frame.field2.lines = uint64_t(lines);
  }

  ComponentPicture fields[2];
  SemiPlanarPicture pictures[2];
  CVideoFrame frame;
};

TEST(SemiPlanarConversion, FieldSeparatedSourcesAlternateTheirFieldsRowByRow) {
  FieldPicture source(kVideoPackNV16, 24, 4);
  const ConvertBufferDesc desc = Desc(3);
  Target same(PlanarFormat(24, 8, 1, 8));
  ASSERT_EQ(ConvertBufferSmp(&desc, &same.set, &source.frame, nullptr), 1);
  EXPECT_EQ(same.frame().format.interlaced, 1);
  for (int r = 0; r < 8; ++r) {
    const ComponentPicture& field = source.fields[r % 2];
    for (int x = 0; x < 24; ++x) ASSERT_EQ(PlaneSample(same.frame(), 0, x, r), field.At(0, x, r / 2)) << x << "," << r;
    for (int x = 0; x < 12; ++x) {
      ASSERT_EQ(PlaneSample(same.frame(), 1, x, r), field.At(1, x, r / 2));
      ASSERT_EQ(PlaneSample(same.frame(), 2, x, r), field.At(2, x, r / 2));
    }
  }
  // Into 4:2:0: chroma row c from line c of each field, averaged.
  Target half(PlanarFormat(24, 8, 0, 8));
  ASSERT_EQ(ConvertBufferSmp(&desc, &half.set, &source.frame, nullptr), 1);
  for (int c = 0; c < 4; ++c) {
    for (int x = 0; x < 12; ++x) {
      ASSERT_EQ(PlaneSample(half.frame(), 1, x, c), (source.fields[0].At(1, x, c) + source.fields[1].At(1, x, c)) >> 1);
    }
  }
}

TEST(SemiPlanarConversion, AnInterlacedSourceWithItsFieldsInterleavedIsReadRowByRow) {
  ConversionCase test{};
  test.pack = kVideoPackNV12;
  test.source = PlanarFormat(24, 8, 0, 8);
  test.source.interlaced = 1;
  test.target = PlanarFormat(24, 8, 0, 8);
  test.desc = Desc(3);
  const ComponentPicture components = SemiPlanarComponents(test.pack, 24, 8, 4);
  SemiPlanarPicture source;
  PackSemiPlanar(test.pack, test.source, components, 24, &source);
  Target target(test.target);
  ModelConversion(test, components, &target.image);
  ASSERT_EQ(ConvertBufferSmp(&test.desc, &target.set, &source.frame, nullptr), 1);
  EXPECT_EQ(FirstDifference(target.image, ReadPlanes(target.frame())), "");
  EXPECT_EQ(target.frame().format.interlaced, 1);
}

TEST(SemiPlanarConversion, RefusedCodesAndTargetsConvertNothing) {
  const ComponentPicture components = SemiPlanarComponents(kVideoPackNV12, 24, 8, 5);
  SemiPlanarPicture source;
  PackSemiPlanar(kVideoPackNV12, PlanarFormat(24, 8, 0, 8), components, 24, &source);
  struct Case {
    int32_t code;
    VideoFrameFormat target;
    const char* line;
  };
  const Case cases[] = {
      {9, PlanarFormat(24, 8, 0, 8), "5 ICNV: Unsupported resolution index #9"},
      {-1, PlanarFormat(24, 8, 0, 8), "5 ICNV: Unsupported resolution index #-1"},
      {3, PlanarFormat(24, 8, 0, 12), nullptr},  // 8-bit targets only
      {3, PlanarFormat(24, 8, 1, 8), nullptr},   // no chroma rows for 4:2:2
      {0, PlanarFormat(24, 8, 0, 8), nullptr},   // 48 source samples of 24
      {2, PlanarFormat(16, 8, 0, 8), nullptr},   // 16 is no whole number of 3/4 groups
  };
  for (const Case& test : cases) {
    LogCapture log;
    Target target(test.target);
    const ConvertBufferDesc desc = Desc(test.code);
    ASSERT_EQ(ConvertBufferSmp(&desc, &target.set, &source.frame, nullptr), 1);
    EXPECT_EQ(FirstDifference(target.image, ReadPlanes(target.frame())), "") << test.code;
    EXPECT_EQ(log.Lines(), test.line ? std::vector<std::string>{test.line} : std::vector<std::string>{});
  }
}

TEST(SubResRowKernel, TheKernelOfEachCodeWidthAndFamily) {
  struct Case {
    int32_t code;
    bool wide, interpolate, copy;
    SubResRow8Kernel bytes;
    SubResRow16Kernel words;
    const char* line;
  };
  const Case cases[] = {
      {0, false, true, false, SubResRow8_1_2, nullptr, nullptr},
      {0, true, false, false, nullptr, SubResDecRow16_1_2, nullptr},
      {4, false, false, false, SubResDecRow8_1_2, nullptr, nullptr},
      {1, true, true, false, nullptr, SubResRow16_2_3, nullptr},
      {1, false, false, false, SubResDecRow8_2_3, nullptr, nullptr},
      {2, false, true, false, SubResRow8_3_4, nullptr, nullptr},
      {2, true, false, false, nullptr, SubResDecRow16_3_4, nullptr},
      {5, false, true, false, SubResRow8_4_9, nullptr, nullptr},
      {5, true, false, false, nullptr, nullptr, "5 ICNV: Incorrect SubRes code #5"},
      {7, false, false, false, SubResRow8_1_4, nullptr, nullptr},
      {7, true, true, false, nullptr, SubResRow16_1_4, nullptr},
      {3, false, true, false, nullptr, nullptr, nullptr},
      {6, true, true, false, nullptr, nullptr, nullptr},
      {6, false, false, true, CopyRow8, nullptr, nullptr},
      {3, true, false, true, nullptr, CopyRow16, nullptr},
      {9, false, true, true, nullptr, nullptr, "5 ICNV: Incorrect SubRes code #9"},
  };
  for (const Case& test : cases) {
    LogCapture log;
    const SubResKernelChoice choice = SubResRowKernel(test.code, test.wide, test.interpolate, test.copy);
    EXPECT_EQ(choice.bytes, test.bytes) << test.code;
    EXPECT_EQ(choice.words, test.words) << test.code;
    EXPECT_EQ(log.Lines(), test.line ? std::vector<std::string>{test.line} : std::vector<std::string>{});
  }
}

// ---- HD downconversion.

// An HD NV12 picture.
struct HdPicture {
  HdPicture(int width, int height, uint32_t seed)
      : components(SemiPlanarComponents(kVideoPackNV12, width, height, seed)) {
    PackSemiPlanar(kVideoPackNV12, PlanarFormat(uint32_t(width), uint32_t(height), 0, 8), components, width,
                   &picture);
  }
  ComponentPicture components;
  SemiPlanarPicture picture;
};

// Rows [first, first + count) of the frame's plane equal the rows given, width bytes each.
void ExpectRows(const CVideoFrame& frame, int plane, const std::vector<uint8_t>& rows, int width, int count,
                int first = 0) {
  const uint8_t* planes[3] = {frame.planeY, frame.planeU, frame.planeV};
  const uint64_t stride = plane == 0 ? frame.stride : frame.chromaStride;
  for (int r = 0; r < count; ++r) {
    ASSERT_EQ(memcmp(planes[plane] + uint64_t(first + r) * stride, rows.data() + size_t(width) * r, size_t(width)), 0)
        << "plane " << plane << " row " << first + r;
  }
}

// What the drivers give for the target rows [first, first + rows) of a 720-line picture brought
// to 480 with code 3: the rows of the mapped source row, the plane itself as both sources.
std::vector<uint8_t> DriverLuma720(const CVideoFrame& source, int first, int rows) {
  std::vector<uint8_t> out(size_t(720) * rows);
  const uint8_t* from = source.planeY + uint64_t(first * 3 / 2) * source.stride;
  SubResHdDriver1(out.data(), 720, rows, from, from, int(source.stride), CopyRow8);
  return out;
}

TEST(HdDownconversion, A720LinePictureTo480TakesRowRFromRow3RHalves) {
  HdPicture source(1280, 720, 7);
  const ConvertBufferDesc desc = Desc(3, 1);
  Target target(PlanarFormat(720, 480, 0, 8));
  // The band [240, 480) alone: from source row 360.
  ASSERT_EQ(ConvertBuffer(&desc, &target.frame(), 240, 480, &source.picture.frame), 1);
  ExpectRows(target.frame(), 0, DriverLuma720(source.picture.frame, 240, 240), 720, 240, 240);
  EXPECT_EQ(PlaneSample(target.frame(), 0, 0, 0), 0xA5);  // rows above the band untouched
  // The whole picture in one band equals the drivers over the whole picture, chroma included.
  ASSERT_EQ(ConvertBuffer(&desc, &target.frame(), 0, 480, &source.picture.frame), 1);
  const std::vector<uint8_t> luma = DriverLuma720(source.picture.frame, 0, 480);
  std::vector<uint8_t> cb(360 * 240), cr(360 * 240);
  const CVideoFrame& in = source.picture.frame;
  SubResHdDriver2(cb.data(), cr.data(), 360, 240, in.planeU, in.planeU, int(in.chromaStride), SubResPlanar422_1_1);
  ExpectRows(target.frame(), 0, luma, 720, 480);
  ExpectRows(target.frame(), 1, cb, 360, 240);
  ExpectRows(target.frame(), 2, cr, 360, 240);
  EXPECT_EQ(target.frame().format.interlaced, 0);
}

TEST(HdDownconversion, A1080LinePictureReadsItsTwoFieldsTwoRowsApart) {
  HdPicture source(1920, 1080, 8);
  const ConvertBufferDesc desc = Desc(0, 1);
  Target target(PlanarFormat(360, 576, 0, 8));
  ASSERT_EQ(ConvertBuffer(&desc, &target.frame(), 0, 576, &source.picture.frame), 1);
  const CVideoFrame& in = source.picture.frame;
  std::vector<uint8_t> luma(360 * 576);
  SubResHdDriver10(luma.data(), 360, 576, in.planeY, in.planeY + in.stride, int(2 * in.chromaStride), SubResRow8_1_2);
  std::vector<uint8_t> cb(180 * 288), cr(180 * 288);
  SubResHdDriver11(cb.data(), cr.data(), 180, 288, in.planeU, in.planeU, int(2 * in.chromaStride),
                   SubResPlanar422_1_2);
  ExpectRows(target.frame(), 0, luma, 360, 576);
  ExpectRows(target.frame(), 1, cb, 180, 288);
}

// An HD packed 4:2:2 picture, and its samples as the 8-bit line unpackers give them.
struct HdPackedPicture {
  HdPackedPicture(VideoPack pack, int width, int height, uint32_t seed, bool interlaced = false)
      : components(LayoutComponents(pack, PlanarFormat(uint32_t(width), uint32_t(height), 1, 8), seed)) {
    VideoFrameFormat format = PlanarFormat(uint32_t(width), uint32_t(height), 1, 8);
    format.interlaced = interlaced;
    const int stride = PackedRowBytes(pack, width);
    bytes = PackPicture(pack, components, stride);
    frame = WrapPacked(pack, format, bytes, stride);
  }

  // Plane p unpacked to bytes, every row, or every second row (4:2:0 chroma), with `spare` zero
  // lines after it for the drivers' reads past the last line.
  std::vector<uint8_t> Plane(int p, bool everySecondRow, int spare) const {
    const bool v210 = frame.pack == kVideoPackV210;
    const int width = components.planeWidth[p], height = components.planeHeight[p];
    const int rows = everySecondRow ? height / 2 : height;
    std::vector<uint8_t> plane(size_t(width) * size_t(rows + spare));
    for (int r = 0; r < rows; ++r) {
      for (int x = 0; x < width; ++x) {
        const int value = components.At(p, x, everySecondRow ? 2 * r : r);
        plane[size_t(r) * width + x] = uint8_t(!v210 ? value : p == 0 ? std::min((value + 2) >> 2, 255) : value >> 2);
      }
    }
    return plane;
  }

  ComponentPicture components;
  std::vector<uint8_t> bytes;
  CVideoFrame frame;
};

// Packed sources are unpacked, then every plane goes through the luma driver: a 1080-line plane
// with the next line as second source at two lines' stride, a 4:2:0 chroma plane (the first row
// of each pair) as consecutive lines without a second source; the driver reads its full row
// length from a half-width chroma line, so the next line follows it.
TEST(HdDownconversion, A1080LinePackedPictureGoesThroughTheLumaDriverPlaneByPlane) {
  for (VideoPack pack : {kVideoPackUYVY, kVideoPackV210}) {
    SCOPED_TRACE(TextVideoPack(pack));
    const HdPackedPicture source(pack, 1920, 1080, 12);
    const ConvertBufferDesc desc = Desc(0, 1);
    Target target(PlanarFormat(360, 576, 0, 8));
    ASSERT_EQ(ConvertBuffer(&desc, &target.frame(), 0, 576, &source.frame), 1);
    const std::vector<uint8_t> y = source.Plane(0, false, 1);
    std::vector<uint8_t> luma(360 * 576);
    SubResHdDriver10(luma.data(), 360, 576, y.data(), y.data() + 1920, 2 * 1920, SubResRow8_1_2);
    ExpectRows(target.frame(), 0, luma, 360, 576);
    for (int p = 1; p <= 2; ++p) {
      const std::vector<uint8_t> c = source.Plane(p, true, 2);
      std::vector<uint8_t> chroma(180 * 288);
      SubResHdDriver10(chroma.data(), 180, 288, c.data(), nullptr, 960, SubResRow8_1_2);
      ExpectRows(target.frame(), p, chroma, 180, 288);
    }
  }
}

// 720 lines: consecutive lines with the same line as second source (three lines to two rows),
// for luma and 4:2:2 chroma alike; codes 4 to 7 without the second source.
TEST(HdDownconversion, A720LinePackedPictureReadsConsecutiveLines) {
  for (int32_t code : {3, 4}) {
    SCOPED_TRACE(code);
    const HdPackedPicture source(kVideoPackUYVY, 1280, 720, 13);
    const ConvertBufferDesc desc = Desc(code, 1);
    const int height = code == 3 ? 480 : 240;
    const int width = code == 3 ? 720 : 360;
    Target target(PlanarFormat(uint32_t(width), uint32_t(height), 1, 8));
    ASSERT_EQ(ConvertBuffer(&desc, &target.frame(), 0, height, &source.frame), 1);
    const SubResRow8Kernel kernel = code == 3 ? CopyRow8 : SubResRow8_1_2;
    for (int p = 0; p <= 2; ++p) {
      const std::vector<uint8_t> plane = source.Plane(p, false, 2);
      const int lineBytes = p == 0 ? 1280 : 640;
      const int planeWidth = p == 0 ? width : width / 2;
      std::vector<uint8_t> rows(size_t(planeWidth) * height);
      SubResHdDriver1(rows.data(), planeWidth, height, plane.data(), code == 3 ? plane.data() : nullptr, lineBytes,
                      kernel);
      ExpectRows(target.frame(), p, rows, planeWidth, height);
    }
  }
}

// A 720-line picture with its second field apart, into a target marked interlaced: the second
// field's lines are the second source, and the target stays interlaced.
TEST(HdDownconversion, A720LinePackedPictureWithItsFieldsApartMixesBoth) {
  HdPackedPicture source(kVideoPackUYVY, 1280, 720, 18);
  const HdPackedPicture field2(kVideoPackUYVY, 1280, 720, 19);
  const int stride = PackedRowBytes(kVideoPackUYVY, 1280);
  source.frame.AttachPacked(const_cast<uint8_t*>(field2.bytes.data()), stride, stride, nullptr, 0);
  const ConvertBufferDesc desc = Desc(3, 1);
  VideoFrameFormat format = PlanarFormat(720, 480, 1, 8);
  format.interlaced = 1;
  Target target(format);
  ASSERT_EQ(ConvertBuffer(&desc, &target.frame(), 0, 480, &source.frame), 1);
  for (int p = 0; p <= 2; ++p) {
    const std::vector<uint8_t> first = source.Plane(p, false, 2), second = field2.Plane(p, false, 2);
    const int planeWidth = p == 0 ? 720 : 360;
    std::vector<uint8_t> rows(size_t(planeWidth) * 480);
    SubResHdDriver1(rows.data(), planeWidth, 480, first.data(), second.data(), p == 0 ? 1280 : 640, CopyRow8);
    ExpectRows(target.frame(), p, rows, planeWidth, 480);
  }
  EXPECT_EQ(target.frame().format.interlaced, 1);
}

// A "YUY2" picture is read in its own byte order: it gives what the same samples in "UYVY" give.
TEST(HdDownconversion, YuyvAndUyvyPicturesOfTheSameSamplesGiveOnePicture) {
  const HdPackedPicture uyvy(kVideoPackUYVY, 1280, 720, 14);
  const HdPackedPicture yuy2(kVideoPackYUY2, 1280, 720, 14);
  const ConvertBufferDesc desc = Desc(3, 1);
  Target first(PlanarFormat(720, 576, 0, 8)), second(PlanarFormat(720, 576, 0, 8));
  ASSERT_EQ(ConvertBufferSmp(&desc, &first.set, &uyvy.frame, nullptr), 1);
  ASSERT_EQ(ConvertBufferSmp(&desc, &second.set, &yuy2.frame, nullptr), 1);
  EXPECT_NE(FirstDifference(first.image, ReadPlanes(first.frame())), "");
  EXPECT_EQ(FirstDifference(ReadPlanes(first.frame()), ReadPlanes(second.frame())), "");
}

TEST(HdDownconversion, PackedPicturesIntoWideTargetsOrOfOtherSizesAreLeftAlone) {
  const ConvertBufferDesc desc = Desc(3, 1);
  const HdPackedPicture hd(kVideoPackV210, 1280, 720, 15);
  Target wide(PlanarFormat(720, 480, 0, 12));
  ASSERT_EQ(ConvertBufferSmp(&desc, &wide.set, &hd.frame, nullptr), 1);
  EXPECT_EQ(FirstDifference(wide.image, ReadPlanes(wide.frame())), "");
  const HdPackedPicture other(kVideoPackUYVY, 1024, 768, 16);
  Target target(PlanarFormat(720, 480, 0, 8));
  ASSERT_EQ(ConvertBufferSmp(&desc, &target.set, &other.frame, nullptr), 1);
  EXPECT_EQ(FirstDifference(target.image, ReadPlanes(target.frame())), "");
}

// The mark: interlaced for codes 0 to 3 of an interlaced source, progressive otherwise.
TEST(HdDownconversion, APackedDownconversionMarksTheTargetByCodeAndSource) {
  for (bool interlaced : {false, true}) {
    for (int32_t code : {3, 6}) {
      const HdPackedPicture source(kVideoPackUYVY, 1920, 1080, 17, interlaced);
      const ConvertBufferDesc desc = Desc(code, 1);
      Target target(PlanarFormat(720, code == 3 ? 480 : 240, 0, 8));
      ASSERT_EQ(ConvertBuffer(&desc, &target.frame(), 0, 480, &source.frame), 1);
      EXPECT_EQ(target.frame().format.interlaced, interlaced && code == 3 ? 1 : 0) << interlaced << " " << code;
    }
  }
}

TEST(HdDownconversion, OtherSizesAreLeftAlone) {
  HdPicture source(1024, 768, 9);
  const ConvertBufferDesc desc = Desc(3, 1);
  Target target(PlanarFormat(720, 480, 0, 8));
  ASSERT_EQ(ConvertBufferSmp(&desc, &target.set, &source.picture.frame, nullptr), 1);
  EXPECT_EQ(FirstDifference(target.image, ReadPlanes(target.frame())), "");
  HdPicture hd(1280, 720, 10);
  Target tall(PlanarFormat(720, 720, 0, 8));  // no SD height
  ASSERT_EQ(ConvertBufferSmp(&desc, &tall.set, &hd.picture.frame, nullptr), 1);
  EXPECT_EQ(FirstDifference(tall.image, ReadPlanes(tall.frame())), "");
}

}  // namespace
