/*
 * Runs the nearest-sample plane resize through its two entry points: ScalePlaneSlice8 is told a
 * slice index and a slice count, ScalePlaneSlice16 a band's row count and first row. A test fills
 * a source plane, scales it into a poisoned destination and has ExpectResized compare the result
 * with ExpectedSample, an integer model of the row choice, the sample choice and the depth change.
 * Tests about which rows a call may write use PlaneResizeRowsWritten instead, and so need a
 * destination that no other call has written.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "TestPlanes.h"
#include "common/KernelHarness.h"
#include "kernels/SampleKernels.h"
#include "kernels/scale/PlaneResize.h"
#include "kernels/simd/SampleKernelsSimd.h"

namespace {

using scaler_test::TestPlane;

// Depths above 8 take two bytes a sample, so the 10, 12 and 16 bit cases share one layout.
int SampleBytes(int bits) { return bits > 8 ? 2 : 1; }
// Random samples stop at 4095 even for the cases marked 10 or 16 bits. That fits the depth rule
// below, which asks only whether a depth is above 8 and shifts by 4 either way.
uint32_t MaxSample(int bits) { return bits > 8 ? 4095 : 255; }

// What destination sample (x, y) holds after the resize, from the rules: the nearest source row
// and sample, centred, and the depth rule.
uint32_t ExpectedSample(const TestPlane& source, int sourceBits, int destinationWidth, int destinationHeight,
                        int destinationBits, int x, int y) {
  // Steps are 16.16 fixed point, and half a step is added to aim at the middle of the destination
  // row. For 12 rows into 8 the step is 98304, so row 1 gives (98304 + 49152) >> 16 = 2 and row 2
  // gives 3.
  const int64_t rowStep = (int64_t(source.Height()) << 16) / destinationHeight;
  const int sourceY = int((y * rowStep + rowStep / 2) >> 16);
  int sourceX = x;
  if (source.Width() != destinationWidth) {
    // Wide rows need the 64 bits: 40000 samples into 1920 give a step of 1365333, and sample 1919
    // reaches 2620756693 before the shift, past a signed 32-bit int.
    const int64_t step = (int64_t(source.Width()) << 16) / destinationWidth;
    sourceX = int((step / 2 + x * step) >> 16);
  }
  const uint32_t value = source.Get(sourceX, sourceY);
  // Two depths on the same side of 8 pass the value through, so 10 to 12 and 16 to 12 bits keep
  // the number as it is.
  if ((sourceBits > 8) == (destinationBits > 8)) return value;
  // Narrowing rounds to nearest, and the clip is needed because rounding can overshoot: 4095 gives
  // 4103 >> 4 = 256, which becomes 255. Widening only shifts, so 255 becomes 4080, not 4095.
  return sourceBits > 8 ? std::min<uint32_t>((value + 8) >> 4, 255) : value << 4;
}

// Stops at the first wrong sample, so a broken plane gives one message and not one for each
// sample. A write outside the plane is reported separately and does not stop the comparison.
void ExpectResized(const TestPlane& destination, int destinationBits, const TestPlane& source, int sourceBits) {
  EXPECT_TRUE(destination.OutsideIntact());
  for (int y = 0; y < destination.Height(); ++y) {
    for (int x = 0; x < destination.Width(); ++x) {
      const uint32_t expected = ExpectedSample(source, sourceBits, destination.Width(), destination.Height(),
                                               destinationBits, x, y);
      if (destination.Get(x, y) != expected) {
        ADD_FAILURE() << "sample (" << x << ", " << y << ") is " << destination.Get(x, y) << ", expected " << expected;
        return;
      }
    }
  }
}

struct ResizeCase {
  int sourceWidth, sourceHeight, sourceBits;
  int destinationWidth, destinationHeight, destinationBits;
};

std::string Describe(const ResizeCase& c) {
  return std::to_string(c.sourceWidth) + "x" + std::to_string(c.sourceHeight) + "/" + std::to_string(c.sourceBits) +
         " to " + std::to_string(c.destinationWidth) + "x" + std::to_string(c.destinationHeight) + "/" +
         std::to_string(c.destinationBits);
}

// Covers equal sizes, width and height each scaled up and down, and both depth changes with and
// without a change of size. Odd widths such as 45 and 1277 leave a tail after groups of 8, the 1x1
// source spreads its one sample everywhere, and 540 to 1080 rows shows each source row twice.
const ResizeCase kResizeCases[] = {
    {64, 10, 8, 64, 10, 8},       {64, 10, 12, 64, 10, 12},   {1920, 12, 8, 1280, 8, 8},
    {1280, 8, 12, 1920, 12, 12},  {45, 7, 12, 45, 7, 8},      {45, 7, 8, 45, 7, 12},
    {1920, 9, 12, 1277, 6, 8},    {1277, 6, 8, 1920, 9, 12},  {13, 3, 12, 5, 11, 8},
    {5, 11, 8, 13, 3, 12},        {1, 1, 12, 7, 5, 8},        {960, 540, 8, 960, 1080, 8},
    {7, 5, 10, 7, 5, 12},         {33, 4, 16, 17, 9, 12},
};

TEST(ScalePlaneSlice, WholePlaneTakesTheNearestRowsAndSamplesWithTheDepthRule) {
  for (const ResizeCase& c : kResizeCases) {
    SCOPED_TRACE(Describe(c));
    TestPlane source = TestPlane::Exact(c.sourceWidth, c.sourceHeight, SampleBytes(c.sourceBits));
    source.FillRandom(uint32_t(c.sourceWidth * 31 + c.sourceHeight), MaxSample(c.sourceBits));
    TestPlane destination = TestPlane::Guarded(c.destinationWidth, c.destinationHeight, SampleBytes(c.destinationBits));
    // A slice count of 0 with slice index 0 asks for the whole plane in one call.
    EXPECT_EQ(ScalePlaneSlice8(destination.Data(), c.destinationWidth, c.destinationHeight, destination.Stride(),
                               c.destinationBits, source.Data(), c.sourceWidth, c.sourceHeight, source.Stride(),
                               c.sourceBits, 0, 0),
              0);
    ExpectResized(destination, c.destinationBits, source, c.sourceBits);
  }
}

// Both entry points are held to the model and not to each other, so a mistake they share would
// still show.
TEST(ScalePlaneSlice, SlicesAndExplicitBandsTogetherGiveTheWholePlane) {
  for (const ResizeCase& c : kResizeCases) {
    SCOPED_TRACE(Describe(c));
    TestPlane source = TestPlane::Exact(c.sourceWidth, c.sourceHeight, SampleBytes(c.sourceBits));
    source.FillRandom(uint32_t(c.sourceHeight * 17 + c.sourceWidth), MaxSample(c.sourceBits));
    for (int slices : {1, 3, 4, 7, 16}) {
      SCOPED_TRACE("slices " + std::to_string(slices));
      TestPlane bySlice = TestPlane::Guarded(c.destinationWidth, c.destinationHeight, SampleBytes(c.destinationBits));
      TestPlane byBand = TestPlane::Guarded(c.destinationWidth, c.destinationHeight, SampleBytes(c.destinationBits));
      // Rounded up so that the bands cover the plane: 1080 rows in 7 slices make bands of 155, and
      // the last starts at 930 and is cut to 150. With more slices than rows, such as 16 for 5
      // rows, the band is 1 row and slices 5 to 15 start past the plane, where both calls must
      // still return 0.
      const int bandRows = (c.destinationHeight + slices - 1) / slices;
      for (int slice = 0; slice < slices; ++slice) {
        EXPECT_EQ(ScalePlaneSlice8(bySlice.Data(), c.destinationWidth, c.destinationHeight, bySlice.Stride(),
                                   c.destinationBits, source.Data(), c.sourceWidth, c.sourceHeight, source.Stride(),
                                   c.sourceBits, slice, slices),
                  0);
        // The band is given as a row count followed by its first destination row; both are plain
        // ints, so swapping them would still compile.
        EXPECT_EQ(ScalePlaneSlice16(byBand.Data(), c.destinationWidth, c.destinationHeight, byBand.Stride(),
                                    c.destinationBits, bandRows, slice * bandRows, source.Data(), c.sourceWidth,
                                    c.sourceHeight, source.Stride(), c.sourceBits),
                  0);
      }
      ExpectResized(bySlice, c.destinationBits, source, c.sourceBits);
      ExpectResized(byBand, c.destinationBits, source, c.sourceBits);
    }
  }
}

// The rows a call wrote, found against the poison.
std::vector<int> PlaneResizeRowsWritten(const TestPlane& plane) {
  std::vector<int> rows;
  for (int y = 0; y < plane.Height(); ++y) {
    // Rows written by earlier calls count too, so a plane used for several calls reports all their
    // rows together.
    if (!plane.RowPoisoned(y)) rows.push_back(y);
  }
  return rows;
}

TEST(ScalePlaneSlice, FourSlicesOfTenRowsHoldThreeThreeThreeAndOne) {
  TestPlane source = TestPlane::Exact(24, 20, 1);
  source.FillRandom(4, 255);
  const std::vector<int> expected[] = {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9}};
  for (int slice = 0; slice < 4; ++slice) {
    // A fresh plane for each slice keeps the rows of one call apart from those of the others. The
    // band is (10 + 3) / 4 = 3 rows, so slice 3 starts at row 9 and has just that row left.
    TestPlane destination = TestPlane::Guarded(24, 10, 1, uint32_t(slice + 7));
    ScalePlaneSlice8(destination.Data(), 24, 10, destination.Stride(), 8, source.Data(), 24, 20, source.Stride(), 8,
                     slice, 4);
    EXPECT_EQ(PlaneResizeRowsWritten(destination), expected[slice]) << "slice " << slice;
    EXPECT_TRUE(destination.OutsideIntact());
  }
}

TEST(ScalePlaneSlice, SlicesPastThePlaneWriteNothing) {
  // 8 slices of 10 rows: bands of 2, so slices 5 to 7 start at rows 10, 12 and 14; 16 slices of 29
  // rows: slice 15 starts at row 30.
  struct Slicing {
    int height, slices;
    // Includes indices equal to or beyond the slice count, such as 8 and 40 of 8. These are empty
    // slices that return 0, unlike a negative index, which is refused.
    std::vector<int> emptySlices;
  };
  for (const Slicing& slicing : {Slicing{10, 8, {5, 6, 7, 8, 40}}, Slicing{29, 16, {15, 16}}}) {
    SCOPED_TRACE("height " + std::to_string(slicing.height) + ", slices " + std::to_string(slicing.slices));
    TestPlane source = TestPlane::Exact(40, slicing.height, 2);
    source.FillRandom(9, 4095);
    TestPlane destination = TestPlane::Guarded(40, slicing.height, 1);
    // The empty slices run first, while the plane is still all poison, so even one written row
    // shows. The full set of slices then follows on the same plane to show that the other bands
    // cover it.
    for (int slice : slicing.emptySlices) {
      EXPECT_EQ(ScalePlaneSlice8(destination.Data(), 40, slicing.height, destination.Stride(), 8, source.Data(), 40,
                                 slicing.height, source.Stride(), 12, slice, slicing.slices),
                0);
    }
    EXPECT_TRUE(PlaneResizeRowsWritten(destination).empty());
    for (int slice = 0; slice < slicing.slices; ++slice) {
      ScalePlaneSlice8(destination.Data(), 40, slicing.height, destination.Stride(), 8, source.Data(), 40,
                       slicing.height, source.Stride(), 12, slice, slicing.slices);
    }
    ExpectResized(destination, 8, source, 12);
  }
}

TEST(ScalePlaneSlice, ExplicitBandIsCutAtTheDestinationHeight) {
  TestPlane source = TestPlane::Exact(16, 10, 1);
  source.FillRandom(5, 255);
  TestPlane destination = TestPlane::Guarded(16, 10, 1);
  // The band asks for 100 rows from row 8 of a 10-row plane, so only rows 8 and 9 may be written.
  EXPECT_EQ(ScalePlaneSlice16(destination.Data(), 16, 10, destination.Stride(), 8, 100, 8, source.Data(), 16, 10,
                              source.Stride(), 8),
            0);
  EXPECT_EQ(PlaneResizeRowsWritten(destination), (std::vector<int>{8, 9}));
  // A first row equal to the height is an empty band, not an error. The plane still holds the
  // first call's rows, so an unchanged list means this call added none.
  EXPECT_EQ(ScalePlaneSlice16(destination.Data(), 16, 10, destination.Stride(), 8, 5, 10, source.Data(), 16, 10,
                              source.Stride(), 8),
            0);
  EXPECT_EQ(PlaneResizeRowsWritten(destination), (std::vector<int>{8, 9}));
  EXPECT_TRUE(destination.OutsideIntact());
}

TEST(ScalePlaneSlice, HalvedChromaHeightTakesTheLowerRowOfEachPair) {
  // A 4:2:2 chroma plane into the 4:2:0 one of the same picture size.
  TestPlane source = TestPlane::Exact(960, 16, 2);
  source.FillRandom(6, 4095);
  TestPlane destination = TestPlane::Guarded(960, 8, 2);
  ScalePlaneSlice8(destination.Data(), 960, 8, destination.Stride(), 12, source.Data(), 960, 16, source.Stride(), 12,
                   0, 0);
  // The step is 131072 and its half a full 65536, so row 3 gives (393216 + 65536) >> 16 = 7. The
  // centre of a pair falls on the border between its rows and resolves to the lower one.
  for (int row = 0; row < 8; ++row) EXPECT_EQ(destination.RowSamples(row), source.RowSamples(2 * row + 1));
}

TEST(ScalePlaneSlice, FortyThousandSampleRowTakesTheNearestSamples) {
  TestPlane source = TestPlane::Exact(40000, 2, 2);
  for (int y = 0; y < 2; ++y) {
    // The value is the position modulo 4096, so a neighbour picked by mistake has a different
    // value. Both rows are alike, which leaves the row choice out of this test.
    for (int x = 0; x < 40000; ++x) source.Set(x, y, uint32_t(x % 4096));
  }
  TestPlane destination = TestPlane::Guarded(1920, 1, 2);
  ScalePlaneSlice8(destination.Data(), 1920, 1, destination.Stride(), 12, source.Data(), 40000, 2, source.Stride(),
                   12, 0, 0);
  ExpectResized(destination, 12, source, 12);
  // This source position is written out and does not come from ExpectedSample, so an error shared
  // by the model and the resize would show. The ramp holds 3125 there.
  EXPECT_EQ(destination.Get(1919, 0), 39989u % 4096);
}

TEST(ScalePlaneSlice, RefusesWhatItCannotScaleAndWritesNothing) {
  struct Refusal {
    const char* why;
    int destinationWidth, destinationBits, sourceWidth, sourceBits, first, slice;
    bool sliceRefused = true;  // by ScalePlaneSlice8, which has no first row
  };
  const Refusal refusals[] = {
      {"narrowing with picking into 8193 samples", 8193, 8, 8000, 12, 0, 0},
      {"widening with picking into 16385 samples", 16385, 12, 8000, 8, 0, 0},
      {"destination width 0", 0, 8, 64, 8, 0, 0},
      {"source width 0", 64, 8, 0, 8, 0, 0},
      {"first row above the plane", 64, 8, 64, 8, -1, 0, false},
      {"negative slice", 64, 8, 64, 8, 0, -1},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.why);
    // A zero width still reaches the scaler as zero; only the test planes are widened to one
    // sample.
    TestPlane source = TestPlane::Exact(std::max(refusal.sourceWidth, 1), 4, SampleBytes(refusal.sourceBits));
    const int width = std::max(refusal.destinationWidth, 1);
    TestPlane bySlice = TestPlane::Guarded(width, 4, SampleBytes(refusal.destinationBits));
    TestPlane byBand = TestPlane::Guarded(width, 4, SampleBytes(refusal.destinationBits));
    if (refusal.sliceRefused) {
      EXPECT_EQ(ScalePlaneSlice8(bySlice.Data(), refusal.destinationWidth, 4, bySlice.Stride(),
                                 refusal.destinationBits, source.Data(), refusal.sourceWidth, 4, source.Stride(),
                                 refusal.sourceBits, refusal.slice, 2),
                -1);
    }
    // At most one of first and slice is nonzero, so their sum passes -1 as the first row in the
    // last two cases and 0 in the others.
    EXPECT_EQ(ScalePlaneSlice16(byBand.Data(), refusal.destinationWidth, 4, byBand.Stride(), refusal.destinationBits,
                                4, refusal.first + refusal.slice, source.Data(), refusal.sourceWidth, 4,
                                source.Stride(), refusal.sourceBits),
              -1);
    EXPECT_TRUE(PlaneResizeRowsWritten(bySlice).empty());
    EXPECT_TRUE(PlaneResizeRowsWritten(byBand).empty());
  }
  // The widest rows that fit the row buffer are scaled.
  TestPlane source = TestPlane::Exact(8000, 1, 2);
  // 8192 is one below the refused 8193, with the same source width and depths, so the two calls
  // pin the limit exactly.
  TestPlane destination = TestPlane::Guarded(8192, 1, 1);
  EXPECT_EQ(ScalePlaneSlice8(destination.Data(), 8192, 1, destination.Stride(), 8, source.Data(), 8000, 1,
                             source.Stride(), 12, 0, 0),
            0);
  ExpectResized(destination, 8, source, 12);
}

TEST(ScalePlaneSlice, DepthChangeConvertsEveryLastSampleWithTheBlockNarrowingInstalled) {
  // The SIMD narrowing stops at its last whole group of 8; the resize still converts the rest.
  kernel_harness::ScopedKernelPointers<WordsTo8Bit> saved;
  // The kernel is a shared function pointer, so saved has to be declared first, while the pointer
  // still holds its old value.
  WordsTo8Bit = WordsTo8BitSse2;
  // Widths 1 and 7 have no whole group of 8, while 13 and 1917 leave 5 samples after 1 and 239
  // groups.
  for (int width : {1, 7, 13, 1917}) {
    SCOPED_TRACE("width " + std::to_string(width));
    TestPlane source = TestPlane::Exact(width, 3, 2);
    source.FillRandom(uint32_t(width), 4095);
    // The equal width only converts; three more samples bring in the picking too, and turn 13 and
    // 1917 into the whole groups of 16 and 1920.
    for (int destinationWidth : {width, width + 3}) {
      TestPlane destination = TestPlane::Guarded(destinationWidth, 3, 1);
      ScalePlaneSlice8(destination.Data(), destinationWidth, 3, destination.Stride(), 8, source.Data(), width, 3,
                       source.Stride(), 12, 0, 0);
      ExpectResized(destination, 8, source, 12);
    }
  }
}

}  // namespace
