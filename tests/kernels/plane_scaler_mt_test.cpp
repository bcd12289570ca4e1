// Slices of one plane scaled on threads of their own through one shared scaler, as the encoder's
// slice threads do, against the same plane scaled as one slice.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "InstalledPointers.h"
#include "PlaneScalerModel.h"
#include "TestPlanes.h"
#include "kernels/scale/PlaneResize.h"
#include "kernels/scale/PlaneScaler.h"

namespace {

using namespace scaler_test;

int ScalerMtSampleBytes(int bits) { return bits > 8 ? 2 : 1; }

std::string PlaneScalerMtDescribe(const std::vector<int>& starts) {
  std::string text;
  for (int start : starts) text += std::to_string(start) + " ";
  return "slices from rows " + text;
}

// Every slice on a thread of its own; the seams are left to the caller.
void ScaleOnThreads(CScaleLanc& scaler, const TestPlane& source, TestPlane& destination,
                    const std::vector<int>& starts) {
  std::vector<std::thread> threads;
  for (size_t s = 0; s < starts.size(); ++s) {
    const int first = starts[s];
    const int rows = (s + 1 < starts.size() ? starts[s + 1] : source.Height()) - first;
    threads.emplace_back([&scaler, &source, &destination, first, rows] {
      scaler.ScalePlane(source.Row(first), source.Stride(), first, rows, destination.Data(), destination.Stride());
    });
  }
  for (std::thread& thread : threads) thread.join();
}

void FixSeams(CScaleLanc& scaler, TestPlane& destination, const std::vector<int>& starts) {
  for (int start : starts) scaler.FixSliceSeam(start, destination.Data(), destination.Stride());
}

// Slice starts of the given heights, repeated to the plane's height.
std::vector<int> EvenSlices(int height, int rows) {
  std::vector<int> starts;
  for (int start = 0; start < height; start += rows) starts.push_back(start);
  return starts;
}

std::vector<int> RandomSlices(int height, int minimum, int maximum, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<int> starts;
  for (int start = 0; start < height; start += minimum + int(random() % uint32_t(maximum - minimum + 1))) {
    starts.push_back(start);
  }
  return starts;
}

struct Plane {
  int sourceWidth, sourceHeight, destinationWidth, destinationHeight, bits;
};

TestPlane RandomSource(const Plane& p, uint32_t seed) {
  TestPlane source = TestPlane::Exact(p.sourceWidth, p.sourceHeight, ScalerMtSampleBytes(p.bits));
  source.FillRandom(seed, p.bits > 8 ? 4095 : 255);
  return source;
}

// Each test with the portable kernels and with the variants the probe installs.
class PlaneScalerOnThreads : public WithEachKernelSet {};

TEST_P(PlaneScalerOnThreads, DoublingIsTheSameForEverySlicing) {
  for (const Plane& p : {Plane{40, 27, 40, 54, 12}, Plane{64, 30, 48, 60, 8}, Plane{20, 3, 35, 6, 8}}) {
    CScaleLanc scaler;
    ASSERT_TRUE(scaler.Init(p.sourceWidth, p.sourceHeight, p.destinationWidth, p.destinationHeight, p.bits));
    ASSERT_EQ(scaler.Mode(), CScaleLanc::VerticalMode::Doubling);
    const TestPlane source = RandomSource(p, uint32_t(p.sourceHeight));
    const Rows expected = ScaledAsOneSlice(HorizontallyScaled(source, p.destinationWidth, p.bits),
                                           p.destinationHeight, p.bits);
    for (const std::vector<int>& starts :
         {EvenSlices(p.sourceHeight, 1), EvenSlices(p.sourceHeight, 2), EvenSlices(p.sourceHeight, 3),
          EvenSlices(p.sourceHeight, 4), RandomSlices(p.sourceHeight, 1, 3, 1), RandomSlices(p.sourceHeight, 1, 9, 2),
          std::vector<int>{0, 1}, std::vector<int>{0, p.sourceHeight - 1}, std::vector<int>{0, 2}}) {
      SCOPED_TRACE(PlaneScalerMtDescribe(starts));
      TestPlane destination = TestPlane::Guarded(p.destinationWidth, p.destinationHeight, ScalerMtSampleBytes(p.bits));
      ScaleOnThreads(scaler, source, destination, starts);
      FixSeams(scaler, destination, starts);
      EXPECT_TRUE(destination.OutsideIntact());
      EXPECT_EQ(PlaneRows(destination), expected);
    }
  }
}

// The rows the seam fix above source row `seam` re-computes: those above the seam whose position
// lies in the last source row above it.
std::vector<int> SeamRows(const CScaleLanc& scaler, int seam) {
  const int64_t stepIn = (int64_t(scaler.SourceHeight()) << 16) / scaler.DestinationHeight();
  const int64_t stepOut = (int64_t(scaler.DestinationHeight()) << 16) / scaler.SourceHeight();
  std::vector<int> rows;
  for (int64_t i = ((seam * stepOut + 65535) >> 16) - 1; i >= 0 && ((i * stepIn) >> 16) + 1 >= seam; --i) {
    rows.push_back(int(i));
  }
  return rows;
}

TEST_P(PlaneScalerOnThreads, InterpolationIsTheSameButForTheSeamRowsWhichBlendAcrossTheSeam) {
  struct Case {
    Plane plane;
    std::vector<int> starts;
  };
  const Case cases[] = {
      // Widths through two line stages: doubled twice then the nearest samples, and the 15/8 ratio.
      {{24, 720, 60, 1080, 12}, EvenSlices(720, 16)},  // a slice's first row just above its first source row
      {{64, 1080, 40, 720, 8}, EvenSlices(1080, 134)},
      {{32, 480, 60, 1080, 8}, EvenSlices(480, 60)},  // 2.25: three rows take the last row above each seam
      {{30, 1000, 50, 1080, 12}, RandomSlices(1000, 4, 90, 3)},
      {{30, 1080, 30, 1000, 12}, RandomSlices(1080, 4, 90, 4)},
  };
  for (const Case& c : cases) {
    const Plane& p = c.plane;
    SCOPED_TRACE(std::to_string(p.sourceHeight) + " to " + std::to_string(p.destinationHeight) + " rows");
    CScaleLanc scaler;
    ASSERT_TRUE(scaler.Init(p.sourceWidth, p.sourceHeight, p.destinationWidth, p.destinationHeight, p.bits));
    ASSERT_EQ(scaler.Mode(), CScaleLanc::VerticalMode::Interpolation);
    const TestPlane source = RandomSource(p, uint32_t(p.destinationHeight));
    const Rows scaled = HorizontallyScaled(source, p.destinationWidth, p.bits);
    const Rows oneSlice = ScaledAsOneSlice(scaled, p.destinationHeight, p.bits);
    TestPlane destination = TestPlane::Guarded(p.destinationWidth, p.destinationHeight, ScalerMtSampleBytes(p.bits));
    ScaleOnThreads(scaler, source, destination, c.starts);
    const Rows beforeFix = PlaneRows(destination);
    FixSeams(scaler, destination, c.starts);
    EXPECT_TRUE(destination.OutsideIntact());
    const Rows fixed = PlaneRows(destination);
    const int64_t stepIn = (int64_t(p.sourceHeight) << 16) / p.destinationHeight;
    std::set<int> seamRows;
    for (int seam : c.starts) {
      const std::vector<int> rows = SeamRows(scaler, seam);
      for (int row : rows) {
        seamRows.insert(row);
        const int below = rows.front() + 1;
        const int fraction = int((row * stepIn) & 0xFFFF);
        // Before the fix, the upper slice's last source row alone; after it, the blend.
        ASSERT_EQ(beforeFix[size_t(row)], scaled[size_t(seam - 1)]) << "row " << row;
        for (int x = 0; x < p.destinationWidth; ++x) {
          ASSERT_EQ(fixed[size_t(row)][size_t(x)],
                    Blend(beforeFix[size_t(row)][size_t(x)], (65536 - fraction) >> 1,
                          beforeFix[size_t(below)][size_t(x)], fraction >> 1))
              << "row " << row << ", sample " << x;
        }
      }
    }
    EXPECT_FALSE(seamRows.empty());
    for (int y = 0; y < p.destinationHeight; ++y) {
      if (!seamRows.count(y)) {
        ASSERT_EQ(fixed[size_t(y)], oneSlice[size_t(y)]) << "row " << y;
      }
    }
  }
}

TEST_P(PlaneScalerOnThreads, NearestRowsAreClampedIntoTheirSlice) {
  for (const Plane& p : {Plane{40, 1080, 30, 360, 8}, Plane{40, 1080, 40, 480, 12}, Plane{16, 100, 16, 100, 8},
                         Plane{16, 2, 16, 4, 12}}) {
    CScaleLanc scaler;
    ASSERT_TRUE(scaler.Init(p.sourceWidth, p.sourceHeight, p.destinationWidth, p.destinationHeight, p.bits));
    ASSERT_EQ(scaler.Mode(), CScaleLanc::VerticalMode::NearestRow);
    const TestPlane source = RandomSource(p, 5);
    const Rows scaled = HorizontallyScaled(source, p.destinationWidth, p.bits);
    // At most a few dozen threads: slices of a row or more on the small planes, of 5 or more on the
    // tall ones.
    const int shortest = p.sourceHeight > 200 ? 5 : 1;
    for (const std::vector<int>& starts :
         {EvenSlices(p.sourceHeight, 135), RandomSlices(p.sourceHeight, shortest, 7 * shortest, 6),
          RandomSlices(p.sourceHeight, 8 * shortest, 60 * shortest, 7), std::vector<int>{0}}) {
      SCOPED_TRACE(PlaneScalerMtDescribe(starts));
      TestPlane destination = TestPlane::Guarded(p.destinationWidth, p.destinationHeight, ScalerMtSampleBytes(p.bits));
      ScaleOnThreads(scaler, source, destination, starts);
      FixSeams(scaler, destination, starts);
      EXPECT_TRUE(destination.OutsideIntact());
      EXPECT_EQ(PlaneRows(destination), NearestRowsBySlice(scaled, p.destinationHeight, starts));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, PlaneScalerOnThreads, EachKernelSet(), KernelSetTestName);

TEST(PlaneResizeOnThreads, BandsOfPackedRowsStayWithinTheirRows) {
  // Rows packed without padding: a band that wrote past its row's end would race with the band
  // below (and reach past the plane at the bottom).
  for (int width : {13, 7, 1917}) {
    SCOPED_TRACE("width " + std::to_string(width));
    TestPlane source = TestPlane::Exact(width, 50, 2);
    source.FillRandom(uint32_t(width), 4095);
    TestPlane whole = TestPlane::Exact(width, 30, 1);
    TestPlane banded = TestPlane::Exact(width, 30, 1);
    ScalePlaneSlice8(whole.Data(), width, 30, whole.Stride(), 8, source.Data(), width, 50, source.Stride(), 12, 0, 0);
    std::vector<std::thread> threads;
    for (int slice = 0; slice < 30; ++slice) {
      threads.emplace_back([&, slice] {
        ScalePlaneSlice8(banded.Data(), width, 30, banded.Stride(), 8, source.Data(), width, 50, source.Stride(), 12,
                         slice, 30);
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(PlaneRows(banded), PlaneRows(whole));
  }
}

}  // namespace
