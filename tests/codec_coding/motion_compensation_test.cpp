// Motion-compensated prediction on small slices of each chroma type: what each mode copies or
// interpolates, when the edge filters run and what they touch, and that every entry point
// (whole slice, block by block, plane by plane, bands of rows) predicts the same picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "codec/coding/slices/MotionCompensation.h"
#include "codec/coding/slices/Slice.h"
#include "codec/kernels/MvRecord.h"
#include "codec_coding/SyntheticSlice.h"

namespace {

using namespace zeml5;

// Tests loop over this list, so an entry added here also reaches the expectations that treat
// whatever is not 4:4:4 as having halved chroma vectors.
constexpr int kSamplings[] = {kSampling420, kSampling422, kSampling444};

// Used in failure messages; a value other than the first two prints as 4:4:4.
std::string SamplingName(int sampling) {
  return sampling == kSampling420 ? "4:2:0" : sampling == kSampling422 ? "4:2:2" : "4:4:4";
}

// Vectors are in half samples around kMvZero, so 16385 is half a sample right or down and 16386 a
// whole one. With dual 0 the record is one vector, and ref picks the reference it reads. With dual
// 1, ref 0 gives the two vectors to the even and odd lines, while ref 1 averages a block from each
// reference.
MvRecord RecordOf(int x1, int y1, int x2, int y2, int dual = 0, int ref = 0, int refresh = 0) {
  MvRecord r{};
  r.x1 = uint16_t(x1);
  r.y1 = uint16_t(y1);
  r.x2 = uint16_t(x2);
  r.y2 = uint16_t(y2);
  r.dual = uint8_t(dual);
  r.ref = uint8_t(ref);
  r.refresh = uint8_t(refresh);
  return r;
}

// One vector, its copy in the second.
MvRecord OneVector(int x, int y, int ref = 0, int refresh = 0) { return RecordOf(x, y, x, y, 0, ref, refresh); }

// Rounds halves up: Mean(3, 4) is 4.
int Mean(int a, int b) { return (a + b + 1) >> 1; }

// The chroma half step of two samples: about 2048, half away from it.
int ChromaMean(int a, int b) {
  // The distance of the sum from twice the grey level 2048. Its sign decides the rounding
  // direction, which is where this differs from Mean: samples 2047 and 2048 give distance -1,
  // offset -1 and result 2047, where Mean gives 2048.
  const int distance = a + b - 4096;
  // Both branches divide a non-negative number, so C++ truncation toward zero acts as a floor and
  // the minus sign then mirrors it. Distance 1 gives offset 1, distance -1 gives offset -1. The
  // extremes fit the range: two zeros give 0, two 4095s give 4095.
  const int offset = distance >= 0 ? (distance + 1) / 2 : -((1 - distance) / 2);
  return std::clamp(offset + 2048, 0, 4095);
}

// A 1-2-1 smoothing in two rounded steps: the outer samples are averaged first, then that mean
// with s. The steps can't be merged into one division by four, because both round up: Smooth(0, 0,
// 1) is 1, though the exact value is 0.25.
int Smooth(int p, int s, int n) { return (s + ((p + n + 1) >> 1) + 1) >> 1; }

// A slice with random references, a grey destination and a block map of zero vectors.
class Scene {
 public:
  // Two scenes of the same size, sampling and seed hold the same references, which lets tests
  // compare their predictions sample by sample. The uniform zero map gives no edge a vector
  // difference, so a test sees edge filtering only after it changes some records.
  Scene(int width, int height, int sampling, uint32_t seed = 1)
      : slice_(width, height, sampling, kFrameP),
        reference_(slice_.Slice(), 0),
        secondRef_(slice_.Slice(), 0),
        destination_(slice_.Slice(), 2048),
        map_(size_t(width / 8) * size_t(height / 8), OneVector(kMvZero, kMvZero)) {
    std::mt19937 random(seed);
    reference_.FillRandom(random);
    secondRef_.FillRandom(random);
    CSlice& s = slice_.Slice();
    s.reference = reference_.Set();
    s.secondRef = secondRef_.Set();
  }

