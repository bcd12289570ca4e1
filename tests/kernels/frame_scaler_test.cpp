/*
 * Scales synthetic frames with CScaleFrame and compares the target planes, row by row, with
 * results computed plane by plane. A test builds formats with Format, backs them with TestFrame
 * planes, wraps the source in slice views and calls Init, then Scale for the views, then
 * FixSliceSeams. The expected rows come from ScaledPlane for a plane scaled whole, from
 * ScaledByField for an interlaced one, or from a separate CScaleLanc run over the same slices.
 * Targets start out poisoned, so the tests can also see rows that were left unwritten and writes
 * outside the picture.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PlaneScalerModel.h"
#include "TestPlanes.h"
#include "frames/FrameScaler.h"
#include "frames/VideoFrame.h"

namespace {

using namespace scaler_test;

VideoFrameFormat Format(uint32_t width, uint32_t height, int sampling, uint32_t bits, bool interlaced = false,
                        bool alpha = false) {
  // Fields that are not set here, such as `model`, keep the defaults of the type; a test that
  // needs another value sets it afterwards.
  VideoFrameFormat format;
  format.width = width;
  format.height = height;
  format.sampling = sampling;
  format.bits = bits;
  format.interlaced = interlaced;
  format.alpha = alpha;
  return format;
}

int ChromaWidth(const VideoFrameFormat& f) { return int(ChromaPlaneWidth(f)); }
// Halves a row count rather than the format's height, so it also serves planes with extra coded
// rows: 1088 luma rows give 544 chroma rows at sampling 0.
int ChromaRows(const VideoFrameFormat& f, int rows) { return ChromaHalfHeight(f.sampling) ? rows / 2 : rows; }

// A frame record over test planes: guarded ones for targets, exact ones (random samples) for
// sources; `rows` may exceed the format's height, as for a picture coded in whole blocks.
struct TestFrame {
  // These planes own the samples and `frame` merely points into them, so a copy of the record must
  // not outlive its TestFrame. `a` stays null for a format without alpha.
  std::unique_ptr<TestPlane> y, u, v, a;
  CVideoFrame frame;

  // The planes take consecutive seeds from `seed` on, so their contents differ, and two frames
  // made with the same arguments start out equal. A negative `rows` means the format's height.
  TestFrame(const VideoFrameFormat& format, bool guarded, uint32_t seed, int rows = -1) {
    const int height = rows < 0 ? int(format.height) : rows;
    const int bytes = int(SampleBytes(format));
    auto make = [&](int width, int planeRows, uint32_t planeSeed) {
      if (guarded) return std::make_unique<TestPlane>(TestPlane::Guarded(width, planeRows, bytes, planeSeed));
      auto plane = std::make_unique<TestPlane>(TestPlane::Exact(width, planeRows, bytes));
      plane->FillRandom(planeSeed, format.bits > 8 ? 4095 : 255);
      return plane;
    };
    y = make(int(format.width), height, seed);
    u = make(ChromaWidth(format), ChromaRows(format, height), seed + 1);
    v = make(ChromaWidth(format), ChromaRows(format, height), seed + 2);
    if (format.alpha) a = make(int(format.width), height, seed + 3);
    frame.format = format;
    frame.stride = frame.rowBytes = uint64_t(y->Stride());
    frame.chromaStride = uint64_t(u->Stride());
    // `lines` counts the rows that are really there, while format.height stays that of the
    // picture; the two differ when `rows` is passed, for example 1088 against 1080.
    frame.lines = uint64_t(height);
    frame.planeY = y->Data();
    frame.planeU = u->Data();
    frame.planeV = v->Data();
    frame.planeA = a ? a->Data() : nullptr;
  }

  void ExpectOutsideIntact() const {
    for (const auto* plane : {y.get(), u.get(), v.get(), a.get()}) {
      if (plane) {
        EXPECT_TRUE(plane->OutsideIntact());
      }
    }
  }
};

CVideoFrameView WholeView(const CVideoFrame& frame) {
  CVideoFrameView view;
  // The view takes its height from the format and not from `lines`, so extra coded rows stay
  // outside it until a test raises format.height.
  CVideoFrame::MakeSliceView(&view, frame, FrameSize(frame.format.width, frame.format.height), FramePoint(0, 0));
  return view;
}

// Views of `rows` rows from each start, on a parent of the given format (its height may exceed
// the source format's).
std::vector<CVideoFrameView> Slices(const CVideoFrame& frame, const std::vector<int>& starts) {
  std::vector<CVideoFrameView> views;
  for (size_t s = 0; s < starts.size(); ++s) {
    // A slice ends where the next one starts and the last ends at the format's height: starts {0,
    // 544, 1024} on 1088 rows give 544, 480 and 64 rows. The starts must ascend, as a negative
    // height would wrap in the unsigned cast below.
    const int end = s + 1 < starts.size() ? starts[s + 1] : int(frame.format.height);
    CVideoFrameView view;
    CVideoFrame::MakeSliceView(&view, frame, FrameSize(frame.format.width, uint32_t(end - starts[s])),
                               FramePoint(0, uint32_t(starts[s])));
    views.push_back(view);
  }
  return views;
}

// Reports the first row that differs, not whole planes.
testing::AssertionResult SameRows(const Rows& actual, const Rows& expected) {
  // The sizes are compared first because the loop indexes `expected` with the rows of `actual`.
  if (actual.size() != expected.size()) {
    return testing::AssertionFailure() << actual.size() << " rows, expected " << expected.size();
  }
  for (size_t row = 0; row < actual.size(); ++row) {
    if (actual[row] != expected[row]) return testing::AssertionFailure() << "row " << row << " differs";
  }
  return testing::AssertionSuccess();
}

void ScaleSlices(CScaleFrame& scaler, const std::vector<CVideoFrameView>& views, const CVideoFrame& target) {
  // Two passes, because a seam lies between two slices: both must be scaled before it can be
  // fixed.
  for (const CVideoFrameView& view : views) scaler.Scale(view, target);
  for (const CVideoFrameView& view : views) scaler.FixSliceSeams(view, target);
}

// The rows of one field: every other row from `parity`.
TestPlane Field(const TestPlane& plane, int parity) {
  // An odd last row is dropped by the division. Field row 3 of parity 1 is plane row 7.
  TestPlane field = TestPlane::Exact(plane.Width(), plane.Height() / 2, plane.SampleBytes());
  for (int row = 0; row < field.Height(); ++row) {
    for (int x = 0; x < plane.Width(); ++x) field.Set(x, row, plane.Get(x, 2 * row + parity));
  }
  return field;
}

// What a plane becomes scaled whole, as the frame scaler's plane scalers do it (restore flag set).
Rows ScaledPlane(const TestPlane& plane, int width, int height, int bits) {
  return ScaledAsOneSlice(HorizontallyScaled(plane, width, bits, true), height, bits);
}

// Each field scaled alone, the two interleaved again.
Rows ScaledByField(const TestPlane& plane, int width, int height, int bits) {
  // Both fields get half the target height, so that height must be even. Output row 2k then comes
  // from the first field and row 2k + 1 from the second, and one row count serves both in the
  // loop.
  const Rows first = ScaledPlane(Field(plane, 0), width, height / 2, bits);
  const Rows second = ScaledPlane(Field(plane, 1), width, height / 2, bits);
  Rows rows;
  for (size_t row = 0; row < first.size(); ++row) {
    rows.push_back(first[row]);
    rows.push_back(second[row]);
  }
  return rows;
}

// Covers a whole-frame scale and a sliced one. The expected rows of the two are made differently,
// since rows near a seam need not equal those of a plane scaled in one piece.
TEST(CScaleFrame, ProgressiveFourTwoTwoFromHdTo720) {
  const VideoFrameFormat source = Format(1920, 1080, 1, 8);
  const VideoFrameFormat target = Format(1280, 720, 1, 8);
  CScaleFrame scaler;
  ASSERT_TRUE(scaler.Init(source, target, true));
  EXPECT_EQ(scaler.LumaScaler().Mode(), CScaleLanc::VerticalMode::Interpolation);
  // At sampling 1 chroma has half the width and the full height: 1920 to 1280 becomes 960 to 640,
  // still onto 720 rows.
  EXPECT_EQ(scaler.ChromaScaler().SourceWidth(), 960);
  EXPECT_EQ(scaler.ChromaScaler().DestinationWidth(), 640);
  EXPECT_EQ(scaler.ChromaScaler().DestinationHeight(), 720);
  const TestFrame in(source, false, 1);
  TestFrame whole(target, true, 2);
  scaler.Scale(WholeView(in.frame), whole.frame);
  // The whole view starts at row 0 and so has no seam above it; this call must leave the finished
  // picture as it is.
  scaler.FixSliceSeams(WholeView(in.frame), whole.frame);
  whole.ExpectOutsideIntact();
  EXPECT_TRUE(SameRows(PlaneRows(*whole.y), ScaledPlane(*in.y, 1280, 720, 8)));
  EXPECT_TRUE(SameRows(PlaneRows(*whole.u), ScaledPlane(*in.u, 640, 720, 8)));
  EXPECT_TRUE(SameRows(PlaneRows(*whole.v), ScaledPlane(*in.v, 640, 720, 8)));

  // Eight slices: every plane as its plane scaler gives it for the same slices and seams.
  CVideoFrameView views[8];
  const int count = CVideoFrame::SplitSlices(in.frame, views, 8, 2);
  TestFrame sliced(target, true, 3);
  ScaleSlices(scaler, std::vector<CVideoFrameView>(views, views + count), sliced.frame);
  sliced.ExpectOutsideIntact();
  for (const auto& [plane, out, width, lanc] :
       {std::tuple{in.y.get(), sliced.y.get(), 1280, &scaler.LumaScaler()},
        std::tuple{in.u.get(), sliced.u.get(), 640, &scaler.ChromaScaler()},
        std::tuple{in.v.get(), sliced.v.get(), 640, &scaler.ChromaScaler()}}) {
    // A new plane scaler for each plane, with the restore flag set as in ScaledPlane, is fed
    // exactly the slices that the frame scaler got.
    CScaleLanc reference;
    reference.LineScaler().SetRestore(true);
    ASSERT_TRUE(reference.Init(plane->Width(), 1080, width, 720, 8));
    TestPlane expected = TestPlane::Guarded(width, 720, 1);
    // The views count luma rows. They can be used unchanged for U and V here because chroma at
    // sampling 1 also has 1080 rows; a half-height sampling would need the origins and heights
    // halved.
    for (int i = 0; i < count; ++i) {
      reference.ScalePlane(plane->Row(int(views[i].originY)), plane->Stride(), int(views[i].originY),
                           int(views[i].format.height), expected.Data(), expected.Stride());
    }
    for (int i = 0; i < count; ++i) reference.FixSliceSeam(int(views[i].originY), expected.Data(), expected.Stride());
    EXPECT_TRUE(SameRows(PlaneRows(*out), PlaneRows(expected)));
  }
}

// The chroma field has 240 rows and goes to the 180 chroma rows of a 360-row target. Luma still
// uses both fields, each scaled from 240 to 180 rows and then interleaved.
TEST(CScaleFrame, InterlacedFourTwoTwoIntoFourTwoZeroTakesTheFirstFieldsChromaOnly) {
  const VideoFrameFormat source = Format(720, 480, 1, 12, true);
  const VideoFrameFormat target = Format(480, 360, 0, 12);
  CScaleFrame scaler;
  ASSERT_TRUE(scaler.Init(source, target, true));
  TestFrame in(source, false, 4);
  TestFrame first(target, true, 5);
  scaler.Scale(WholeView(in.frame), first.frame);
  // The second field's chroma rows poisoned: the same target.
  for (TestPlane* plane : {in.u.get(), in.v.get()}) {
    // Odd rows form the second field. The new values, 4089 to 4095, replace random ones, so if any
    // of these rows were used the second target would differ from the first.
    for (int row = 1; row < plane->Height(); row += 2) {
      for (int x = 0; x < plane->Width(); ++x) plane->Set(x, row, uint32_t(4095 - x % 7));
    }
  }
  // The seed is that of `first`, so both targets start with the same contents.
  TestFrame second(target, true, 5);
  scaler.Scale(WholeView(in.frame), second.frame);
  first.ExpectOutsideIntact();
  EXPECT_TRUE(SameRows(PlaneRows(*first.u), PlaneRows(*second.u)));
  EXPECT_TRUE(SameRows(PlaneRows(*first.v), PlaneRows(*second.v)));
  // The expected rows can be computed after the poisoning, because that changed odd chroma rows
  // alone: field 0 and the luma plane are as they were at the first Scale.
  EXPECT_TRUE(SameRows(PlaneRows(*first.u), ScaledPlane(Field(*in.u, 0), 240, 180, 12)));
  EXPECT_TRUE(SameRows(PlaneRows(*first.y), ScaledByField(*in.y, 480, 360, 12)));
}

TEST(CScaleFrame, InterlacedChromaByFieldOrWholeAsTheSamplingsAsk) {
  struct Case {
    int sourceSampling, targetSampling;
    bool chromaByField;
  };
  // Chroma goes by field when neither sampling halves its height, and whole as soon as the source
  // has it at half height. Sampling 1 into 0, the remaining kind of pairing, has the test above.
  for (const Case& c : {Case{1, 1, true}, Case{2, 2, true}, Case{1, 2, true}, Case{0, 1, false}, Case{0, 0, false}}) {
    SCOPED_TRACE("sampling " + std::to_string(c.sourceSampling) + " into " + std::to_string(c.targetSampling));
    const VideoFrameFormat source = Format(64, 40, c.sourceSampling, 8, true, true);
    const VideoFrameFormat target = Format(96, 60, c.targetSampling, 8, true, true);
    CScaleFrame scaler;
    ASSERT_TRUE(scaler.Init(source, target, true));
    const TestFrame in(source, false, 6);
    TestFrame out(target, true, 7);
    scaler.Scale(WholeView(in.frame), out.frame);
    out.ExpectOutsideIntact();
    const int width = ChromaWidth(target);
    const int rows = ChromaRows(target, 60);
    for (const auto& [from, to] : {std::pair{in.u.get(), out.u.get()}, std::pair{in.v.get(), out.v.get()}}) {
      const Rows expected = c.chromaByField ? ScaledByField(*from, width, rows, 8) : ScaledPlane(*from, width, rows, 8);
      EXPECT_TRUE(SameRows(PlaneRows(*to), expected));
    }
  }
}

// The scaler is set up with a target format that lacks alpha, yet the second Scale fills an alpha
// plane. Whether alpha is scaled therefore follows the frames given to Scale, not the formats
// given to Init.
TEST(CScaleFrame, AlphaOnlyWhenBothFramesHaveIt) {
  const VideoFrameFormat withAlpha = Format(48, 30, 2, 12, false, true);
  const VideoFrameFormat target = Format(32, 20, 2, 12);
  CScaleFrame scaler;
  ASSERT_TRUE(scaler.Init(withAlpha, target, true));
  const TestFrame in(withAlpha, false, 8);
  TestFrame out(target, true, 9);
  scaler.Scale(WholeView(in.frame), out.frame);
  out.ExpectOutsideIntact();
  EXPECT_TRUE(SameRows(PlaneRows(*out.y), ScaledPlane(*in.y, 32, 20, 12)));
  // A target with alpha takes it like luma.
  TestFrame alpha(Format(32, 20, 2, 12, false, true), true, 10);
  scaler.Scale(WholeView(in.frame), alpha.frame);
  EXPECT_TRUE(SameRows(PlaneRows(*alpha.a), ScaledPlane(*in.a, 32, 20, 12)));
}

TEST(CScaleFrame, RefusesMixedDepthsOrModelsAndKeepsItsSetUp) {
  const VideoFrameFormat source = Format(64, 32, 1, 8);
  const VideoFrameFormat target = Format(48, 24, 1, 8);
  CScaleFrame scaler;
  ASSERT_TRUE(scaler.Init(source, target, true));
  VideoFrameFormat rgb = Format(48, 24, 2, 8);
  rgb.model = 1;
  const VideoFrameFormat twelve = Format(48, 24, 1, 12);
  const VideoFrameFormat tooWide = Format(8200, 24, 1, 8);
  // Each refused call departs from the good set-up in one respect: target depth, source depth,
  // color model, target width, and a height of zero. The destination widths checked afterwards, 48
  // and 24, are those of the first Init.
  EXPECT_FALSE(scaler.Init(source, twelve, true));
  EXPECT_FALSE(scaler.Init(Format(64, 32, 1, 12), target, true));
  EXPECT_FALSE(scaler.Init(source, rgb, true));
  EXPECT_FALSE(scaler.Init(source, tooWide, true));
  EXPECT_FALSE(scaler.Init(source, Format(48, 0, 1, 8), true));
  EXPECT_EQ(scaler.LumaScaler().DestinationWidth(), 48);
  EXPECT_EQ(scaler.ChromaScaler().DestinationWidth(), 24);

  // Frames of a refused set-up are not scaled; those of the last successful one still are.
  const TestFrame in(source, false, 11);
  TestFrame refused(twelve, true, 12);
  scaler.Scale(WholeView(in.frame), refused.frame);
  scaler.FixSliceSeams(WholeView(in.frame), refused.frame);
  const TestFrame wide(Format(8200, 24, 1, 8), false, 13);
  TestFrame out(target, true, 14);
  scaler.Scale(WholeView(wide.frame), out.frame);
  // Poison that is still there in each luma row shows that neither the mismatched target nor the
  // mismatched source led to a write.
  for (int row = 0; row < 24; ++row) {
    EXPECT_TRUE(refused.y->RowPoisoned(row));
    EXPECT_TRUE(out.y->RowPoisoned(row));
  }
  // Uses the same target that the dropped call left untouched, so correct rows here can only come
  // from this call.
  scaler.Scale(WholeView(in.frame), out.frame);
  EXPECT_TRUE(SameRows(PlaneRows(*out.y), ScaledPlane(*in.y, 48, 24, 8)));
  // Nothing before the first set-up.
  CScaleFrame fresh;
  TestFrame untouched(target, true, 15);
  fresh.Scale(WholeView(in.frame), untouched.frame);
  for (int row = 0; row < 24; ++row) EXPECT_TRUE(untouched.y->RowPoisoned(row));
}

TEST(CScaleFrame, ViewPastTheSourceHeightWritesNothingPastTheTarget) {
  // A 1080-line picture coded as 1088 rows: the last slice's view reaches 8 rows past the source,
  // whose extra rows hold anything.
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "progressive");
    const VideoFrameFormat source = Format(96, 1080, 0, 8, interlaced);
    const VideoFrameFormat target = Format(64, 720, 0, 8, interlaced);
    CScaleFrame scaler;
    ASSERT_TRUE(scaler.Init(source, target, true));
    TestFrame in(source, false, 16, 1088);
    TestFrame whole(target, true, 17);
    // format.height is still 1080 at this point, so the reference is scaled without the extra
    // rows. It must run before the height is raised below.
    scaler.Scale(WholeView(in.frame), whole.frame);
    // Raising the height of the frame record lets Slices reach row 1088. The scaler keeps its
    // set-up for 1080 rows, so 56 of the last slice's 64 rows belong to the picture.
    in.frame.format.height = 1088;
    TestFrame sliced(target, true, 17);
    ScaleSlices(scaler, Slices(in.frame, {0, 544, 1024}), sliced.frame);
    sliced.ExpectOutsideIntact();
    // The rows of the last slice, away from its seam, as from the whole picture: none took the
    // rows past the source.
    for (int row = 690; row < 720; ++row) ASSERT_EQ(sliced.y->RowSamples(row), whole.y->RowSamples(row)) << row;
    // Luma row 1024 falls at 682.7 of 720 and chroma row 512 at 341.3 of 360, so starting at 690
    // and 345 leaves out the rows around the seam.
    for (int row = 345; row < 360; ++row) ASSERT_EQ(sliced.u->RowSamples(row), whole.u->RowSamples(row)) << row;
  }
}

TEST(CScaleFrame, SliceAtRowZeroChangesNothingInTheSeamFix) {
  const VideoFrameFormat source = Format(64, 40, 1, 8);
  const VideoFrameFormat target = Format(64, 80, 1, 8);  // doubling: seams re-compute odd rows
  CScaleFrame scaler;
  ASSERT_TRUE(scaler.Init(source, target, true));
  const TestFrame in(source, false, 18);
  TestFrame out(target, true, 19);
  // Scale is not called in this test, so the target is poisoned throughout and any row the seam
  // fix writes can be seen.
  scaler.FixSliceSeams(Slices(in.frame, {0, 20})[0], out.frame);
  for (int row = 0; row < 80; ++row) EXPECT_TRUE(out.y->RowPoisoned(row));
  scaler.FixSliceSeams(Slices(in.frame, {0, 20})[1], out.frame);
  // The second slice starts at source row 20, which is target row 40 when doubling. Row 39 lies
  // between source rows 19 and 20 and so needs samples from both slices.
  EXPECT_FALSE(out.y->RowPoisoned(39));
}

}  // namespace
