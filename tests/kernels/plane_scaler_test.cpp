/*
 * Checks CScaleLanc, a plane scaler that keeps its geometry between calls, against a row model and
 * against values worked out by hand. Init takes the sizes and the depth and settles the vertical
 * mode; ScalePlaneFull then scales a plane in one call, while ScalePlane works slice by slice and
 * FixSliceSeam afterwards blends the rows just above a slice start. That order matters, since the
 * seam fix works on rows that both slices have already written to the destination. Destinations
 * start as poison, so a test can also show that a call wrote nothing.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "InstalledPointers.h"
#include "PlaneScalerModel.h"
#include "TestPlanes.h"
#include "kernels/scale/PlaneScaler.h"

namespace {

using namespace scaler_test;
using Mode = CScaleLanc::VerticalMode;

int ScalerSampleBytes(int bits) { return bits > 8 ? 2 : 1; }

// The mode is what Init is expected to choose, not something it is given. Only the whole-plane
// test compares it; elsewhere it just completes the initialiser.
struct Geometry {
  int sourceWidth, sourceHeight, destinationWidth, destinationHeight, bits;
  Mode mode;
};

std::string PlaneScalerDescribe(const Geometry& g) {
  return std::to_string(g.sourceWidth) + "x" + std::to_string(g.sourceHeight) + " to " +
         std::to_string(g.destinationWidth) + "x" + std::to_string(g.destinationHeight) + ", " +
         std::to_string(g.bits) + " bits";
}

TestPlane PlaneScalerRandomSource(const Geometry& g, uint32_t seed) {
  TestPlane source = TestPlane::Exact(g.sourceWidth, g.sourceHeight, ScalerSampleBytes(g.bits));
  source.FillRandom(seed, g.bits > 8 ? 4095 : 255);
  return source;
}

// Callers unpack this with structured bindings, which go by member order, so swapping the two
// fields would silently swap source and destination.
struct Planes {
  TestPlane source;
  TestPlane destination;
};

// A random source of the geometry scaled whole by a scaler set up for it, into a guarded plane.
Planes ScaleWhole(CScaleLanc& scaler, const Geometry& g, uint32_t seed) {
  Planes planes{PlaneScalerRandomSource(g, seed), TestPlane::Guarded(g.destinationWidth, g.destinationHeight, ScalerSampleBytes(g.bits))};
  // The ASSERT macros need a function that returns nothing, so EXPECT is used here: a refused Init
  // is recorded and the scaling call still follows.
  EXPECT_TRUE(scaler.Init(g.sourceWidth, g.sourceHeight, g.destinationWidth, g.destinationHeight, g.bits));
  scaler.ScalePlaneFull(planes.source.Data(), planes.source.Stride(), planes.destination.Data(),
                        planes.destination.Stride());
  EXPECT_TRUE(planes.destination.OutsideIntact());
  return planes;
}

// Each test with the portable kernels and with the variants the probe installs, which round the
// 12-bit midpoints differently: the slices and the seam fix share the pointers.
class PlaneScaler : public WithEachKernelSet {};

// The entries near a mode's border matter most: 3 to 6 rows is Doubling but 2 to 4 is NearestRow,
// and 100 to 199, one row short of double, is Interpolation. Reductions by 3 and by 2.25 take the
// nearest row, while a reduction by 1.5 blends.
const Geometry kGeometries[] = {
    {64, 10, 64, 10, 8, Mode::NearestRow},          {1920, 1080, 1280, 720, 8, Mode::Interpolation},
    {720, 480, 1920, 1080, 12, Mode::Interpolation}, {960, 540, 1920, 1080, 8, Mode::Doubling},
    {1920, 1080, 640, 360, 12, Mode::NearestRow},    {1920, 1080, 1920, 480, 8, Mode::NearestRow},
    {64, 3, 64, 6, 12, Mode::Doubling},               {64, 2, 48, 4, 8, Mode::NearestRow},
    {100, 7, 90, 13, 8, Mode::Interpolation},         {33, 1, 17, 1, 12, Mode::NearestRow},
    {1280, 720, 1920, 1080, 12, Mode::Interpolation}, {45, 100, 50, 199, 8, Mode::Interpolation},
};

TEST_P(PlaneScaler, WholePlaneFollowsTheVerticalModes) {
  for (const Geometry& g : kGeometries) {
    SCOPED_TRACE(PlaneScalerDescribe(g));
    CScaleLanc scaler;
    const auto [source, destination] = ScaleWhole(scaler, g, uint32_t(g.sourceHeight));
    EXPECT_EQ(scaler.Mode(), g.mode);
    const Rows expected = ScaledAsOneSlice(HorizontallyScaled(source, g.destinationWidth, g.bits),
                                           g.destinationHeight, g.bits);
    // Compared row by row up to the first mismatch, so the message names one row and does not
    // print two whole planes.
    for (int y = 0; y < g.destinationHeight; ++y) {
      ASSERT_EQ(destination.RowSamples(y), expected[size_t(y)]) << "row " << y;
    }
  }
}

TEST_P(PlaneScaler, EqualSizesCopyEveryRow) {
  CScaleLanc scaler;
  // The result is compared with the source itself, so the model plays no part. Rows of 77 samples
  // leave a tail of 5 after groups of 8.
  const auto [source, destination] = ScaleWhole(scaler, {77, 9, 77, 9, 12, Mode::NearestRow}, 3);
  EXPECT_EQ(PlaneRows(destination), PlaneRows(source));
}

TEST_P(PlaneScaler, DoublingTakesMidpointsWithRowZeroTwiceAndRepeatsTheLastRow) {
  CScaleLanc scaler;
  const auto [source, destination] = ScaleWhole(scaler, {32, 540, 32, 1080, 12, Mode::Doubling}, 4);
  for (int x = 0; x < 32; ++x) {
    EXPECT_EQ(destination.Get(x, 0), source.Get(x, 0));
    // Odd row 2k + 1 lies between source rows k and k + 1 and takes rows k - 1 to k + 2, with
    // numbers outside the plane moved to the nearest edge. Row 7 has k = 3 and takes rows 2 to 5;
    // row 1 would need row -1 and takes row 0 twice; row 1077 would need row 540 and takes row 539
    // twice.
    EXPECT_EQ(destination.Get(x, 1),
              Midpoint(source.Get(x, 0), source.Get(x, 0), source.Get(x, 1), source.Get(x, 2), 12));
    EXPECT_EQ(destination.Get(x, 7),
              Midpoint(source.Get(x, 2), source.Get(x, 3), source.Get(x, 4), source.Get(x, 5), 12));
    EXPECT_EQ(destination.Get(x, 1077),
              Midpoint(source.Get(x, 537), source.Get(x, 538), source.Get(x, 539), source.Get(x, 539), 12));
    EXPECT_EQ(destination.Get(x, 1078), source.Get(x, 539));
    // Row 1079 has no source row below it to meet halfway, so it repeats the last row just as row
    // 1078 holds it.
    EXPECT_EQ(destination.Get(x, 1079), source.Get(x, 539));
  }
}

TEST_P(PlaneScaler, ReductionByOneAndAHalfBlendsRowsOneAndTwoEvenlyForRowOne) {
  CScaleLanc scaler;
  const auto [source, destination] = ScaleWhole(scaler, {32, 1080, 32, 720, 8, Mode::Interpolation}, 5);
  for (int x = 0; x < 32; ++x) {
    // Destination row 1 lies at source 1.5, so the weights are 16384 each out of 32768, and the
    // shift by 15 drops the fraction: 10 and 13 give 11. Row 2 lies at 3.0 and is a plain copy.
    EXPECT_EQ(destination.Get(x, 1), (16384 * source.Get(x, 1) + 16384 * source.Get(x, 2)) >> 15);
    EXPECT_EQ(destination.Get(x, 2), source.Get(x, 3));
  }
}

TEST_P(PlaneScaler, SeamFixBlendsTheRowAboveTheSeamWithTheFirstRowBelowIt) {
  // 1080 to 720 rows with a seam at source row 542: destination row 361 lies at 541.5.
  CScaleLanc scaler;
  ASSERT_TRUE(scaler.Init(40, 1080, 40, 720, 12));
  const TestPlane source = PlaneScalerRandomSource({40, 1080, 40, 720, 12, Mode::Interpolation}, 6);
  TestPlane destination = TestPlane::Guarded(40, 720, 2);
  scaler.ScalePlane(source.Data(), source.Stride(), 0, 542, destination.Data(), destination.Stride());
  // The source pointer is that of the slice's own first row, whereas the destination pointer is
  // the start of the whole plane for both slices.
  scaler.ScalePlane(source.Row(542), source.Stride(), 542, 538, destination.Data(), destination.Stride());
  // The upper slice ends at source row 541 and has no row 542 to blend with, so until the fix row
  // 361 is a copy of row 541.
  EXPECT_EQ(destination.RowSamples(361), source.RowSamples(541));
  const Rows before = PlaneRows(destination);
  scaler.FixSliceSeam(542, destination.Data(), destination.Stride());
  for (int x = 0; x < 40; ++x) {
    // The fix is given only the destination, so the lower half of the blend is destination row
    // 362, which lies at source 543.0, and not source row 542. Both weights are 16384 because the
    // position ends in .5.
    EXPECT_EQ(destination.Get(x, 361), Blend(source.Get(x, 541), 16384, destination.Get(x, 362), 16384));
  }
  Rows after = PlaneRows(destination);
  // Undoing the one expected change lets a single comparison cover the other 719 rows.
  after[361] = before[361];
  EXPECT_EQ(after, before) << "only row 361 changes";
}

TEST_P(PlaneScaler, SeamAtRowZeroOrPastThePlaneIsNeverRefiltered) {
  for (const Geometry& g : kGeometries) {
    SCOPED_TRACE(PlaneScalerDescribe(g));
    CScaleLanc scaler;
    ASSERT_TRUE(scaler.Init(g.sourceWidth, g.sourceHeight, g.destinationWidth, g.destinationHeight, g.bits));
    TestPlane destination = TestPlane::Guarded(g.destinationWidth, g.destinationHeight, ScalerSampleBytes(g.bits));
    // Poison stands in for a scaled plane: a fix would change it.
    for (int seam : {0, -3, g.sourceHeight, g.sourceHeight + 5}) {
      // Row 0 has no slice above it and the source height has none below it. A caller can
      // therefore pass every slice start without leaving out the first.
      scaler.FixSliceSeam(seam, destination.Data(), destination.Stride());
    }
    for (int y = 0; y < g.destinationHeight; ++y) ASSERT_TRUE(destination.RowPoisoned(y)) << "row " << y;
    EXPECT_TRUE(destination.OutsideIntact());
  }
}

TEST_P(PlaneScaler, SliceReachingPastTheSourceHeightIsCutThere) {
  // The last coding slice of a 1080-line picture coded as 1088 rows; the source ends at row 1080.
  for (const Geometry& g : kGeometries) {
    // The last slice starts 8 rows above the end, so for shorter sources its first row would be
    // negative.
    if (g.sourceHeight < 8) continue;
    SCOPED_TRACE(PlaneScalerDescribe(g));
    CScaleLanc scaler;
    ASSERT_TRUE(scaler.Init(g.sourceWidth, g.sourceHeight, g.destinationWidth, g.destinationHeight, g.bits));
    const TestPlane source = PlaneScalerRandomSource(g, 7);
    TestPlane whole = TestPlane::Guarded(g.destinationWidth, g.destinationHeight, ScalerSampleBytes(g.bits));
    TestPlane sliced = TestPlane::Guarded(g.destinationWidth, g.destinationHeight, ScalerSampleBytes(g.bits));
    scaler.ScalePlaneFull(source.Data(), source.Stride(), whole.Data(), whole.Stride());
    const int first = g.sourceHeight - 8;
    scaler.ScalePlane(source.Data(), source.Stride(), 0, first, sliced.Data(), sliced.Stride());
    // The call announces 16 rows where 8 are left; for 1080 source rows that is 1072 to 1087. The
    // source plane ends at its height, so the count has to be cut before rows are read.
    scaler.ScalePlane(source.Row(first), source.Stride(), first, 16, sliced.Data(), sliced.Stride());
    scaler.FixSliceSeam(first, sliced.Data(), sliced.Stride());
    EXPECT_TRUE(sliced.OutsideIntact());
    // A slice wholly past the source writes nothing.
    scaler.ScalePlane(source.Data(), source.Stride(), g.sourceHeight, 8, sliced.Data(), sliced.Stride());
    EXPECT_TRUE(sliced.OutsideIntact());
    // The bottom rows match the whole plane's, the seam rows aside.
    const int checkFrom = g.destinationHeight - int(int64_t(g.destinationHeight) * 4 / g.sourceHeight);
    for (int y = checkFrom; y < g.destinationHeight; ++y) {
      ASSERT_EQ(sliced.RowSamples(y), whole.RowSamples(y)) << "row " << y;
    }
  }
}

TEST_P(PlaneScaler, RefusedSetUpKeepsTheOldGeometry) {
  CScaleLanc scaler;
  ASSERT_TRUE(scaler.Init(1920, 1080, 1280, 720, 8));
  // Each refused call differs from the accepted one in one or two arguments, so a value stored
  // before the refusal would show in the getters or in the plane scaled below.
  EXPECT_FALSE(scaler.Init(1920, 1080, 8193, 720, 8));
  EXPECT_FALSE(scaler.Init(1920, 0, 1280, 720, 8));
  EXPECT_FALSE(scaler.Init(1920, 1080, 1280, -1, 8));
  EXPECT_FALSE(scaler.Init(2, 1080, 100, 720, 8));  // the doubling refuses 2 samples
  EXPECT_FALSE(scaler.Init(1920, 1080, 1280, 720, 0));
  EXPECT_EQ(scaler.SourceWidth(), 1920);
  EXPECT_EQ(scaler.DestinationWidth(), 1280);
  EXPECT_EQ(scaler.DestinationHeight(), 720);
  EXPECT_EQ(scaler.Bits(), 8);
  EXPECT_EQ(scaler.Overlap(), 2);
  const Geometry g{1920, 1080, 1280, 720, 8, Mode::Interpolation};
  const TestPlane source = PlaneScalerRandomSource(g, 8);
  TestPlane destination = TestPlane::Guarded(1280, 720, 1);
  // The getters could read correctly while other state had changed, so a plane is scaled with the
  // old geometry as well.
  scaler.ScalePlaneFull(source.Data(), source.Stride(), destination.Data(), destination.Stride());
  EXPECT_EQ(PlaneRows(destination), ScaledAsOneSlice(HorizontallyScaled(source, 1280, 8), 720, 8));
}

TEST_P(PlaneScaler, ScalesNothingBeforeItsFirstSetUp) {
  CScaleLanc scaler;
  const TestPlane source = PlaneScalerRandomSource({16, 4, 16, 4, 8, Mode::NearestRow}, 9);
  TestPlane destination = TestPlane::Guarded(16, 4, 1);
  scaler.ScalePlaneFull(source.Data(), source.Stride(), destination.Data(), destination.Stride());
  // Seam 2 lies inside the 4-row plane, so the fix does nothing because no geometry is set, not
  // because the seam is at an edge.
  scaler.FixSliceSeam(2, destination.Data(), destination.Stride());
  for (int y = 0; y < 4; ++y) EXPECT_TRUE(destination.RowPoisoned(y));
}

// The TEST_P bodies run only through this instantiation, once for each parameter from
// EachKernelSet.
INSTANTIATE_TEST_SUITE_P(Kernels, PlaneScaler, EachKernelSet(), KernelSetTestName);

}  // namespace