  CSlice& Slice() { return slice_.Slice(); }
  // Row-major, with the column as first argument, the reverse of Ref and Out. In a 16-wide slice
  // Record(1, 1) is entry 1 * 2 + 1 = 3.
  MvRecord& Record(int col, int row) { return map_[size_t(row * (Slice().width / 8) + col)]; }
  std::vector<MvRecord>& Map() { return map_; }
  SyntheticPicture& Destination() { return destination_; }
  int Width(int plane) { return Slice().PlaneWidth(plane); }
  int Height(int plane) { return Slice().PlaneHeight(plane); }
  // No bounds check, and the plane width serves as the row stride. A column past the right edge
  // therefore lands in the next row: in a 32-wide plane, column 32 of row 0 is column 0 of row 1.
  // Rows outside the visible height fall in the picture's margins. Expectations near the borders
  // rely on this addressing.
  int Ref(int plane, int r, int c) { return reference_.Plane(plane)[r * Width(plane) + c]; }
  int Ref2(int plane, int r, int c) { return secondRef_.Plane(plane)[r * Width(plane) + c]; }
  int Out(int plane, int r, int c) { return destination_.Plane(plane)[r * Width(plane) + c]; }

  // A zero result doesn't show that anything was written: a raised stop flag gives zero as well,
  // so tests must look at the samples.
  void PredictAll() { EXPECT_EQ(PredictSliceBlocks(&Slice(), map_.data(), destination_.Set()), 0); }

  // The visible area of a plane.
  std::vector<uint16_t> Samples(int plane) {
    // Copies the samples out, so the result stays as it was if the destination is predicted into
    // again. The braces pick the vector's range constructor, from the first sample to one past the
    // last.
    const uint16_t* p = destination_.Plane(plane);
    return {p, p + ptrdiff_t(Width(plane)) * Height(plane)};
  }

 private:
  // Must stay the first member: members are built in declaration order, and the three pictures are
  // constructed from this slice.
  SyntheticSlice slice_;
  SyntheticPicture reference_;
  SyntheticPicture secondRef_;
  SyntheticPicture destination_;
  std::vector<MvRecord> map_;
};

// Runs check(plane, r, c) over every visible sample of every plane; stops at the first failure.
template <typename Expected>
void ExpectEveryPlane(Scene& scene, const std::string& what, Expected expected) {
  for (int plane = 0; plane < kPlanes; ++plane) {
    for (int r = 0; r < scene.Height(plane); ++r) {
      for (int c = 0; c < scene.Width(plane); ++c) {
        const int want = expected(plane, r, c);
        if (scene.Out(plane, r, c) != want) {
          // A non-fatal failure followed by a return: one message per call instead of thousands,
          // and the calling test goes on with its next sampling.
          ADD_FAILURE() << what << ": plane " << plane << " row " << r << " column " << c << " is "
                        << scene.Out(plane, r, c) << ", expected " << want;
          return;
        }
      }
    }
  }
}

TEST(MotionCompensation, TheZeroVectorCopiesTheColocatedBlocks) {
  for (int sampling : kSamplings) {
    // Equal records throughout the map leave the edge filters idle, so plain copies can be
    // expected right up to the block edges.
    Scene scene(32, 32, sampling);
    scene.PredictAll();
    ExpectEveryPlane(scene, SamplingName(sampling), [&](int plane, int r, int c) { return scene.Ref(plane, r, c); });
  }
}

TEST(MotionCompensation, HalfStepsAverageTheNamedColumnsAndRows) {
  struct Step {
    int x, y;
  };
  for (int sampling : kSamplings) {
    // One axis moves at a time, so an error in the other axis shows up as a wrong neighbour.
    for (Step step : {Step{16385, kMvZero}, Step{16383, kMvZero}, Step{kMvZero, 16385}, Step{kMvZero, 16383}}) {
      Scene scene(32, 32, sampling);
      for (MvRecord& record : scene.Map()) record = OneVector(step.x, step.y);
      scene.PredictAll();
      // 16385 averages sample c (r) with c + 1 (r + 1); 16383 with c - 1 (r - 1).
      const int dc = step.x == 16385 ? 1 : step.x == 16383 ? -1 : 0;
      const int dr = step.y == 16385 ? 1 : step.y == 16383 ? -1 : 0;
      // 4:2:2 belongs here for both axes: its vertical vector is halved too, although its chroma
      // has the full height.
      const bool subsampled = sampling != kSampling444;
      ExpectEveryPlane(scene, SamplingName(sampling) + " x " + std::to_string(step.x) + " y " + std::to_string(step.y),
                       [&](int plane, int r, int c) {
                         const int here = scene.Ref(plane, r, c);
                         // At the borders the neighbour lies outside the visible area, at row -1
                         // or 32 for instance. At full resolution chroma is averaged with the luma
                         // rounding.
                         if (plane == kPlaneY || !subsampled) return Mean(here, scene.Ref(plane, r + dr, c + dc));
                         // Halved chroma vectors: 16385 becomes a full-pel 16384, 16383 a half step
                         // back with the chroma rounding.
                         if (dc > 0 || dr > 0) return here;
                         // 16383 >> 1 is 8191, and adding 8192 gives 16383 again: the shift
                         // floors, so a half step back survives the halving while a half step
                         // forward is lost.
                         return ChromaMean(scene.Ref(plane, r + dr, c + dc), here);
                       });
    }
  }
}

TEST(MotionCompensation, FieldVectorsPickTheirFieldAndTheChromaTakesTheirFlooredQuarter) {
  for (int sampling : kSamplings) {
    Scene scene(32, 32, sampling);
    // Even lines half a sample right; odd lines one sample right and from one line below.
    for (MvRecord& record : scene.Map()) record = RecordOf(16385, kMvZero, 16386, 16386, 1, 0);
    scene.PredictAll();
    ExpectEveryPlane(scene, SamplingName(sampling), [&](int plane, int r, int c) {
      if (plane != kPlaneY && sampling != kSampling444) {
        // ((16385 + 16386) >> 2) + 8192 = 16384 and ((16384 + 16386) >> 2) + 8192 = 16384.
        return scene.Ref(plane, r, c);
      }
      // The odd lines need the block origin because their source counts from the block's first
      // line. For r = 11, block is 8 and line is 3, so the source row is 8 + 1 + 2 = 11. The
      // downward step of one sample thus brings the odd field back onto its own rows, and only the
      // column shift remains visible.
      const int block = r / 8 * 8;
      const int line = r - block;
      if (line % 2 == 0) return Mean(scene.Ref(plane, r, c), scene.Ref(plane, r, c + 1));
      // The odd field starts from the block's first line, moved down by one.
      return scene.Ref(plane, block + 1 + (line - 1), c + 1);
    });
  }
}

TEST(MotionCompensation, BiPredictionAveragesOneBlockFromEachReference) {
  for (int sampling : kSamplings) {
    Scene scene(32, 32, sampling);
    // The first vector is zero and the second is half a sample right, so swapping the two
    // references would change the result.
    for (MvRecord& record : scene.Map()) record = RecordOf(kMvZero, kMvZero, 16385, kMvZero, 1, 1);
    scene.PredictAll();
    ExpectEveryPlane(scene, SamplingName(sampling), [&](int plane, int r, int c) {
      const int first = scene.Ref(plane, r, c);
      // The second vector's half step survives only at full resolution; halved it is 16384.
      const bool fullResolution = plane == kPlaneY || sampling == kSampling444;
      // The second block is interpolated and rounded before the two blocks are averaged. With
      // first 10 and second samples 20 and 21, the half step gives 21 and the result is Mean(10,
      // 21) = 16, though the exact value is 15.25.
      const int second =
          fullResolution ? Mean(scene.Ref2(plane, r, c), scene.Ref2(plane, r, c + 1)) : scene.Ref2(plane, r, c);
      return Mean(first, second);
    });
  }
}

TEST(MotionCompensation, OneVectorWithTheSecondReferenceFlagReadsTheSecondReference) {
  for (int sampling : kSamplings) {
    Scene scene(32, 16, sampling);
    // Dual stays 0, so the flag here replaces the reference and nothing is averaged.
    for (MvRecord& record : scene.Map()) record = OneVector(kMvZero, kMvZero, 1);
    scene.PredictAll();
    ExpectEveryPlane(scene, SamplingName(sampling), [&](int plane, int r, int c) { return scene.Ref2(plane, r, c); });
  }
}

// A two-block row whose right block moves four samples right: its left edge differs enough to
// be filtered in every plane.
struct RefreshPair {
  int left, right;
  bool filtered;
};

TEST(MotionCompensation, NoFilterCrossesAnEdgeWhereOnlyOneSideWasRefreshedBefore) {
  // The filter is off when exactly one side has refresh 1. Two sides at 1 filter, and 0 and 3
  // count alike, so 0 beside 3 filters too. Both orders are listed because the rule is symmetric.
  const RefreshPair pairs[] = {{1, 3, false}, {3, 1, false}, {0, 1, false}, {1, 0, false},
                               {0, 3, true},  {3, 0, true},  {1, 1, true},  {3, 3, true}};
  for (int sampling : kSamplings) {
    for (const RefreshPair& pair : pairs) {
      Scene scene(16, 16, sampling);
      // Both block rows get the same pair, so no record differs from the one above it.
      for (int row = 0; row < 2; ++row) {
        scene.Record(0, row) = OneVector(kMvZero, kMvZero, 0, pair.left);
        scene.Record(1, row) = OneVector(kMvZero + 8, kMvZero, 0, pair.right);
      }
      scene.PredictAll();
      // Luma row 0: columns 4 to 11 smoothed across the edge at 8 when filtered.
      auto unfiltered = [&](int c) { return c < 8 ? scene.Ref(kPlaneY, 0, c) : scene.Ref(kPlaneY, 0, c + 4); };
      for (int c = 0; c < 16; ++c) {
        const bool touched = pair.filtered && c >= 4 && c < 12;
        // The neighbours come from the unfiltered prediction, not from columns already smoothed.
        // Columns 3 and 12 are read but keep their values.
        const int want = touched ? Smooth(unfiltered(c - 1), unfiltered(c), unfiltered(c + 1)) : unfiltered(c);
        ASSERT_EQ(scene.Out(kPlaneY, 0, c), want)
            << SamplingName(sampling) << " refresh " << pair.left << " | " << pair.right << ", column " << c;
      }
    }
  }
}

TEST(MotionCompensation, AnXDifferenceOfTwoFiltersLumaButNot420Chroma) {
  // Both scenes use the default seed and so share their references; they differ only in the
  // refresh value of the right blocks. That makes the plain scene the unfiltered prediction of the
  // other.
  Scene filtered(16, 16, kSampling420);
  Scene plain(16, 16, kSampling420);
  for (Scene* scene : {&filtered, &plain}) {
    for (int row = 0; row < 2; ++row) {
      scene->Record(0, row) = OneVector(kMvZero, kMvZero);
      // Refresh 1 against 0: the plain scene filters nothing.
      scene->Record(1, row) = OneVector(kMvZero + 2, kMvZero, 0, scene == &plain ? 1 : 0);
    }
    scene->PredictAll();
  }
  // The halved chroma vector is (16386 >> 1) + 8192 = 16385, a half step that both scenes
  // interpolate alike, so a chroma difference could come only from a filter.
  EXPECT_EQ(filtered.Samples(kPlaneU), plain.Samples(kPlaneU));
  EXPECT_EQ(filtered.Samples(kPlaneV), plain.Samples(kPlaneV));
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) {
      const int p = plain.Out(kPlaneY, r, c);
      if (c < 4 || c >= 12) {
        ASSERT_EQ(filtered.Out(kPlaneY, r, c), p) << "row " << r << " column " << c;
      } else {
        ASSERT_EQ(filtered.Out(kPlaneY, r, c), Smooth(plain.Out(kPlaneY, r, c - 1), p, plain.Out(kPlaneY, r, c + 1)))
            << "row " << r << " column " << c;
      }
    }
  }
  // A difference of three filters the chroma as well.
  Scene wider(16, 16, kSampling420);
  // The left blocks keep their zero vectors. Chroma column 3 lies in the left block, just before
  // the edge at column 4, so its prediction is the same as in the plain scene and a change there
  // must come from the filter.
  for (int row = 0; row < 2; ++row) wider.Record(1, row) = OneVector(kMvZero + 3, kMvZero);
  wider.PredictAll();
  EXPECT_NE(wider.Out(kPlaneU, 0, 3), plain.Out(kPlaneU, 0, 3));
}

// Top filter of a 4-wide run at `line` of a plane, in place.
void FilterTopModel(std::vector<int>& plane, int width, int line, int column) {
  for (int c = column; c < column + 4; ++c) {
    std::vector<int> before;
    for (int r = line - 4; r < line + 4; ++r) before.push_back(plane[size_t(r * width + c)]);
    for (int r = line - 3; r < line + 3; ++r) {
      // Runs from 1 to 6, which keeps k - 1 and k + 1 inside the eight saved samples.
      const size_t k = size_t(r - (line - 4));
      plane[size_t(r * width + c)] = Smooth(before[k - 1], before[k], before[k + 1]);
    }
  }
}

TEST(MotionCompensation, In444TheTopFilterAtColumnZeroIsGatedByTheLastRecordOfTheRowAbove) {
  // The two cases separate the gate from the real neighbour. In map order the record before block
  // (0, 1) is entry 4 - 1 = 3, the last block of row 0. If that one differs, the filter runs
  // although the block directly above matches; if only the block above differs, it doesn't run.
  for (bool gateOpen : {true, false}) {
    Scene scene(32, 32, kSampling444);
    // Either the last block of row 0 or the upper neighbour itself differs from block (0, 1).
    (gateOpen ? scene.Record(3, 0) : scene.Record(0, 0)) = OneVector(kMvZero + 8, kMvZero);
    scene.PredictAll();
    for (int plane : {kPlaneU, kPlaneV}) {
      std::vector<int> expected;
      for (int r = 0; r < 32; ++r) {
        for (int c = 0; c < 32; ++c) expected.push_back(scene.Ref(plane, r, c));
      }
      if (gateOpen) {
        // The model covers four columns, so two runs make up the 8-wide block of 4:4:4 chroma.
        FilterTopModel(expected, 32, 8, 0);
        FilterTopModel(expected, 32, 8, 4);
      }
      // Block (0, 1) and the lines of block (0, 0) that its top filter reaches.
      const int firstLine = gateOpen ? 5 : 8;
      for (int r = firstLine; r < 16; ++r) {
        for (int c = 0; c < 8; ++c) {
          ASSERT_EQ(scene.Out(plane, r, c), expected[size_t(r * 32 + c)])
              << (gateOpen ? "gate open" : "gate closed") << ", plane " << plane << " row " << r << " column " << c;
        }
      }
    }
    // Luma top edges are never filtered.
    for (int c = 0; c < 8; ++c) EXPECT_EQ(scene.Out(kPlaneY, 8, c), scene.Ref(kPlaneY, 8, c));
  }
}

TEST(MotionCompensation, A422BlockSmoothsItsInnerChromaEdgeByTheUpperRecord) {
  Scene scene(32, 16, kSampling422);
  // Block (0, 1) moves four lines down: its chroma two lines (16392 halved is 16388).
  scene.Record(0, 1) = OneVector(kMvZero, kMvZero + 8);
  scene.PredictAll();
  for (int plane : {kPlaneU, kPlaneV}) {
    const int width = scene.Width(plane);
    std::vector<int> expected;
    for (int r = 0; r < 16; ++r) {
      // The bottom rows of the moved block read rows 16 and 17, below the visible area.
      for (int c = 0; c < width; ++c) expected.push_back(scene.Ref(plane, r >= 8 && c < 4 ? r + 2 : r, c));
    }
    FilterTopModel(expected, width, 8, 0);
    FilterTopModel(expected, width, 12, 0);
    for (int r = 5; r < 16; ++r) {
      for (int c = 0; c < 4; ++c) {
        ASSERT_EQ(scene.Out(plane, r, c), expected[size_t(r * width + c)])
            << "plane " << plane << " row " << r << " column " << c;
      }
    }
  }
}

TEST(MotionCompensation, ARaisedStopFlagWritesNothing) {
  for (int sampling : kSamplings) {
    Scene scene(32, 32, sampling);
    for (MvRecord& record : scene.Map()) record = OneVector(16385, 16383);
    const std::vector<uint16_t> before = scene.Samples(kPlaneY);
    scene.Slice().overflowFlag.store(1);
    scene.PredictAll();
    // Rows are given as a half-open range, so 0 to 4 covers the 32 lines. A stopped call reports
    // 0, like a completed one.
    EXPECT_EQ(scene.Slice().PredictBlockRows(scene.Map().data(), 0, 4, scene.Destination().Set()), 0);
    for (int type = 0; type < kPlanes; ++type) {
      EXPECT_EQ(scene.Slice().PredictBlockRowsOfType(scene.Map().data(), 0, 4, scene.Destination().Set(), type), 0);
    }
    for (int plane = 0; plane < kPlanes; ++plane) {
      // The grey fill of the scene must survive in the chroma planes as well as in luma.
      for (uint16_t sample : scene.Samples(plane)) ASSERT_EQ(sample, 2048) << SamplingName(sampling);
    }
    scene.Slice().overflowFlag.store(0);
  }
}

TEST(MotionCompensation, TheTableHoldsNullInEachGroupsFourthEntryAndOtherTypesDoNothing) {
  for (int group = 0; group < 4; ++group) {
    // The sampling constant itself is the offset within a group, which leaves offset 3 without a
    // function.
    EXPECT_EQ(McPredictTable[group * kMcGroupSize + 3], nullptr);
    for (int sampling : kSamplings) EXPECT_NE(McPredictTable[group * kMcGroupSize + sampling], nullptr);
  }
  Scene scene(16, 16, kSampling420);
  // Values on both sides of the valid plane numbers: they return 0 like a valid type, so the
  // untouched grey is what shows that nothing ran.
  for (int type : {-1, 3, 4}) {
    EXPECT_EQ(scene.Slice().PredictBlockRowsOfType(scene.Map().data(), 0, 2, scene.Destination().Set(), type), 0);
  }
  for (uint16_t sample : scene.Samples(kPlaneY)) ASSERT_EQ(sample, 2048);
}

TEST(MotionCompensation, EachTypeOfPlanePredictsItsOwnPlaneOnly) {
  for (int sampling : kSamplings) {
    for (int type = 0; type < kPlanes; ++type) {
      Scene scene(16, 16, sampling);
      EXPECT_EQ(scene.Slice().PredictBlockRowsOfType(scene.Map().data(), 0, 2, scene.Destination().Set(), type), 0);
      for (int plane = 0; plane < kPlanes; ++plane) {
        for (int r = 0; r < scene.Height(plane); ++r) {
          for (int c = 0; c < scene.Width(plane); ++c) {
            // The map holds zero vectors, so the chosen plane must equal its reference while the
            // other two keep the grey fill.
            ASSERT_EQ(scene.Out(plane, r, c), plane == type ? scene.Ref(plane, r, c) : 2048)
                << SamplingName(sampling) << ", type " << type << ", plane " << plane;
          }
        }
      }
    }
  }
}

// Random records with vectors that stay within the margins of the test pictures.
void FillRandomRecords(std::vector<MvRecord>& map, std::mt19937& random) {
  // Ranges from -10 to +10 half samples, at most five samples in each direction.
  auto component = [&random] { return int(kMvZero) - 10 + int(random() % 21); };
  // The mix of 1 with 0 and 3 makes neighbouring blocks switch the edge filters both on and off.
  const int refreshes[] = {0, 1, 3};
  for (MvRecord& record : map) {
    const int dual = random() % 3 == 0;
    const int ref = random() % 2;
    const int x1 = component();
    const int y1 = component();
    record = dual ? RecordOf(x1, y1, component(), component(), 1, ref, refreshes[random() % 3])
                  : OneVector(x1, y1, ref, refreshes[random() % 3]);
  }
}

TEST(MotionCompensation, EveryEntryPointPredictsTheSamePicture) {
  for (int sampling : kSamplings) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      std::mt19937 random(seed);
      // The same seed goes to the four scenes, so their references agree and a difference can come
      // only from the entry point used.
      Scene whole(48, 48, sampling, seed);
      FillRandomRecords(whole.Map(), random);
      whole.PredictAll();
      const int rows = 48 / 8;
      const int columns = 48 / 8;

      Scene blocks(48, 48, sampling, seed);
      // The map is copied, not drawn again: the generator has moved on and would give other
      // records.
      blocks.Map() = whole.Map();
      for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < columns; ++col) {
          // Raster order, with a pointer into the full map. Filtering a block's edges compares
          // neighbouring records and changes samples of blocks already predicted to its left or
          // above, so a lone copy of the record or another order would not do.
          blocks.Slice().PredictBlock(&blocks.Record(col, row), col, row, blocks.Destination().Set());
        }
      }

      Scene planes(48, 48, sampling, seed);
      planes.Map() = whole.Map();
      // An order other than plane order, to show that no plane depends on another having been
      // predicted first.
      for (int type : {2, 0, 1}) {
        EXPECT_EQ(planes.Slice().PredictBlockRowsOfType(planes.Map().data(), 0, rows, planes.Destination().Set(), type),
                  0);
      }

      // Bands of two rows, the first band one row ahead of the others.
      Scene bands(48, 48, sampling, seed);
      bands.Map() = whole.Map();
      for (int first = 0; first < rows;) {
        // For six rows the bands are 0 to 1, 1 to 3, 3 to 5 and 5 to 6, the last cut short by the
        // minimum. Bands run from the top down because the top filter of a band's first row also
        // changes lines that the band before it wrote.
        const int end = std::min(first == 0 ? 1 : first + 2, rows);
        EXPECT_EQ(bands.Slice().PredictBlockRows(bands.Map().data(), first, end, bands.Destination().Set()), 0);
        first = end;
      }

      for (int plane = 0; plane < kPlanes; ++plane) {
        const std::string what =
            SamplingName(sampling) + ", seed " + std::to_string(seed) + ", plane " + std::to_string(plane);
        EXPECT_EQ(blocks.Samples(plane), whole.Samples(plane)) << what << ": block by block";
        EXPECT_EQ(planes.Samples(plane), whole.Samples(plane)) << what << ": plane by plane";
        EXPECT_EQ(bands.Samples(plane), whole.Samples(plane)) << what << ": in bands";
      }
    }
  }
}

TEST(MotionCompensation, BiPredictWritesTheRoundedMeanOfItsTwoBlocksOnly) {
  constexpr int kStride = 40;
  std::vector<uint16_t> first(kStride * 20);
  std::vector<uint16_t> second(kStride * 20);
  for (size_t i = 0; i < first.size(); ++i) {
    // Different multipliers keep the two sources apart, so reading the wrong one or a shifted
    // position changes the mean.
    first[i] = uint16_t(i * 7 % 4096);
    second[i] = uint16_t(i * 13 % 4096);
  }
  for (int side : {8, 4}) {
    std::vector<uint16_t> out(kStride * 20, 9);
    // The block at sample (4, 8); the second vector one sample down and right.
    (side == 8 ? BiPredict8x8 : BiPredict4x4)(out.data() + 4 * kStride + 8, first.data(), second.data(), kMvZero,
                                              kMvZero, kMvZero + 2, kMvZero + 2, 8, 4, kStride);
    for (int r = 0; r < 20; ++r) {
      for (int c = 0; c < kStride; ++c) {
        const bool inside = r >= 4 && r < 4 + side && c >= 8 && c < 8 + side;
        // The second vector, kMvZero + 2 on both axes, is one whole sample, hence r + 1 and c + 1
        // without interpolation. Outside the block the fill value 9 must remain, which catches
        // writes beyond the 8x8 or 4x4 area.
        const int want = inside ? Mean(first[size_t(r * kStride + c)], second[size_t((r + 1) * kStride + c + 1)]) : 9;
        ASSERT_EQ(out[size_t(r * kStride + c)], want) << side << "x" << side << ", row " << r << " column " << c;
      }
    }
  }
}

}  // namespace
